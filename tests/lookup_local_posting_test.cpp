// Title and lyric finds answered from the word postings give what the
// full-text index gives, postings follow every import and migration, and
// postings that cannot be trusted leave the finds to the index.
#include <thread>

#include "lookup_local_fixture.h"

namespace lookup_local_test {
namespace {

constexpr const char* kAlbum = "quelt_lookup_type_album";
constexpr const char* kLyric = "quelt_lookup_type_lyric";

// An artist as the module sends it, as album and as track artist.
Request artist_find(const char* name) {
  return Request(kAlbum, "TFD_1", {{"quelt_lookup_data_album_artist", name}, {"quelt_lookup_data_track_artist", name}});
}

Request range(Request r, const char* start, const char* end) {
  r.data.emplace_back("quelt_lookup_data_result_range_start", start);
  r.data.emplace_back("quelt_lookup_data_result_range_end", end);
  return r;
}

// Finds the postings answer: titles of one and of several words, in
// several scripts, words that are not one token, words no album holds,
// titles with artists, and lyric fragments with and without the phrase.
std::vector<Request> finds() {
  auto title = [](const char* t) { return Request(kAlbum, "TFD_1", {{"quelt_lookup_data_album_title", t}}); };
  auto lyric = [](const char* f) { return Request(kLyric, "TFD_1", {{"quelt_lookup_data_lyric_fragment", f}}); };
  return {
      title("harbour"),
      title("Harbour Lights"),
      title("lights harbour"),
      title("harbour nowhere"),
      range(title("harbour"), "2", "3"),
      range(title("harbour"), "9", "12"),
      title("cafe"),
      title("ночь"),
      title("さくら"),
      title("臺北"),
      title("Don't \"Stop\""),
      title("DROP TABLE"),
      title("quay"),
      Request(kAlbum, "TFD_1",
              {{"quelt_lookup_data_album_title", "harbour"},
               {"quelt_lookup_data_album_artist", "Harbour Lights"},
               {"quelt_lookup_data_track_artist", "Harbour Lights"}}),
      Request(kAlbum, "TFD_1",
              {{"quelt_lookup_data_album_title", "quay"}, {"quelt_lookup_data_track_artist", "Kestrel & Finch"}}),
      lyric("harbour lights are"),
      lyric("lights harbour"),
      lyric("every boat is coming home"),
      lyric("burning home"),
      lyric("café crème au"),
      range(lyric("the harbour"), "2", "2"),
      lyric("harbour mouettes"),
      artist_find("Harbour Lights"),
      artist_find("Various Artists"),
      artist_find("Kestrel & Finch"),
      artist_find("Low Tide"),
      range(artist_find("Harbour Lights"), "3", "4"),
  };
}

class PostingTest : public LocalProviderTest {
 protected:
  std::vector<std::string> answers() {
    std::vector<std::string> out;
    for (const Request& r : finds()) {
      std::string text;
      quelt_error_t rc = try_one(r, &text);
      out.push_back(rc ? "error " + std::to_string(rc) : text);
    }
    return out;
  }
};

TEST_F(PostingTest, FindsAnswerAsTheIndexDoes) {
  const std::vector<std::string> posted = answers();
  EXPECT_NE(posted[0].find("Harbour Lights (Club Edition)"), std::string::npos) << posted[0];
  EXPECT_NE(posted[10].find("DROP TABLE album"), std::string::npos) << posted[10];
  EXPECT_EQ(posted[3].substr(0, 23), "quelt_result_no_matches") << posted[3];
  // Postings that are not well formed are not trusted: every find asks the
  // index instead, and answers the same.
  exec(catalog_.path(), "UPDATE word_posting SET ids = x'00'");
  const std::vector<std::string> indexed = answers();
  ASSERT_EQ(posted.size(), indexed.size());
  for (size_t i = 0; i < posted.size(); ++i) EXPECT_EQ(posted[i], indexed[i]) << i;
}

// An artist of one contributor is paged from its albums in order; the
// same artist with a preferred language no album has goes through the
// ranking of every album found, and answers the same.
TEST_F(PostingTest, OneArtistPagesAnswerAsRankingAll) {
  for (const char* name : {"Harbour Lights", "Various Artists", "Kestrel & Finch", "Low Tide", "Ночной Город",
                           "harbour", "nobody at all"}) {
    for (const auto& [start, end] : {std::pair{"1", "10"}, std::pair{"2", "3"}, std::pair{"4", "9"}}) {
      Request plain = range(artist_find(name), start, end);
      Request ranked = plain;
      ranked.options.emplace_back("quelt_lookup_option_language", "tur");
      std::string a, b;
      ASSERT_EQ(try_one(plain, &a), 0u);
      ASSERT_EQ(try_one(ranked, &b), 0u);
      EXPECT_EQ(a, b) << name << " " << start;
    }
  }
  Kob lights = one(artist_find("Harbour Lights"));
  EXPECT_EQ(displays(lights.get(), "quelt_ctx_album!"),
            "Harbour Lights | Harbour Lights (Club Edition) | The Complete Harbour Lights | Songs from the Quay");
  EXPECT_EQ(value(lights.get(), "quelt_val_rangecount"), "4");
}

TEST_F(PostingTest, OlderCatalogGetsThePostingsOnOpen) {
  const std::vector<std::string> before = answers();
  EXPECT_EQ(quelt_lookup_local_stop(), 0u);
  exec(catalog_.path(),
       "DROP TABLE word_posting; DROP TABLE artist_album; DELETE FROM search_fill WHERE name LIKE 'posting_%';"
       " PRAGMA user_version=5");
  ASSERT_EQ(quelt_lookup_local_start(manager_, catalog_.path()), 0u);
  EXPECT_GT(catalog_scalar(catalog_.path(), "SELECT count(*) FROM word_posting WHERE kind = 3"), 0);
  EXPECT_EQ(answers(), before);
  char message[512] = {0};
  EXPECT_EQ(quelt_lookup_local_catalog_check(catalog_.path(), nullptr, message, sizeof message), 0u) << message;
}

TEST_F(PostingTest, LaterImportExtendsThePostings) {
  EXPECT_EQ(quelt_lookup_local_stop(), 0u);
  char message[512] = {0};
  const char* more = R"({"format": "quelt-local-catalog", "version": 1,
    "contributors": [{"id": "ZZ", "name": "Zed"}],
    "albums": [{"qeuid": "0100000000000301", "title": "Harbour at Night", "artist": "ZZ",
                "discs": [{"toc": [150, 9000, 21000], "tracks": [{"title": "A"}, {"title": "B"}]}]}],
    "lyrics": [{"qeuid": "0300000000000301", "title": "A", "artist": "ZZ",
                "text": "the harbour lights are far away tonight"}]})";
  ASSERT_EQ(quelt_lookup_local_catalog_import_text(catalog_.path(), more, "more.json", message, sizeof message), 0u)
      << message;
  ASSERT_EQ(quelt_lookup_local_start(manager_, catalog_.path()), 0u);
  Kob title = one({kAlbum, "TFD_1", {{"quelt_lookup_data_album_title", "harbour night"}}});
  EXPECT_EQ(displays(title.get(), "quelt_ctx_album!"), "Harbour at Night");
  Kob common = one({kAlbum, "TFD_1", {{"quelt_lookup_data_album_title", "harbour"}}});
  EXPECT_EQ(value(common.get(), "quelt_val_rangecount"), "4");
  Kob lyric = one({kLyric, "TFD_1", {{"quelt_lookup_data_lyric_fragment", "harbour lights are"}}});
  EXPECT_EQ(value(lyric.get(), "quelt_val_rangecount"), "2");
  // The shorter lyric holding the phrase comes first.
  EXPECT_EQ(displays(lyric.get(), "quelt_ctx_lyric!"), "A | Harbour Lights");
  EXPECT_EQ(quelt_lookup_local_catalog_check(catalog_.path(), nullptr, message, sizeof message), 0u) << message;
}

