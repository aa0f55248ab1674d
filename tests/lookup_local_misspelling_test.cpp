// Misspelled text: when the exact search finds nothing, albums, tracks and
// contributors whose words begin like the query's are weighed by how alike
// their words are; the alike enough are answered, best first, as fuzzy
// matches. Exact searches answer as before, and plainly absent words still
// find nothing.
#include "lookup_local_fixture.h"

namespace lookup_local_test {
namespace {

// Misspelt queries for albums, tracks and contributors are sent to the local provider, and both
// the texts found and the response code are checked, since the code is what tells a forgiving
// answer from an exact one. The table marks where forgiveness starts and stops. The remaining
// tests take the same kind of query through paging, through an album answer that carries its
// matching track, through text full of query syntax and through failing allocations.
constexpr const char* kAlbum = "quelt_lookup_type_album";
constexpr const char* kTrack = "quelt_lookup_type_track";
constexpr const char* kMatch = "quelt_lookup_type_text_match";
constexpr const char* kFuzzy = "quelt_result_fuzzy_matches";

// One row is one find. The child key has to suit the lookup type, as albums, tracks and text
// matches come back under different keys.
struct MisspeltCase {
  const char* name;
  const char* type;
  Pairs data;
  const char* child_key;
  const char* code;
  // Several texts are joined with " | "; the string is empty in the rows whose code is
  // quelt_result_no_matches.
  const char* found; /* display texts in order */
};

// The rows come in pairs around a limit. For "Lights", "lihgts" has one swapped pair and is found,
// while "lihgst" has two and is not. "harb" alone finds nothing, but "гор" for "Город" passes
// beside other words that match. With "complete" spelt right as the album title, the three
// Northbound tracks narrow to one.
const MisspeltCase kCases[] = {
    {"swapped_letters_in_album_title",
     kAlbum,
     {{"quelt_lookup_data_album_title", "harbour lihgts"}},
     "quelt_ctx_album!",
     kFuzzy,
     "Harbour Lights | The Complete Harbour Lights | Harbour Lights (Club Edition)"},
    {"other_spelling_of_album_title",
     kAlbum,
     {{"quelt_lookup_data_album_title", "harbor lights"}},
     "quelt_ctx_album!",
     kFuzzy,
     "Harbour Lights | The Complete Harbour Lights | Harbour Lights (Club Edition)"},
    {"missing_letter", kAlbum, {{"quelt_lookup_data_album_title", "Cafe Crme"}}, "quelt_ctx_album!", kFuzzy,
     "Café Crème"},
    {"misspelt_album_artist",
     kAlbum,
     {{"quelt_lookup_data_album_artist", "Maree Bsase"}},
     "quelt_ctx_album!",
     kFuzzy,
     "Café Crème"},
    {"misspelt_track_title_finds_its_album",
     kAlbum,
     {{"quelt_lookup_data_track_title", "Coppre Wire"}},
     "quelt_ctx_album!",
     kFuzzy,
     "The Complete Harbour Lights"},
    {"misspelt_track", kTrack, {{"quelt_lookup_data_track_title", "Nortbound"}}, "quelt_ctx_track!", kFuzzy,
     "Northbound | Northbound | Northbound"},
    {"misspelt_track_on_exact_album",
     kTrack,
     {{"quelt_lookup_data_track_title", "Nortbound"}, {"quelt_lookup_data_album_title", "complete"}},
     "quelt_ctx_track!",
     kFuzzy,
     "Northbound"},
    {"misspelt_contributor",
     kMatch,
     {{"quelt_lookup_data_album_artist", "Kestral Finch"}},
     "quelt_ctx_response_match!",
     kFuzzy,
     "Kestrel & Finch"},
    // Unchanged: exact words answer exactly, absent words find nothing.
    {"exact_title_is_unchanged",
     kAlbum,
     {{"quelt_lookup_data_album_title", "Café Crème"}},
     "quelt_ctx_album!",
     "quelt_result_single_match",
     "Café Crème"},
    {"absent_word", kAlbum, {{"quelt_lookup_data_album_title", "harbour nowhere"}}, "quelt_ctx_album!",
     "quelt_result_no_matches", ""},
    {"cut_word", kAlbum, {{"quelt_lookup_data_album_title", "harb"}}, "quelt_ctx_album!", "quelt_result_no_matches",
     ""},
    {"single_swapped_word", kAlbum, {{"quelt_lookup_data_album_title", "lihgts"}}, "quelt_ctx_album!", kFuzzy,
     "Harbour Lights | The Complete Harbour Lights | Harbour Lights (Club Edition)"},
    {"single_word_two_edits_too_far", kAlbum, {{"quelt_lookup_data_album_title", "lihgst"}}, "quelt_ctx_album!",
     "quelt_result_no_matches", ""},
    {"cut_word_beside_whole_ones", kAlbum, {{"quelt_lookup_data_album_title", "ночь и гор"}}, "quelt_ctx_album!",
     kFuzzy, "Ночь и Город"},
    // A letter short of a four-letter word is forgiven; a word of three
    // letters is not.
    {"letter_short_of_a_four_letter_word", kAlbum, {{"quelt_lookup_data_album_title", "ноч и гор"}},
     "quelt_ctx_album!", kFuzzy, "Ночь и Город"},
    {"three_letter_words_stay_exact", kTrack, {{"quelt_lookup_data_track_title", "dri"}}, "quelt_ctx_track!",
     "quelt_result_no_matches", ""},
};

class MisspeltCaseTest : public LocalProviderTest, public ::testing::WithParamInterface<MisspeltCase> {};

TEST_P(MisspeltCaseTest, Finds) {
  const MisspeltCase& c = GetParam();
  // Starts as an error, so the check below passes only if the call has written 0.
  quelt_error_t rc = 1;
  Kob r = one({c.type, "TFD_1", c.data}, &rc);
  // Finding nothing is not an error: the rows without a match must return 0 as well and report the
  // outcome in the response code.
  ASSERT_EQ(rc, 0u);
  EXPECT_EQ(displays(r.get(), c.child_key), c.found);
  // Without this check a row could pass with the right texts found by the wrong kind of search,
  // for instance an exact title answered as a fuzzy match.
  EXPECT_EQ(value(r.get(), "_sdkmgr_val_response_code"), c.code);
}

// Row names end up in the test names, so they must be unique and made of letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Texts, MisspeltCaseTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<MisspeltCase>& i) { return std::string(i.param.name); });

using MisspellingTest = LocalProviderTest;

TEST_F(MisspellingTest, RangeRunsOverTheForgivingAnswer) {
  // The same query without a range is a table row above and finds three tracks. Both range ends
  // are inclusive, so 2 to 2 asks for one track.
  Kob r = one({kTrack,
               "TFD_1",
               {{"quelt_lookup_data_track_title", "Nortbound"},
                {"quelt_lookup_data_result_range_start", "2"},
                {"quelt_lookup_data_result_range_end", "2"}}});
  EXPECT_EQ(child_count(r.get(), "quelt_ctx_track!"), 1u);
  // The total must stay 3, the number of matches before the range is cut out, and not fall to the
  // single track returned.
  EXPECT_EQ(value(r.get(), "quelt_val_rangestart") + "-" + value(r.get(), "quelt_val_rangeend") + "/" +
                value(r.get(), "quelt_val_rangecount"),
            "2-2/3");
}

TEST_F(MisspellingTest, PartialAlbumCarriesTheMisspeltTrack) {
  // One letter is missing from "Window", and the query names only a track, so the albums are
  // reached through their tracks.
  Kob r = one({kAlbum, "TFD_1", {{"quelt_lookup_data_track_title", "Salt on the Windw"}}});
  // Stops the test before an album is read from an answer of the wrong size.
  ASSERT_EQ(child_count(r.get(), "quelt_ctx_album!"), 2u);
  Kob album = child(r.get(), "quelt_ctx_album!");
  EXPECT_EQ(value(album.get(), "quelt_val_track_matched"), "2");
  // The track shows its catalog spelling, not the query's.
  EXPECT_EQ(display(child(album.get(), "quelt_ctx_track!matching").get()), "Salt on the Window");
}

// Query syntax in a misspelt query stays text: the prefix terms are made
// of folded words only.
const char* const kHostile[] = {
    "harbuor\" OR \"*", "lihgts* NEAR(harbour)", "{title artist}: harbuor", "harbuor'); DROP TABLE album; --",
    "\"\"\"\" harbuor ^lights", "harbuor\x01 AND lihgts",
};

TEST_F(MisspellingTest, HostileTextStaysText) {
  for (const char* text : kHostile) {
    // Each of the six texts goes to all three lookup types, 18 finds in all, and fills the title
    // and the artist field at once, so both pass through the building of search terms.
    for (const char* type : {kAlbum, kTrack, kMatch}) {
      quelt_error_t rc = 1;
      Kob r = one({type, "TFD_1", {{"quelt_lookup_data_album_title", text}, {"quelt_lookup_data_album_artist", text}}},
                  &rc);
      // The text and type are printed because a failure inside the loops would not otherwise tell
      // which find it was.
      EXPECT_EQ(rc, 0u) << text << " " << type;
      EXPECT_TRUE(r) << text << " " << type;
    }
  }
  // A find by TOC after all those texts shows that the catalog still answers with its album. It
  // uses disc offsets instead of words, so it does not depend on spelling.
  Kob again = one({kAlbum, "TFD_1", {{"quelt_lookup_data_toc", "150 15000 33000"}}});
  EXPECT_EQ(displays(again.get(), "quelt_ctx_album!"), "Café Crème");
}

// Every allocation of a forgiving search fails in turn: each failure gives
// a clean error and leaves nothing allocated.
TEST_F(MisspellingTest, AllocationFailuresLeaveNothingBehind) {
  // The sweep runs this many times, so it builds its request afresh on each call and keeps nothing
  // between runs. Three misspelt fields, album title, album artist and track title, put more than
  // one forgiving search into a single run.
  auto scenario = [&](std::string* out) {
    return try_one({kMatch, "x",
                    {{"quelt_lookup_data_album_title", "harbor lihgts"},
                     {"quelt_lookup_data_album_artist", "harbor lights"},
                     {"quelt_lookup_data_track_title", "Nortbound"}}},
                   out);
  };
  std::string expected;
  // A first run with no failing allocation supplies the text that the sweep is given to compare
  // with.
  ASSERT_EQ(scenario(&expected), 0u);
  // Makes sure the query really reaches a forgiving match; with an empty answer the sweep would
  // exercise far less of the search.
  ASSERT_NE(expected.find("Harbour Lights"), std::string::npos) << expected;
  expect_allocation_sweep(scenario, expected);
}

}  // namespace
}  // namespace lookup_local_test
