// The response cache: the four policies as a table of cases, the bound in
// bytes with least-recently-used eviction, the age bound, and files that
// are no cache.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <fstream>

#include "online_fixture.h"

namespace online_test {
namespace {

// Shared by the tests as the request that must be found: they expect result 0 for it, so the demo
// catalog has to keep an album that answers it.
const char* const kAlbumToc = "150 23775 40800 67200 80250 94275 109125";

// Takes the request by value, so a caller can reuse the same one under several policies. Null adds
// no option at all, which is a different input from naming the default policy.
Request with_policy(Request r, const char* policy) {
  if (policy) r.options.push_back({"quelt_lookup_option_cache_usage", policy});
  return r;
}

// Rows of the cache file (-1 when it cannot be read).
int64_t cached_answers(const char* path) {
  sqlite3* db = nullptr;
  // Kept apart from 0, so that a file that cannot be read fails even the cases that expect an
  // empty cache.
  int64_t n = -1;
  // Read-only, since the provider still has the file open; this mode also never creates a missing
  // file.
  if (sqlite3_open_v2(path, &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT count(*) FROM answer", -1, &s, nullptr) == SQLITE_OK &&
        sqlite3_step(s) == SQLITE_ROW) {
      n = sqlite3_column_int64(s, 0);
    }
    // Must come before the close: sqlite3_close refuses a connection with an unfinalized
    // statement. After a failed prepare the pointer is null, which finalize accepts.
    sqlite3_finalize(s);
  }
  sqlite3_close(db);
  return n;
}

// Opening creates a missing file, which the test of another program's database relies on. A failed
// ASSERT leaves only this helper, and the calling test goes on.
void run_sql(const char* path, const char* sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path, &db), SQLITE_OK);
  EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
  sqlite3_close(db);
}

struct PolicyCase {
  const char* policy;  // cache usage option; null: none (the default)
  bool warm;           // an answer is cached before
  bool service_up;
  // Status of the whole lookup, separate from the request's own below: a cache-only miss executes
  // with 0 and still gives kNotFound for the request.
  quelt_error_t execute;
  quelt_error_t result;
  size_t calls;        // calls that reach the service
  // Includes the row left by warming, so skip-read on a warm cache expects 1: the new answer takes
  // the old one's place and adds no second row.
  int64_t cached_after;
};

