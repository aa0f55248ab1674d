/*
 * Batch searches and answers: the requests of one lookup, progress and its
 * endings, the input of each entry, presets, and the fetch of each entry's
 * single answer by identifier.
 */
#include <string>
#include <vector>

#include "batch_fixture.h"

namespace {

using Strings = std::vector<std::string>;

// Runs the batch API against a scripted provider, with no real lookup service behind it. A case
// fills the batch b_ with entries, runs an album or match search, then checks what the callback
// saw in progress_, what the provider was asked in provider_, and what fetch hands back. The order
// matters: fetch gives QUELTERR_UNSUPPORTED until a search has completed, and again once a later
// search fails. Counters in provider_ run on across the searches of one test, so two searches
// leave executes at 2 unless the test sets it back. Fetched answers are handles that the test
// releases itself.
constexpr quelt_error_t kPayloadCreated = QUELTWARN_PAYLOAD_CREATED;
constexpr const char* kNoInput = "Not suitable input provided to perform search.";

// Keeps the order in which the provider recorded the requests, so comparing the result with a
// plain list checks the order of the entries as well as their presence.
Strings request_ids(const ScriptedProvider& p) {
  Strings ids;
  for (const RecordedRequest& r : p.requests) ids.push_back(r.id);
  return ids;
}

TEST_F(BatchTest, AlbumSearchSendsOneLookupWithARequestPerEntry) {
  add_text("T", "Night");
  add_toc("C", "150 18072 32800");
  add_fp("F", "FP1");
  ASSERT_EQ(quelt_trackfind_batch_find_albums(b_), 0u);
  // The {2, 40} report comes once per entry, here three times for T, C and F. The other reports
  // belong to the search as a whole, so a fourth entry would add one more {2, 40} and nothing
  // else.
  EXPECT_EQ(progress_.reports, (Reports{{1, 0}, {2, 20}, {2, 40}, {2, 40}, {2, 40}, {2, 90}, {3, 100}}));
  EXPECT_EQ(provider_->creates, 1u);
  EXPECT_EQ(provider_->executes, 1u);
  EXPECT_EQ(request_ids(*provider_), (Strings{"T", "C", "F"}));
  for (const RecordedRequest& r : provider_->requests) {
    SCOPED_TRACE(r.id);
    EXPECT_EQ(r.type, "quelt_lookup_type_album");
    /* Every entry asks for its single best result. */
    EXPECT_EQ(ScriptedProvider::values(r.data, "quelt_lookup_data_result_range_start"), Strings{"1"});
    EXPECT_EQ(ScriptedProvider::values(r.data, "quelt_lookup_data_result_range_end"), Strings{"1"});
    EXPECT_EQ(ScriptedProvider::values(r.options, "quelt_lookup_option_result_single"), Strings{"true"});
  }
  EXPECT_EQ(ScriptedProvider::values(provider_->request("T")->data, "quelt_lookup_data_album_title"), Strings{"Night"});
  EXPECT_EQ(ScriptedProvider::values(provider_->request("C")->data, "quelt_lookup_data_toc"), Strings{"150 18072 32800"});
  EXPECT_EQ(ScriptedProvider::values(provider_->request("F")->data, "quelt_lookup_data_arv_querydata"), Strings{"FP1"});
  /* The lookup's callback data is the batch itself. */
  EXPECT_EQ(provider_->callback_data_seen, std::vector<void*>{b_});
}

TEST_F(BatchTest, EachAnswerCarriesOneResultAndHowItWasLookedUp) {
  add_text("T", "Night");
  add_toc("C", "150 18072 32800");
  add_fp("F", "FP1");
  ASSERT_EQ(quelt_trackfind_batch_find_albums(b_), 0u);
  // One row per kind of input. A null toc means the TOC value is not checked for that row; scored
  // says whether the album is expected to carry a text match score.
  struct Row {
    const char* id;
    const char* lookup_type;
    const char* toc;
    bool scored;
  };
  const Row rows[] = {
      {"T", "TEXT", nullptr, true},
      {"C", "TOC", "150 18072 32800", false},
      {"F", "FP", nullptr, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.id);
    quelt_error_t rc = 0;
    quelt_kob_handle answer = fetch(row.id, &rc);
    ASSERT_EQ(rc, 0u);
    // The provider's three albums are cut down to one, and the count and range values are expected
    // to describe what is left, not what was received. The match type checked below still reads
    // MULTI although a single album remains.
    EXPECT_EQ(value(answer, "quelt_val_resultcount"), "1") << "three albums came back";
    EXPECT_EQ(value(answer, "quelt_val_rangestart"), "1");
    EXPECT_EQ(value(answer, "quelt_val_rangeend"), "1");
    EXPECT_EQ(children(answer, "quelt_ctx_album!"), 1u);
    EXPECT_EQ(result_value(answer, "quelt_ctx_album!", "_sdkmgr_val_lookup_type"), row.lookup_type);
    EXPECT_EQ(result_value(answer, "quelt_ctx_album!", "_sdkmgr_val_match_type"), "MULTI");
    if (row.toc) {
      EXPECT_EQ(result_value(answer, "quelt_ctx_album!", "_sdkmgr_val_toc_album"), row.toc);
    }
    // rfind with position 0 can only match at the very start, so the left side is true when the
    // value does not begin with '<'. The test reads a leading '<' as no score present: T must have
    // a score, C and F must not.
    EXPECT_EQ(result_value(answer, "quelt_ctx_album!", "quelt_val_txtmatchscore").rfind('<', 0) != 0, row.scored);
    quelt_manager_kob_release(answer);
  }
}

// Covers an entry whose only input is a data object. The lookup uses the object's identifier, 123,
// and the TOC and score already stored in the object, 150 300 and 77, turn up in the album of the
// answer.
TEST_F(BatchTest, ADataObjectEntryIsLookedUpByItsIdentifierAndKeepsItsValues) {
  quelt_kob_handle album = answers::titled("quelt_ctx_album", "Night", "Ana");
  answers::with(album, "quelt_val_tui", "123");
  answers::with(album, "_sdkmgr_val_toc_album", "150 300");
  answers::with(album, "quelt_val_txtmatchscore", "77");
  add("K");
  ASSERT_EQ(quelt_trackfind_batch_query_set_kob(b_, "K", album), 0u);
  // The test gives up its handle before the search runs, so the entry has to hold on to what it
  // needs from the album by itself.
  quelt_manager_kob_release(album);
  /* One partial album for the other entry: a batch never completes it by
   * a second lookup. */
  provider_->answer = [](const RecordedRequest& r) {
    if (r.id == "K") return batch_answer(r, 2);
    quelt_kob_handle a = answers::response("quelt_ctx_response_album", "quelt_result_single_match");
    return answers::child(a, "quelt_ctx_album!", answers::titled("quelt_ctx_album", "Partial", "Ana"));
  };
  add_toc("P", "150 300");
  ASSERT_EQ(quelt_trackfind_batch_find_albums(b_), 0u);
  EXPECT_EQ(ScriptedProvider::values(provider_->request("K")->data, "quelt_lookup_data_tui"), Strings{"123"});
  quelt_kob_handle answer = fetch("K");
  ASSERT_NE(answer, nullptr);
  EXPECT_EQ(result_value(answer, "quelt_ctx_album!", "_sdkmgr_val_lookup_type"), "TUI");
  EXPECT_EQ(result_value(answer, "quelt_ctx_album!", "_sdkmgr_val_toc_album"), "150 300");
  EXPECT_EQ(result_value(answer, "quelt_ctx_album!", "quelt_val_txtmatchscore"), "77");
  quelt_manager_kob_release(answer);
  answer = fetch("P");
  ASSERT_NE(answer, nullptr);
  EXPECT_EQ(titles(answer, "quelt_ctx_album!"), Strings{"Partial"});
  EXPECT_EQ(value(answer, "quelt_val_decision"), "0") << "a single match";
  quelt_manager_kob_release(answer);
  // Counts lookups after both fetches, so it would also catch one started by a fetch and not only
  // one started by the search.
  EXPECT_EQ(provider_->creates, 1u) << "no lookup beyond the batch's own";
}

// A match search opens with 10 percent where an album search opens with 20; from 40 on, the two
// follow the same steps, with one {2, 40} per entry. Its results are whole match responses instead
// of albums. The refusal of a TOC entry is a row of the failure table below.
TEST_F(BatchTest, MatchSearchTakesTextEntriesOnly) {
  add_text("A", "Night");
  add_text("B", "Day");
  ASSERT_EQ(quelt_trackfind_batch_find_matches(b_), 0u);
  EXPECT_EQ(progress_.reports, (Reports{{1, 0}, {2, 10}, {2, 40}, {2, 40}, {2, 90}, {3, 100}}));
  EXPECT_EQ(provider_->request("A")->type, "quelt_lookup_type_text_match");
  quelt_kob_handle answer = fetch("B");
  ASSERT_NE(answer, nullptr);
  EXPECT_EQ(value(answer, "quelt_val_resultcount"), "1");
  EXPECT_EQ(children(answer, "quelt_ctx_response_match!"), 1u);
  EXPECT_EQ(result_value(answer, "quelt_ctx_response_match!", "_sdkmgr_val_lookup_type"), "TEXT");
  quelt_manager_kob_release(answer);
}

/* Searches that end early, with what each reports. */
TEST_F(BatchTest, FailedSearchesEndAsTheirKindSays) {
  using Search = quelt_error_t (*)(quelt_trackfind_batch_handle);
  // One failing search. setup adds the entries and arranges the failure, message is the expected
  // error text with null meaning that none is set, and executes tells whether the search got as
  // far as running the lookup: 0 for a stop before it, 1 for a failure reported by the provider.
  struct Row {
    const char* name;
    Search search;
    std::function<void(BatchTest*)> setup;
    quelt_error_t result;
    const char* message;
    bool complete; /* status 3 reported last */
    uint32_t executes;
  };
  // The two searches do not end alike. With unsuitable input or no provider, a match search still
  // reports status 3 last, while an album search stops without it. An abort leaves status 3 out
  // for both, and a managed payload reports it for both, though only the album search sets a
  // message then.
  const Row rows[] = {
      {"albums, empty entry", quelt_trackfind_batch_find_albums, [](BatchTest* t) { t->add("E"); },
       QUELTERR_BAD_VALUE, kNoInput, false, 0},
      {"matches, TOC entry", quelt_trackfind_batch_find_matches, [](BatchTest* t) { t->add_toc("C", "150 300"); },
       QUELTERR_BAD_VALUE, kNoInput, true, 0},
      {"albums, no provider", quelt_trackfind_batch_find_albums,
       [](BatchTest* t) {
         t->add_toc("C", "150 300");
         ASSERT_EQ(quelt_trackfind_batch_option_set(t->b_, QUELT_QUERYOPT_LOOKUP_MODE, QUELT_LOOKUPMODE_LOCAL), 0u);
       },
       QUELTERR_NOT_AVAILABLE, "No lookup interface that supports text queries.", false, 0},
      {"matches, no provider", quelt_trackfind_batch_find_matches,
       [](BatchTest* t) {
         t->add_text("T", "Night");
         ASSERT_EQ(quelt_trackfind_batch_option_set(t->b_, QUELT_QUERYOPT_LOOKUP_MODE, QUELT_LOOKUPMODE_LOCAL), 0u);
       },
       QUELTERR_NOT_AVAILABLE, "No lookup interface that supports text queries.", true, 0},
      {"albums, aborted at 20", quelt_trackfind_batch_find_albums,
       [](BatchTest* t) {
         t->add_toc("C", "150 300");
         // An album search is stopped at its opening 20 percent report. A match search never
         // reports 20, which is why its row aborts at 40, the report for its single entry.
         t->progress_.abort_at = 20;
       },
       QUELTWARN_ABORTED, "Provided callback aborted the TrackFind lookup request.", false, 0},
      {"matches, aborted at 40", quelt_trackfind_batch_find_matches,
       [](BatchTest* t) {
         t->add_text("T", "Night");
         t->progress_.abort_at = 40;
       },
       QUELTWARN_ABORTED, "Provided callback aborted the TrackFind lookup request.", false, 0},
      {"albums, managed payload", quelt_trackfind_batch_find_albums,
       [](BatchTest* t) {
         t->add_toc("C", "150 300");
         t->provider().execute_result = QUELT_WARN(0x55, QUELT_CODE_PAYLOAD_CREATED);
       },
       kPayloadCreated, "Managed Lookup Mode Query Payload Created.", true, 1},
      {"matches, managed payload", quelt_trackfind_batch_find_matches,
       [](BatchTest* t) {
         t->add_text("T", "Night");
         t->provider().execute_result = QUELT_WARN(0x55, QUELT_CODE_PAYLOAD_CREATED);
       },
       kPayloadCreated, nullptr, true, 1},
      {"matches, provider cannot be had", quelt_trackfind_batch_find_matches,
       [](BatchTest* t) {
         t->add_text("T", "Night");
         // The fault is set up before the search starts, so the search meets it when it asks for
         // the lookup interface. The timeout comes back as the result and the provider is never
         // run.
         quelt_manager_fault_set("interface_get", QUELT_IFACE_LOOKUP, 1, QUELT_ERR(0x55, QUELT_CODE_TIMEOUT));
       },
       QUELTERR_TIMEOUT, nullptr, true, 0},
      {"albums, execute fails", quelt_trackfind_batch_find_albums,
       [](BatchTest* t) {
         t->add_toc("C", "150 300");
         t->provider().execute_result = QUELT_ERR(0x55, QUELT_CODE_TIMEOUT);
       },
       QUELTERR_TIMEOUT, nullptr, false, 1},
      {"albums, execute fails saying why", quelt_trackfind_batch_find_albums,
       [](BatchTest* t) {
         t->add_toc("C", "150 300");
         t->provider().execute_result = QUELT_ERR(0x55, QUELT_CODE_TIMEOUT);
         // Same failure as in the row above, but with a text from the provider. Together the two
         // rows show that the text reaches last_error unchanged, and that the message stays null
         // when the provider gives none.
         t->provider().failure_message = "the lookup service at http://127.0.0.1:9 sent nothing for 10000 ms";
       },
       QUELTERR_TIMEOUT, "the lookup service at http://127.0.0.1:9 sent nothing for 10000 ms", false, 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // All rows share one batch and one provider, so everything a row may have changed is put back
    // before the next setup: entries, recorded progress, the scripted result and message, the run
    // counter, and any fault still set. A new kind of failure in the table needs its own reset
    // here.
    EXPECT_EQ(quelt_trackfind_batch_clear(b_), 0u);
    progress_ = BatchProgress();
    provider_->execute_result = 0;
    provider_->failure_message.clear();
    provider_->executes = 0;
    quelt_manager_fault_clear();
    // Two rows switch the batch to local lookups, which would make every later row fail for want
    // of a provider. The mode is therefore set back to online each time.
    ASSERT_EQ(quelt_trackfind_batch_option_set(b_, QUELT_QUERYOPT_LOOKUP_MODE, QUELT_LOOKUPMODE_ONLINE), 0u);
    row.setup(this);
    EXPECT_EQ(row.search(b_), row.result);
    if (row.message) {
      EXPECT_STREQ(last_error()->message, row.message);
    } else {
      EXPECT_EQ(last_error()->message, nullptr);
    }
    ASSERT_FALSE(progress_.reports.empty());
    // Compares two booleans, so the check works both ways: status 3 must come last where the row
    // says so and must not where it does not. The next line ties an aborted last status to an
    // aborted result in the same manner.
    EXPECT_EQ(progress_.reports.back().first == QUELT_STATUS_COMPLETE, row.complete);
    EXPECT_EQ(QUELT_CODE(row.result) == QUELT_CODE_ABORTED, progress_.reports.back().first == QUELT_STATUS_ABORTED);
    EXPECT_EQ(provider_->executes, row.executes);
    /* No search completed its lookup: nothing can be fetched. */
    quelt_error_t rc = 0;
    // Many rows have no entry C at all, and the result is still QUELTERR_UNSUPPORTED and not
    // QUELTWARN_NOT_FOUND: a missing lookup is noticed ahead of a missing entry.
    EXPECT_EQ(fetch("C", &rc), nullptr);
    EXPECT_EQ(rc, QUELTERR_UNSUPPORTED);
  }
}

TEST_F(BatchTest, APresetMakesEveryEntryATextSearch) {
  ASSERT_EQ(quelt_trackfind_batch_option_set(b_, QUELT_TRACKFIND_OPTION_SEARCH_PRESET, "quelt_preset_top"), 0u);
  add_text("C", "Night");
  add_text("T", "Day");
  ASSERT_EQ(quelt_trackfind_batch_find_albums(b_), 0u);
  for (const char* id : {"C", "T"}) {
    SCOPED_TRACE(id);
    EXPECT_EQ(ScriptedProvider::values(provider_->request(id)->options, "quelt_lookup_option_preset"),
              Strings{"quelt_preset_top"});
    EXPECT_TRUE(ScriptedProvider::values(provider_->request(id)->data, "quelt_lookup_data_toc").empty());
    quelt_kob_handle answer = fetch(id);
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(result_value(answer, "quelt_ctx_album!", "_sdkmgr_val_lookup_type"), "TEXT");
    // The value is 0 only when the text starts with '<', so this asks for a real score, as the
    // scored rows do further up.
    EXPECT_NE(result_value(answer, "quelt_ctx_album!", "quelt_val_txtmatchscore").rfind('<', 0), 0u)
        << "judged as a text answer";
    quelt_manager_kob_release(answer);
  }
  /* A preset needs text: an entry without any fails the search. */
  add_toc("D", "150 300");
  // C and T still have their text, so the one entry without it is enough to fail the whole search.
  // All three entries stay in the batch, and the same batch succeeds below once the preset is
  // emptied.
  EXPECT_EQ(quelt_trackfind_batch_find_albums(b_), QUELTERR_NO_INPUT);
  /* An empty preset counts as none. */
  ASSERT_EQ(quelt_trackfind_batch_option_set(b_, QUELT_TRACKFIND_OPTION_SEARCH_PRESET, ""), 0u);
  ASSERT_EQ(quelt_trackfind_batch_find_albums(b_), 0u);
  EXPECT_EQ(ScriptedProvider::values(provider_->request("D")->data, "quelt_lookup_data_toc"), Strings{"150 300"});
  EXPECT_TRUE(ScriptedProvider::values(provider_->request("D")->options, "quelt_lookup_option_preset").empty());
}

/* Options and locale may change from inside the callback; the search goes
 * on with what it read, and nothing it holds goes away under it. */
TEST_F(BatchTest, TheCallbackMayChangePresetAndLocaleDuringASearch) {
  ASSERT_EQ(quelt_trackfind_batch_option_set(b_, QUELT_TRACKFIND_OPTION_SEARCH_PRESET, "first-preset"), 0u);
  quelt_locale_handle first = nullptr;
  quelt_locale_handle second = nullptr;
  ASSERT_EQ(quelt_manager_locale_create("quelt_locale_music", "ja", "JP", &first), 0u);
  ASSERT_EQ(quelt_manager_locale_create("quelt_locale_music", "de", "DE", &second), 0u);
  ASSERT_EQ(quelt_trackfind_batch_set_locale(b_, first), 0u);
  // From here on, setting another locale drops the first one for good. That is what makes the
  // change inside the callback a real test: a search that used the batch's locale without a hold
  // of its own would be left with a dead handle.
  quelt_manager_locale_release(first);  // the batch holds the last reference
  add_text("A", "Night");
  add_text("B", "Day");
  std::vector<quelt_error_t> inside;
  // Counting the reports of an album search, {1, 0} and {2, 20} come first, and the third is the
  // {2, 40} of entry A. Entry B is still to come when the preset changes.
  progress_.inside_at = 3;  // the first entry's report: the preset was read
  progress_.inside = [&] {
    inside.push_back(quelt_trackfind_batch_option_set(b_, QUELT_TRACKFIND_OPTION_SEARCH_PRESET, "second-preset"));
    inside.push_back(quelt_trackfind_batch_set_locale(b_, second));
  };
  // One provider status during the lookup gives the search more to do after the preset and locale
  // have been swapped.
  provider_->statuses = {{32, 10, 1, ""}};
  ASSERT_EQ(quelt_trackfind_batch_find_albums(b_), 0u);
  EXPECT_EQ(inside, (std::vector<quelt_error_t>{0, 0}));
  // B is the entry to check, since its turn comes after the change. It must still carry
  // first-preset, the value read at the start of the search.
  EXPECT_EQ(ScriptedProvider::values(provider_->request("B")->options, "quelt_lookup_option_preset"),
            Strings{"first-preset"});
  quelt_manager_locale_release(second);
}

// Both inputs are sent in the one request, but the TOC decides how the answer is labelled: the
// lookup type is TOC, not FP, and the album carries the TOC.
TEST_F(BatchTest, AnEntryWithTocAndFingerprintIsLookedUpByItsToc) {
  add_toc("Album1", "150 18072 32800");
  ASSERT_EQ(quelt_trackfind_batch_query_set_fp_data(b_, "Album1", "FP1", QUELT_TRACKFIND_FP_FILE), 0u);
  ASSERT_EQ(quelt_trackfind_batch_find_albums(b_), 0u);
  const RecordedRequest* r = provider_->request("Album1");
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(ScriptedProvider::values(r->data, "quelt_lookup_data_toc"), Strings{"150 18072 32800"});
  EXPECT_EQ(ScriptedProvider::values(r->data, "quelt_lookup_data_arv_querydata"), Strings{"FP1"});
  quelt_kob_handle answer = fetch("Album1");
  ASSERT_NE(answer, nullptr);
  EXPECT_EQ(result_value(answer, "quelt_ctx_album!", "_sdkmgr_val_lookup_type"), "TOC");
  EXPECT_EQ(result_value(answer, "quelt_ctx_album!", "_sdkmgr_val_toc_album"), "150 18072 32800");
  quelt_manager_kob_release(answer);
}

TEST_F(BatchTest, FetchFindsTheEntryIgnoringCaseAndAsksByTheTextGiven) {
  add_toc("Album1", "150 300");
  quelt_error_t rc = 0;
  EXPECT_EQ(fetch("Album1", &rc), nullptr);
  EXPECT_EQ(rc, QUELTERR_UNSUPPORTED) << "before any search";
  ASSERT_EQ(quelt_trackfind_batch_find_albums(b_), 0u);
  /* The scripted provider keeps request ids exactly, so only the entry
   * found by folding makes the provider be asked. */
  EXPECT_EQ(fetch("ALBUM1", &rc), nullptr);
  EXPECT_EQ(rc, QUELTWARN_NOT_FOUND);
  EXPECT_EQ(provider_->response_ids, Strings{"ALBUM1"});
  EXPECT_EQ(fetch("Album2", &rc), nullptr);
  EXPECT_EQ(rc, QUELTWARN_NOT_FOUND);
  EXPECT_EQ(provider_->response_ids, Strings{"ALBUM1"}) << "an unknown entry asks nobody";
  /* The same entry twice: asked twice, two separate answers. */
  quelt_kob_handle first = fetch("Album1");
  quelt_kob_handle second = fetch("Album1");
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_NE(first, second);
  // One question for ALBUM1 and two for Album1. Answers are not kept between fetches, so each
  // fetch of an entry goes back to the provider.
  EXPECT_EQ(provider_->response_ids.size(), 3u);
  quelt_manager_kob_release(first);
  quelt_manager_kob_release(second);
  EXPECT_EQ(quelt_trackfind_batch_response_get(b_, "Album1", nullptr), QUELTERR_INVALID_ARG);
  /* An entry added after the search has no request in its lookup. */
  add_toc("Late", "150 300");
  EXPECT_EQ(fetch("Late", &rc), nullptr);
  EXPECT_EQ(rc, QUELTWARN_NOT_FOUND);
}

// The first search succeeds and its answer can be fetched. The second fails on the entry without
// input, and by then the earlier lookup is already gone, so C cannot be fetched from the old
// results either.
TEST_F(BatchTest, ASearchThatFailsAfterReleasingTheLookupLeavesNothingToFetch) {
  add_toc("C", "150 300");
  ASSERT_EQ(quelt_trackfind_batch_find_albums(b_), 0u);
  quelt_kob_handle answer = fetch("C");
  ASSERT_NE(answer, nullptr);
  quelt_manager_kob_release(answer);
  add("Empty");
  EXPECT_EQ(quelt_trackfind_batch_find_albums(b_), QUELTERR_BAD_VALUE);
  quelt_error_t rc = 0;
  EXPECT_EQ(fetch("C", &rc), nullptr);
  EXPECT_EQ(rc, QUELTERR_UNSUPPORTED);
  EXPECT_EQ(provider_->releases, 1u) << "the first lookup went with the second search";
}

TEST_F(BatchTest, SearchesAndFetchesFromInsideTheCallbackAreRefused) {
  add_toc("C", "150 300");
  // A completed search comes first so that C could be fetched. The refusal inside the callback is
  // then due to the running search and not to a missing lookup.
  ASSERT_EQ(quelt_trackfind_batch_find_albums(b_), 0u);
  std::vector<quelt_error_t> inside;
  // Clears what the first search recorded, and sets the hook only now, so that it runs during the
  // second search.
  progress_ = BatchProgress();
  progress_.inside = [&] {
    quelt_kob_handle kob = nullptr;
    inside.push_back(quelt_trackfind_batch_find_albums(b_));
    inside.push_back(quelt_trackfind_batch_find_matches(b_));
    inside.push_back(quelt_trackfind_batch_response_get(b_, "C", &kob));
    /* Entries and options may still be changed from there. */
    inside.push_back(quelt_trackfind_batch_query_create(b_, "D"));
    inside.push_back(quelt_trackfind_batch_query_set_toc_string(b_, "D", "150 300"));
    inside.push_back(quelt_trackfind_batch_option_set(b_, "quelt_trackfind_option_enable_eq", "true"));
  };
  ASSERT_EQ(quelt_trackfind_batch_find_albums(b_), 0u);
  // The order follows the calls in the hook: both searches and the fetch are refused as busy, then
  // the three changes succeed. Exactly six values also show that the hook ran once.
  EXPECT_EQ(inside, (std::vector<quelt_error_t>{QUELTERR_BUSY, QUELTERR_BUSY, QUELTERR_BUSY, 0, 0, 0}));
  // Just the two outer searches reached the provider; the refused ones started no lookup.
  EXPECT_EQ(provider_->executes, 2u);
}

TEST_F(BatchTest, AnEmptyBatchRunsAnEmptyLookup) {
  for (auto search : {quelt_trackfind_batch_find_albums, quelt_trackfind_batch_find_matches}) {
    progress_ = BatchProgress();
    EXPECT_EQ(search(b_), 0u);
    EXPECT_EQ(progress_.reports.back(), (std::pair<uint32_t, uint32_t>{3, 100}));
  }
  // No entries is not an error, and it is no shortcut either: each search still runs its lookup,
  // with no requests in it.
  EXPECT_EQ(provider_->executes, 2u);
  EXPECT_TRUE(provider_->requests.empty());
}

TEST_F(BatchTest, ProviderStatusesReachTheBatchCallback) {
  add_toc("C", "150 300");
  // Four statuses give three sending reports. The totals go from 500 to 500 + 250 = 750 and then
  // stay there, so the 999 of the third status is never counted as sent.
  provider_->statuses = {{32, 10, 500, ""}, {32, 10, 250, ""}, {16, 10, 999, ""}, {32, 13, 0, ""}};
  ASSERT_EQ(quelt_trackfind_batch_find_albums(b_), 0u);
  /* Sending reports carry the batch's running total and its percent, 0. */
  Reports sending;
  std::vector<uint64_t> totals;
  for (size_t i = 0; i < progress_.reports.size(); ++i) {
    if (progress_.reports[i].first != QUELT_STATUS_SENDING) continue;
    sending.push_back(progress_.reports[i]);
    // reports and bytes_sent are filled side by side, so the same index gives the byte count that
    // belongs to a report.
    totals.push_back(progress_.bytes_sent[i]);
  }
  EXPECT_EQ(sending, (Reports{{6, 0}, {6, 0}, {6, 0}}));
  EXPECT_EQ(totals, (std::vector<uint64_t>{500, 750, 750}));
  /* Batch steps report no bytes. */
  EXPECT_EQ(progress_.bytes_sent.back(), 0u);
}

// Counterpart of the check in the first test: a single query passes its own handle to the
// provider, where a batch passes the batch.
TEST_F(BatchTest, ASingleQueryGivesItselfAsCallbackData) {
  quelt_trackfind_query_handle q = new_query();
  ASSERT_EQ(quelt_trackfind_query_set_toc_string(q, "150 300"), 0u);
  quelt_kob_handle answer = nullptr;
  ASSERT_EQ(quelt_trackfind_query_find_albums(q, &answer), 0u);
  quelt_manager_kob_release(answer);
  EXPECT_EQ(provider_->callback_data_seen, std::vector<void*>{q});
  EXPECT_EQ(quelt_trackfind_query_release(q), 0u);
}

TEST_F(BatchTest, TextEntriesAreReducedToTheirBestResult) {
  /* Three albums whose titles match the entry's text to different
   * degrees; the best one stays, wherever the provider put it. */
  provider_->answer = [](const RecordedRequest& r) {
    quelt_kob_handle a = answers::response("quelt_ctx_response_album", "quelt_result_fuzzy_matches");
    // The exact match, Night Song, stands in the middle, so neither keeping the first album nor
    // keeping the last would pass.
    for (const char* title : {"Something Else", "Night Song", "Night"}) {
      answers::child(a, "quelt_ctx_album!",
                     answers::with(answers::titled("quelt_ctx_album", title, "Ana"), "quelt_val_full_result", "1"));
    }
    (void)r;
    return a;
  };
  add_text("T", "Night Song");
  ASSERT_EQ(quelt_trackfind_batch_find_albums(b_), 0u);
  quelt_kob_handle answer = fetch("T");
  ASSERT_NE(answer, nullptr);
  EXPECT_EQ(titles(answer, "quelt_ctx_album!"), Strings{"Night Song"});
  // The decision value stays 1 although one album is left, unlike the single match of the Partial
  // album above, where it is 0.
  EXPECT_EQ(value(answer, "quelt_val_decision"), "1");
  quelt_manager_kob_release(answer);
}

}  // namespace
