/*
 * The exported functions' shared shape: trace lines, the not-initialized
 * answer, and the translation of results.
 */
#include <functional>
#include <set>
#include <string>

#include "internal.h"
#include "quelt_trackfind.h"
#include "test_support.h"

namespace {

/* Sentinel values: an out-parameter still holding one was not written. */
quelt_trackfind_query_handle const kQuerySentinel =
    reinterpret_cast<quelt_trackfind_query_handle>(0x5151);
// Like the query sentinel, an address no create call should hand back; the closure for
// quelt_trackfind_batch_create compares against it after the call.
quelt_trackfind_batch_handle const kBatchSentinel =
    reinterpret_cast<quelt_trackfind_batch_handle>(0x5252);
quelt_kob_handle const kKobSentinel = reinterpret_cast<quelt_kob_handle>(0x5353);
// Compared by address and not by text, so storing any other string pointer counts as a write.
const char* const kTextSentinel = "untouched";

// One table row. api is the exact name that error info must report, and it also keys the filter in
// the pending-operations test. run makes the call, returns its result, and sets untouched to tell
// whether the out-parameter still holds its sentinel.
struct Call {
  const char* api;
  std::function<quelt_error_t(bool& untouched)> run;
};

/* Every slotted operation, called with plausible arguments. */
std::vector<Call> all_calls() {
  // These handles are plain numbers that point to no object. The table may therefore be run only
  // where an operation answers before it follows a handle: with the module stopped, or for
  // operations that answer QUELTERR_UNSUPPORTED.
  auto q = reinterpret_cast<quelt_trackfind_query_handle>(0x1000);
  auto b = reinterpret_cast<quelt_trackfind_batch_handle>(0x2000);
  auto kob = reinterpret_cast<quelt_kob_handle>(0x3000);
  auto loc = reinterpret_cast<quelt_locale_handle>(0x4000);
  auto user = reinterpret_cast<quelt_user_handle>(0x5000);
  // Static storage lets the fingerprint_write closure name the buffer without capturing it, and
  // keeps the buffer alive after this function returns, when the closures are actually run.
  static uint8_t audio[4];
  // Wraps a call that returns text through a const char**. fn is captured by value because the
  // closure outlives this function; a fresh local out per run keeps one call from affecting the
  // next.
  auto text_out = [](auto fn) {
    return [fn](bool& untouched) {
      const char* out = kTextSentinel;
      quelt_error_t rc = fn(&out);
      untouched = out == kTextSentinel;
      return rc;
    };
  };
  // The same wrapper for calls that return a quelt_kob_handle; a null written on failure would
  // also count as touched, since null differs from the sentinel.
  auto kob_out = [](auto fn) {
    return [fn](bool& untouched) {
      quelt_kob_handle out = kKobSentinel;
      quelt_error_t rc = fn(&out);
      untouched = out == kKobSentinel;
      return rc;
    };
  };
  // For calls without an out-parameter: untouched is set to true so that the callers' shared
  // EXPECT_TRUE(untouched) holds for them too.
  auto plain = [](auto fn) {
    return [fn](bool& untouched) {
      untouched = true;
      return fn();
    };
  };
  // The order carries no meaning, but the number of rows does: the first test asserts 34, of which
  // 19 are query calls and 15 are batch calls. A new row needs that number changed and, if its
  // operation is already working, its name added to the built set below.
  return {
      {"quelt_trackfind_query_create",
       [=](bool& untouched) {
         quelt_trackfind_query_handle out = kQuerySentinel;
         quelt_error_t rc = quelt_trackfind_query_create(user, nullptr, nullptr, &out);
         untouched = out == kQuerySentinel;
         return rc;
       }},
      {"quelt_trackfind_query_release", plain([=] { return quelt_trackfind_query_release(q); })},
      {"quelt_trackfind_query_set_toc_string",
       plain([=] { return quelt_trackfind_query_set_toc_string(q, "150 300"); })},
      {"quelt_trackfind_query_add_toc_offset",
       plain([=] { return quelt_trackfind_query_add_toc_offset(q, 150); })},
      {"quelt_trackfind_query_set_text",
       plain([=] { return quelt_trackfind_query_set_text(q, QUELT_TRACKFIND_FIELD_ALBUM, "x"); })},
      {"quelt_trackfind_query_set_fp_data",
       plain([=] { return quelt_trackfind_query_set_fp_data(q, "fp", QUELT_TRACKFIND_FP_FILE); })},
      {"quelt_trackfind_query_get_fp_data",
       text_out([=](const char** o) { return quelt_trackfind_query_get_fp_data(q, o); })},
      {"quelt_trackfind_query_set_kob", plain([=] { return quelt_trackfind_query_set_kob(q, kob); })},
      {"quelt_trackfind_query_set_locale",
       plain([=] { return quelt_trackfind_query_set_locale(q, loc); })},
      {"quelt_trackfind_query_fingerprint_begin",
       plain([=] { return quelt_trackfind_query_fingerprint_begin(q, QUELT_TRACKFIND_FP_FILE, 44100, 16, 2); })},
      {"quelt_trackfind_query_fingerprint_write",
       [=](bool& untouched) {
         // An integer has no sentinel address, so 7 marks "not written"; storing either 0 or 1
         // would show up.
         uint8_t complete = 7;
         quelt_error_t rc = quelt_trackfind_query_fingerprint_write(q, audio, sizeof audio, &complete);
         untouched = complete == 7;
         return rc;
       }},
      {"quelt_trackfind_query_fingerprint_end",
       plain([=] { return quelt_trackfind_query_fingerprint_end(q); })},
      {"quelt_trackfind_query_fingerprint_info_get",
       text_out([=](const char** o) { return quelt_trackfind_query_fingerprint_info_get(q, "k", o); })},
      {"quelt_trackfind_query_option_set",
       plain([=] { return quelt_trackfind_query_option_set(q, QUELT_TRACKFIND_SINGLE_RESULT, "1"); })},
      {"quelt_trackfind_query_option_get",
       text_out([=](const char** o) { return quelt_trackfind_query_option_get(q, QUELT_TRACKFIND_SINGLE_RESULT, o); })},
      {"quelt_trackfind_query_find_albums",
       kob_out([=](quelt_kob_handle* o) { return quelt_trackfind_query_find_albums(q, o); })},
      {"quelt_trackfind_query_find_tracks",
       kob_out([=](quelt_kob_handle* o) { return quelt_trackfind_query_find_tracks(q, o); })},
      {"quelt_trackfind_query_find_matches",
       kob_out([=](quelt_kob_handle* o) { return quelt_trackfind_query_find_matches(q, o); })},
      {"quelt_trackfind_query_find_lyrics",
       kob_out([=](quelt_kob_handle* o) { return quelt_trackfind_query_find_lyrics(q, o); })},
      {"quelt_trackfind_batch_create",
       [=](bool& untouched) {
         quelt_trackfind_batch_handle out = kBatchSentinel;
         quelt_error_t rc = quelt_trackfind_batch_create(user, nullptr, nullptr, &out);
         untouched = out == kBatchSentinel;
         return rc;
       }},
      {"quelt_trackfind_batch_option_set",
       plain([=] { return quelt_trackfind_batch_option_set(b, QUELT_TRACKFIND_SINGLE_RESULT, "1"); })},
      {"quelt_trackfind_batch_option_get",
       text_out([=](const char** o) { return quelt_trackfind_batch_option_get(b, QUELT_TRACKFIND_SINGLE_RESULT, o); })},
      {"quelt_trackfind_batch_set_locale",
       plain([=] { return quelt_trackfind_batch_set_locale(b, loc); })},
      {"quelt_trackfind_batch_find_matches", plain([=] { return quelt_trackfind_batch_find_matches(b); })},
      {"quelt_trackfind_batch_find_albums", plain([=] { return quelt_trackfind_batch_find_albums(b); })},
      {"quelt_trackfind_batch_response_get",
       kob_out([=](quelt_kob_handle* o) { return quelt_trackfind_batch_response_get(b, "id", o); })},
      {"quelt_trackfind_batch_clear", plain([=] { return quelt_trackfind_batch_clear(b); })},
      {"quelt_trackfind_batch_release", plain([=] { return quelt_trackfind_batch_release(b); })},
      {"quelt_trackfind_batch_query_create",
       plain([=] { return quelt_trackfind_batch_query_create(b, "id"); })},
      {"quelt_trackfind_batch_query_set_text",
       plain([=] { return quelt_trackfind_batch_query_set_text(b, "id", QUELT_TRACKFIND_FIELD_ALBUM, "x"); })},
      {"quelt_trackfind_batch_query_set_toc_string",
       plain([=] { return quelt_trackfind_batch_query_set_toc_string(b, "id", "150 300"); })},
      {"quelt_trackfind_batch_query_add_toc_offset",
       plain([=] { return quelt_trackfind_batch_query_add_toc_offset(b, "id", 150); })},
      {"quelt_trackfind_batch_query_set_kob",
       plain([=] { return quelt_trackfind_batch_query_set_kob(b, "id", kob); })},
      {"quelt_trackfind_batch_query_set_fp_data",
       plain([=] { return quelt_trackfind_batch_query_set_fp_data(b, "id", "fp", QUELT_TRACKFIND_FP_FILE); })},
  };
}

using ApiTest = ManagerTest;

// The fixture leaves the module stopped and this test never initializes it. Each row must give the
// same answer in four places: the return value, the out-parameter left alone, the manager's error
// info, and a single error line in the log.
TEST_F(ApiTest, EveryOperationAnswersNotInitializedWhileStopped) {
  LogCapture log({0x81}, QUELT_LOG_ERROR);
  std::vector<Call> calls = all_calls();
  // Asserted before the loop, so a row dropped from the table ends the test and does not quietly
  // shrink its coverage.
  ASSERT_EQ(calls.size(), 34u) << "every slotted operation but version and build date";
  for (const Call& call : calls) {
    SCOPED_TRACE(call.api);
    // Lines pile up in the capture across rows; without this the one-line check below would fail
    // from the second row on.
    log.clear();
    // Starts as false, so a closure that forgot to report would fail the check.
    bool untouched = false;
    EXPECT_EQ(call.run(untouched), QUELTERR_NOT_INITED);
    EXPECT_TRUE(untouched);
    const quelt_manager_errorinfo* info = quelt_manager_errorinfo_get();
    EXPECT_EQ(info->code, QUELTERR_NOT_INITED);
    // No inner step failed here, so the source code equals the reported code and is not a
    // translated one.
    EXPECT_EQ(info->source_code, QUELTERR_NOT_INITED);
    EXPECT_STREQ(info->api_name, call.api);
    EXPECT_STREQ(info->message, "The trackfind library has not been initialized.");
    std::vector<LogLine> lines = log.lines();
    // An assertion, because lines[0] is read next and must exist.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].source, call.api);
    EXPECT_EQ(lines[0].code, QUELTERR_NOT_INITED);
    EXPECT_EQ(lines[0].text, "The trackfind library has not been initialized.");
  }
}

TEST_F(ApiTest, VersionAndBuildDateWorkWhileStoppedWithOnlyATraceLine) {
  // All four levels are captured, so the count of two lines below also proves that neither call
  // logged a not-initialized error.
  LogCapture log({0x81}, QUELT_LOG_ERROR | QUELT_LOG_WARNING | QUELT_LOG_INFO | QUELT_LOG_TRACE);
  EXPECT_STREQ(quelt_trackfind_get_version(), "3.18.12");
  EXPECT_STREQ(quelt_trackfind_get_build_date(), "2023-10-11 17:56-0700");
  std::vector<LogLine> lines = log.lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].source, "[api_trace]");
  EXPECT_EQ(lines[0].level, QUELT_LOG_TRACE);
  // The package number 0x81 shifted left by 16 bits, with the severity and code bits all zero.
  EXPECT_EQ(lines[0].code, 0x810000u);
  EXPECT_EQ(lines[0].text, "quelt_trackfind_get_version");
  EXPECT_EQ(lines[1].text, "quelt_trackfind_get_build_date");
}