TEST_F(OnlineTest, EachCachePolicyReadsAndWritesAsItSays) {
  const char* kDefault = "quelt_lookup_option_value_cache_default";
  const char* kNoCacheValue = "quelt_lookup_option_value_nocache";
  const char* kSkipRead = "quelt_lookup_option_value_cache_skip_read";
  const char* kOnly = "quelt_lookup_option_value_cache_only";
  const PolicyCase cases[] = {
      {nullptr, false, true, 0, 0, 1, 1},
      {kDefault, false, true, 0, 0, 1, 1},
      {kDefault, true, true, 0, 0, 0, 1},
      {kDefault, true, false, 0, 0, 0, 1},
      {kDefault, false, false, kNotAvailable, kNotAvailable, 0, 0},
      {kNoCacheValue, false, true, 0, 0, 1, 0},
      {kNoCacheValue, true, true, 0, 0, 1, 1},
      {kNoCacheValue, true, false, kNotAvailable, kNotAvailable, 0, 1},
      {kSkipRead, false, true, 0, 0, 1, 1},
      {kSkipRead, true, true, 0, 0, 1, 1},
      {kSkipRead, true, false, kNotAvailable, kNotAvailable, 0, 1},
      {kOnly, true, false, 0, 0, 0, 1},
      {kOnly, true, true, 0, 0, 0, 1},
      {kOnly, false, true, 0, kNotFound, 0, 0},
      {"quelt_lookup_option_value_sometimes", false, true, 0, QUELT_ERR(0x85, QUELT_CODE_BAD_VALUE), 0, 0},
  };
  // The local provider's answer is the reference, so an answer from the service and one from the
  // cache must both match it line for line.
  const std::string expected = run(local_, {toc(kAlbumToc)}).trees[0];
  for (const PolicyCase& c : cases) {
    SCOPED_TRACE(std::string(c.policy ? c.policy : "(none)") + (c.warm ? " warm" : " cold") +
                 (c.service_up ? " up" : " down"));
    TempFile cache("policy");
    // An earlier case may have stopped the service. It comes back on the same port, because the
    // fixture keeps port_.
    if (!http_) start_service();
    start_online(cache.path());
    if (c.warm) {
      // Warming names no policy and so depends on the default one storing its answer. It needs the
      // service, hence the stop comes only afterwards.
      ASSERT_EQ(run(online_, {toc(kAlbumToc)}).results[0], 0u);
    }
    if (!c.service_up) stop_service();
    // Taken after warming, so that call is not counted. The total survives the stop, as
    // stop_service adds the ended service's calls to it.
    size_t before = calls();
    Outcome o = run(online_, {with_policy(toc(kAlbumToc), c.policy)});
    EXPECT_EQ(o.execute, c.execute) << (o.messages.empty() ? "" : o.messages[0]);
    // The message list is empty when a lookup succeeds where an error was expected, so it is
    // checked before back() is used.
    EXPECT_EQ(o.results[0], c.result) << (o.messages.empty() ? "" : o.messages.back());
    if (c.result == 0) {
      EXPECT_EQ(o.trees[0], expected);
    }
    EXPECT_EQ(calls() - before, c.calls);
    EXPECT_EQ(cached_answers(cache.path()), c.cached_after);
    // The provider has to let go of the file before the TempFile removes it at the end of the
    // iteration.
    stop_online();
  }
}

TEST_F(OnlineTest, TheCacheKeyIsTheRequestNotItsSpelling) {
  TempFile cache("key");
  start_online(cache.path());
  ASSERT_EQ(run(online_, {toc(kAlbumToc)}).execute, 0u);
  const char* kOnly = "quelt_lookup_option_value_cache_only";
  struct Case {
    Request request;
    bool hit;
  } cases[] = {
      // Key case and a value set twice (the last counts) ask the same.
      {{"quelt_lookup_type_album", {{"QUELT_LOOKUP_DATA_TOC", kAlbumToc}}}, true},
      {{"quelt_lookup_type_album", {{"quelt_lookup_data_toc", "1 2"}, {"quelt_lookup_data_toc", kAlbumToc}}}, true},
      // Another answer shape, another TOC, another range: another request.
      {{"quelt_lookup_type_album", {{"quelt_lookup_data_toc", kAlbumToc}}, {{"quelt_lookup_option_full_result", "1"}}},
       false},
      {toc("150 23775 40800 67200 80250 94275 109126"), false},
      {{"quelt_lookup_type_album",
        {{"quelt_lookup_data_toc", kAlbumToc}, {"quelt_lookup_data_result_range_start", "2"}}},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request.data.back().first);
    // Cache-only turns each result into a plain test of the key, and a miss stores nothing that
    // could help a later case. The stored request carried no usage option, so a hit also shows
    // that this option is not part of the key.
    Outcome o = run(online_, {with_policy(c.request, kOnly)});
    EXPECT_EQ(o.results[0], c.hit ? 0u : kNotFound);
  }
  // Another service is another cache entry.
  Outcome other = run(online_, {with_policy(toc(kAlbumToc), kOnly)},
                      {{"quelt_lookup_option_serviceurl", "http://127.0.0.1:1/other"}});
  // Nothing has to listen at that address: a cache-only lookup gives kNotFound without calling the
  // service.
  EXPECT_EQ(other.results[0], kNotFound);
}

