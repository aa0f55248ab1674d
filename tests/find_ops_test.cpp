/*
 * The find operations: which input decides, progress and abort, refusal
 * from inside the callback, missing inputs, locale and lookup mode
 * completion, and allocation failures over a whole find.
 */
#include <string>
#include <vector>

#include "find_fixture.h"
#include "query.h"

namespace {

using Strings = std::vector<std::string>;
using answers::child;
using answers::titled;
using answers::with;

using FindFn = quelt_error_t (*)(quelt_trackfind_query_handle, quelt_kob_handle*);

/* Status reports seen by the callback, with an optional abort. */
struct Progress {
  std::vector<std::pair<uint32_t, uint32_t>> reports;
  // A percentage ends at 100, so 1000 matches no report and the callback lets the find run unless
  // a test lowers it.
  uint32_t abort_at = 1000;
  // The find to call from inside the callback, or null for none. It runs on the first report only,
  // against the handle in query.
  FindFn reenter = nullptr;
  quelt_trackfind_query_handle query = nullptr;
  quelt_error_t reentered = 0;
};

// The data pointer is the Progress given to quelt_trackfind_query_create, so it must outlive the
// query. The byte counts are ignored here; tests read the totals from the query header instead.
void on_status(void* data, uint32_t status, uint32_t percent, uint64_t, uint64_t, uint8_t* abort) {
  auto* p = static_cast<Progress*>(data);
  p->reports.emplace_back(status, percent);
  // The status is compared as well as the percentage because several reports carry the same
  // percentage. With abort_at 20, the sending and receiving reports and the final ABORTED report
  // also say 20, but only the progress report sets the flag.
  if (percent == p->abort_at && status == QUELT_STATUS_PROGRESS) *abort = 1;
  // The report was appended just above, so the size is 1 only during the first call. A report made
  // by the nested find would be the second, which keeps the callback from recursing.
  if (p->reenter && p->reports.size() == 1) {
    quelt_kob_handle r = nullptr;
    p->reentered = p->reenter(p->query, &r);
  }
}

// Answers by the type of the request, with the album response as the fallback for a type not
// tested before it. The child key used for each type is the one the tests pass to run(), so both
// have to change together.
quelt_kob_handle answer_for(const RecordedRequest& r) {
  if (r.type == "quelt_lookup_type_lyric") {
    quelt_kob_handle a = answers::response("quelt_ctx_response_lyric", "quelt_result_single_match");
    return child(a, "quelt_ctx_lyric!", titled("quelt_ctx_lyric", "Night Song", "Ana"));
  }
  if (r.type == "quelt_lookup_type_track") {
    quelt_kob_handle a = answers::response("quelt_ctx_response_track", "quelt_result_single_match");
    return child(a, "quelt_ctx_track!", titled("quelt_ctx_track", "Night Song", "Ana"));
  }
  if (r.type == "quelt_lookup_type_text_match") {
    quelt_kob_handle a = answers::response("quelt_ctx_response_match", "quelt_result_single_match");
    return child(a, "quelt_ctx_response_match!", titled("quelt_ctx_album", "Night Song", "Ana"));
  }
  quelt_kob_handle a = answers::response("quelt_ctx_response_album", "quelt_result_single_match");
  return child(a, "quelt_ctx_album!", with(titled("quelt_ctx_album", "Night Song", "Ana"), "quelt_val_full_result", "1"));
}

// Runs each test on one query whose status callback writes to progress_, with the fixture's
// provider answering through answer_for. Tests change the scripted provider or progress_ and then
// call a find, mostly through run().
class FindOpsTest : public FindTest {
 protected:
  void SetUp() override {
    FindTest::SetUp();
    provider_->answer = answer_for;
    ASSERT_EQ(quelt_trackfind_query_create(user_, on_status, &progress_, &q_), 0u);
    // The handle exists only after create, so the callback's copy is filled in here. Without it a
    // nested find would run on a null query and not meet the busy check.
    progress_.query = q_;
  }
  // The query is released before the base fixture takes down the user it was created for, and
  // while progress_, its callback data, is still alive.
  void TearDown() override {
    EXPECT_EQ(quelt_trackfind_query_release(q_), 0u);
    FindTest::TearDown();
  }
  /* Runs a find; returns the lookup type value its results carry, or the
   * result code in angle brackets. */
  std::string run(FindFn find, const char* child_key) {
    quelt_kob_handle response = nullptr;
    quelt_error_t rc = find(q_, &response);
    // A failing find becomes a text such as "<5>" for code 5, which cannot equal a lookup type
    // like "TOC", so one string comparison checks both the result and the type.
    if (rc != 0) return "<" + std::to_string(rc) + ">";
    quelt_kob_handle first = child_at(response, child_key, 1);
    std::string type = value(first, "_sdkmgr_val_lookup_type");
    // The child is a handle of its own beside the response, so both are released. The type was
    // copied into a std::string before that.
    quelt_manager_kob_release(first);
    quelt_manager_kob_release(response);
    return type;
  }

