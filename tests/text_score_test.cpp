/*
 * Text match scoring: the character-pair similarity, the comparison with
 * its normalized retry, album, track and lyric scores on data objects, and
 * the weak-album verdict.
 */
#include <string>

#include "corx_text_similarity.h"
#include "module_fixture.h"
#include "query.h"
#include "scripted_provider.h"
#include "text_score.h"

namespace {

using TextScoreTest = ModuleTest;

TEST(TextSimilarity, Figures) {
  struct Row {
    const char* a;
    const char* b;
    int word_mode;
    uint32_t similarity, containment_a, containment_b;
  };
  // The figures fit a count of neighbouring letter pairs with the two edges included, rounded
  // down. "night" and "nacht" have 6 pairs each and share 3 (the start with n, ht, t with the
  // end): 2 * 3 / 12 = 50. "Harbour Lights" has 15, the Deluxe title 22, with 14 shared: 28 / 37 =
  // 75, and containments of 14 / 15 = 93 and 14 / 22 = 63. A text with nothing to compare gives 0
  // throughout.
  const Row rows[] = {
      {"Harbour", "Harbour", 0, 100, 100, 100},
      {"abc", "xyz", 0, 0, 0, 0},
      {"night", "nacht", 0, 50, 50, 50},
      {"ab cd", "ab", 1, 66, 50, 100},       // a ab b c cd d against a ab b
      {"ab cd", "ab cd", 0, 100, 100, 100},
      {"Harbour Lights", "Harbour Lights Deluxe", 0, 75, 93, 63},
      {"Green  Valley", "Green Valley", 1, 100, 100, 100},
      {"", "x", 0, 0, 0, 0},
      {"   ", "x", 1, 0, 0, 0},
      {"ABC", "abc", 0, 100, 100, 100},  // ASCII letters fold
      {"\xC3\x89t\xC3\xA9", "\xC3\xA9t\xC3\xA9", 0, 50, 50, 50},  // other letters do not
  };
  for (const Row& row : rows) {
    // No row expects 7, so an output that the call fails to write shows up as a mismatch.
    uint32_t s = 7, ca = 7, cb = 7;
    corx_text_similarity(row.a, row.b, row.word_mode, &s, &ca, &cb);
    EXPECT_EQ(s, row.similarity) << row.a << " / " << row.b;
    EXPECT_EQ(ca, row.containment_a) << row.a << " / " << row.b;
    EXPECT_EQ(cb, row.containment_b) << row.a << " / " << row.b;
  }
  /* A text of 200 bytes or more takes the allocated path. */
  std::string long_a(300, 'a'), long_b(300, 'a');
  uint32_t s = 0;
  // Passes null for both containments, which are optional outputs.
  corx_text_similarity(long_a.c_str(), long_b.c_str(), 0, &s, nullptr, nullptr);
  EXPECT_EQ(s, 100u);
}

TEST_F(TextScoreTest, Comparisons) {
  struct Row {
    const char* q;
    const char* r;
    bool word_mode;
    uint32_t score;
  };
  // An empty query or a null result text is a score of 0, not an error, so callers can pass absent
  // fields straight in.
  const Row rows[] = {
      {"Harbour", "Harbour", false, 100},
      {"abc", "xyz", false, 0},
      {"the harbour", "The Harbour", false, 100},
      {"night", "nacht", false, 50},
      {"Green  Valley", "Green Valley", true, 100},
      {"", "Harbour", false, 0},
      {"Harbour", nullptr, false, 0},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(_trackfind_text_compare(row.q, row.r, row.word_mode), row.score) << row.q;
  }
  uint32_t raw = 0;
  // The same pair scores 100 in the table above with word mode on; this call, with it off, shows
  // that the mode makes the difference.
  corx_text_similarity("Green  Valley", "Green Valley", 0, &raw, nullptr, nullptr);
  EXPECT_LT(raw, 100u) << "without word mode the double space counts";
  /* A query title that begins a longer result title scores between their
   * similarity and the query's containment. */
  uint32_t partial = _trackfind_text_compare("Harbour Lights", "Harbour Lights Deluxe", false);
  // 75 is the plain similarity of this pair in the Figures table, so a score above it cannot be
  // that similarity alone.
  EXPECT_GT(partial, 75u);
  EXPECT_LE(partial, 100u);
  /* Accents fold in the normalized retry. */
  EXPECT_GT(_trackfind_text_compare("\xC3\x89t\xC3\xA9 Brul\xC3\xA9", "Ete Brule", false),
            _trackfind_text_compare("\xC3\x89t\xC3\xA9 Brul\xC3\xA9", "Xyz Qwv", false));
  uint32_t normalized = 0;
  // False means that there was nothing to compare, as with an empty text; the score counts only
  // after a true result.
  EXPECT_FALSE(_trackfind_text_compare_normalized("", "x", &normalized));
  EXPECT_TRUE(_trackfind_text_compare_normalized("The Beatles", "Beatles", &normalized));
  EXPECT_EQ(normalized, 100u) << "the stop word goes";
}

TEST(TextWeak, TheVerdictTable) {
  struct Row {
    bool album_scored, artist_scored, track_scored;
    uint32_t album, contributor, track;
    bool weak;
  };
  // Rows sit on both sides of a limit. A lone score of 81 is enough and 80 is weak. With two, 81
  // carries a second score of 51 but not one of 50. With three, album 81 and contributor 90 make
  // up for a track of 10, yet a contributor of 50 stays weak beside two scores of 81. The first
  // row has scores of 100 and no flags: unflagged scores do not count.
  const Row rows[] = {
      {false, false, false, 100, 100, 100, true},
      {true, false, false, 81, 0, 0, false},
      {true, false, false, 80, 0, 0, true},
      {false, true, false, 0, 81, 0, false},
      {true, true, false, 51, 81, 0, false},
      {true, true, false, 50, 81, 0, true},
      {false, false, true, 0, 0, 81, false},
      {true, false, true, 51, 0, 81, false},
      {false, true, true, 0, 81, 51, false},
      {false, true, true, 0, 80, 51, true},
      {true, true, true, 81, 51, 81, false},
      {true, true, true, 81, 50, 81, true},
      {true, true, true, 81, 90, 10, false},
      {true, true, true, 10, 90, 10, true},
  };
  for (const Row& row : rows) {
    // Zeroed first, so the fields that a row does not name cannot influence the verdict.
    trackfind_score s = {};
    s.album_scored = row.album_scored;
    s.artist_scored = row.artist_scored;
    s.track_scored = row.track_scored;
    s.album = row.album;
    s.contributor = row.contributor;
    s.track = row.track;
    // The streamed flags and scores identify the failing row, since the rows have no names.
    EXPECT_EQ(_trackfind_text_weak(&s), row.weak)
        << row.album_scored << row.artist_scored << row.track_scored << " " << row.album << "/"
        << row.contributor << "/" << row.track;
  }
}

TEST_F(TextScoreTest, AlbumScores) {
  quelt_trackfind_query_handle q = new_query();
  ASSERT_EQ(quelt_trackfind_query_set_text(q, QUELT_TRACKFIND_FIELD_ALBUM, "Harbour Lights"), 0u);
  ASSERT_EQ(quelt_trackfind_query_set_text(q, QUELT_TRACKFIND_FIELD_ARTIST, "Ana Lua"), 0u);
  // The public handle is the address of the trackfind_query. The pointer to its inputs is taken
  // once and used again after the title is set further down, so the test depends on set_text
  // changing the same input set.
  const trackfind_input_set* inputs = reinterpret_cast<trackfind_query*>(q)->inputs;

  /* Provider scores: (track * album / 100 + contributor + album) / 3. */
  quelt_kob_handle provided = answers::titled("quelt_ctx_album", "Other", "Other");
  answers::with(provided, "_sdkmgr_val_text_match_album_score", "90");
  answers::with(provided, "_sdkmgr_val_text_match_contrib_score", "80");
  answers::with(provided, "_sdkmgr_val_text_match_track_score", "70");
  answers::with(provided, "_sdkmgr_val_text_match_lang_score", "40");
  trackfind_score s = {};
  ASSERT_EQ(_trackfind_album_score(inputs, provided, &s), 0u);
  // 70 * 90 / 100 = 63, then (63 + 80 + 90) / 3 = 77, rounded down. The object's texts, "Other",
  // do not match the query, so this figure can only come from the provider's values.
  EXPECT_EQ(s.overall, 77u);
  EXPECT_EQ(s.language, 40u);
  EXPECT_EQ(s.components, 3u);
  // Without flags this is the case of the verdict table's first row: weak, however high the
  // scores.
  EXPECT_TRUE(_trackfind_text_weak(&s)) << "provider scores set no scored flag";

  /* Scored here from the display children. */
  quelt_kob_handle own = answers::titled("quelt_ctx_album", "Harbour Lights", "Ana Lua");
  // Cleared so that no figure from the provider's run can pass for one computed here.
  s = {};
  ASSERT_EQ(_trackfind_album_score(inputs, own, &s), 0u);
  EXPECT_EQ(s.album, 100u);
  EXPECT_EQ(s.contributor, 100u);
  EXPECT_EQ(s.components, 2u);
  // Two parts, album title and artist, both equal to the query: (100 + 100) / 2.
  EXPECT_EQ(s.overall, 100u);
  EXPECT_TRUE(s.album_scored && s.artist_scored && !s.track_scored);
  EXPECT_FALSE(_trackfind_text_weak(&s));

  /* A matched track adds the track artist and title. */
  ASSERT_EQ(quelt_trackfind_query_set_text(q, QUELT_TRACKFIND_FIELD_TITLE, "Night Song"), 0u);
  // The album takes over the new track object, so releasing the album at the end covers it too.
  answers::child(own, "quelt_ctx_track!matching", answers::titled("quelt_ctx_track", "Night Song", "Ana Lua"));
  s = {};
  ASSERT_EQ(_trackfind_album_score(inputs, own, &s), 0u);
  // The album gave two components before; the matched track brings the count to three.
  EXPECT_EQ(s.components, 3u);
  EXPECT_EQ(s.track, 100u);
  EXPECT_TRUE(s.track_scored);
  EXPECT_EQ(_trackfind_album_score(nullptr, own, &s), QUELTERR_INVALID_ARG);

  for (quelt_kob_handle k : {provided, own}) quelt_manager_kob_release(k);
  EXPECT_EQ(quelt_trackfind_query_release(q), 0u);
}

TEST_F(TextScoreTest, TrackAndLyricScores) {
  quelt_trackfind_query_handle q = new_query();
  const trackfind_input_set* inputs = reinterpret_cast<trackfind_query*>(q)->inputs;
  quelt_kob_handle track = answers::titled("quelt_ctx_track", "Night Song", "Ana Lua");
  // With no query text the two functions differ: a track scores 0, while a lyric gets full marks
  // for having nothing to contradict it.
  EXPECT_EQ(_trackfind_track_score(inputs, track), 0u) << "no query text";
  EXPECT_EQ(_trackfind_lyric_score(inputs, track), 100u) << "a lyric with neither part";
  ASSERT_EQ(quelt_trackfind_query_set_text(q, QUELT_TRACKFIND_FIELD_TITLE, "Night Song"), 0u);
  ASSERT_EQ(quelt_trackfind_query_set_text(q, QUELT_TRACKFIND_FIELD_ALBUM_ARTIST, "Nobody Else"), 0u);
  // Computed with the function under test instead of a fixed number, so the checks below pin down
  // how the parts are combined, not the similarity itself. Word mode is on, and the album artist
  // is the only artist text the query has.
  uint32_t artist_part = _trackfind_text_compare("Nobody Else", "Ana Lua", true);
  // The 100 is the title, which equals the query's "Night Song"; the score is the mean of artist
  // and title.
  EXPECT_EQ(_trackfind_track_score(inputs, track), (artist_part + 100) / 2)
      << "the album artist stands in for an empty track artist";
  // A lyric score has three parts: the same two and a further 100, so the divisor is 3.
  EXPECT_EQ(_trackfind_lyric_score(inputs, track), (artist_part + 100 + 100) / 3);
  quelt_manager_kob_release(track);
  EXPECT_EQ(quelt_trackfind_query_release(q), 0u);
}

}  // namespace
