// What a user means: one edit forgiven anywhere in a word of four or more
// letters, compilations found by their album artist, the exactly named
// artist and the closest title first, names in other scripts found under
// their romanization, the lyric holding the exact phrase first.
#include <sqlite3.h>

#include "lookup_local_fixture.h"
#include "search_index.h"

namespace lookup_local_test {
namespace {

// The type strings also steer the test body: a case's type is compared with kTrack to choose which
// children are listed. kFuzzy is expected for each misspelt search that finds something, even
// where "Ember Days" is the one title named, while a correctly spelt title with one hit expects a
// single match.
constexpr const char* kAlbum = "quelt_lookup_type_album";
constexpr const char* kTrack = "quelt_lookup_type_track";
constexpr const char* kFuzzy = "quelt_result_fuzzy_matches";
constexpr const char* kNone = "quelt_result_no_matches";

// Seventy albums of "Ghost Town Ensemble" come before the two of "Ghost" in
// catalog order: more than a page of them, and enough that a search with
// a title starts from the title rather than from the artist's albums.
std::string ranking_catalog_json() {
  // Album entries are joined here first and spliced into the catalog text at the end. Their order
  // in this string and their rising qeuids agree, so "catalog order" means the same thing by
  // position and by identifier.
  std::string albums;
  // Appends one album object to the captured string. Titles and track text go into the JSON
  // unescaped, so a quote or backslash in an argument would break the whole catalog. The
  // compilation flag is written only when true.
  auto album = [&](const std::string& q, const std::string& title, const std::string& artist,
                   const std::string& tracks, bool compilation = false) {
    // The comma goes before each album but the first, which leaves no trailing comma for the JSON
    // parser to reject.
    if (!albums.empty()) albums += ",";
    // Every album gets the same table of contents: three offsets for two tracks, the last one
    // closing the second track. A caller that passes more or fewer than two tracks would need
    // another offset list.
    albums += R"({"qeuid": ")" + q + R"(", "title": ")" + title + R"(", "artist": ")" + artist + "\"" +
              (compilation ? R"(, "compilation": true)" : "") + R"(, "discs": [{"toc": [150, 9000, 21000], "tracks": [)" +
              tracks + "]}]}";
  };
  // The loop makes "Haunted Road 1" to "Haunted Road 70", with qeuids ending in 00 to 69. They
  // sort below the 0201 and later identifiers, so an album listed ahead of them got there by rank
  // and not by position.
  for (int i = 0; i < 70; ++i) {
    // Fourteen fixed digits, two from the index and the terminating zero fill the 17 bytes
    // exactly. An index of 100 or more would be cut short by snprintf and repeat an earlier qeuid.
    char q[17];
    snprintf(q, sizeof q, "01000000000001%02d", i);
    album(q, "Haunted Road " + std::to_string(i + 1), "GT", R"({"title": "Road"}, {"title": "Dust"})");
  }
  // The two albums of "Ghost" are placed after all seventy of "Ghost Town Ensemble". The word
  // "ghost" matches both names, so only ranking the exact name higher can bring these to the
  // front.
  album("0100000000000201", "Spectral", "GH", R"({"title": "Spectral"}, {"title": "Veil"})");
  album("0100000000000202", "Lantern Hours", "GH", R"({"title": "Lantern"}, {"title": "Hours"})");
  // The compilation's own artist is VA, while each track names another contributor. That lets one
  // album be reached by album artist, by track artist and by track title, and shows whether the
  // two artist fields are kept apart.
  album("0100000000000203", "Nocturnes du Monde", "VA",
        R"({"title": "Nuit Blanche", "artist": "GT"}, {"title": "Город Спит", "artist": "NG"})", true);
  // The three Ember albums are stored from the loosest title to the exact one. A search for
  // "ember" must answer in the reverse order, which plain catalog order could not give.
  album("0100000000000204", "The Last Ember Song", "GT", R"({"title": "Coal"}, {"title": "Ash"})");
  album("0100000000000205", "Ember Days", "GT", R"({"title": "Spark"}, {"title": "Glow"})");
  album("0100000000000206", "Ember", "GT", R"({"title": "Ember"}, {"title": "Cinder"})");
  album("0100000000000207", "Ночные Огни", "NG", R"({"title": "Огни"}, {"title": "Метро"})");
  album("0100000000000208", "Θάλασσα", "TB", R"({"title": "Κύμα"}, {"title": "Άμμος"})");
  album("0100000000000209", "臺北夜曲", "TP", R"({"title": "雨港"}, {"title": "淡水"})");
  // Only NG has a sortable name. TB and TP have none, so finding them in Latin letters depends on
  // transliteration. The two lyrics hold the same four words "the last ferry waits", but only the
  // second holds them in that order.
  return R"({"format": "quelt-local-catalog", "version": 1,
 "contributors": [
  {"id": "GT", "name": "Ghost Town Ensemble"},
  {"id": "GH", "name": "Ghost"},
  {"id": "VA", "name": "Various Artists"},
  {"id": "NG", "name": "Ночной Город", "sortable": "Nochnoy Gorod"},
  {"id": "TB", "name": "Θάλασσα Μπλε"},
  {"id": "TP", "name": "臺北夜曲樂團"}
 ],
 "albums": [)" + albums + R"(],
 "lyrics": [
  {"qeuid": "0300000000000001", "title": "Ferry", "artist": "GH", "text": "waits the last ferry"},
  {"qeuid": "0300000000000002", "title": "Quay", "artist": "GT",
   "text": "on the quay at night the last ferry waits for every one of us to come home again"}
 ]})";
}