  quelt_trackfind_query_handle q_ = nullptr;
  Progress progress_;
};

// Inputs are added step by step to one query, and after each step the lookup type on the result
// tells which input the find used. The order of the steps matters, since later finds run with what
// earlier steps left behind.
TEST_F(FindOpsTest, InputPrecedence) {
  ASSERT_EQ(quelt_trackfind_query_set_toc_string(q_, "150 300"), 0u);
  ASSERT_EQ(quelt_trackfind_query_set_fp_data(q_, "FP", QUELT_TRACKFIND_FP_FILE), 0u);
  EXPECT_EQ(run(quelt_trackfind_query_find_albums, "quelt_ctx_album!"), "TOC") << "TOC before fingerprint";
  // The same two inputs that gave a TOC lookup for albums give a fingerprint lookup here, so the
  // choice belongs to the kind of find and not to the query.
  EXPECT_EQ(run(quelt_trackfind_query_find_tracks, "quelt_ctx_track!"), "FP") << "tracks have no TOC lookup";

  ASSERT_EQ(quelt_trackfind_query_set_text(q_, QUELT_TRACKFIND_FIELD_TITLE, "Night Song"), 0u);
  // The preset stays set for both the lyric find and the match find, so its absence from the match
  // request below comes from the find and not from a missing option.
  ASSERT_EQ(quelt_trackfind_query_option_set(q_, QUELT_TRACKFIND_OPTION_SEARCH_PRESET, "P"), 0u);
  EXPECT_EQ(run(quelt_trackfind_query_find_lyrics, "quelt_ctx_lyric!"), "TEXT");
  EXPECT_EQ(ScriptedProvider::values(provider_->request()->options, "quelt_lookup_option_preset"), Strings{"P"})
      << "lyrics use the preset";
  ASSERT_EQ(quelt_trackfind_query_set_text(q_, QUELT_TRACKFIND_FIELD_ALBUM, "Night Song"), 0u);
  EXPECT_EQ(run(quelt_trackfind_query_find_matches, "quelt_ctx_response_match!"), "TEXT");
  EXPECT_TRUE(ScriptedProvider::values(provider_->request()->options, "quelt_lookup_option_preset").empty())
      << "matches ignore the preset";

  /* A data object that came from a text search keeps its lookup type. */
  quelt_kob_handle album = with(titled("quelt_ctx_album", "Night Song", "Ana"), "quelt_val_tui", "T1");
  // The returned handle is dropped because with() changes the object it is given; the next line
  // sets that same album on the query.
  with(album, "_sdkmgr_val_lookup_type", "TEXT");
  ASSERT_EQ(quelt_trackfind_query_set_kob(q_, album), 0u);
  // The test gives up its own reference before the find. The find below still works from the
  // album, so the query does not depend on the caller keeping it.
  quelt_manager_kob_release(album);
  ASSERT_EQ(quelt_trackfind_query_option_set(q_, QUELT_TRACKFIND_OPTION_SEARCH_PRESET, ""), 0u);
  EXPECT_EQ(run(quelt_trackfind_query_find_albums, "quelt_ctx_album!"), "TEXT");
}

TEST_F(FindOpsTest, ProgressOfASuccessfulFind) {
  ASSERT_EQ(quelt_trackfind_query_set_toc_string(q_, "150 300"), 0u);
  // Each record is a size, a provider status, a byte count and a text. Status 10 is reported as 6
  // and sets the bytes sent; status 11 is reported as 7 and sets the bytes received.
  provider_->statuses = {{32, 10, 100, ""}, {32, 11, 2048, ""}, {16, 11, 7, ""}, {32, 13, 0, ""}, {32, 3, 0, ""}};
  EXPECT_EQ(run(quelt_trackfind_query_find_albums, "quelt_ctx_album!"), "TOC");
  using R = std::pair<uint32_t, uint32_t>;
  // The find itself reports 0, 10 and 20 percent before the provider runs. The three provider
  // reports stay at 20: 6 for the 100 bytes sent, then 7 twice, since the record of size 16 is
  // still reported although its 7 bytes are not taken. After the answer come 50, 80, 90 and 100.
  EXPECT_EQ(progress_.reports, (std::vector<R>{{1, 0}, {2, 10}, {2, 20}, {6, 20}, {7, 20}, {7, 20},
                                              {2, 50}, {2, 80}, {2, 90}, {3, 100}}))
      << "statuses 13 and 3 reach nobody";
  EXPECT_EQ(reinterpret_cast<trackfind_query*>(q_)->header.bytes_sent, 100u);
  EXPECT_EQ(reinterpret_cast<trackfind_query*>(q_)->header.bytes_received, 2048u)
      << "a record of another size leaves the totals alone";
}

TEST_F(FindOpsTest, AbortAtTwentyPercent) {
  ASSERT_EQ(quelt_trackfind_query_set_toc_string(q_, "150 300"), 0u);
  // Both inputs are needed: albums go by the TOC, while tracks have no TOC lookup and need the
  // fingerprint to get as far as 20 percent.
  ASSERT_EQ(quelt_trackfind_query_set_fp_data(q_, "FP", QUELT_TRACKFIND_FP_FILE), 0u);
  progress_.abort_at = 20;
  quelt_kob_handle response = nullptr;
  EXPECT_EQ(quelt_trackfind_query_find_albums(q_, &response), QUELTWARN_ABORTED);
  EXPECT_EQ(response, nullptr);
  EXPECT_STREQ(last_error()->message, "Provided callback aborted the TrackFind lookup request.");
  EXPECT_EQ(progress_.reports.back(), std::make_pair(QUELT_STATUS_ABORTED, 20u)) << "albums report the abort";
  // The 20 percent report comes before the provider is executed, so an abort there sends nothing.
  EXPECT_EQ(provider_->executes, 0u);

  // Clearing the list makes back() speak for the track find alone; otherwise the album find's
  // ABORTED report could answer for it.
  progress_.reports.clear();
  EXPECT_EQ(quelt_trackfind_query_find_tracks(q_, &response), QUELTWARN_ABORTED);
  EXPECT_EQ(progress_.reports.back(), std::make_pair(QUELT_STATUS_PROGRESS, 20u)) << "tracks do not";
}

/* A callback that aborts while the provider sends: the provider decides
 * whether to stop. */
void abort_when_sending(void* data, uint32_t status, uint32_t, uint64_t, uint64_t, uint8_t* abort) {
  // SENDING is reported only when the provider passes on a status of its own, so this sets the
  // flag in the middle of the lookup and not at one of the find's own progress steps.
  if (status == QUELT_STATUS_SENDING) *abort = 1;
  static_cast<Progress*>(data)->reports.emplace_back(status, 0);
}

TEST_F(FindOpsTest, AbortDuringTheLookup) {
  Progress seen;
  quelt_trackfind_query_handle q = nullptr;
  // This query needs its own callback, so the fixture's query is left alone. The release at the
  // end of the test comes before seen goes out of scope.
  ASSERT_EQ(quelt_trackfind_query_create(user_, abort_when_sending, &seen, &q), 0u);
  ASSERT_EQ(quelt_trackfind_query_set_toc_string(q, "150 300"), 0u);
  provider_->statuses = {{32, 10, 1, ""}};
  // The flag is set but the scripted provider goes on. The find then returns the answer with
  // result 0, so the module does not turn a delivered answer into an abort.
  provider_->honour_abort = false;
  quelt_kob_handle response = nullptr;
  EXPECT_EQ(quelt_trackfind_query_find_albums(q, &response), 0u) << "a provider that goes on delivers";
  quelt_manager_kob_release(response);
  provider_->honour_abort = true;
  // The handle released above would still be in the variable. Starting from null lets the check
  // after the second find show that an aborted find hands out no response.
  response = nullptr;
  EXPECT_EQ(quelt_trackfind_query_find_albums(q, &response), QUELTWARN_ABORTED);
  EXPECT_EQ(response, nullptr);
  EXPECT_STREQ(last_error()->message, "Provided callback aborted the TrackFind lookup request.");
  EXPECT_EQ(seen.reports.back().first, QUELT_STATUS_ABORTED);
  EXPECT_EQ(quelt_trackfind_query_release(q), 0u);
}

TEST_F(FindOpsTest, BusyFromInsideTheCallback) {
  ASSERT_EQ(quelt_trackfind_query_set_toc_string(q_, "150 300"), 0u);
  struct Row {
    FindFn find;
    const char* message;
  };
  const Row rows[] = {
      {quelt_trackfind_query_find_albums, "TrackFind query already in progress on this handle."},
      {quelt_trackfind_query_find_lyrics, "TrackFind query already in progress."},
  };
  for (const Row& row : rows) {
    // The callback re-enters only when the list holds exactly one report, so without clearing it
    // the second row would never make its nested call.
    progress_.reports.clear();
    progress_.reenter = row.find;
    quelt_kob_handle response = nullptr;
    // The outer find is an album find in both rows and still succeeds: refusing the nested call
    // does not disturb the find that holds the query.
    EXPECT_EQ(quelt_trackfind_query_find_albums(q_, &response), 0u);
    quelt_manager_kob_release(response);
    EXPECT_EQ(progress_.reentered, QUELTERR_BUSY);
  }
  progress_.reenter = nullptr;
}

TEST_F(FindOpsTest, MissingInputs) {
  struct Row {
    FindFn find;
    const char* setup;
    quelt_error_t result;
    const char* message;
  };
  // NO_INPUT means nothing the find can use was set, even if the query holds something else, such
  // as a TOC for a track find. Lyrics answer UNSUPPORTED for an object or a fingerprint, because
  // there the input exists but no lyric lookup takes it.
  const Row rows[] = {
      {quelt_trackfind_query_find_albums, "", QUELTERR_NO_INPUT, "No suitable input provided to perform Album search."},
      {quelt_trackfind_query_find_tracks, "toc", QUELTERR_NO_INPUT, "No suitable input provided to perform Track search."},
      {quelt_trackfind_query_find_matches, "toc", QUELTERR_NO_INPUT, "No input text provided to perform match search."},
      {quelt_trackfind_query_find_lyrics, "", QUELTERR_NO_INPUT, "No input text provided to perform Lyric search."},
      {quelt_trackfind_query_find_lyrics, "kob", QUELTERR_UNSUPPORTED, "Cannot perform Lyric query by ID."},
      {quelt_trackfind_query_find_lyrics, "fp", QUELTERR_UNSUPPORTED, "Cannot perform Lyric query by fingerprint."},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.message);
    // Each row has its own query, so an input of one row cannot satisfy the find of the next.
    quelt_trackfind_query_handle q = new_query();
    std::string setup = row.setup;
    if (setup == "toc") {
      ASSERT_EQ(quelt_trackfind_query_set_toc_string(q, "150 300"), 0u);
    }
    if (setup == "fp") {
      ASSERT_EQ(quelt_trackfind_query_set_fp_data(q, "FP", QUELT_TRACKFIND_FP_FILE), 0u);
    }
    if (setup == "kob") {
      quelt_kob_handle album = titled("quelt_ctx_album", "X", "Y");
      ASSERT_EQ(quelt_trackfind_query_set_kob(q, album), 0u);
      quelt_manager_kob_release(album);
    }
    // 0x77 is a marker and no real object. It is only compared, to show that a refused find does
    // not write the out parameter, not even to set it to null.
    quelt_kob_handle response = reinterpret_cast<quelt_kob_handle>(0x77);
    EXPECT_EQ(row.find(q, &response), row.result);
    EXPECT_EQ(response, reinterpret_cast<quelt_kob_handle>(0x77));
    EXPECT_STREQ(last_error()->message, row.message);
    EXPECT_EQ(quelt_trackfind_query_release(q), 0u);
  }
  EXPECT_EQ(quelt_trackfind_query_find_albums(q_, nullptr), QUELTERR_INVALID_ARG);
  EXPECT_STREQ(last_error()->api_name, "quelt_trackfind_query_find_albums");
}

