/*
 * Query handles: creation and its failures, release, handle checks and the
 * status steps through which finds report to the application.
 */
#include <string>
#include <vector>

#include "module_fixture.h"
#include "query.h"

namespace {

using QueryHandleTest = ModuleTest;

// Takes query handles through creation, refusal, release and status reporting, and checks the
// bookkeeping around them. A query holds one reference on its user from creation to release, so
// the tests compare reference and allocation counts before and after. Failing calls are also
// checked through the last error record, which names the API function that was called. The status
// tests cast the handle to trackfind_query and call the internal steps directly.
TEST_F(QueryHandleTest, CreateTakesAUserReferenceAndReleaseGivesItBack) {
  uint32_t refs = quelt_manager_user_refcount(user_);
  quelt_trackfind_query_handle q = new_query();
  ASSERT_NE(q, nullptr);
  EXPECT_EQ(last_error()->code, 0u);
  EXPECT_STREQ(last_error()->api_name, "quelt_trackfind_query_create");
  EXPECT_EQ(quelt_manager_user_refcount(user_), refs + 1);
  EXPECT_EQ(quelt_manager_module_live_count(0x81), 1u);
  EXPECT_EQ(quelt_trackfind_query_release(q), 0u);
  EXPECT_EQ(quelt_manager_user_refcount(user_), refs);
  // Releasing null counts as success, whereas the setter in the stale handle test reports a null
  // handle as an invalid argument.
  EXPECT_EQ(quelt_trackfind_query_release(nullptr), 0u);
}

TEST_F(QueryHandleTest, CreateRefusesMissingArguments) {
  // This marker address is never dereferenced; it only shows whether a failed create wrote to the
  // output.
  quelt_trackfind_query_handle q = reinterpret_cast<quelt_trackfind_query_handle>(0x77);
  EXPECT_EQ(quelt_trackfind_query_create(user_, nullptr, nullptr, nullptr), QUELTERR_INVALID_ARG);
  EXPECT_STREQ(last_error()->api_name, "quelt_trackfind_query_create");
  EXPECT_EQ(quelt_trackfind_query_create(nullptr, nullptr, nullptr, &q), QUELTERR_INVALID_ARG);
  // A readable object whose content is not a user, so the create has to refuse it by more than a
  // null check.
  struct {
    uint32_t tag = 0x12345678;
  } not_a_user;
  quelt_error_t rc =
      quelt_trackfind_query_create(reinterpret_cast<quelt_user_handle>(&not_a_user), nullptr, nullptr, &q);
  // The exact code is left open: it must be an error, carry package 0x81 and be the one recorded
  // as the last error.
  EXPECT_TRUE(QUELT_IS_ERROR(rc));
  EXPECT_EQ(QUELT_PACKAGE(rc), 0x81u);
  EXPECT_EQ(last_error()->code, rc);
  EXPECT_EQ(q, reinterpret_cast<quelt_trackfind_query_handle>(0x77)) << "out untouched";
}

TEST_F(QueryHandleTest, OperationsOnAStaleOrForeignHandleFail) {
  quelt_trackfind_query_handle q = new_query();
  ASSERT_EQ(quelt_trackfind_query_release(q), 0u);
  // This object carries the right tag but was never created as a query, so a matching tag alone
  // must not make a handle valid. The loop below expects the same answer for it as for the
  // released handle.
  struct {
    uint32_t tag = TRACKFIND_QUERY_TAG;
  } forged;
  auto fake = reinterpret_cast<quelt_trackfind_query_handle>(&forged);
  for (quelt_trackfind_query_handle h : {q, fake}) {
    EXPECT_EQ(quelt_trackfind_query_set_toc_string(h, "150 300"), QUELTERR_INVALID_HANDLE);
    EXPECT_STREQ(last_error()->api_name, "quelt_trackfind_query_set_toc_string");
    EXPECT_EQ(quelt_trackfind_query_option_set(h, QUELT_TRACKFIND_SINGLE_RESULT, "1"),
              QUELTERR_INVALID_HANDLE);
    EXPECT_EQ(quelt_trackfind_query_release(h), QUELTERR_INVALID_HANDLE);
    EXPECT_STREQ(last_error()->api_name, "quelt_trackfind_query_release");
  }
  EXPECT_EQ(quelt_trackfind_query_set_text(nullptr, QUELT_TRACKFIND_FIELD_ALBUM, "x"),
            QUELTERR_INVALID_ARG);
}

TEST_F(QueryHandleTest, FailedCreateLeavesNothingBehind) {
  uint32_t refs = quelt_manager_user_refcount(user_);
  uint64_t live = quelt_manager_mem_live_count();
  // Each round makes the nth allocation fail, until a create finishes without reaching it. If a
  // create made five allocations, rounds 1 to 5 would be hit and round 6 would end the loop.
  for (uint64_t n = 1;; ++n) {
    SCOPED_TRACE("allocation #" + std::to_string(n));
    quelt_trackfind_query_handle q = reinterpret_cast<quelt_trackfind_query_handle>(0x77);
    quelt_manager_mem_fail_nth(n);
    quelt_error_t rc = quelt_trackfind_query_create(user_, nullptr, nullptr, &q);
    // The hit is read before the next line resets the injection, which also keeps the release
    // below from running into an injected failure.
    bool hit = quelt_manager_mem_fail_hit();
    quelt_manager_mem_fail_nth(0);
    if (!hit) {
      ASSERT_EQ(rc, 0u);
      ASSERT_EQ(quelt_trackfind_query_release(q), 0u);
      break;
    }
    if (rc == 0) {
      /* The failure hit something the create could do without. */
      ASSERT_EQ(quelt_trackfind_query_release(q), 0u);
    } else {
      EXPECT_EQ(rc, QUELTERR_NO_MEMORY);
      EXPECT_EQ(q, reinterpret_cast<quelt_trackfind_query_handle>(0x77));
    }
    // Checked in every round, so a lost reference or block is reported with the number of the
    // allocation that failed.
    EXPECT_EQ(quelt_manager_user_refcount(user_), refs);
    EXPECT_EQ(quelt_manager_mem_live_count(), live);
    // Keeps the loop from running forever should the injected failure be hit every time.
    ASSERT_LT(n, 100u);
  }
}

struct StatusLog {
  struct Entry {
    uint32_t status, percent;
    uint8_t in_callback;
  };
  std::vector<Entry> entries;
  // Copied into the callback's abort flag on each call, so a test can change the answer between
  // steps.
  uint8_t abort_with = 0;
  // Set only after the create, because the log has to be passed as callback data before the query
  // exists. Until then entries record 0 for in_callback.
  trackfind_query* query = nullptr;
};

void record_status(void* data, uint32_t status, uint32_t percent, uint64_t, uint64_t,
                   uint8_t* abort) {
  auto* log = static_cast<StatusLog*>(data);
  // The flag is sampled while the callback runs, the only time it is expected to be 1.
  log->entries.push_back({status, percent, log->query ? log->query->header.in_callback : uint8_t{0}});
  *abort = log->abort_with;
}

TEST_F(QueryHandleTest, StatusStepsReportAndOnlyOneAborts) {
  StatusLog log;
  quelt_trackfind_query_handle h = nullptr;
  ASSERT_EQ(quelt_trackfind_query_create(user_, record_status, &log, &h), 0u);
  auto* query = reinterpret_cast<trackfind_query*>(h);
  log.query = query;

  EXPECT_EQ(trackfind_query_status_begin(query), 0u);
  EXPECT_EQ(trackfind_query_status_progress(query, 10), 0u);
  // Only the exact value 1 aborts, so an application that writes another nonzero value keeps its
  // lookup going.
  log.abort_with = 2;
  EXPECT_EQ(trackfind_query_status_progress(query, 20), 0u) << "2 does not abort";
  log.abort_with = 1;
  EXPECT_EQ(trackfind_query_status_progress(query, 50), QUELTWARN_ABORTED);
  EXPECT_EQ(last_error()->code, QUELTWARN_ABORTED);
  EXPECT_STREQ(last_error()->message, "Provided callback aborted the TrackFind lookup request.");
  // The aborted step takes no percentage and is expected to repeat the last one reported, hence
  // the pair {11, 50} below.
  trackfind_query_status_aborted(query);
  // Without this reset the callback would ask for an abort during the completing step too.
  log.abort_with = 0;
  EXPECT_EQ(trackfind_query_status_complete(query), 0u);

  // This has to be an ASSERT, since the loop below uses the entry index to read the six expected
  // pairs.
  ASSERT_EQ(log.entries.size(), 6u);
  // Each pair is status and percent: begin reports 1 at 0, progress 2 at the given value, and
  // complete 3 at 100.
  const uint32_t expected[][2] = {{1, 0}, {2, 10}, {2, 20}, {2, 50}, {11, 50}, {3, 100}};
  for (size_t i = 0; i < log.entries.size(); ++i) {
    EXPECT_EQ(log.entries[i].status, expected[i][0]) << i;
    EXPECT_EQ(log.entries[i].percent, expected[i][1]) << i;
    EXPECT_EQ(log.entries[i].in_callback, 1u) << i;
  }
  // The flag must be cleared once the callback has returned.
  EXPECT_EQ(query->header.in_callback, 0u);
  EXPECT_EQ(quelt_trackfind_query_release(h), 0u);
}

// With no callback registered nobody can set the abort flag, so each step must return 0.
TEST_F(QueryHandleTest, WithoutCallbackNothingReportsOrAborts) {
  quelt_trackfind_query_handle h = new_query();
  auto* query = reinterpret_cast<trackfind_query*>(h);
  EXPECT_EQ(trackfind_query_status_begin(query), 0u);
  EXPECT_EQ(trackfind_query_status_progress(query, 10), 0u);
  EXPECT_EQ(trackfind_query_status_complete(query), 0u);
  EXPECT_EQ(quelt_trackfind_query_release(h), 0u);
}

}  // namespace