class RankingTest : public LocalProviderTest {
 protected:
  const char* catalog_json() const override {
    // The static string is built on the first call and lives until the program ends, so the
    // returned pointer stays valid after the call. A plain local would leave the caller with a
    // dangling pointer.
    static const std::string json = ranking_catalog_json();
    return json.c_str();
  }
};

// One search and its expected answer. The found text is compared as a prefix of the joined titles,
// so a case can name just the first few hits of a long list. An empty text instead demands that
// nothing is found.
struct FindCase {
  const char* name;
  const char* type;
  Pairs data;
  const char* code;   /* null: any code but no match */
  const char* found;  /* the first titles shown, in order */
};

// The module sends one artist field as both the album and the track artist.
Pairs artist(const char* name) {
  // Both fields carry the same name, so a search must accept an album where either one fits. A
  // case that needs two different artists spells out its pairs, as different_artists_both_count
  // does.
  return {{"quelt_lookup_data_album_artist", name}, {"quelt_lookup_data_track_artist", name}};
}
// The list is taken by value, so the extra field lands on a copy and calls can be nested around
// artist() without changing a shared list.
Pairs with(Pairs p, const char* key, const char* text) {
  p.emplace_back(key, text);
  return p;
}

// The misspellings each lie one edit from a catalog word: "ebmer" swaps two neighbours of "ember",
// "embr" drops a letter, "embelr" adds one. "mbere" moves the first letter to the end, which takes
// a removal and an insertion, so it must find nothing. Where the code is null, the number of hits
// and their kind are left open and only the leading titles count.
const FindCase kFinds[] = {
    // One edit anywhere in the word, of each kind.
    {"swapped_inside", kAlbum, {{"quelt_lookup_data_album_title", "ebmer days"}}, kFuzzy, "Ember Days"},
    {"swapped_at_the_end", kAlbum, {{"quelt_lookup_data_album_title", "emebr days"}}, kFuzzy, "Ember Days"},
    {"first_letters_swapped", kAlbum, {{"quelt_lookup_data_album_title", "meber days"}}, kFuzzy, "Ember Days"},
    {"letter_missing", kAlbum, {{"quelt_lookup_data_album_title", "embr days"}}, kFuzzy, "Ember Days"},
    {"letter_added", kAlbum, {{"quelt_lookup_data_album_title", "embelr days"}}, kFuzzy, "Ember Days"},
    {"letter_replaced", kAlbum, {{"quelt_lookup_data_album_title", "enber days"}}, kFuzzy, "Ember Days"},
    {"first_letter_replaced", kAlbum, {{"quelt_lookup_data_album_title", "ember dsys"}}, kFuzzy, "Ember Days"},
    {"one_word_misspelt", kAlbum, {{"quelt_lookup_data_album_title", "ebmer"}}, kFuzzy,
     "Ember | Ember Days | The Last Ember Song"},
    {"misspelt_artist", kAlbum, artist("Gohst"), kFuzzy, "Spectral | Lantern Hours"},
    {"two_edits_are_too_many", kAlbum, {{"quelt_lookup_data_album_title", "mbere"}}, kNone, ""},
    // Closest title first, then catalog order.
    {"exact_title_first", kAlbum, {{"quelt_lookup_data_album_title", "ember"}}, "quelt_result_fuzzy_matches",
     "Ember | Ember Days | The Last Ember Song"},
    // The exactly named artist's albums first, ahead of a page of others.
    {"exact_artist_first", kAlbum, artist("Ghost"), nullptr, "Spectral | Lantern Hours | Haunted Road 1"},
    // Compilations by their album artist, with a title or a track.
    {"compilation_by_album_artist", kAlbum, artist("Various Artists"), "quelt_result_single_match",
     "Nocturnes du Monde"},
    {"compilation_title_and_artist", kAlbum,
     with(artist("Various Artists"), "quelt_lookup_data_album_title", "Nocturnes du Monde"),
     "quelt_result_single_match", "Nocturnes du Monde"},
    {"compilation_track_and_album_artist", kAlbum,
     with(artist("Various Artists"), "quelt_lookup_data_track_title", "Nuit Blanche"), "quelt_result_single_match",
     "Nocturnes du Monde"},
    {"compilation_track_and_its_own_artist", kAlbum,
     with(artist("Ghost Town Ensemble"), "quelt_lookup_data_track_title", "Nuit Blanche"),
     "quelt_result_single_match", "Nocturnes du Monde"},
    {"compilation_track_by_album_artist", kTrack,
     with(artist("Various Artists"), "quelt_lookup_data_track_title", "Nuit Blanche"), "quelt_result_single_match",
     "Nuit Blanche"},
    {"different_artists_both_count", kAlbum,
     {{"quelt_lookup_data_album_artist", "Various Artists"}, {"quelt_lookup_data_track_artist", "Θάλασσα Μπλε"}},
     kNone, ""},
    // An artist with many albums, found from the title: its own albums and
    // the compilation it appears on.
    {"title_and_artist_of_many_albums", kAlbum,
     with(artist("Ghost Town Ensemble"), "quelt_lookup_data_album_title", "Ember Days"),
     "quelt_result_single_match", "Ember Days"},
    {"title_and_artist_of_many_albums_on_a_compilation", kAlbum,
     with(artist("Ghost Town Ensemble"), "quelt_lookup_data_album_title", "Nocturnes"), "quelt_result_single_match",
     "Nocturnes du Monde"},
    {"title_of_many_albums_and_artist_of_many_albums", kAlbum,
     with(artist("Ghost Town Ensemble"), "quelt_lookup_data_album_title", "haunted road"),
     "quelt_result_fuzzy_matches",
     "Haunted Road 1 | Haunted Road 2 | Haunted Road 3 | Haunted Road 4 | Haunted Road 5 | Haunted Road 6 | "
     "Haunted Road 7 | Haunted Road 8 | Haunted Road 9 | Haunted Road 10"},
    {"title_of_one_album_by_another_and_artist_of_many_albums", kAlbum,
     with(artist("Ghost Town Ensemble"), "quelt_lookup_data_album_title", "Lantern Hours"), kNone, ""},
    {"title_and_artist_of_many_albums_closest_first", kAlbum,
     with(artist("ghost town"), "quelt_lookup_data_album_title", "ember"), "quelt_result_fuzzy_matches",
     "Ember | Ember Days | The Last Ember Song"},
    // Names and titles under their romanization: the sortable name, else
    // ICU's transliteration.
    {"cyrillic_artist_by_sortable_name", kAlbum, artist("nochnoy gorod"), nullptr, "Ночные Огни"},
    {"cyrillic_artist_by_transliteration", kAlbum, artist("nocnoj gorod"), nullptr, "Ночные Огни"},
    {"greek_artist_without_sortable_name", kAlbum, artist("thalassa"), nullptr, "Θάλασσα"},
    {"greek_title", kAlbum, {{"quelt_lookup_data_album_title", "thalassa"}}, "quelt_result_single_match",
     "Θάλασσα"},
    {"cyrillic_title", kAlbum, {{"quelt_lookup_data_album_title", "nocnye ogni"}}, "quelt_result_single_match",
     "Ночные Огни"},
    {"han_title", kAlbum, {{"quelt_lookup_data_album_title", "tai bei"}}, "quelt_result_single_match", "臺北夜曲"},
    {"compilation_track_in_cyrillic", kTrack, {{"quelt_lookup_data_track_title", "gorod spit"}},
     "quelt_result_single_match", "Город Спит"},
    {"misspelt_romanization", kAlbum, artist("nochnoi gorod"), kFuzzy, "Ночные Огни"},
};