TEST_F(FindOpsTest, LocaleAndLookupModeAreCompleted) {
  quelt_locale_handle music = nullptr;
  ASSERT_EQ(quelt_manager_locale_create("quelt_locale_music", "ja", "JP", &music), 0u);
  ASSERT_EQ(quelt_manager_locale_set_default(music), 0u);
  ASSERT_EQ(quelt_manager_user_option_set(user_, "quelt_useroption_lookup_mode", QUELT_LOOKUPMODE_LOCAL), 0u);
  // The fixture's provider does not serve local lookups, so a provider for them is registered
  // here. It is a local variable and goes away before the fixture is torn down.
  ScriptedProvider local(manager_, kLocalAll);
  local.answer = answer_for;
  ASSERT_EQ(quelt_trackfind_query_set_toc_string(q_, "150 300"), 0u);
  // Read after the locale became the default, so the count already includes that use. The one
  // reference more after the find is then the query's own.
  uint32_t refs = quelt_manager_locale_refcount(music);
  EXPECT_EQ(run(quelt_trackfind_query_find_albums, "quelt_ctx_album!"), "TOC");
  EXPECT_EQ(local.executed_locale, music);
  EXPECT_EQ(quelt_manager_locale_refcount(music), refs + 1) << "the query holds the default";
  const char* mode = nullptr;
  ASSERT_EQ(quelt_trackfind_query_option_get(q_, QUELT_QUERYOPT_LOOKUP_MODE, &mode), 0u);
  EXPECT_STREQ(mode, QUELT_LOOKUPMODE_LOCAL);
  EXPECT_TRUE(ScriptedProvider::values(local.request()->options, "quelt_lookup_option_cache_usage").empty());
  quelt_manager_locale_release(music);
}