// Finds from the postings on many threads at once, each on a connection
// of its own, answer as one thread does.
TEST_F(PostingTest, FindsOnManyThreadsAnswerAsOne) {
  const std::vector<Request> all = finds();
  const std::vector<std::string> expected = answers();
  std::vector<std::thread> threads;
  std::vector<int> wrong(8, 0);
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 5; ++round) {
        for (size_t i = 0; i < all.size(); ++i) {
          std::string got;
          quelt_error_t rc = try_one(all[(i + static_cast<size_t>(t)) % all.size()], &got);
          if (rc || got != expected[(i + static_cast<size_t>(t)) % all.size()]) ++wrong[static_cast<size_t>(t)];
        }
      }
    });
  }
  for (std::thread& th : threads) th.join();
  for (int t = 0; t < 8; ++t) EXPECT_EQ(wrong[static_cast<size_t>(t)], 0) << "thread " << t;
}

TEST_F(PostingTest, PostedFindsSurviveEveryAllocationFailure) {
  for (const Request& r : {finds()[1], finds()[17], finds()[22]}) {
    auto scenario = [&](std::string* out) { return try_one(r, out); };
    std::string expected;
    ASSERT_EQ(scenario(&expected), 0u);
    expect_allocation_sweep(scenario, expected);
  }
}

}  // namespace
}  // namespace lookup_local_test