// The catalog comes from RankingTest and the case from WithParamInterface. The interface is added
// separately because the fixture already derives from a test class, and TestWithParam would bring
// in a second one.
class RankingFindTest : public RankingTest, public ::testing::WithParamInterface<FindCase> {};

TEST_P(RankingFindTest, Answers) {
  const FindCase& c = GetParam();
  // Starting from a nonzero code means a call that never sets rc fails the assertion instead of
  // passing as success.
  quelt_error_t rc = 1;
  Kob r = one({c.type, "TFD_1", c.data}, &rc);
  ASSERT_EQ(rc, 0u);
  // Track searches answer with track children and album searches with album children. Listing the
  // wrong kind would give an empty text and hide the real result.
  const char* key = strcmp(c.type, kTrack) == 0 ? "quelt_ctx_track!" : "quelt_ctx_album!";
  std::string all = displays(r.get(), key);
  // The prefix is measured in bytes on both sides, so it also works for Cyrillic and Greek titles.
  // If fewer titles come back than expected, substr returns the shorter text and the comparison
  // fails.
  EXPECT_EQ(all.substr(0, strlen(c.found)), c.found) << all;
  if (c.code) {
    EXPECT_EQ(value(r.get(), "_sdkmgr_val_response_code"), c.code) << all;
  }
  // An empty expected text is a prefix of anything, so the comparison above cannot fail for it.
  // This check is what makes the no-match cases mean something.
  if (!*c.found) {
    EXPECT_EQ(all, "");
  }
}