/* The lookup mode a find takes from the user stays the query's after the
 * user's option changes (the user's text is gone by then). */
TEST_F(FindOpsTest, LookupModeFromTheUserOutlivesTheUsersText) {
  ScriptedProvider local(manager_, kLocalAll);
  local.answer = answer_for;
  ASSERT_EQ(quelt_manager_user_option_set(user_, "quelt_useroption_lookup_mode", QUELT_LOOKUPMODE_LOCAL), 0u);
  ASSERT_EQ(quelt_trackfind_query_set_toc_string(q_, "150 300 450"), 0u);
  EXPECT_EQ(run(quelt_trackfind_query_find_albums, "quelt_ctx_album!"), "TOC");
  // The first find ran under the local setting. Changing the user's option now tells apart a query
  // that kept the mode for itself from one that looks it up at each find.
  ASSERT_EQ(quelt_manager_user_option_set(user_, "quelt_useroption_lookup_mode", QUELT_LOOKUPMODE_ONLINE), 0u);
  EXPECT_EQ(run(quelt_trackfind_query_find_albums, "quelt_ctx_album!"), "TOC");
  EXPECT_TRUE(ScriptedProvider::values(local.request()->options, "quelt_lookup_option_cache_usage").empty())
      << "the second find went out in the local mode, not the online one";
  const char* mode = nullptr;
  ASSERT_EQ(quelt_trackfind_query_option_get(q_, QUELT_QUERYOPT_LOOKUP_MODE, &mode), 0u);
  EXPECT_STREQ(mode, QUELT_LOOKUPMODE_LOCAL);
}