TEST_F(OnlineTest, TheLocalesLanguageIsPartOfTheCacheKey) {
  TempFile cache("locale");
  start_online(cache.path());
  quelt_locale_handle english = nullptr, french = nullptr;
  ASSERT_EQ(quelt_manager_locale_create("quelt_locale_music", "eng", nullptr, &english), 0u);
  ASSERT_EQ(quelt_manager_locale_create("quelt_locale_music", "fra", nullptr, &french), 0u);
  // Drives the interface directly because run() passes a null locale to lookup_execute. Returns
  // the result of the request, not of the execution.
  auto ask = [&](quelt_locale_handle locale, const char* policy, const Pairs& extra = {}) {
    quelt_lookup_handle lookup = nullptr;
    EXPECT_EQ(online_->lookup_create(online_, nullptr, nullptr, &lookup), 0u);
    EXPECT_EQ(online_->lookup_add_request(lookup, "quelt_lookup_type_album", "TFD_1", "tfd", 0), 0u);
    EXPECT_EQ(online_->lookup_add_data(lookup, "TFD_1", "quelt_lookup_data_album_title", "harbour", 1), 0u);
    EXPECT_EQ(online_->lookup_set_request_option(lookup, "TFD_1", "quelt_lookup_option_cache_usage", policy), 0u);
    for (const auto& [k, v] : extra) EXPECT_EQ(online_->lookup_set_request_option(lookup, "TFD_1", k.c_str(), v.c_str()), 0u);
    EXPECT_EQ(online_->lookup_execute(lookup, nullptr, locale), 0u);
    quelt_kob_handle response = nullptr;
    quelt_error_t rc = online_->lookup_get_response(lookup, "TFD_1", &response);
    quelt_manager_kob_release(response);
    online_->lookup_release(lookup);
    return rc;
  };
  const char* kDefault = "quelt_lookup_option_value_cache_default";
  const char* kOnly = "quelt_lookup_option_value_cache_only";
  EXPECT_EQ(ask(english, kDefault), 0u);
  // Proves that the English answer was stored; without this hit, the French miss below would show
  // nothing.
  EXPECT_EQ(ask(english, kOnly), 0u);
  EXPECT_EQ(ask(french, kOnly), kNotFound) << "an answer for English served a French lookup";
  // A request that names its language is the same whatever the locale.
  const Pairs named = {{"quelt_lookup_option_language", "eng"}};
  EXPECT_EQ(ask(english, kDefault, named), 0u);
  EXPECT_EQ(ask(french, kOnly, named), 0u);
  quelt_manager_locale_release(english);
  quelt_manager_locale_release(french);
}

