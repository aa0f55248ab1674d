// Text searches: albums, tracks and matches over folded text, ranked, with
// result ranges, partial or full albums and the preferred language.
#include <sqlite3.h>

#include "fold.h"
#include "lookup_local_fixture.h"

namespace lookup_local_test {
namespace {

// These strings name the kind of search, and each case pairs one with the kind of child to list.
// Album and track searches answer with their own kind, while a text match can hold contributors
// and albums in one list.
constexpr const char* kAlbum = "quelt_lookup_type_album";
constexpr const char* kTrack = "quelt_lookup_type_track";
constexpr const char* kMatch = "quelt_lookup_type_text_match";

// One text search against the fixture's standard catalog. Here the found text is the complete
// list, so an extra, missing or reordered hit fails the case. The child key must suit the search
// type, or the list would come out empty.
struct TextCase {
  const char* name;
  const char* type;
  Pairs data;
  const char* child_key;
  const char* found; /* display texts in order */
};

// Titles match on folded text, so case, accents, punctuation, kana type and Chinese character
// variants make no difference. Every word must be present: "harbour nowhere" finds nothing
// although "harbour" alone would. Fields narrow each other too, as "northbound" gives three tracks
// and only one once the album title "complete" is added. With an artist given, its own albums come
// before those it merely appears on.
const TextCase kCases[] = {
    {"album_title", kAlbum, {{"quelt_lookup_data_album_title", "Café Crème"}}, "quelt_ctx_album!", "Café Crème"},
    {"case_and_diacritics",
     kAlbum,
     {{"quelt_lookup_data_album_title", "CAFE creme"}},
     "quelt_ctx_album!",
     "Café Crème"},
    {"punctuation", kAlbum, {{"quelt_lookup_data_album_title", "café-crème!!"}}, "quelt_ctx_album!", "Café Crème"},
    {"cyrillic_lower_case",
     kAlbum,
     {{"quelt_lookup_data_album_title", "ночь и город"}},
     "quelt_ctx_album!",
     "Ночь и Город"},
    {"hiragana_part", kAlbum, {{"quelt_lookup_data_album_title", "さくら"}}, "quelt_ctx_album!", "さくらの夜"},
    {"katakana_for_hiragana",
     kAlbum,
     {{"quelt_lookup_data_album_title", "サクラノ夜"}},
     "quelt_ctx_album!",
     "さくらの夜"},
    {"simplified_for_traditional", kAlbum, {{"quelt_lookup_data_album_title", "台北"}}, "quelt_ctx_album!", "臺北夜曲"},
    {"alternate_title",
     kAlbum,
     {{"quelt_lookup_data_album_title", "lumieres du port"}},
     "quelt_ctx_album!",
     "Harbour Lights"},
    {"artist_alternate_name",
     kAlbum,
     {{"quelt_lookup_data_album_artist", "Low Tide"}},
     "quelt_ctx_album!",
     "Café Crème"},
    {"title_and_artist",
     kAlbum,
     {{"quelt_lookup_data_album_title", "harbour lights"}, {"quelt_lookup_data_album_artist", "harbour lights"}},
     "quelt_ctx_album!",
     "Harbour Lights | The Complete Harbour Lights | Harbour Lights (Club Edition)"},
    {"album_by_track_title",
     kAlbum,
     {{"quelt_lookup_data_track_title", "Copper Wire"}},
     "quelt_ctx_album!",
     "The Complete Harbour Lights"},
    {"album_by_track_artist_on_compilation",
     kAlbum,
     {{"quelt_lookup_data_track_artist", "kestrel finch"}},
     "quelt_ctx_album!",
     "Songs from the Quay"},
    {"album_by_composer",
     kAlbum,
     {{"quelt_lookup_data_composer", "Alder Quayle"}},
     "quelt_ctx_album!",
     "Harbour Lights"},
    {"word_missing", kAlbum, {{"quelt_lookup_data_album_title", "harbour nowhere"}}, "quelt_ctx_album!", ""},
    {"tracks_by_title",
     kTrack,
     {{"quelt_lookup_data_track_title", "northbound"}},
     "quelt_ctx_track!",
     "Northbound | Northbound | Northbound"},
    {"tracks_by_title_on_album",
     kTrack,
     {{"quelt_lookup_data_track_title", "northbound"}, {"quelt_lookup_data_album_title", "complete"}},
     "quelt_ctx_track!",
     "Northbound"},
    {"tracks_of_an_album",
     kTrack,
     {{"quelt_lookup_data_album_title", "Ночь и Город"}},
     "quelt_ctx_track!",
     "Ночь | Город | Метро | Снег"},
    {"match_contributor_then_albums",
     kMatch,
     {{"quelt_lookup_data_album_artist", "Marée Basse"}},
     "quelt_ctx_response_match!",
     "Marée Basse | Café Crème"},
    {"match_albums_by_title",
     kMatch,
     {{"quelt_lookup_data_album_title", "Ночь"}},
     "quelt_ctx_response_match!",
     "Ночь и Город"},
    // The artist also as track artist, as the module sends it: the albums
    // come from the artist's contributors.
    {"title_and_artist_as_track_artist",
     kAlbum,
     {{"quelt_lookup_data_album_title", "harbour lights"},
      {"quelt_lookup_data_album_artist", "harbour lights"},
      {"quelt_lookup_data_track_artist", "harbour lights"}},
     "quelt_ctx_album!",
     "Harbour Lights | The Complete Harbour Lights | Harbour Lights (Club Edition)"},
    {"track_artist_own_albums_before_appearances",
     kAlbum,
     {{"quelt_lookup_data_track_artist", "The Harbour Lights"}},
     "quelt_ctx_album!",
     "Harbour Lights | Harbour Lights (Club Edition) | The Complete Harbour Lights | Songs from the Quay"},
    {"track_artist_alternate_name",
     kAlbum,
     {{"quelt_lookup_data_album_title", "cafe"}, {"quelt_lookup_data_track_artist", "Low Tide"}},
     "quelt_ctx_album!",
     "Café Crème"},
    {"title_and_artist_as_track_artist_cjk",
     kAlbum,
     {{"quelt_lookup_data_album_title", "台北"},
      {"quelt_lookup_data_album_artist", "臺北夜曲樂團"},
      {"quelt_lookup_data_track_artist", "臺北夜曲樂團"}},
     "quelt_ctx_album!",
     "臺北夜曲"},
    {"title_and_artist_as_track_artist_cyrillic",
     kAlbum,
     {{"quelt_lookup_data_album_title", "Ночь и город"},
      {"quelt_lookup_data_album_artist", "ночной город"},
      {"quelt_lookup_data_track_artist", "ночной город"}},
     "quelt_ctx_album!",
     "Ночь и Город"},
    {"title_by_another_artist",
     kAlbum,
     {{"quelt_lookup_data_album_title", "Café Crème"},
      {"quelt_lookup_data_album_artist", "Kestrel Finch"},
      {"quelt_lookup_data_track_artist", "Kestrel Finch"}},
     "quelt_ctx_album!",
     ""},
    {"title_on_a_compilation_by_track_artist",
     kAlbum,
     {{"quelt_lookup_data_album_title", "quay"}, {"quelt_lookup_data_track_artist", "Kestrel & Finch"}},
     "quelt_ctx_album!",
     "Songs from the Quay"},
};

// Each case runs with the fixture's own setup and teardown, so no search can lean on the state
// left by another.
class TextCaseTest : public LocalProviderTest, public ::testing::WithParamInterface<TextCase> {};

TEST_P(TextCaseTest, Finds) {
  const TextCase& c = GetParam();
  // The code starts as an error, so success has to be reported by the call itself.
  quelt_error_t rc = 1;
  Kob r = one({c.type, "TFD_1", c.data}, &rc);
  ASSERT_EQ(rc, 0u);
  // The joined titles are compared in full, which checks the order and the number of hits at once.
  // Three tracks of the same name must therefore appear as three entries.
  EXPECT_EQ(displays(r.get(), c.child_key), c.found);
  // The expected code is worked out from the found text: empty means no match, a bar means several
  // hits and a fuzzy answer, and anything else is a single match. "Marée Basse | Café Crème" thus
  // expects fuzzy matches. A title that itself held a bar would upset this rule.
  EXPECT_EQ(value(r.get(), "_sdkmgr_val_response_code"),
            *c.found ? (strchr(c.found, '|') ? "quelt_result_fuzzy_matches" : "quelt_result_single_match")
                     : "quelt_result_no_matches");
}

// Case names end up in the test names, so they may hold only letters, digits and underscores and
// must not repeat within the table.
INSTANTIATE_TEST_SUITE_P(Texts, TextCaseTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<TextCase>& i) { return std::string(i.param.name); });

using TextTest = LocalProviderTest;

TEST_F(TextTest, PartialAlbumCarriesTheMatchedTrackAndTrackCount) {
  Kob r = one({kAlbum, "TFD_1", {{"quelt_lookup_data_track_title", "Salt on the Window"}}});
  // The track is on two albums, and the checks below look at the first of them.
  ASSERT_EQ(child_count(r.get(), "quelt_ctx_album!"), 2u);
  Kob album = child(r.get(), "quelt_ctx_album!");
  EXPECT_EQ(value(album.get(), "quelt_val_full_result"), "0");
  // The track count describes the whole album, so it reads 3 although only the matched track is
  // included below.
  EXPECT_EQ(value(album.get(), "quelt_val_albumtrackcnt"), "3");
  // The matched position is the track's number on the album. It stays 2 even though that track is
  // the only child of the partial result.
  EXPECT_EQ(value(album.get(), "quelt_val_track_matched"), "2");
  EXPECT_EQ(child_count(album.get(), "quelt_ctx_track!"), 1u);
  // The "matching" key picks the track that caused the hit, whatever its place among the children.
  Kob matched = child(album.get(), "quelt_ctx_track!matching");
  EXPECT_EQ(display(matched.get()), "Salt on the Window");
  EXPECT_EQ(artist_display(matched.get()), "The Harbour Lights");
}

TEST_F(TextTest, FullResultOptionGivesEveryTrack) {
  // The full-result option is given twice, first "0" and then "1". The album comes back in full,
  // so the later value is the one that counts.
  Kob r = one({kAlbum,
               "TFD_1",
               {{"quelt_lookup_data_track_title", "Salt on the Window"}},
               {{"quelt_lookup_option_full_result", "0"}, {"quelt_lookup_option_full_result", "1"}}});
  Kob album = child(r.get(), "quelt_ctx_album!");
  EXPECT_EQ(value(album.get(), "quelt_val_full_result"), "1");
  EXPECT_EQ(child_count(album.get(), "quelt_ctx_track!"), 3u);
  // With all three tracks present, the matched one must still be marked, otherwise a caller could
  // not tell why the album was found.
  EXPECT_EQ(display(child(album.get(), "quelt_ctx_track!matching").get()), "Salt on the Window");
}

// Bounds and expected numbers are kept as text because the search fields and the returned values
// are text, which avoids converting in both directions.
struct RangeCase {
  const char* start;
  const char* end;
  const char* shown;
  const char* range; /* start-end/count */
};

// Four tracks match, and positions count from 1 with both ends included. Asking for 3 to 20 is cut
// to 3-4 and shows two. Asking for 5 to 14 starts past the last hit, so it shows none and reports
// 0-0, yet the total remains 4.
const RangeCase kRanges[] = {
    {"1", "10", "4", "1-4/4"},
    {"2", "2", "1", "2-2/4"},
    {"3", "20", "2", "3-4/4"},
    {"5", "14", "0", "0-0/4"},
};

class TextRangeTest : public LocalProviderTest, public ::testing::WithParamInterface<RangeCase> {};

TEST_P(TextRangeTest, ShowsTheAskedPart) {
  const RangeCase& c = GetParam();
  Kob r = one({kTrack,
               "TFD_1",
               {{"quelt_lookup_data_track_title", "harbour lights"},
                {"quelt_lookup_data_result_range_start", c.start},
                {"quelt_lookup_data_result_range_end", c.end}}});
  EXPECT_EQ(std::to_string(child_count(r.get(), "quelt_ctx_track!")), c.shown);
  // The three range values are joined into one text such as "3-4/4", so a mismatch prints the
  // whole range at once.
  EXPECT_EQ(value(r.get(), "quelt_val_rangestart") + "-" + value(r.get(), "quelt_val_rangeend") + "/" +
                value(r.get(), "quelt_val_rangecount"),
            c.range);
}

INSTANTIATE_TEST_SUITE_P(Ranges, TextRangeTest, ::testing::ValuesIn(kRanges));

TEST_F(TextTest, AlbumRangeBeyondTheResultsStillCountsThem) {
  // The same words are searched through two different fields, which find 3 and 4 albums. The range
  // 5 to 6 lies beyond both.
  for (const char* key : {"quelt_lookup_data_album_title", "quelt_lookup_data_track_title"}) {
    Kob r = one({kAlbum,
                 "TFD_1",
                 {{key, "harbour lights"},
                  {"quelt_lookup_data_result_range_start", "5"},
                  {"quelt_lookup_data_result_range_end", "6"}}});
    EXPECT_EQ(child_count(r.get(), "quelt_ctx_album!"), 0u) << key;
    // An empty page must not lose the total, or a caller paging through the list could not tell
    // "past the end" from "nothing found". The two totals differ, so a count taken from the wrong
    // search would show up.
    EXPECT_EQ(value(r.get(), "quelt_val_rangestart") + "-" + value(r.get(), "quelt_val_rangeend") + "/" +
                  value(r.get(), "quelt_val_rangecount"),
              std::string(key) == "quelt_lookup_data_album_title" ? "0-0/3" : "0-0/4")
        << key;
  }
}

TEST_F(TextTest, PreferredLanguageRanksFirstAndIsScored) {
  // "Harbour" matches English albums only; asking for French changes no
  // order there but scores every album 0, and a French album ranks first
  // among albums that share a word.
  Kob r = one(
      {kAlbum, "TFD_1", {{"quelt_lookup_data_track_title", "café crème"}}, {{"quelt_lookup_option_language", "fre"}}});
  // Both albums hold a track that matches the words, so the language can only decide their order
  // and score, not whether they are found.
  ASSERT_EQ(child_count(r.get(), "quelt_ctx_album!"), 2u);
  Kob first = child(r.get(), "quelt_ctx_album!", 1);
  Kob second = child(r.get(), "quelt_ctx_album!", 2);
  EXPECT_EQ(display(first.get()), "Café Crème");
  // The score is all or nothing here: 100 for the album in the language asked for and 0 for the
  // other.
  EXPECT_EQ(value(first.get(), "_sdkmgr_val_text_match_lang_score"), "100");
  EXPECT_EQ(value(second.get(), "_sdkmgr_val_text_match_lang_score"), "0");

  // The same search without the language option leaves the score empty. That differs from 0, which
  // says a language was asked for and did not fit.
  Kob plain = one({kAlbum, "TFD_1", {{"quelt_lookup_data_track_title", "café crème"}}});
  EXPECT_EQ(value(child(plain.get(), "quelt_ctx_album!").get(), "_sdkmgr_val_text_match_lang_score"), "");
}

TEST_F(TextTest, TrackArtistMatchesTheFirstTrackByTheArtist) {
  // On a compilation the matched track is the artist's, not the album's
  // first; on the artist's own album it is the first track.
  struct Row {
    const char* title;
    const char* artist;
    const char* matched;
  };
  // The compilation appears twice with different artists, giving tracks 2 and 3. A matched track
  // taken simply as the album's first would fail both rows and pass only the last.
  const Row kRows[] = {
      {"Songs from the Quay", "Marée Basse", "2"},
      {"Songs from the Quay", "Kestrel & Finch", "3"},
      {"Harbour Lights (Club Edition)", "The Harbour Lights", "1"},
  };
  for (const Row& row : kRows) {
    Kob r = one({kAlbum,
                 "TFD_1",
                 {{"quelt_lookup_data_album_title", row.title}, {"quelt_lookup_data_track_artist", row.artist}}});
    // Title and artist together must leave one album, so the child read next is certainly the one
    // the row describes.
    ASSERT_EQ(child_count(r.get(), "quelt_ctx_album!"), 1u) << row.title << " / " << row.artist;
    Kob album = child(r.get(), "quelt_ctx_album!");
    EXPECT_EQ(value(album.get(), "quelt_val_track_matched"), row.matched) << row.artist;
    // The track number alone would not show that the track returned under "matching" is the one it
    // refers to, so that track's artist is checked as well.
    EXPECT_EQ(artist_display(child(album.get(), "quelt_ctx_track!matching").get()),
              display(child(r.get(), "quelt_ctx_album!").get()) == "Songs from the Quay" ? row.artist
                                                                                           : "The Harbour Lights");
  }
}

TEST_F(TextTest, TrackArtistRangesCountEveryAlbum) {
  // Four albums carry the artist, through their own credit or a single track. The range 4-4 reads
  // the last of them alone, and 5-14 starts just past it.
  const RangeCase kArtistRanges[] = {
      {"1", "10", "4", "1-4/4"},
      {"4", "4", "1", "4-4/4"},
      {"5", "14", "0", "0-0/4"},
  };
  for (const RangeCase& c : kArtistRanges) {
    Kob r = one({kAlbum,
                 "TFD_1",
                 {{"quelt_lookup_data_track_artist", "harbour lights"},
                  {"quelt_lookup_data_result_range_start", c.start},
                  {"quelt_lookup_data_result_range_end", c.end}}});
    // The start value labels a failure, since it is different in each row.
    EXPECT_EQ(std::to_string(child_count(r.get(), "quelt_ctx_album!")), c.shown) << c.start;
    EXPECT_EQ(value(r.get(), "quelt_val_rangestart") + "-" + value(r.get(), "quelt_val_rangeend") + "/" +
                  value(r.get(), "quelt_val_rangecount"),
              c.range);
  }
}

// An artist find read one album at a time gives the same albums, matched
// tracks and count as the whole list at once, whichever artist fields and
// language it carries.
TEST_F(TextTest, ArtistFindPagesOfOneMakeTheWholeList) {
  // A null album artist or language means the field or option is left out of the search
  // altogether. The track artist must be set, because it is used without a check.
  struct Case {
    const char* album_artist;
    const char* track_artist;
    const char* language;
  };
  // The cases mix a full artist name, a part of it, different album and track artists, and a
  // preferred language. Each may change the order or the matched track, and the pages have to
  // follow the same change.
  const Case kCases[] = {
      {"the harbour lights", "the harbour lights", nullptr},
      {"harbour lights", "harbour lights", "fre"},
      {nullptr, "harbour lights", nullptr},
      {nullptr, "marée basse", "eng"},
      {nullptr, "basse", "eng"},
      {"various artists", "various artists", nullptr},
      {"various artists", "marée basse", nullptr},
      {"lights", "lights", "eng"},
  };
  // Builds the search for one range, so the whole list and each single page differ in their bounds
  // and in nothing else.
  auto fields = [](const Case& c, const char* start, const char* end) {
    Pairs f;
    if (c.album_artist) f.emplace_back("quelt_lookup_data_album_artist", c.album_artist);
    f.emplace_back("quelt_lookup_data_track_artist", c.track_artist);
    f.emplace_back("quelt_lookup_data_result_range_start", start);
    f.emplace_back("quelt_lookup_data_result_range_end", end);
    return f;
  };
  auto options = [](const Case& c) {
    Pairs o;
    if (c.language) o.emplace_back("quelt_lookup_option_language", c.language);
    return o;
  };
  // An album is reduced to its title and matched track number, for example "Songs from the
  // Quay#2". A page that finds the right album but marks another track is then caught too.
  auto entry = [](quelt_kob_handle album) {
    return display(album) + "#" + value(album, "quelt_val_track_matched");
  };
  for (const Case& c : kCases) {
    const std::string what = std::string(c.album_artist ? c.album_artist : "-") + " / " + c.track_artist;
    // The range up to 100 is meant to take in the entire list. The comparison of the reported
    // count with the number of children below proves that nothing was cut off.
    Kob whole = one({kAlbum, "TFD_1", fields(c, "1", "100"), options(c)});
    const uint32_t n = child_count(whole.get(), "quelt_ctx_album!");
    // Without a hit there would be no pages to compare, and the case would pass without testing
    // the paging.
    ASSERT_GT(n, 0u) << what;
    EXPECT_EQ(value(whole.get(), "quelt_val_rangecount"), std::to_string(n)) << what;
    // The loop runs one step past the end on purpose. With four albums it asks for positions 1 to
    // 5, and the fifth page must be empty but still report a count of 4.
    for (uint32_t i = 1; i <= n + 1; ++i) {
      const std::string at = std::to_string(i);
      Kob page = one({kAlbum, "TFD_1", fields(c, at.c_str(), at.c_str()), options(c)});
      EXPECT_EQ(value(page.get(), "quelt_val_rangecount"), std::to_string(n)) << what << " at " << i;
      if (i > n) {
        EXPECT_EQ(child_count(page.get(), "quelt_ctx_album!"), 0u) << what;
        continue;
      }
      ASSERT_EQ(child_count(page.get(), "quelt_ctx_album!"), 1u) << what << " at " << i;
      // The page's only album is compared with the album at the same position in the whole list,
      // so repeats, gaps and a changed order between pages all fail.
      EXPECT_EQ(entry(child(page.get(), "quelt_ctx_album!").get()), entry(child(whole.get(), "quelt_ctx_album!", i).get()))
          << what << " at " << i;
    }
  }
}

// Every allocation of a find by title and artist (also as track artist)
// fails in turn: each failure gives a clean error and leaves nothing
// allocated.
TEST_F(TextTest, ArtistFindAllocationFailuresLeaveNothingBehind) {
  // The range starts at 2 and gives no end, which takes the search through its paging as well as
  // through the title and both artist fields.
  auto scenario = [&](std::string* out) {
    return try_one({kAlbum, "x",
                    {{"quelt_lookup_data_album_title", "harbour lights"},
                     {"quelt_lookup_data_album_artist", "the harbour lights"},
                     {"quelt_lookup_data_track_artist", "the harbour lights"},
                     {"quelt_lookup_data_result_range_start", "2"}}},
                   out);
  };
  std::string expected;
  ASSERT_EQ(scenario(&expected), 0u);
  // Three albums match and the first is skipped, so the answer must report "2-3/3". This confirms
  // the baseline before each failing run is held against it.
  ASSERT_NE(expected.find("2-3/3"), std::string::npos) << expected;
  expect_allocation_sweep(scenario, expected);
}

// The quick test of one row against a title expression agrees with the
// index wherever it answers.
struct RowMatchCase {
  const char* expr;
  const char* text;
  int expected;
};

// Every quoted phrase must occur as whole words in order, so "harb" does not match "harbour" and
// "曲 夜" does not match "夜 曲". A doubled quote stands for one quote character, which splits a and b
// into two neighbouring words. The test declines with -1 on accented Greek, the symbol №, a
// capital Cyrillic letter in the row, and a phrase without its closing quote.
const RowMatchCase kRowMatches[] = {
    {"{title} : ( \"harbour\" \"lights\" )", "complete harbour lights", 1},
    {"{title} : ( \"harbour\" \"nowhere\" )", "complete harbour lights", 0},
    {"{title} : ( \"harb\" )", "harbour lights", 0},
    {"{title} : ( \"HARBOUR\" )", "harbour", 1},
    {"{title} : ( \"夜 曲\" )", "臺 北 夜 曲", 1},
    {"{title} : ( \"曲 夜\" )", "臺 北 夜 曲", 0},
    {"{title} : ( \"a\"\"b\" )", "x a b", 1},
    {"{title} : ( \"a\"\"b\" )", "b a", 0},
    {"{title} : ( \"φαροσ\" )", "φαροσ nuit", 1},
    {"{title} : ( \"ночь\" )", "ночь и город", 1},
    {"{title} : ( \"θάλασσα\" )", "θάλασσα", -1},
    {"{title} : ( \"5\" )", "№5", -1},
    {"{title} : ( \"x\" )", "Ночь", -1},
    {"{title} : ( \"unterminated )", "unterminated", -1},
};

TEST(RowMatchTest, AnswersOrDefers) {
  for (const RowMatchCase& c : kRowMatches) {
    EXPECT_EQ(local_fts_row_matches(c.expr, c.text), c.expected) << c.expr << " in " << c.text;
  }
}

TEST_F(TextTest, QuickRowMatchAgreesWithTheIndex) {
  sqlite3* db = nullptr;
  // The catalog is opened read-only through a separate connection, so the comparison cannot alter
  // what the provider is serving.
  ASSERT_EQ(sqlite3_open_v2(catalog_.path(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  // The titles include reversed word order, quotes, an apostrophe and the word AND, which FTS5
  // would read as an operator if it were not quoted.
  const char* const kTitles[] = {"harbour lights", "lights harbour", "Harbour", "complete", "café crème", "crème",
                                 "台北",           "夜曲",           "曲夜",    "さくら",   "ночь город", "город",
                                 "Don't \"Stop\"", "stop drop",    "the",     "x AND y"};
  sqlite3_stmt* rows = nullptr;
  sqlite3_stmt* match = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT rowid, title FROM album_fts", -1, &rows, nullptr), SQLITE_OK);
  // Binding the rowid limits the index to the very row the quick test has just judged, so the two
  // answers can be compared one to one.
  ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT 1 FROM album_fts WHERE album_fts MATCH ?1 AND rowid = ?2", -1, &match,
                               nullptr),
            SQLITE_OK);
  int answered = 0;
  for (const char* title : kTitles) {
    // A new buffer for each title is needed because the expression is appended to it, and
    // leftovers would join two titles into one query.
    TextBuf expr;
    uint32_t words = 0;
    ASSERT_EQ(local_fts_append(&expr, "title", title, &words), 0u);
    // A title that leaves no words gives no expression to run. Skipping it here happens before the
    // row scan has started, so there is nothing to reset.
    if (words == 0) continue;
    while (sqlite3_step(rows) == SQLITE_ROW) {
      // The text belongs to SQLite and lasts only until the row statement is stepped or reset, so
      // it is used within this pass of the loop. A null column is treated as an empty title.
      const char* text = reinterpret_cast<const char*>(sqlite3_column_text(rows, 1));
      int quick = local_fts_row_matches(expr.text(), text ? text : "");
      sqlite3_bind_text(match, 1, expr.text(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_int64(match, 2, sqlite3_column_int64(rows, 0));
      int indexed = sqlite3_step(match) == SQLITE_ROW ? 1 : 0;
      // The match statement must be reset before the next row can bind new values to it, as SQLite
      // refuses to bind to a statement that is still running.
      sqlite3_reset(match);
      // A negative answer means the quick test passed the row on to the index, so there is nothing
      // to compare and the row is not counted.
      if (quick >= 0) {
        ++answered;
        EXPECT_EQ(quick, indexed) << title << " in " << (text ? text : "");
      }
    }
    // The scan goes back to the first row, so each title is tested against the whole table.
    sqlite3_reset(rows);
  }
  // A quick test that always declined would never disagree with the index. Requiring more than a
  // hundred real answers keeps the loop from passing that way.
  EXPECT_GT(answered, 100);
  // Both statements are finalized before the connection is closed, because sqlite3_close refuses
  // to close a connection that still has open statements.
  sqlite3_finalize(rows);
  sqlite3_finalize(match);
  sqlite3_close(db);
}

// Titles whose folded words hold symbols the quick row test does not
// judge: the index decides for those rows.
class SymbolTitleTest : public LocalProviderTest {
 protected:
  // All three albums share one artist, so only the title can tell them apart. Two titles hold № or
  // ⑦ and one is plain, which puts rows the quick test can judge next to rows it cannot.
  const char* catalog_json() const override {
    return R"JSON({"format": "quelt-local-catalog", "version": 1,
 "contributors": [{"id": "OR", "name": "Orchestre du Nord"}],
 "albums": [
  {"qeuid": "0100000000000001", "title": "Suite №5 ⑦", "artist": "OR",
   "discs": [{"toc": [150, 9000], "tracks": [{"title": "Prélude"}]}]},
  {"qeuid": "0100000000000002", "title": "Suite pour cordes", "artist": "OR",
   "discs": [{"toc": [150, 9100], "tracks": [{"title": "Largo"}]}]},
  {"qeuid": "0100000000000003", "title": "Nocturnes ⑦", "artist": "OR",
   "discs": [{"toc": [150, 9200], "tracks": [{"title": "Nuit"}]}]}
 ]})JSON";
  }
};

TEST_F(SymbolTitleTest, IndexDecidesWhereTheQuickTestCannot) {
  const Pairs artist = {{"quelt_lookup_data_album_artist", "Orchestre du Nord"},
                        {"quelt_lookup_data_track_artist", "Orchestre du Nord"}};
  struct Row {
    const char* title;
    const char* found;
  };
  // "suite" must keep the album with symbols, so a declined row may not be dropped. "suite cordes"
  // must leave the same album out, so a declined row may not be accepted unchecked either. Only
  // asking the index satisfies both.
  const Row kRows[] = {
      {"suite", "Suite №5 ⑦ | Suite pour cordes"},
      {"suite cordes", "Suite pour cordes"},
      {"nocturnes", "Nocturnes ⑦"},
  };
  for (const Row& row : kRows) {
    // The shared artist fields are copied for each row, so a title added for one search does not
    // carry over to the next.
    Pairs data = artist;
    data.emplace_back("quelt_lookup_data_album_title", row.title);
    Kob r = one({kAlbum, "TFD_1", data});
    EXPECT_EQ(displays(r.get(), "quelt_ctx_album!"), row.found) << row.title;
  }
}

TEST_F(TextTest, MatchContributorCarriesScoreAndCollaboration) {
  Kob r = one({kMatch, "TFD_1", {{"quelt_lookup_data_track_artist", "Kestrel & Finch"}}});
  Kob c = child(r.get(), "quelt_ctx_response_match!");
  char const* context = nullptr;
  // A text match can return a contributor or an album under the same child key, so the type is
  // read first to show that the values below belong to a contributor.
  ASSERT_EQ(quelt_manager_kob_type_get(c.get(), &context), 0u);
  EXPECT_STREQ(context, "quelt_ctx_contributor");
  // The name was given in full, and the expected score is 100. The collaboration flag is checked
  // next to it because the name joins two artists with "&".
  EXPECT_EQ(value(c.get(), "_sdkmgr_val_text_match_contrib_score"), "100");
  EXPECT_EQ(value(c.get(), "quelt_val_collab_result"), "1");
  EXPECT_EQ(value(c.get(), "_sdkmgr_val_artist_id"), "KF");
}

}  // namespace
}  // namespace lookup_local_test