/* A provider that fails says why in the thread's error record; the find's
 * record carries that message when the module has no text of its own. */
TEST_F(FindOpsTest, ProviderMessagesReachTheFindsErrorRecord) {
  const char* damaged = "/srv/catalog.db: the catalog is damaged; run `trackfind catalog check`";
  struct Row {
    const char* name;
    quelt_error_t create_result, execute_result;
    const char* message;          /* recorded by the provider, or none */
    // The code the provider records its message under. A message is taken over only if this is the
    // code the failing call returned.
    quelt_error_t record_code;    /* 0: under the failing result */
    quelt_error_t expected;
    const char* expected_message; /* null: none */
  };
  // The find keeps the low part of the provider's code and puts its own module in front:
  // 0x9082000B becomes 0x9081000B. The second row must follow the first, to show that an earlier
  // message is not carried over. In the last row the message is recorded under 0x90820003 while
  // execute returned 0x9082000B, so it is dropped.
  const Row rows[] = {
      {"execute fails", 0, 0x9082000Bu, damaged, 0, 0x9081000Bu, damaged},
      {"the next failure says nothing", 0, 0x9082000Bu, nullptr, 0, 0x9081000Bu, nullptr},
      {"create fails", 0x9082003Eu, 0, "/srv/catalog.db: permission denied", 0, 0x9081003Eu,
       "/srv/catalog.db: permission denied"},
      {"a record of another code is not the provider's answer", 0, 0x9082000Bu, damaged, 0x90820003u,
       0x9081000Bu, nullptr},
  };
  ASSERT_EQ(quelt_trackfind_query_set_toc_string(q_, "150 300 450"), 0u);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    provider_->create_result = row.create_result;
    provider_->execute_result = row.execute_result;
    provider_->failure_message = row.message ? row.message : "";
    provider_->failure_record_code = row.record_code;
    quelt_kob_handle response = nullptr;
    EXPECT_EQ(quelt_trackfind_query_find_albums(q_, &response), row.expected);
    EXPECT_EQ(response, nullptr);
    EXPECT_STREQ(last_error()->api_name, "quelt_trackfind_query_find_albums");
    EXPECT_EQ(last_error()->code, row.expected);
    // EXPECT_STREQ takes two null pointers as equal, so a row with a null message requires that
    // the record has no text at all.
    EXPECT_STREQ(last_error()->message, row.expected_message);
  }
  /* A fixed text of the module for the outcome is kept. */
  provider_->create_result = provider_->execute_result = 0;
  // The provider works again but does not serve the local mode, so the failure is now the module's
  // own finding, and its fixed text names the input that was to be looked up.
  ASSERT_EQ(quelt_trackfind_query_option_set(q_, QUELT_QUERYOPT_LOOKUP_MODE, QUELT_LOOKUPMODE_LOCAL), 0u);
  quelt_kob_handle response = nullptr;
  EXPECT_EQ(quelt_trackfind_query_find_albums(q_, &response), QUELTERR_NOT_AVAILABLE);
  EXPECT_STREQ(last_error()->message, "No lookup interface that supports TOC queries.");
}

