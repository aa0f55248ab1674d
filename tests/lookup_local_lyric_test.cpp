// Lyrics by artist, title and a fragment of the words.
#include "lookup_local_fixture.h"

namespace lookup_local_test {
namespace {

// Lyric finds go through the local provider here, and the display texts of the answer are compared
// as one string, so a missing, extra or misplaced lyric fails a test. The table cases run on the
// catalog the fixture supplies by default and cover matching by title, artist and fragment. A
// separate test reads the fields that tie a lyric to its track. The phrase tests swap in a small
// catalog of their own, whose texts are built so that each ranking rule gives a different order,
// and check range and count along with the titles.
struct LyricCase {
  const char* name;
  Pairs data;
  // An empty string means no lyric may be found. It must not be null, because the test reads its
  // first character.
  const char* found;
};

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

// The fixture is shared with plain TEST_F tests, so the parameter comes in through
// WithParamInterface instead of TestWithParam.
class LyricTest : public LocalProviderTest, public ::testing::WithParamInterface<LyricCase> {};

TEST_P(LyricTest, Finds) {
  const LyricCase& c = GetParam();
  Kob r = one({"quelt_lookup_type_lyric", "TFD_1", c.data});
  // A find without a match still has to give a response object, so this holds for the rows with an
  // empty title too.
  ASSERT_TRUE(r);
  EXPECT_EQ(displays(r.get(), "quelt_ctx_lyric!"), c.found);
  // Rows that expect nothing have no lyric child whose text and artist could be read.
  if (*c.found) {
    Kob lyric = child(r.get(), "quelt_ctx_lyric!");
    EXPECT_NE(value(lyric.get(), "quelt_val_lyric_text"), "");
    EXPECT_NE(artist_display(lyric.get()), "");
  }
}

// The row's name becomes part of the test's name, so it must be unique in the table and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Lyrics, LyricTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<LyricCase>& i) { return std::string(i.param.name); });

using LyricLinkTest = LocalProviderTest;

TEST_F(LyricLinkTest, LyricNamesItsTrack) {
  Kob r = one({"quelt_lookup_type_lyric", "TFD_1", {{"quelt_lookup_data_lyric_fragment", "harbour lights burning"}}});
  Kob lyric = child(r.get(), "quelt_ctx_lyric!");
  EXPECT_EQ(value(lyric.get(), "quelt_val_track_qeuid"), "0a00000000000011");
  EXPECT_EQ(value(lyric.get(), "quelt_val_language"), "eng");
}

// Lyrics that hold a fragment's words in order, next to each other, come
// first, the shorter before the longer; then the others holding the words,
// in catalog order. Repeated words, reversed or separated words and the
// word at either end of a lyric tell a phrase from its words.
class LyricPhraseTest : public LocalProviderTest {
 protected:
  // Takes the place of the default catalog for this class. For "dark night", Short holder (2
  // words), Echo (5), Edge (6) and Long holder (12) have the phrase, while Reverse has the words
  // turned round and Apart has "long" between them. Changing the length or position of a text
  // changes the expected orders below.
  const char* catalog_json() const override {
    return R"({"format": "quelt-local-catalog", "version": 1,
 "contributors": [{"id": "AR", "name": "Some Artist"}],
 "albums": [{"qeuid": "0100000000000001", "title": "Songs", "artist": "AR",
   "discs": [{"toc": [150, 9000, 21000], "tracks": [{"title": "One"}, {"title": "Two"}]}]}],
 "lyrics": [
  {"qeuid": "0300000000000001", "title": "Echo", "artist": "AR", "text": "sun sun sun dark night"},
  {"qeuid": "0300000000000002", "title": "Reverse", "artist": "AR", "text": "night dark sun"},
  {"qeuid": "0300000000000003", "title": "Apart", "artist": "AR", "text": "dark long night gone sun"},
  {"qeuid": "0300000000000004", "title": "Long holder", "artist": "AR",
   "text": "words words words words words words dark night falls sun sun down"},
  {"qeuid": "0300000000000005", "title": "Short holder", "artist": "AR", "text": "dark night"},
  {"qeuid": "0300000000000006", "title": "Edge", "artist": "AR", "text": "falls down slow end dark night"}
 ]})";
  }
  // Puts titles, range and total into one string, such as "Echo | Edge @ 2-3/6". With no lyric in
  // the range the titles are empty and the string starts with the space before "@".
  std::string find(Pairs data) {
    Kob r = one({"quelt_lookup_type_lyric", "TFD_1", std::move(data)});
    return displays(r.get(), "quelt_ctx_lyric!") + " @ " + value(r.get(), "quelt_val_rangestart") + "-" +
           value(r.get(), "quelt_val_rangeend") + "/" + value(r.get(), "quelt_val_rangecount");
  }
};