// The case name becomes part of the test name, so it must be unique in the table and use only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Ranking, RankingFindTest, ::testing::ValuesIn(kFinds),
                         [](const ::testing::TestParamInfo<FindCase>& i) { return std::string(i.param.name); });

TEST_F(RankingTest, LyricHoldingThePhraseComesFirst) {
  // Both lyrics contain all four words, and "Ferry" is stored first. "Quay" can lead only because
  // its text has the words side by side in the order asked.
  Kob r = one({"quelt_lookup_type_lyric", "TFD_1", {{"quelt_lookup_data_lyric_fragment", "the last ferry waits"}}});
  EXPECT_EQ(displays(r.get(), "quelt_ctx_lyric!"), "Quay | Ferry");
  // The same pair is asked with a phrase that only "Ferry" holds unbroken. The order turns round,
  // which rules out a fixed preference for one of the two lyrics.
  Kob loose = one({"quelt_lookup_type_lyric", "TFD_1", {{"quelt_lookup_data_lyric_fragment", "waits the last"}}});
  EXPECT_EQ(displays(loose.get(), "quelt_ctx_lyric!"), "Ferry | Quay");
  // The range runs over both parts as one list.
  for (const char* start : {"1", "2", "3"}) {
    // Ranges of one step from the phrase hit to the looser hit and then past the end. Position 2
    // must give "Ferry", without repeating "Quay" or skipping an entry where the two parts meet.
    Kob part = one({"quelt_lookup_type_lyric",
                    "TFD_1",
                    {{"quelt_lookup_data_lyric_fragment", "the last ferry waits"},
                     {"quelt_lookup_data_result_range_start", start},
                     {"quelt_lookup_data_result_range_end", start}}});
    EXPECT_EQ(displays(part.get(), "quelt_ctx_lyric!"), std::string(start) == "1"   ? "Quay"
                                                        : std::string(start) == "2" ? "Ferry"
                                                                                    : "")
        << start;
    // The count is the total over both parts and does not depend on the range, so it stays 2 even
    // for position 3, where nothing is shown.
    EXPECT_EQ(value(part.get(), "quelt_val_rangecount"), "2") << start;
  }
  // Words no lyric holds together find nothing.
  Kob none = one({"quelt_lookup_type_lyric", "TFD_1", {{"quelt_lookup_data_lyric_fragment", "ferry harbour"}}});
  // Both lyrics contain "ferry" but neither contains "harbour", so one matching word out of two is
  // not enough.
  EXPECT_EQ(displays(none.get(), "quelt_ctx_lyric!"), "");
}