/* An identifier find whose provider was had but could not reach its
 * service keeps the provider's words; only a missing provider is told
 * there is no lookup interface. */
TEST_F(FindOpsTest, AnIdentifierFindKeepsTheMessageOfAProviderThatCannotReachItsService) {
  const char* down = "the lookup service at http://127.0.0.1:9 cannot be reached (nothing listens there, or no route)";
  struct Row {
    const char* name;
    quelt_error_t create_result, execute_result;
    const char* expected_message;
  };
  // Both rows end as NOT_AVAILABLE and differ only in the step that failed. When create fails the
  // find never had a provider, so the module's text is used; when execute fails the provider's
  // text stays.
  const Row rows[] = {
      {"execute cannot reach the service", 0, 0x9085003Fu, down},
      {"create cannot reach it", 0x9085003Fu, 0, "No lookup interface that supports TUI queries."},
  };
  // The identifier on the album is what makes this find a TUI lookup.
  quelt_kob_handle album = with(titled("quelt_ctx_album", "Night Song", "Ana"), "quelt_val_tui", "T1");
  ASSERT_EQ(quelt_trackfind_query_set_kob(q_, album), 0u);
  quelt_manager_kob_release(album);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    provider_->create_result = row.create_result;
    provider_->execute_result = row.execute_result;
    provider_->failure_message = down;
    quelt_kob_handle response = nullptr;
    EXPECT_EQ(quelt_trackfind_query_find_albums(q_, &response), QUELTERR_NOT_AVAILABLE);
    EXPECT_EQ(response, nullptr);
    EXPECT_STREQ(last_error()->message, row.expected_message);
  }
  // Clearing the scripted failure first leaves the lookup mode as the only reason for the last
  // find to fail.
  provider_->create_result = provider_->execute_result = 0;
  provider_->failure_message.clear();
  ASSERT_EQ(quelt_trackfind_query_option_set(q_, QUELT_QUERYOPT_LOOKUP_MODE, QUELT_LOOKUPMODE_LOCAL), 0u);
  quelt_kob_handle response = nullptr;
  EXPECT_EQ(quelt_trackfind_query_find_albums(q_, &response), QUELTERR_NOT_AVAILABLE);
  EXPECT_STREQ(last_error()->message, "No lookup interface that supports TUI queries.") << "no provider at all";
}