TEST_F(LyricPhraseTest, HoldersFirstShorterFirstThenCatalogOrder) {
  // Two times gives "dark night dark night"; the space goes before every copy but the first. The
  // 16 and 20 copies used below make 32 and 40 words, against 12 in the longest lyric.
  auto repeated = [](int times) {
    std::string text;
    for (int i = 0; i < times; ++i) text += i ? " dark night" : "dark night";
    return text;
  };
  struct Case {
    std::string fragment;
    // Null leaves the title out of the query.
    const char* title;
    const char* start;
    const char* end;
    const char* expected;
  };
  // Hides the file's table of the same name. In "sun sun sun" only Echo has three in a row and
  // leads; the others need to hold "sun" just once, so Long holder with two still counts. A range
  // past the end, 7-9 of 6, gives 0-0 but keeps the total.
  const Case kCases[] = {
      {"dark night", nullptr, "1", "10", "Short holder | Echo | Edge | Long holder | Reverse | Apart @ 1-6/6"},
      {"DARK  Night!", nullptr, "1", "10", "Short holder | Echo | Edge | Long holder | Reverse | Apart @ 1-6/6"},
      {"dark night", nullptr, "2", "3", "Echo | Edge @ 2-3/6"},
      {"dark night", nullptr, "5", "6", "Reverse | Apart @ 5-6/6"},
      {"dark night", nullptr, "7", "9", " @ 0-0/6"},
      {"sun sun sun", nullptr, "1", "10", "Echo | Reverse | Apart | Long holder @ 1-4/4"},
      {"sun dark", nullptr, "1", "10", "Echo | Reverse | Apart | Long holder @ 1-4/4"},
      {"night dark sun", nullptr, "1", "10", "Reverse | Echo | Apart | Long holder @ 1-4/4"},
      {"falls down", nullptr, "1", "10", "Edge | Long holder @ 1-2/2"},
      {"dark night", "edge", "1", "10", "Edge @ 1-1/1"},
      {"sun sun", "long holder", "1", "10", "Long holder @ 1-1/1"},
      // Longer fragments than a lyric: no holder, every lyric with the words.
      {repeated(16), nullptr, "1", "10", "Echo | Reverse | Apart | Long holder | Short holder | Edge @ 1-6/6"},
      {repeated(20), nullptr, "1", "10", "Echo | Reverse | Apart | Long holder | Short holder | Edge @ 1-6/6"},
  };
  for (const Case& c : kCases) {
    Pairs data = {{"quelt_lookup_data_lyric_fragment", c.fragment},
                  {"quelt_lookup_data_result_range_start", c.start},
                  {"quelt_lookup_data_result_range_end", c.end}};
    // A title narrows the holders: "sun sun" is also in Echo, yet with "long holder" the total is
    // 1.
    if (c.title) data.emplace_back("quelt_lookup_data_lyric_title", c.title);
    EXPECT_EQ(find(data), c.expected) << c.fragment << " / " << (c.title ? c.title : "-") << " from " << c.start;
  }
}

}  // namespace
}  // namespace lookup_local_test