// The results are thrown away because only the trace text matters. Handles and pointers print as
// hex with 0x, integers as decimal, and strings without quotes.
TEST_F(ApiTest, TraceLinesPrintTheLeadingArguments) {
  ASSERT_EQ(quelt_trackfind_initialize(manager_), 0u);
  // Created after initialize, so that lines traced by the start do not shift the indexes checked
  // below.
  LogCapture log({0x81}, QUELT_LOG_TRACE);
  auto q = reinterpret_cast<quelt_trackfind_query_handle>(0x1234);
  auto user = reinterpret_cast<quelt_user_handle>(0xabc);
  // An address that must not be written through. This holds because quelt_trackfind_batch_create
  // is among the pending operations, which leave their out-parameter alone; once it creates
  // batches, the test needs a real variable here.
  auto out = reinterpret_cast<quelt_trackfind_batch_handle*>(0xdef0);
  (void)quelt_trackfind_query_set_text(q, "quelt_trackfind_field_album", "Blue");
  (void)quelt_trackfind_query_add_toc_offset(q, 150);
  (void)quelt_trackfind_query_fingerprint_info_get(q, "key", nullptr);
  (void)quelt_trackfind_batch_create(user, nullptr, nullptr, out);
  std::vector<LogLine> lines = log.lines();
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0].text, "quelt_trackfind_query_set_text( 0x1234, quelt_trackfind_field_album, Blue )");
  EXPECT_EQ(lines[1].text, "quelt_trackfind_query_add_toc_offset( 0x1234, 150 )");
  // Only the handle is printed for this call; the key and the null out-pointer are left out.
  EXPECT_EQ(lines[2].text, "quelt_trackfind_query_fingerprint_info_get( 0x1234 )");
  EXPECT_EQ(lines[3].text, "quelt_trackfind_batch_create( 0xabc, 0xdef0 )") << "first and last";
  EXPECT_EQ(quelt_trackfind_shutdown(), 0u);
}