TEST_F(FindOpsTest, AllocationFailureSweepOverAWholeFind) {
  struct Row {
    const char* name;
    bool toc;
  };
  for (Row row : {Row{"toc", true}, Row{"text", false}}) {
    // Round n lets the nth allocation fail. If a find makes 40 allocations, rounds 1 to 40 each
    // hit one of them, round 41 hits none, and the loop ends there.
    for (uint64_t n = 1;; ++n) {
      SCOPED_TRACE(std::string(row.name) + " allocation #" + std::to_string(n));
      // Taken before the query is created, so the comparison at the end of the round covers the
      // query, its inputs and the find together.
      uint64_t live = quelt_manager_mem_live_count();
      quelt_trackfind_query_handle q = new_query();
      if (row.toc) {
        ASSERT_EQ(quelt_trackfind_query_set_toc_string(q, "150 300"), 0u);
      } else {
        ASSERT_EQ(quelt_trackfind_query_set_text(q, QUELT_TRACKFIND_FIELD_ALBUM, "Night Song"), 0u);
      }
      quelt_kob_handle response = reinterpret_cast<quelt_kob_handle>(0x77);
      // Armed only after the input is set, so the count starts with the find's own first
      // allocation and setting up cannot fail.
      quelt_manager_mem_fail_nth(n);
      quelt_error_t rc = quelt_trackfind_query_find_albums(q, &response);
      std::string walked;
      if (rc == 0) {
        /* Walking the answer allocates too: the child wrapper and its values. */
        quelt_kob_handle album = child_at(response, "quelt_ctx_album!", 1);
        // This stays inside the armed range, so a failure may also hit here with the find itself
        // successful. That is why the text is checked only in the round without a hit.
        walked = value(album, "_sdkmgr_val_match_type");
        quelt_manager_kob_release(album);
        quelt_manager_kob_release(response);
      }
      // Read before the next line disarms the failure, and disarmed before the release and the
      // checks so that these allocate normally.
      bool hit = quelt_manager_mem_fail_hit();
      quelt_manager_mem_fail_nth(0);
      if (rc != 0) {
        EXPECT_TRUE(QUELT_IS_ERROR(rc) || rc == QUELTWARN_NOT_FOUND) << std::hex << rc;
        EXPECT_EQ(response, reinterpret_cast<quelt_kob_handle>(0x77));
      }
      /* A partial album may stay behind as the query's data-object input
       * until the query goes. */
      EXPECT_EQ(quelt_trackfind_query_release(q), 0u);
      EXPECT_EQ(quelt_manager_mem_live_count(), live) << "nothing of the find remains";
      if (!hit) {
        EXPECT_EQ(walked, "SINGLE");
        break;
      }
      // Ends the test if every round keeps hitting, for instance when a find retries a failed
      // allocation without end.
      ASSERT_LT(n, 400u);
    }
  }
}

}  // namespace