TEST_F(OnlineTest, TheLeastRecentlyUsedAnswerGoesFirstAndOldAnswersAreNotUsed) {
  const Request a = toc(kAlbumToc);
  const Request b = toc("150 25425 38850 69525 88950");
  const Request c{"quelt_lookup_type_album", {{"quelt_lookup_data_album_title", "harbour lights"}}};
  // The size of each answer in the cache, measured with room for all.
  std::vector<int64_t> sizes;
  {
    TempFile probe("probe");
    start_online(probe.path());
    for (const Request& r : {a, b, c}) {
      ASSERT_EQ(run(online_, {r}).execute, 0u);
      sqlite3* db = nullptr;
      ASSERT_EQ(sqlite3_open(probe.path(), &db), SQLITE_OK);
      sqlite3_stmt* s = nullptr;
      // The row used last is the one just written, so the sizes line up with a, b and c.
      sqlite3_prepare_v2(db, "SELECT bytes FROM answer ORDER BY used DESC LIMIT 1", -1, &s, nullptr);
      ASSERT_EQ(sqlite3_step(s), SQLITE_ROW);
      sizes.push_back(sqlite3_column_int64(s, 0));
      sqlite3_finalize(s);
      sqlite3_close(db);
    }
    stop_online();
  }
  // Room for a and one more: after a, b, a read of a and c, b is gone.
  TempFile cache("lru");
  // With sizes 100, 80 and 120 the bound is max(180, 220) = 220: a and b fit, all three (300) do
  // not, and dropping b leaves exactly 220.
  start_online(cache.path(), static_cast<uint64_t>(std::max(sizes[0] + sizes[1], sizes[0] + sizes[2])));
  ASSERT_EQ(run(online_, {a}).execute, 0u);
  ASSERT_EQ(run(online_, {b}).execute, 0u);
  size_t before = calls();
  // This read makes b the least recently used; without it a would be the one to go when c arrives.
  ASSERT_EQ(run(online_, {a}).execute, 0u);
  EXPECT_EQ(calls(), before) << "a was not read from the cache";
  ASSERT_EQ(run(online_, {c}).execute, 0u);
  const char* kOnly = "quelt_lookup_option_value_cache_only";
  EXPECT_EQ(run(online_, {with_policy(a, kOnly)}).results[0], 0u);
  EXPECT_EQ(run(online_, {with_policy(b, kOnly)}).results[0], kNotFound);
  EXPECT_EQ(run(online_, {with_policy(c, kOnly)}).results[0], 0u);
  // An answer older than the age bound (7 days by default) is not used,
  // and a fresh one replaces it.
  run_sql(cache.path(), "UPDATE answer SET stored = stored - 8 * 24 * 3600");
  EXPECT_EQ(run(online_, {with_policy(a, kOnly)}).results[0], kNotFound);
  before = calls();
  EXPECT_EQ(run(online_, {a}).execute, 0u);
  EXPECT_EQ(calls(), before + 1);
  EXPECT_EQ(run(online_, {with_policy(a, kOnly)}).results[0], 0u);
}

TEST_F(OnlineTest, ACacheFileThatIsNoCacheIsRefusedOrRecoveredClearly) {
  // Another program's database is refused, and left as it was.
  TempFile other("other");
  run_sql(other.path(), "CREATE TABLE mine (x); INSERT INTO mine VALUES (1)");
  // Calls the start function itself, since start_online asserts success and a refusal is wanted
  // here.
  quelt_lookup_online_settings s = {};
  s.size = sizeof s;
  s.cache_path = other.path();
  EXPECT_EQ(quelt_lookup_online_start(manager_, &s), kInvalidFormat);
  // Both refusals share kInvalidFormat, so only the message tells them apart.
  EXPECT_NE(recorded_message().find("another program's database"), std::string::npos) << recorded_message();
  // A file of other bytes is refused.
  TempFile junk("junk");
  // The temporary stream is closed at the end of this statement, so the bytes are on file before
  // the provider opens it.
  std::ofstream(junk.path()) << std::string(5000, 'x');
  s.cache_path = junk.path();
  EXPECT_EQ(quelt_lookup_online_start(manager_, &s), kInvalidFormat);
  EXPECT_NE(recorded_message().find("not an SQLite file"), std::string::npos) << recorded_message();
  // A cached answer damaged on disk is not believed: the service is asked.
  TempFile cache("damaged");
  start_online(cache.path());
  ASSERT_EQ(run(online_, {toc(kAlbumToc)}).execute, 0u);
  // The new body still parses as JSON, so a syntax check alone would not notice the damage.
  run_sql(cache.path(), "UPDATE answer SET body = '[{\"context\":\"x\",\"values\":[],\"children\":[[\"y!\",7]]}]'");
  size_t before = calls();
  Outcome o = run(online_, {toc(kAlbumToc)});
  EXPECT_EQ(o.execute, 0u);
  EXPECT_EQ(calls(), before + 1);
  EXPECT_EQ(o.trees[0], run(local_, {toc(kAlbumToc)}).trees[0]);
  // Settings of a wrong size are refused.
  s.size = 4;
  // The settings still name the junk file, yet the expected code is the argument error: the size
  // is judged before the file.
  EXPECT_EQ(quelt_lookup_online_start(manager_, &s), QUELT_ERR(0x85, QUELT_CODE_INVALID_ARG));
}

}  // namespace
}  // namespace online_test