TEST_F(ApiTest, NothingIsLoggedOnSuccessWithTraceOff) {
  // The capture opens before initialize, so start, version query and shutdown are all covered.
  // Info lines, which start and stop do write, lie outside this mask.
  LogCapture log({0x81, 0x31}, QUELT_LOG_ERROR | QUELT_LOG_WARNING);
  ASSERT_EQ(quelt_trackfind_initialize(manager_), 0u);
  EXPECT_STREQ(quelt_trackfind_get_version(), "3.18.12");
  EXPECT_EQ(quelt_trackfind_shutdown(), 0u);
  EXPECT_TRUE(log.lines().empty());
}

/* Operations of a later build answer QUELTERR_UNSUPPORTED through the normal
 * path: translated, recorded under the API name, logged as an error. */
TEST_F(ApiTest, PendingOperationsAnswerUnsupportedThroughTheWrapper) {
  const std::set<std::string> built = {
      "quelt_trackfind_batch_create",         "quelt_trackfind_batch_option_set",
      "quelt_trackfind_batch_option_get",     "quelt_trackfind_batch_set_locale",
      "quelt_trackfind_batch_find_matches",   "quelt_trackfind_batch_find_albums",
      "quelt_trackfind_batch_response_get",   "quelt_trackfind_batch_clear",
      "quelt_trackfind_batch_release",        "quelt_trackfind_batch_query_create",
      "quelt_trackfind_batch_query_set_text", "quelt_trackfind_batch_query_set_toc_string",
      "quelt_trackfind_batch_query_add_toc_offset", "quelt_trackfind_batch_query_set_kob",
      "quelt_trackfind_batch_query_set_fp_data",
      "quelt_trackfind_query_create",         "quelt_trackfind_query_release",
      "quelt_trackfind_query_set_toc_string", "quelt_trackfind_query_add_toc_offset",
      "quelt_trackfind_query_set_text",       "quelt_trackfind_query_set_fp_data",
      "quelt_trackfind_query_set_kob",        "quelt_trackfind_query_set_locale",
      "quelt_trackfind_query_option_set",     "quelt_trackfind_query_option_get",
      "quelt_trackfind_query_find_albums",    "quelt_trackfind_query_find_tracks",
      "quelt_trackfind_query_find_matches",   "quelt_trackfind_query_find_lyrics",
      "quelt_trackfind_query_fingerprint_begin", "quelt_trackfind_query_fingerprint_write",
      "quelt_trackfind_query_fingerprint_end",   "quelt_trackfind_query_fingerprint_info_get",
      "quelt_trackfind_query_get_fp_data",
  };
  std::vector<Call> pending;
  for (Call& call : all_calls()) {
    if (!built.count(call.api)) pending.push_back(std::move(call));
  }
  ASSERT_EQ(quelt_trackfind_initialize(manager_), 0u);
  LogCapture log({0x81}, QUELT_LOG_ERROR);
  for (const Call& call : pending) {
    SCOPED_TRACE(call.api);
    bool untouched = false;
    EXPECT_EQ(call.run(untouched), QUELTERR_UNSUPPORTED);
    EXPECT_TRUE(untouched);
    const quelt_manager_errorinfo* info = quelt_manager_errorinfo_get();
    EXPECT_EQ(info->code, QUELTERR_UNSUPPORTED);
    EXPECT_STREQ(info->api_name, call.api);
  }
  EXPECT_EQ(log.count_level(QUELT_LOG_ERROR), pending.size());
  EXPECT_EQ(quelt_trackfind_shutdown(), 0u);
}

