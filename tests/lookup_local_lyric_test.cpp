// Lyrics by artist, title and a fragment of the words.
#include "lookup_local_fixture.h"

namespace lookup_local_test {
namespace {

// One lyric request and the titles it must find; an empty found means that the request succeeds
// with no lyric in the answer.
struct LyricCase {
  const char* name;
  Pairs data;
  const char* found;
};

// The folded rows show that case and accents do not count: "l'ete" and "cafe creme" find the
// accented words. In wrong_artist the title alone would match, so the artist must narrow the
// result and not merely add to it.
const LyricCase kCases[] = {
    {"artist_and_title",
     {{"quelt_lookup_data_lyric_artist", "the harbour lights"}, {"quelt_lookup_data_lyric_title", "Harbour Lights"}},
     "Harbour Lights"},
    {"fragment", {{"quelt_lookup_data_lyric_fragment", "every boat is coming"}}, "Harbour Lights"},
    {"folded_fragment", {{"quelt_lookup_data_lyric_fragment", "MOUETTES chantent l'ete"}}, "Café crème"},
    {"title_without_accent", {{"quelt_lookup_data_lyric_title", "cafe creme"}}, "Café crème"},
    {"wrong_artist",
     {{"quelt_lookup_data_lyric_artist", "Marée Basse"}, {"quelt_lookup_data_lyric_title", "Harbour Lights"}},
     ""},
    {"words_not_sung", {{"quelt_lookup_data_lyric_fragment", "submarine"}}, ""},
};

class LyricTest : public LocalProviderTest, public ::testing::WithParamInterface<LyricCase> {};

TEST_P(LyricTest, Finds) {
  const LyricCase& c = GetParam();
  Kob r = one({"quelt_lookup_type_lyric", "TFD_1", c.data});
  ASSERT_TRUE(r);
  EXPECT_EQ(displays(r.get(), "quelt_ctx_lyric!"), c.found);
  // Rows that find nothing have no lyric to look into. For the others the words and the artist
  // need only be present, as the title has already settled which lyric it is.
  if (*c.found) {
    Kob lyric = child(r.get(), "quelt_ctx_lyric!");
    EXPECT_NE(value(lyric.get(), "quelt_val_lyric_text"), "");
    EXPECT_NE(artist_display(lyric.get()), "");
  }
}

INSTANTIATE_TEST_SUITE_P(Lyrics, LyricTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<LyricCase>& i) { return std::string(i.param.name); });

using LyricLinkTest = LocalProviderTest;

TEST_F(LyricLinkTest, LyricNamesItsTrack) {
  Kob r = one({"quelt_lookup_type_lyric", "TFD_1", {{"quelt_lookup_data_lyric_fragment", "harbour lights burning"}}});
  Kob lyric = child(r.get(), "quelt_ctx_lyric!");
  // The ident links the lyric to its track in the catalog, so it must change along with the test
  // catalog.
  EXPECT_EQ(value(lyric.get(), "quelt_val_track_qeuid"), "0a00000000000011");
  EXPECT_EQ(value(lyric.get(), "quelt_val_language"), "eng");
}

}  // namespace
}  // namespace lookup_local_test
