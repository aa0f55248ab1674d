/*
 * Judging answers: decisions and ranges, the full-album fetch, order and
 * single-result reduction, weak text albums and corrected ranges, match
 * responses with their filtered children, and the lifetime of children.
 */
#include <string>
#include <vector>

#include "find_fixture.h"

namespace {

using Strings = std::vector<std::string>;
using answers::child;
using answers::titled;
using answers::with;

// Holds one query and one owned album response for each test. Tests that call other find methods
// keep their response in a local handle and release it themselves.
class FindResponsesTest : public FindTest {
 protected:
  // The base set-up runs before the query is made, and TearDown undoes the two in the opposite
  // order.
  void SetUp() override {
    FindTest::SetUp();
    q_ = new_query();
  }
  void TearDown() override {
    // The handle is still null here in tests that never call find_albums().
    quelt_manager_kob_release(response_);
    EXPECT_EQ(quelt_trackfind_query_release(q_), 0u);
    FindTest::TearDown();
  }
  /* Answers every request with `build()`. */
  template <class Build>
  void answer_with(Build build) {
    // The callable is copied into the provider's answer, but anything it captured by reference is
    // not, so such variables must live until the last request it serves.
    provider_->answer = [build](const RecordedRequest&) { return build(); };
  }
  // Can be called many times in one test: the earlier response is released first, so handles taken
  // from it must be released separately.
  quelt_error_t find_albums() {
    quelt_manager_kob_release(response_);
    // Cleared before the call so that a find that fails without setting the output leaves null,
    // not a released handle that TearDown would release again.
    response_ = nullptr;
    return quelt_trackfind_query_find_albums(q_, &response_);
  }
  // Gives the values in the order result count, start, end, total count, decision. The expected
  // lists in the tests follow this order, and all are compared as text.
  std::vector<std::string> range() const {
    return {value(response_, "quelt_val_resultcount"), value(response_, "quelt_val_rangestart"),
            value(response_, "quelt_val_rangeend"), value(response_, "quelt_val_rangecount"),
            value(response_, "quelt_val_decision")};
  }