// A result holds its severity in the top bits (0x9 error, 0x1 warning), its package in bits 16 to
// 23 and its code in the low 16 bits. The general rule swaps only the package: 0x90020280 becomes
// 0x90810280. The function is called directly, so no manager fixture is needed.
TEST(ResultMapTest, TranslatesIntoTheModulePackage) {
  struct Row {
    quelt_error_t raw;
    quelt_error_t mapped;
  };
  // The specific rows override the general rule. Some change the severity, as 0x900501A0 becomes
  // the warning 0x108101A0; others change the code, as 0x90070005 becomes 0x90810404. A bare 7 has
  // neither package nor severity and becomes the warning 0x10810007, the answer the lifecycle
  // tests expect from a shutdown while stopped.
  const Row rows[] = {
      {0, 0},
      {0x90810361u, 0x90810361u},  // already the module's
      {0x10810450u, 0x10810450u},
      {0x900D0002u, 0x90810002u},  // no memory from a container
      {0x100D0002u, 0x90810002u},  // a warning with the no-memory bits becomes an error
      {0x10110003u, 0x10810003u},  // not found is a warning
      {0x90110003u, 0x10810003u},
      {0x90020084u, 0x90810084u},  // timeout
      {0x10020084u, 0x90810084u},
      {0x900501A0u, 0x108101A0u},  // aborted
      {0x90070005u, 0x90810404u},
      {0x900E0001u, 0x90810405u},
      {0x10100009u, 0x90810403u},
      {0x90140005u, 0x90810400u},
      {0x90150001u, 0x90810402u},
      {0x90020280u, 0x90810280u},  // any other error keeps its code number
      {0x100C0049u, 0x10810049u},  // any other warning too
      {7u, 0x10810007u},           // plain numbers of counted starts
      {10u, 0x1081000Au},
  };
  for (const Row& row : rows) {
    // std::hex makes the failure message show the raw value in the notation of the table.
    EXPECT_EQ(map_result_code(row.raw), row.mapped) << std::hex << row.raw;
  }
}

}  // namespace
