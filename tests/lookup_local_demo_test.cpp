// The demo catalog imports cleanly and answers the lookups it was written
// to show: a remaster found by its shifted TOC, two releases sharing one
// disc, searches in several scripts, lyrics.
#include "lookup_local_fixture.h"

namespace lookup_local_test {
namespace {

// Runs the inherited lookup helpers against the demo catalog instead of the small test catalog.
// SetUp is replaced as a whole, while TearDown stays that of LocalProviderTest and releases iface_
// and stops the provider.
class DemoTest : public LocalProviderTest {
 protected:
  void SetUp() override {
    // Skips LocalProviderTest::SetUp on purpose: it would import the test catalog into the same
    // file and start the provider on it.
    ManagerTest::SetUp();
    char message[512] = {0};
    ASSERT_EQ(quelt_lookup_local_catalog_import(catalog_.path(), QUELT_DEMO_CATALOG, message, sizeof message), 0u)
        << message;
    ASSERT_EQ(quelt_lookup_local_start(manager_, catalog_.path()), 0u);
    const void* table = nullptr;
    // Asks for the text capability where the base fixture asks for TOC, since most demo cases
    // search by words.
    ASSERT_EQ(manager_->interface_get(QUELT_IFACE_LOOKUP, QUELT_LOOKUP_CAP_LOCAL | QUELT_LOOKUP_CAP_TEXT, 0, &table),
              0u);
    iface_ = static_cast<const quelt_lookup_interface*>(table);
  }
};

struct DemoCase {
  const char* name;
  const char* type;
  Pairs data;
  const char* code;
  // Empty when the case expects no match.
  const char* first; /* display of the first result */
};

// The third case compares track lengths, the gaps between offsets. Its first two gaps are 23630
// and 17040, against 23625 and 17037 for the remaster and 23625 and 17025 for the original. Over
// all six gaps it differs from the remaster by 31 frames and from the original by 85, so the
// remaster must come first.
const DemoCase kCases[] = {
    {"original_by_exact_toc",
     "quelt_lookup_type_album",
     {{"quelt_lookup_data_toc", "150 23775 40800 67200 80250 94275 109125"}},
     "quelt_result_single_match",
     "Harbour Lights"},
    {"remaster_by_shifted_toc",
     "quelt_lookup_type_album",
     {{"quelt_lookup_data_toc", "182 23807 40844 67232 80262 94307 109187"}},
     "quelt_result_single_match",
     "Harbour Lights (Remastered)"},
    {"pressing_nearer_the_remaster",
     "quelt_lookup_type_album",
     {{"quelt_lookup_data_toc", "160 23790 40830 67215 80250 94290 109160"}},
     "quelt_result_fuzzy_matches",
     "Harbour Lights (Remastered)"},
    {"greek_title",
     "quelt_lookup_type_album",
     {{"quelt_lookup_data_album_title", "θαλασσα"}},
     "quelt_result_single_match",
     "Θάλασσα"},
    {"kana_reading_is_not_the_kanji",
     "quelt_lookup_type_album",
     {{"quelt_lookup_data_album_title", "サクラノヨル"}},
     "quelt_result_no_matches",
     ""},
    {"japanese_title_part",
     "quelt_lookup_type_album",
     {{"quelt_lookup_data_album_title", "ひかり"}},
     "quelt_result_single_match",
     "ひかりとかげ"},
    {"chinese_simplified",
     "quelt_lookup_type_album",
     {{"quelt_lookup_data_album_title", "台北夜曲"}},
     "quelt_result_single_match",
     "臺北夜曲"},
    {"danish_without_letters",
     "quelt_lookup_type_album",
     {{"quelt_lookup_data_album_title", "nordlys over aero"}},
     "quelt_result_single_match",
     "Nordlys over Ærø"},
    {"cyrillic_lyric",
     "quelt_lookup_type_lyric",
     {{"quelt_lookup_data_lyric_fragment", "фонари горят"}},
     "quelt_result_single_match",
     "Ночь"},
    {"compilation_track_artist",
     "quelt_lookup_type_album",
     {{"quelt_lookup_data_track_artist", "Lucía Peñalver"}},
     "quelt_result_fuzzy_matches",
     "Canción del Alba"},
};

// Each case gets its own SetUp and so its own import. The slashes in parameterized test names are
// why TempCatalog rewrites them for the file name.
class DemoCaseTest : public DemoTest, public ::testing::WithParamInterface<DemoCase> {};

TEST_P(DemoCaseTest, Answers) {
  const DemoCase& c = GetParam();
  Kob r = one({c.type, "TFD_1", c.data});
  ASSERT_TRUE(r);
  EXPECT_EQ(value(r.get(), "_sdkmgr_val_response_code"), c.code);
  // Results sit under a key that depends on the request type; the wrong key would read as an empty
  // list.
  const char* key = strcmp(c.type, "quelt_lookup_type_lyric") == 0 ? "quelt_ctx_lyric!" : "quelt_ctx_album!";
  std::string all = displays(r.get(), key);
  // With a single result find gives npos and substr keeps the whole text; with several, only the
  // best-placed title is compared.
  EXPECT_EQ(all.substr(0, all.find(" | ")), c.first) << all;
}

// Case names become part of the test names, so they must be unique and use only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Demo, DemoCaseTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<DemoCase>& i) { return std::string(i.param.name); });

TEST_F(DemoTest, TwoReleasesShareOneDisc) {
  Kob id = one({"quelt_lookup_type_album", "TFD_1", {{"quelt_lookup_data_qeuid", "0100000000000213"}}});
  Kob album = child(id.get(), "quelt_ctx_album!");
  ASSERT_EQ(display(album.get()), "Nightjar");
  std::string toc;
  // Rebuild the disc's TOC from the track durations the import derived.
  uint32_t tracks = child_count(album.get(), "quelt_ctx_track!");
  // Offsets count CD frames, 75 to a second, and the first track starts at 150.
  uint64_t offset = 150;
  toc = "150";
  for (uint32_t i = 1; i <= tracks; ++i) {
    // Multiplying before dividing keeps the fraction of a second: 200500 ms gives 15037 frames,
    // not 15000. The last sum is the lead-out, so n tracks give n + 1 numbers.
    offset += std::stoull(value(child(album.get(), "quelt_ctx_track!", i).get(), "quelt_val_duration_ms")) * 75 / 1000;
    toc += " " + std::to_string(offset);
  }
  Kob r = one({"quelt_lookup_type_album", "TFD_1", {{"quelt_lookup_data_toc", toc}}});
  EXPECT_EQ(value(r.get(), "_sdkmgr_val_response_code"), "quelt_result_multiexact_matches");
  // The joined text also fixes the order of the two releases.
  EXPECT_EQ(displays(r.get(), "quelt_ctx_album!"), "Nightjar | Nightjar (Club Edition)");
}

}  // namespace
}  // namespace lookup_local_test