  quelt_trackfind_query_handle q_ = nullptr;
  quelt_kob_handle response_ = nullptr;
};

/* An album answer of `n` full albums titled A1, A2, ... */
quelt_kob_handle albums(const char* code, int n) {
  // Each album carries quelt_val_full_result, so a lone album is taken as complete and causes no
  // second request. With n = 0 the answer has a code but no children.
  quelt_kob_handle r = answers::response("quelt_ctx_response_album", code);
  for (int i = 1; i <= n; ++i) {
    std::string title = "A" + std::to_string(i);
    child(r, "quelt_ctx_album!", with(titled("quelt_ctx_album", title.c_str(), "Ana"), "quelt_val_full_result", "1"));
  }
  return r;
}

TEST_F(FindResponsesTest, DecisionsAndRanges) {
  ASSERT_EQ(quelt_trackfind_query_set_toc_string(q_, "150 300"), 0u);
  struct Row {
    const char* code;
    int albums;
    Strings range;
  };
  // The answers here carry no range values, so the range comes from the number of albums: three
  // albums give count 3, start 1, end 3, total 3. An empty answer starts at 0, not 1. The last
  // column is the decision, 1 for the two codes with several candidates and 0 for the others.
  const Row rows[] = {
      {"quelt_result_no_matches", 0, {"0", "0", "0", "0", "0"}},
      {"quelt_result_single_match", 1, {"1", "1", "1", "1", "0"}},
      {"quelt_result_multiexact_matches", 2, {"2", "1", "2", "2", "1"}},
      {"quelt_result_fuzzy_matches", 3, {"3", "1", "3", "3", "1"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.code);
    // The lambda refers to `row`, which lasts for this pass of the loop; the next answer_with()
    // replaces it before another find runs.
    answer_with([&] { return albums(row.code, row.albums); });
    ASSERT_EQ(find_albums(), 0u);
    EXPECT_EQ(range(), row.range);
    EXPECT_EQ(children(response_, "quelt_ctx_album!"), static_cast<uint32_t>(row.albums));
  }
  /* Provider range values win over the counts. */
  answer_with([] {
    // Two albums presented as numbers 11 to 12 out of 40, so that no range value can be mistaken
    // for one derived from the album count.
    quelt_kob_handle r = albums("quelt_result_fuzzy_matches", 2);
    with(r, "quelt_val_rangestart", "11");
    with(r, "quelt_val_rangeend", "12");
    return with(r, "quelt_val_rangecount", "40");
  });
  ASSERT_EQ(find_albums(), 0u);
  // The result count is still 2, the albums present, while start, end and total are the provider's
  // 11, 12 and 40.
  EXPECT_EQ(range(), (Strings{"2", "11", "12", "40", "1"}));
  quelt_kob_handle first = child_at(response_, "quelt_ctx_album!", 1);
  // The test puts none of these three keys on the album. They describe how it was found: the match
  // type follows the fuzzy result code, and the TOC is the one set on the query.
  EXPECT_EQ(value(first, "_sdkmgr_val_match_type"), "FUZZY");
  EXPECT_EQ(value(first, "_sdkmgr_val_lookup_type"), "TOC");
  EXPECT_EQ(value(first, "_sdkmgr_val_toc_album"), "150 300");
  quelt_manager_kob_release(first);
}

TEST_F(FindResponsesTest, OnePartialAlbumIsCompletedOrKept) {
  ASSERT_EQ(quelt_trackfind_query_set_toc_string(q_, "150 300"), 0u);
  // Plays both steps of the lookup. An album request without an object gets an album that lacks
  // the full-result mark but has an identifier; any other request gets the full album.
  provider_->answer = [](const RecordedRequest& r) {
    quelt_kob_handle answer = answers::response("quelt_ctx_response_album", "quelt_result_single_match");
    if (r.type == "quelt_lookup_type_album" && !r.kob) {
      return child(answer, "quelt_ctx_album!", with(titled("quelt_ctx_album", "Partial", "Ana"), "quelt_val_tui", "T9"));
    }
    return child(answer, "quelt_ctx_album!", with(titled("quelt_ctx_album", "Full", "Ana"), "quelt_val_full_result", "1"));
  };
  ASSERT_EQ(find_albums(), 0u);
  // The full album takes the place of the partial one and is not added next to it.
  EXPECT_EQ(titles(response_, "quelt_ctx_album!"), Strings{"Full"});
  // One request for the TOC and one to complete the album.
  EXPECT_EQ(provider_->requests.size(), 2u);
  // T9 first appears in the provider's first answer, so finding it in a request shows that the
  // second lookup was built from the partial album's identifier.
  EXPECT_EQ(ScriptedProvider::values(provider_->request()->data, "quelt_lookup_data_tui"), Strings{"T9"});

}

TEST_F(FindResponsesTest, PartialAlbumKeptWhenNoIdentifierLookupExists) {
  /* A local provider that answers TOCs but no identifiers. */
  ScriptedProvider toc_only(manager_, 0x02 | 0x0800);
  toc_only.answer = [](const RecordedRequest&) {
    quelt_kob_handle answer = answers::response("quelt_ctx_response_album", "quelt_result_single_match");
    // Without quelt_val_full_result the album counts as partial, which would normally lead to a
    // second lookup.
    return child(answer, "quelt_ctx_album!", titled("quelt_ctx_album", "Partial", "Ana"));
  };
  // Local mode directs the lookup to toc_only instead of the fixture's online provider.
  ASSERT_EQ(quelt_trackfind_query_option_set(q_, QUELT_QUERYOPT_LOOKUP_MODE, QUELT_LOOKUPMODE_LOCAL), 0u);
  ASSERT_EQ(quelt_trackfind_query_set_toc_string(q_, "150 300"), 0u);
  // Being unable to complete the album is no error: the find still succeeds with what it has.
  ASSERT_EQ(find_albums(), 0u);
  EXPECT_EQ(titles(response_, "quelt_ctx_album!"), Strings{"Partial"});
  // The provider is not asked for a lookup that it does not offer.
  EXPECT_EQ(toc_only.requests.size(), 1u);
}

TEST_F(FindResponsesTest, SingleResultPrefersAnExternalIdentifierSourceInLocalMode) {
  // Four candidates of which the third alone has an external identifier. Its place matters: a
  // plain "take the first" gives T1, while the preference gives T3.
  auto four_tracks = [] {
    quelt_kob_handle r = answers::response("quelt_ctx_response_track", "quelt_result_fuzzy_matches");
    for (int i = 1; i <= 4; ++i) {
      std::string title = "T" + std::to_string(i);
      quelt_kob_handle t = titled("quelt_ctx_track", title.c_str(), "Ana");
      if (i == 3) {
        quelt_kob_handle xid = nullptr;
        quelt_manager_kob_native_create("quelt_ctx_xid", 0, &xid);
        child(t, "quelt_ctx_xid!", with(xid, "quelt_val_xid_source", "1"));
      }
      child(r, "quelt_ctx_track!", t);
    }
    return r;
  };
  ASSERT_EQ(quelt_trackfind_query_set_fp_data(q_, "FP", QUELT_TRACKFIND_FP_FILE), 0u);
  // Both option values count as switched on here, although one is written "yes" and the other "1".
  ASSERT_EQ(quelt_trackfind_query_option_set(q_, QUELT_TRACKFIND_SINGLE_RESULT, "yes"), 0u);
  ASSERT_EQ(quelt_trackfind_query_option_set(q_, QUELT_TRACKFIND_RESULT_PREFER_XID, "1"), 0u);
  struct Row {
    const char* mode;
    const char* kept;
  };
  // Registered for online and local lookups alike, so both modes see the same four tracks and the
  // mode is the one thing that differs between the rows.
  ScriptedProvider everywhere(manager_, kOnlineAll | kLocalAll);
  everywhere.answer = [&](const RecordedRequest&) { return four_tracks(); };
  // The preference is set for both rows but changes the choice in local mode alone: online keeps
  // T1, local keeps T3.
  for (Row row : {Row{QUELT_LOOKUPMODE_ONLINE, "T1"}, Row{QUELT_LOOKUPMODE_LOCAL, "T3"}}) {
    SCOPED_TRACE(row.mode);
    ASSERT_EQ(quelt_trackfind_query_option_set(q_, QUELT_QUERYOPT_LOOKUP_MODE, row.mode), 0u);
    quelt_kob_handle response = nullptr;
    ASSERT_EQ(quelt_trackfind_query_find_tracks(q_, &response), 0u);
    EXPECT_EQ(titles(response, "quelt_ctx_track!"), Strings{row.kept});
    // The count follows the reduction from four tracks to one.
    EXPECT_EQ(value(response, "quelt_val_resultcount"), "1");
    quelt_manager_kob_release(response);
  }
}

TEST_F(FindResponsesTest, EqualScoresKeepTheProviderOrder) {
  ASSERT_EQ(quelt_trackfind_query_set_text(q_, QUELT_TRACKFIND_FIELD_TITLE, "Harbour"), 0u);
  answer_with([] {
    quelt_kob_handle r = answers::response("quelt_ctx_response_track", "quelt_result_fuzzy_matches");
    // Three tracks match the title exactly and differ in artist, so their order can be told apart.
    // The weak one stands second, so the sort has to move something.
    child(r, "quelt_ctx_track!", titled("quelt_ctx_track", "Harbour", "X"));
    child(r, "quelt_ctx_track!", titled("quelt_ctx_track", "Zzzz", "X"));
    child(r, "quelt_ctx_track!", titled("quelt_ctx_track", "Harbour", "Y"));
    return child(r, "quelt_ctx_track!", titled("quelt_ctx_track", "Harbour", "Z"));
  });
  quelt_kob_handle response = nullptr;
  ASSERT_EQ(quelt_trackfind_query_find_tracks(q_, &response), 0u);
  // The weak title moves from second to last place, which shows that the sort did run.
  EXPECT_EQ(titles(response, "quelt_ctx_track!"), (Strings{"Harbour", "Harbour", "Harbour", "Zzzz"}));
  // The artist's name sits three levels down, and each step gives a handle of its own that must be
  // released.
  quelt_kob_handle first = child_at(response, "quelt_ctx_track!", 1);
  quelt_kob_handle artist = child_at(first, "quelt_ctx_artist!", 1);
  quelt_kob_handle name = child_at(artist, "quelt_ctx_name!off", 1);
  EXPECT_EQ(value(name, "quelt_val_display"), "X") << "the first of the equal scores";
  EXPECT_EQ(value(first, "quelt_val_txtmatchscore"), "100");
  for (quelt_kob_handle k : {name, artist, first, response}) quelt_manager_kob_release(k);
}

/* Ten albums, four of them unrelated to the query text. */
quelt_kob_handle ten_albums() {
  // Six albums match "Harbour Lights" and four do not, spread through the list. The range claims
  // ten of 250, which no longer holds once albums are left out.
  quelt_kob_handle r = answers::response("quelt_ctx_response_album", "quelt_result_fuzzy_matches");
  with(r, "quelt_val_rangestart", "1");
  with(r, "quelt_val_rangeend", "10");
  with(r, "quelt_val_rangecount", "250");
  const char* names[] = {"Harbour Lights", "Qqqq", "Harbour Lights", "Wwww", "Harbour Lights",
                         "Harbour Lights", "Xxxx", "Harbour Lights", "Yyyy", "Harbour Lights"};
  for (const char* name : names) child(r, "quelt_ctx_album!", with(titled("quelt_ctx_album", name, "Ana"), "quelt_val_full_result", "1"));
  return r;
}

TEST_F(FindResponsesTest, WeakTextAlbumsAreLeftOutOnlineAndRangesCorrected) {
  ASSERT_EQ(quelt_trackfind_query_set_text(q_, QUELT_TRACKFIND_FIELD_ALBUM, "Harbour Lights"), 0u);
  answer_with(ten_albums);
  ASSERT_EQ(find_albums(), 0u);
  // Dropping four of ten leaves 6, and the provider's range is then replaced: end 10 and total 250
  // both become 6.
  EXPECT_EQ(range(), (Strings{"6", "1", "6", "6", "1"}));
  EXPECT_EQ(children(response_, "quelt_ctx_album!"), 6u);

  ASSERT_EQ(quelt_trackfind_query_option_set(q_, QUELT_QUERYOPT_LOOKUP_MODE, QUELT_LOOKUPMODE_LOCAL), 0u);
  ScriptedProvider local(manager_, kLocalAll);
  // Both providers give the same ten albums, so the different count below comes from the mode.
  local.answer = provider_->answer;
  ASSERT_EQ(find_albums(), 0u);
  EXPECT_EQ(children(response_, "quelt_ctx_album!"), 10u) << "local mode keeps every album";

  /* All weak: an empty result. */
  ASSERT_EQ(quelt_trackfind_query_option_set(q_, QUELT_QUERYOPT_LOOKUP_MODE, QUELT_LOOKUPMODE_ONLINE), 0u);
  ASSERT_EQ(quelt_trackfind_query_set_text(q_, QUELT_TRACKFIND_FIELD_ALBUM, "Nothing Alike"), 0u);
  // Leaving out every album is still a successful find, reported as an empty range with decision 0
  // although the provider's code was fuzzy.
  ASSERT_EQ(find_albums(), 0u);
  EXPECT_EQ(range(), (Strings{"0", "0", "0", "0", "0"}));
}

TEST_F(FindResponsesTest, MatchResponsesFilterTheirChildren) {
  ASSERT_EQ(quelt_trackfind_query_set_text(q_, QUELT_TRACKFIND_FIELD_ARTIST, "Ana Lua"), 0u);
  ScriptedProvider local(manager_, kLocalAll);
  ASSERT_EQ(quelt_trackfind_query_option_set(q_, QUELT_QUERYOPT_LOOKUP_MODE, QUELT_LOOKUPMODE_LOCAL), 0u);
  local.answer = [](const RecordedRequest&) {
    quelt_kob_handle r = answers::response("quelt_ctx_response_match", "quelt_result_fuzzy_matches");
    // The contributor is placed between the two albums, so an album's position among albums
    // differs from its position among all matches.
    child(r, "quelt_ctx_response_match!", titled("quelt_ctx_album", "First", "Ana Lua"));
    quelt_kob_handle c = titled("quelt_ctx_contributor", nullptr, "Ana Lua");
    // Stored under this key and read back below as quelt_val_txtmatchscore.
    with(c, "_sdkmgr_val_text_match_contrib_score", "95");
    with(c, "quelt_val_collab_result", "true");
    child(r, "quelt_ctx_response_match!", c);
    return child(r, "quelt_ctx_response_match!", titled("quelt_ctx_album", "Second", "Ana Lua"));
  };
  quelt_kob_handle response = nullptr;
  ASSERT_EQ(quelt_trackfind_query_find_matches(q_, &response), 0u);
  // The general key counts every match, the typed keys their own kind: 3 = 2 albums + 1
  // contributor.
  EXPECT_EQ(children(response, "quelt_ctx_response_match!"), 3u);
  EXPECT_EQ(children(response, "quelt_ctx_album!"), 2u);
  EXPECT_EQ(children(response, "quelt_ctx_contributor!"), 1u);
  uint32_t unused = 0;
  EXPECT_EQ(quelt_manager_kob_child_count(response, "quelt_ctx_track!", &unused), QUELTERR_UNSUPPORTED)
      << "a pair the response does not answer is unsupported";
  quelt_kob_handle contributor = child_at(response, "quelt_ctx_contributor!", 1);
  EXPECT_EQ(value(contributor, "quelt_val_collab_result"), "true") << "the data object answers first";
  EXPECT_EQ(value(contributor, "quelt_val_txtmatchscore"), "95");
  // The ordinal counts albums alone: "Second" is album 2 but match 3.
  quelt_kob_handle second = child_at(response, "quelt_ctx_album!", 2);
  // The decision has a single value, so ordinal 2 is not found; value() shows an error as its code
  // in angle brackets.
  EXPECT_EQ(value(response, "quelt_val_decision", 2), "<" + std::to_string(QUELTWARN_NOT_FOUND) + ">");

  // Released before `second` is read, so the checks that follow depend on the child holding what
  // it needs.
  quelt_manager_kob_release(response);
  quelt_kob_handle title = child_at(second, "quelt_ctx_title!off", 1);
  EXPECT_EQ(value(title, "quelt_val_display"), "Second") << "a child outlives its response";
  EXPECT_EQ(value(second, "_sdkmgr_val_lookup_type"), "TEXT");
  for (quelt_kob_handle k : {title, second, contributor}) quelt_manager_kob_release(k);
}

TEST_F(FindResponsesTest, MatchedTrackFallsBackToTheValueMap) {
  ASSERT_EQ(quelt_trackfind_query_set_text(q_, QUELT_TRACKFIND_FIELD_ALBUM, "Sea"), 0u);
  ASSERT_EQ(quelt_trackfind_query_option_set(q_, QUELT_QUERYOPT_LOOKUP_MODE, QUELT_LOOKUPMODE_LOCAL), 0u);
  ScriptedProvider local(manager_, kLocalAll);
  // Answers the text lookup with a partial album and the follow-up, which carries an object, with
  // the full one.
  local.answer = [](const RecordedRequest& r) {
    quelt_kob_handle answer = answers::response("quelt_ctx_response_album", "quelt_result_single_match");
    quelt_kob_handle album = titled("quelt_ctx_album", "Sea", "Ana");
    with(album, "quelt_val_albumtrackcnt", "9");
    with(album, "quelt_val_tui", "T42");
    // Deliberately unlike the "TEXT" a text lookup reports, so the test can tell which source
    // answered.
    with(album, "_sdkmgr_val_lookup_type", "FROM-DATA");
    if (r.kob) {
      with(album, "quelt_val_full_result", "1");
      for (int n = 1; n <= 9; ++n) {
        std::string title = "Track " + std::to_string(n);
        quelt_kob_handle t = titled("quelt_ctx_track", title.c_str(), "Ana");
        // Each track is filed under two keys. The plain add comes first, and child() is the last
        // use of the handle `t`.
        quelt_manager_kob_child_add(album, "quelt_ctx_track!", t);
        child(album, "quelt_ctx_track!number", t);
      }
    } else {
      // The matched track number exists in the partial answer alone; the full album does not
      // repeat it.
      with(album, "quelt_val_track_matched", "7");
      child(album, "quelt_ctx_track!", titled("quelt_ctx_track", "Track 7", "Ana"));
    }
    return child(answer, "quelt_ctx_album!", album);
  };
  quelt_kob_handle response = nullptr;
  ASSERT_EQ(quelt_trackfind_query_find_albums(q_, &response), 0u);
  quelt_kob_handle album = child_at(response, "quelt_ctx_album!", 1);
  EXPECT_EQ(children(album, "quelt_ctx_track!"), 9u) << "the full album replaced the partial one";
  EXPECT_EQ(value(album, "quelt_val_track_matched"), "7") << "kept in the result's values";
  EXPECT_EQ(value(album, "_sdkmgr_val_lookup_type"), "FROM-DATA") << "the data object answers first";
  // The full album was given no children under this key, so the match is worked out from the kept
  // number 7 and the album's tracks.
  EXPECT_EQ(children(album, "quelt_ctx_track!matching"), 1u);
  quelt_kob_handle matched = child_at(album, "quelt_ctx_track!matching", 1);
  quelt_kob_handle title = child_at(matched, "quelt_ctx_title!off", 1);
  EXPECT_EQ(value(title, "quelt_val_display"), "Track 7");
  for (quelt_kob_handle k : {title, matched, album, response}) quelt_manager_kob_release(k);
}

}  // namespace