// A catalog written before the spelling index existed gets it, and its
// romanized names, when it is first opened for writing.
TEST_F(RankingTest, OlderCatalogGetsTheIndexOnOpen) {
  // The provider is stopped before the file is altered, since the upgrade under test happens when
  // it opens the catalog again.
  EXPECT_EQ(quelt_lookup_local_stop(), 0u);
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(catalog_.path(), &db), SQLITE_OK);
  // This turns the catalog back into an older one: the spelling and romanization tables go, the
  // searchable artist names return to their folded form alone, and the version drops to 3. Without
  // the lower version, the next start would have no sign that anything needs filling.
  ASSERT_EQ(sqlite3_exec(db,
                         "DROP TABLE spell_word; DROP TABLE spell_key; DROP TABLE contributor_roman;"
                         " DROP TABLE search_fill;"
                         " UPDATE contributor_fts SET name = (SELECT name_folded FROM contributor WHERE id = rowid);"
                         " PRAGMA user_version=3",
                         nullptr, nullptr, nullptr),
            SQLITE_OK)
      << sqlite3_errmsg(db);
  // The test's own connection is closed before the provider starts, so it holds no lock while the
  // provider writes the rebuilt tables.
  sqlite3_close(db);
  ASSERT_EQ(quelt_lookup_local_start(manager_, catalog_.path()), 0u);
  Kob roman = one({kAlbum, "TFD_1", artist("nochnoy gorod")});
  // The whole list is compared here: the artist's own album comes first, then the compilation that
  // holds one of its tracks. The Latin spelling can match only if the romanized names were filled
  // in again.
  EXPECT_EQ(displays(roman.get(), "quelt_ctx_album!"), "Ночные Огни | Nocturnes du Monde");
  Kob misspelt = one({kAlbum, "TFD_1", {{"quelt_lookup_data_album_title", "ebmer days"}}});
  // Ten is the length of "Ember Days", so only the first title is compared.
  EXPECT_EQ(displays(misspelt.get(), "quelt_ctx_album!").substr(0, 10), "Ember Days");
}

