// A title word most albums hold: the search reads albums in rank order
// (whole title first, then fewer words, then catalog order) until its page
// is full, and answers exactly what ranking every album would.
#include "lookup_local_fixture.h"

namespace lookup_local_test {
namespace {

std::string common_word_catalog_json() {
  static const char* const kWords[] = {"river", "stone", "glass", "ember", "north", "quay"};
  std::string albums;
  int n = 0;
  auto album = [&](const std::string& title) {
    char q[24];
    snprintf(q, sizeof q, "01000000%08d", ++n % 100000000);
    if (!albums.empty()) albums += ",";
    albums += R"({"qeuid": ")" + std::string(q) + R"(", "title": ")" + title +
              R"(", "artist": "AR", "language": "eng", "discs": [{"toc": [150, 9000, 21000],)"
              R"( "tracks": [{"title": "One"}, {"title": "Two"}]}]})";
  };
  for (int i = 0; i < 640; ++i) {
    std::string title = i % 5 == 4 ? "Winter Road" : "";
    if (title.empty()) {
      // The word at varying places, among one to four others.
      std::vector<std::string> words;
      for (int k = 0; k <= i % 4; ++k) words.push_back(kWords[(i + k) % 6]);
      words.insert(words.begin() + (i % static_cast<int>(words.size() + 1)), "Love");
      for (const std::string& w : words) title += (title.empty() ? "" : " ") + w;
    }
    album(title);
  }
  album("Love");
  album("LOVE");
  return R"({"format": "quelt-local-catalog", "version": 1,
 "contributors": [{"id": "AR", "name": "Some Artist"}],
 "albums": [)" + albums + "]}";
}

class CommonWordTest : public LocalProviderTest {
 protected:
  const char* catalog_json() const override {
    static const std::string json = common_word_catalog_json();
    return json.c_str();
  }
  // The answer's titles and range values for `words` from `start`.
  std::string find(const char* words, const char* start, const char* language) {
    Pairs options;
    if (language) options.emplace_back("quelt_lookup_option_language", language);
    Kob r = one({"quelt_lookup_type_album",
                 "TFD_1",
                 {{"quelt_lookup_data_album_title", words},
                  {"quelt_lookup_data_result_range_start", start},
                  {"quelt_lookup_data_result_range_end", std::to_string(std::stoi(start) + 9)}},
                 options});
    return displays(r.get(), "quelt_ctx_album!") + " @ " + value(r.get(), "quelt_val_rangestart") + "-" +
           value(r.get(), "quelt_val_rangeend") + "/" + value(r.get(), "quelt_val_rangecount");
  }
};

TEST_F(CommonWordTest, ReadingInRankOrderAnswersAsRankingAll) {
  // A preferred language none of the albums has ranks every album the
  // same way, through the search that ranks them all.
  for (const char* start : {"1", "11", "250", "505", "511", "520"}) {
    EXPECT_EQ(find("love", start, nullptr), find("love", start, "fre")) << start;
  }
  EXPECT_EQ(find("love", "1", nullptr).substr(0, 30), "Love | LOVE | Love river | Lov");
  EXPECT_EQ(find("love", "512", nullptr),
            "ember north Love quay river | stone Love glass ember north | Love quay river stone glass @ 512-514/514");
  EXPECT_EQ(find("love", "515", nullptr), " @ 0-0/514");
  // Two words, both common.
  EXPECT_EQ(find("love river", "1", nullptr), find("love river", "1", "fre"));
  EXPECT_EQ(find("love river", "101", nullptr), find("love river", "101", "fre"));
}

TEST_F(CommonWordTest, MisspeltCommonWordWeighsEveryAlbumHoldingIt) {
  // Fewer albums match than the search weighs unranked: all of them are
  // answers, the whole titles closest to the word first.
  const std::string answer = find("lvoe", "1", nullptr);
  EXPECT_EQ(answer.substr(0, 13), "Love | LOVE |") << answer;
  EXPECT_NE(answer.find(" @ 1-10/514"), std::string::npos) << answer;
}

// More albums match a misspelt word than are weighed one by one: the
// index's best are weighed instead, and the answer stays bounded.
class ManyMatchesTest : public LocalProviderTest {
 protected:
  const char* catalog_json() const override {
    static const std::string json = [] {
      std::string albums;
      for (int i = 0; i < 900; ++i) {
        char q[24];
        snprintf(q, sizeof q, "01000000%08d", i + 1);
        if (!albums.empty()) albums += ",";
        albums += R"({"qeuid": ")" + std::string(q) + R"(", "title": "Love Song )" + std::to_string(i + 1) +
                  R"(", "artist": "AR", "discs": [{"toc": [150, 9000, 21000], "tracks": [{"title": "Anchor"}, {"title": "Two"}]}]})";
      }
      return R"({"format": "quelt-local-catalog", "version": 1,
 "contributors": [{"id": "AR", "name": "Some Artist"}],
 "albums": [)" + albums + "]}";
    }();
    return json.c_str();
  }
};

TEST_F(ManyMatchesTest, MisspeltWordOfMoreAlbumsThanWeighedIsBounded) {
  Kob r = one({"quelt_lookup_type_album", "TFD_1", {{"quelt_lookup_data_album_title", "lvoe song"}}});
  EXPECT_EQ(value(r.get(), "_sdkmgr_val_response_code"), "quelt_result_fuzzy_matches");
  EXPECT_EQ(value(r.get(), "quelt_val_rangecount"), "200");
  ASSERT_EQ(child_count(r.get(), "quelt_ctx_album!"), 10u);
  EXPECT_EQ(display(child(r.get(), "quelt_ctx_album!").get()).substr(0, 10), "Love Song ");
  // The same through the track index: a misspelt track title every album has.
  for (const char* type : {"quelt_lookup_type_track", "quelt_lookup_type_album"}) {
    Kob t = one({type, "TFD_1", {{"quelt_lookup_data_track_title", "ancohr"}}});
    EXPECT_EQ(value(t.get(), "_sdkmgr_val_response_code"), "quelt_result_fuzzy_matches") << type;
    EXPECT_EQ(value(t.get(), "quelt_val_rangecount"), "200") << type;
  }
}

}  // namespace
}  // namespace lookup_local_test
