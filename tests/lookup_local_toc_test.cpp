// Albums by CD table of contents: exact, several exact, fuzzy within the
// tolerance (shifted pregap, small drift), ranked, and no match.
#include "lookup_local_fixture.h"

namespace lookup_local_test {
namespace {

// Searches the local catalog by disc offsets and checks the result code, the albums found and
// their order. The helper toc() sends one album request and returns the response object, which the
// tests read through the fixture's helpers. A table of cases covers exact, fuzzy and missing
// matches; separate tests cover ranking, full albums, result ranges and refused input. The last
// offset is the end of the disc, so three numbers describe two tracks.
class TocTest : public LocalProviderTest {
 protected:
  Kob toc(const std::string& offsets, Pairs options = {{"quelt_lookup_option_full_result", "1"}}) {
    return one({"quelt_lookup_type_album", "TFD_1", {{"quelt_lookup_data_toc", offsets}}, options});
  }
};

struct TocCase {
  // Becomes part of the generated test name, so it has to be unique in the table and use letters,
  // digits and underscores only.
  const char* name;
  const char* offsets;
  const char* code;
  const char* albums; /* display titles in order */
};

// A second offset of 10075 or 9925 still matches and 10076 does not, so a difference of 75 from
// 10000 is inside the limit. The row starting at 200 is the 10075 row moved by 50, and 182 15032
// 33032 is an exact disc moved by 32: a shift common to all offsets is not drift.
const TocCase kCases[] = {
    {"exact_single", "150 15000 33000", "quelt_result_single_match", "Café Crème"},
    {"exact_two_releases", "150 20000 40000 60000", "quelt_result_multiexact_matches",
     "Harbour Lights | Harbour Lights (Club Edition)"},
    {"second_disc_of_a_set", "150 17000 31000 52000", "quelt_result_single_match", "The Complete Harbour Lights"},
    {"shifted_pregap", "182 15032 33032", "quelt_result_fuzzy_matches", "Café Crème"},
    {"drift_within_a_second", "150 10040 21970 35010 47060", "quelt_result_fuzzy_matches", "Ночь и Город"},
    {"drift_beyond_tolerance", "150 10200 22000 35000 47000", "quelt_result_no_matches", ""},
    // The first track's length is a key of the candidate search: the
    // tolerance holds at its edge, after a shifted pregap too.
    {"first_track_at_the_tolerance", "150 10075 22000 35000 47000", "quelt_result_fuzzy_matches", "Ночь и Город"},
    {"first_track_past_the_tolerance", "150 10076 22000 35000 47000", "quelt_result_no_matches", ""},
    {"shifted_first_track_at_the_tolerance", "200 10125 22050 35050 47050", "quelt_result_fuzzy_matches",
     "Ночь и Город"},
    {"shorter_first_track_at_the_tolerance", "150 9925 22000 35000 47000", "quelt_result_fuzzy_matches",
     "Ночь и Город"},
    {"other_track_count", "150 15000 33000 40000", "quelt_result_no_matches", ""},
    {"nothing_near", "150 70000 140000", "quelt_result_no_matches", ""},
    // Other spellings of an exact TOC find the same disc exactly.
    {"plus_and_comma_separators", "150+15000,33000", "quelt_result_single_match", "Café Crème"},
    {"repeated_and_outer_spaces", "  150   15000 33000 ", "quelt_result_single_match", "Café Crème"},
    {"leading_zeros", "0150 015000 33000", "quelt_result_single_match", "Café Crème"},
};

class TocCaseTest : public TocTest, public ::testing::WithParamInterface<TocCase> {};

TEST_P(TocCaseTest, Answers) {
  const TocCase& c = GetParam();
  Kob r = toc(c.offsets);
  // A search without a match still has to return a response with its own code, so those rows need
  // r as well.
  ASSERT_TRUE(r);
  EXPECT_EQ(value(r.get(), "_sdkmgr_val_response_code"), c.code);
  EXPECT_EQ(displays(r.get(), "quelt_ctx_album!"), c.albums);
}

INSTANTIATE_TEST_SUITE_P(Tocs, TocCaseTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<TocCase>& i) { return std::string(i.param.name); });

TEST_F(TocTest, FuzzyMatchesAreRankedByDistance) {
  // Both Harbour Lights discs are near; the second one is nearer.
  Kob r = toc("150 20060 40010 60030");
  EXPECT_EQ(value(r.get(), "_sdkmgr_val_response_code"), "quelt_result_fuzzy_matches");
  ASSERT_EQ(child_count(r.get(), "quelt_ctx_album!"), 2u);
  Kob first = child(r.get(), "quelt_ctx_album!", 1);
  // Compared with 150 20000 40000 60000 from the case table, the offsets differ by 0, 60, 10 and
  // 30, which add up to the 100 expected here.
  EXPECT_EQ(value(first.get(), "quelt_val_toc_distance"), "100");
}

TEST_F(TocTest, FullAlbumCarriesEveryTrackAndTheMatchedDisc) {
  Kob r = toc("150 17000 31000 52000");
  Kob album = child(r.get(), "quelt_ctx_album!");
  EXPECT_EQ(value(album.get(), "quelt_val_full_result"), "1");
  EXPECT_EQ(value(album.get(), "quelt_val_disc_matched"), "2");
  EXPECT_EQ(value(album.get(), "quelt_val_albumtrackcnt"), "5");
  EXPECT_EQ(child_count(album.get(), "quelt_ctx_track!"), 5u);
  // Track numbers run on over the discs of the set: track 4 is the second on disc 2, so disc 1
  // holds two tracks, and the matched disc's three make five.
  Kob fourth = child(album.get(), "quelt_ctx_track!number", 4);
  EXPECT_EQ(display(fourth.get()), "Copper Wire");
  EXPECT_EQ(value(fourth.get(), "quelt_val_disc_number"), "2");
  EXPECT_EQ(value(fourth.get(), "quelt_val_disc_track_number"), "2");
}

TEST_F(TocTest, WithoutFullResultTheAlbumComesWithoutTracks) {
  Kob r = toc("150 15000 33000", {{"quelt_lookup_option_full_result", "0"}});
  Kob album = child(r.get(), "quelt_ctx_album!");
  EXPECT_EQ(value(album.get(), "quelt_val_full_result"), "0");
  EXPECT_EQ(child_count(album.get(), "quelt_ctx_track!"), 0u);
  EXPECT_EQ(value(album.get(), "quelt_val_tui"), "1003");
}

TEST_F(TocTest, RangeShowsPartOfSeveralMatches) {
  // The end of 11 lies past the two matches and comes back as 2, while the range count stays at
  // the total of 2 although one album is shown.
  Kob r = one({"quelt_lookup_type_album",
               "TFD_1",
               {{"quelt_lookup_data_toc", "150 20000 40000 60000"},
                {"quelt_lookup_data_result_range_start", "2"},
                {"quelt_lookup_data_result_range_end", "11"}}});
  EXPECT_EQ(displays(r.get(), "quelt_ctx_album!"), "Harbour Lights (Club Edition)");
  EXPECT_EQ(value(r.get(), "quelt_val_rangestart"), "2");
  EXPECT_EQ(value(r.get(), "quelt_val_rangeend"), "2");
  EXPECT_EQ(value(r.get(), "quelt_val_rangecount"), "2");
}

TEST_F(TocTest, UnusableTocIsRefused) {
  // In order: a lone offset, a repeated one, a falling one, one that is no number, and one too
  // large. Refusal gives an error and no response, unlike a search that finds nothing.
  for (const char* bad : {"150", "150 150 300", "300 150", "150 abc", "150 2000000"}) {
    quelt_error_t rc = 0;
    Kob r = one({"quelt_lookup_type_album", "TFD_1", {{"quelt_lookup_data_toc", bad}}}, &rc);
    EXPECT_EQ(rc, QUELT_ERR(0x82, QUELT_CODE_INVALID_TOC)) << bad;
    EXPECT_FALSE(r) << bad;
  }
}

}  // namespace
}  // namespace lookup_local_test