// A second import adds its words and names to the index; the first's stay.
TEST_F(RankingTest, LaterImportExtendsTheIndex) {
  EXPECT_EQ(quelt_lookup_local_stop(), 0u);
  char message[512] = {0};
  // The new contributor has no sortable name, so the later search for "snezana" depends on a
  // transliteration made during this second import.
  const char* more = R"({"format": "quelt-local-catalog", "version": 1,
    "contributors": [{"id": "SN", "name": "Снежана"}],
    "albums": [{"qeuid": "0100000000000301", "title": "Marigold Avenue", "artist": "SN",
                "discs": [{"toc": [150, 9000, 21000], "tracks": [{"title": "A"}, {"title": "B"}]}]}]})";
  ASSERT_EQ(quelt_lookup_local_catalog_import_text(catalog_.path(), more, "more.json", message, sizeof message), 0u)
      << message;
  ASSERT_EQ(quelt_lookup_local_start(manager_, catalog_.path()), 0u);
  // "marigodl" swaps the last two letters of "marigold", a word that only the second import brings
  // in.
  Kob added = one({kAlbum, "TFD_1", {{"quelt_lookup_data_album_title", "marigodl"}}});
  EXPECT_EQ(displays(added.get(), "quelt_ctx_album!"), "Marigold Avenue");
  Kob roman = one({kAlbum, "TFD_1", artist("snezana")});
  EXPECT_EQ(displays(roman.get(), "quelt_ctx_album!"), "Marigold Avenue");
  // The same misspelling as before the import must still reach "Ember Days". An import that
  // rebuilt the index from the new text alone would lose it.
  Kob old = one({kAlbum, "TFD_1", {{"quelt_lookup_data_album_title", "ebmer days"}}});
  EXPECT_EQ(displays(old.get(), "quelt_ctx_album!").substr(0, 10), "Ember Days");
}

// Every allocation of a forgiving search fails in turn: a clean error each
// time and nothing left allocated.
TEST_F(RankingTest, ForgivingSearchSurvivesEveryAllocationFailure) {
  // Artist and title are each one swap away from the stored words, "Gohst" for "Ghost" and
  // "spectarl" for "spectral", so the forgiving lookup has to work for both fields in one search.
  auto scenario = [&](std::string* out) {
    return try_one({kAlbum, "x", with(artist("Gohst"), "quelt_lookup_data_album_title", "spectarl")}, out);
  };
  std::string expected;
  // One undisturbed run supplies the text that the sweep takes as the right answer. The check for
  // "Spectral" makes sure this text is a real hit, since a sweep over an empty answer would prove
  // little.
  ASSERT_EQ(scenario(&expected), 0u);
  ASSERT_NE(expected.find("Spectral"), std::string::npos) << expected;
  expect_allocation_sweep(scenario, expected);
}

struct EditCase {
  const char* a;
  const char* b;
  bool within;
};

// Edits are counted in characters, not bytes: "夜曲" and "曲夜" differ by one swap although each
// character takes three bytes. "abc" and "cab" are two edits apart because the c passes two
// letters. Short words count here too, as "ab" and "ba" do, so this function does not itself apply
// the four-letter minimum.
const EditCase kEdits[] = {
    {"ember", "ember", true},   {"ember", "ebmer", true},  {"ember", "emebr", true},   {"ember", "meber", true},
    {"ember", "embr", true},    {"ember", "mber", true},   {"ember", "emberr", true}, {"ember", "xember", true},
    {"ember", "enber", true},   {"ember", "embex", true},  {"ember", "mbere", false}, {"ember", "embrr", true},
    {"ember", "ebmre", false},  {"ember", "em", false},    {"abc", "cab", false},     {"", "a", true},
    {"ночь", "ноч", true},      {"ночь", "нчоь", true},    {"ночь", "нчьо", false},   {"θάλασσα", "θάλασα", true},
    {"夜曲", "曲夜", true},     {"ab", "ba", true},        {"abcd", "badc", false},
};

TEST(SpellingEdits, OneEditApart) {
  for (const EditCase& c : kEdits) {
    // The lengths are passed in bytes, as strlen gives them, even for words in other scripts.
    EXPECT_EQ(local_within_one_edit(c.a, strlen(c.a), c.b, strlen(c.b)), c.within) << c.a << " / " << c.b;
    // The arguments are also tried the other way round, because a letter missing from one word is
    // a letter added to the other and the two paths must agree.
    EXPECT_EQ(local_within_one_edit(c.b, strlen(c.b), c.a, strlen(c.a)), c.within) << c.b << " / " << c.a;
  }
}

}  // namespace
}  // namespace lookup_local_test
