// The catalog in PostgreSQL: filled by the same import as the catalog
// file, it answers TOC, identifier, album text and lyric lookups object
// for object as the file does, in process and through the service on
// loopback; refuses the kinds it does not serve yet with their reason;
// and a database that is down, restarted or fed hostile requests gives
// clear answers while the service goes on. Needs QUELT_TEST_POSTGRES, the connection text of a
// cluster's maintenance database (scripts/run-tests starts one); each test
// makes and drops a database of its own there.
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <signal.h>
#include <sys/wait.h>

#include <chromaprint.h>

#include <nlohmann/json.hpp>
#include <random>
#include <thread>

#include "httplib.h"
#include "online_fixture.h"
#include "pg_catalog.h"
#include "synth_prints.h"

namespace online_test {
namespace {

using nlohmann::json;

constexpr quelt_error_t kUnsupported = QUELT_ERR(0x82, QUELT_CODE_UNSUPPORTED);
constexpr const char* kToc = "150 23775 40800 67200 80250 94275 109125";

class PostgresTest : public OnlineTest {
 protected:
  void SetUp() override {
    const char* admin = getenv("QUELT_TEST_POSTGRES");
    if (!admin || !*admin) {
      GTEST_SKIP() << "QUELT_TEST_POSTGRES is not set: give it the connection text of a PostgreSQL maintenance "
                      "database to run the PostgreSQL catalog's tests (scripts/run-tests starts a cluster of its own)";
    }
    admin_ = admin;
    OnlineTest::SetUp();
    if (HasFatalFailure()) return;
    started_ = true;
    static int made = 0;
    database_ = "quelt_test_" + std::to_string(getpid()) + "_" + std::to_string(++made);
    // The name is digits and letters of our own; identifiers take no
    // parameters.
    ASSERT_EQ(admin_exec("CREATE DATABASE " + database_), "");
    conninfo_ = admin_ + " dbname=" + database_;
    std::string why;
    ASSERT_EQ(trackfind_server::pg_import(conninfo_.c_str(), QUELT_DEMO_CATALOG, &why, nullptr), 0u) << why;
    pg_catalog_ = std::make_unique<trackfind_server::PgCatalog>(conninfo_, 5000);
    ASSERT_EQ(pg_catalog_->check(&why), 0u) << why;
    pg_ = trackfind_server::pg_lookup_interface(pg_catalog_.get());
    // The service on loopback answers from PostgreSQL from here on.
    stop_service();
    start_service_on(pg_);
  }
  void TearDown() override {
    if (!started_) return;
    stop_online();
    stop_service();
    for (auto& s : spare_services_) s.reset();
    if (pg_) trackfind_server::pg_lookup_interface_free(pg_);
    pg_catalog_.reset();
    EXPECT_EQ(admin_exec("DROP DATABASE IF EXISTS " + database_ + " WITH (FORCE)"), "");
    OnlineTest::TearDown();
  }

  void start_service_on(const quelt_lookup_interface* iface) {
    std::string why;
    service_ = std::make_unique<trackfind_server::Service>(limits_);
    service_->open(iface);
    http_ = std::make_unique<trackfind_server::HttpServer>(service_.get(), log_);
    ASSERT_TRUE(http_->bind("127.0.0.1", 0, &why)) << why;
    port_ = http_->port();
    http_->serve_in_background();
  }

  // Runs `sql` on the maintenance database: "" or the server's message.
  std::string admin_exec(const std::string& sql, const std::string& conninfo = std::string()) {
    PGconn* c = PQconnectdb((conninfo.empty() ? admin_ : conninfo).c_str());
    std::string out;
    if (PQstatus(c) != CONNECTION_OK) {
      out = PQerrorMessage(c);
    } else {
      PGresult* r = PQexec(c, sql.c_str());
      if (PQresultStatus(r) != PGRES_COMMAND_OK && PQresultStatus(r) != PGRES_TUPLES_OK) out = PQerrorMessage(c);
      PQclear(r);
    }
    PQfinish(c);
    return out;
  }
  // The one number `sql` gives on the test's database.
  long long number(const std::string& sql) {
    PGconn* c = PQconnectdb(conninfo_.c_str());
    PGresult* r = PQexec(c, sql.c_str());
    long long n = PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) == 1 ? atoll(PQgetvalue(r, 0, 0)) : -1;
    PQclear(r);
    PQfinish(c);
    return n;
  }

  httplib::Result post(const std::string& body) {
    httplib::Client c("127.0.0.1", port_);
    c.set_read_timeout(10, 0);
    return c.Post("/v1/lookup", body, "application/json");
  }

  bool started_ = false;
  std::string admin_, database_, conninfo_;
  std::unique_ptr<trackfind_server::PgCatalog> pg_catalog_;
  const quelt_lookup_interface* pg_ = nullptr;
  std::vector<std::unique_ptr<trackfind_server::Service>> spare_services_;
};

Request with_options(Request r, const Pairs& options) {
  r.options.insert(r.options.end(), options.begin(), options.end());
  return r;
}

// The TOC and identifier requests of the demo catalog, each kind of answer
// once: exact, several exact, drifted, none, ranges, every part of an
// album asked for, and identifiers of every kind with and without tags and
// revisions.
// A call of one album request whose TOC has `offsets` offsets `step`
// frames apart.
std::string lookup_toc_call(int offsets, long long step = 1000) {
  std::string text;
  for (int i = 0; i < offsets; ++i) text += (i ? " " : "") + std::to_string(150 + i * step);
  json request = {{"id", "a"},
                  {"type", "quelt_lookup_type_album"},
                  {"tag", "tfd"},
                  {"data", json::array({json::array({"quelt_lookup_data_toc", text})})}};
  return json{{"version", 1}, {"requests", json::array({request})}}.dump();
}

const std::vector<Request>& served_requests() {
  const Pairs everything = {{"quelt_lookup_option_full_result", "1"},     {"quelt_lookup_option_xids", "1"},
                            {"quelt_lookup_option_alternates", "1"},      {"quelt_lookup_option_sortable", "1"},
                            {"quelt_lookup_option_record_label_data", "1"}, {"quelt_lookup_option_globalids", "1"}};
  static const std::vector<Request> kRequests = {
      toc(kToc),
      with_options(toc(kToc), everything),
      toc("150+23775+40800+67200+80250+94275+109125"),  // not in the canonical form
      toc("182 23807 40844 67232 80262 94307 109190"),  // drifted
      with_options(toc("182 23807 40844 67232 80262 94307 109190"), everything),
      toc("150 1000 2000"),                                                      // nothing
      toc("150 28575 55200 77100 93600 121350 143250"),                          // two discs share it
      [] {
        Request r = toc("150 28575 55200 77100 93600 121350 143250");
        r.data.push_back({"quelt_lookup_data_result_range_start", "2"});
        r.data.push_back({"quelt_lookup_data_result_range_end", "2"});
        return r;
      }(),
      {"quelt_lookup_type_track", {{"quelt_lookup_data_toc", kToc}}},            // a TOC finds albums only
      toc("9 8 7"),                                                              // unusable
      toc("150 23775'; DROP TABLE album; --"),                                   // unusable, not SQL
      {"quelt_lookup_type_album", {{"quelt_lookup_data_tui", "100001"}}},
      {"quelt_lookup_type_album", {{"quelt_lookup_data_tui", "100001"}, {"quelt_lookup_data_tui_tag", "A0201"}}},
      {"quelt_lookup_type_album", {{"quelt_lookup_data_tui", "100001"}, {"quelt_lookup_data_tui_tag", "nope"}}},
      {"quelt_lookup_type_album", {{"quelt_lookup_data_tui", "504097"}}},  // a track's: its album, matched
      {"quelt_lookup_type_track", {{"quelt_lookup_data_tui", "504097"}, {"quelt_lookup_data_tui_tag", "T1001"}}},
      {"quelt_lookup_type_album", {{"quelt_lookup_data_mui", "900001"}, {"quelt_lookup_data_media_id", "M0201"}}},
      {"quelt_lookup_type_album", {{"quelt_lookup_data_qeuid", "0100000000000203"}}},
      {"quelt_lookup_type_track", {{"quelt_lookup_data_qeuid", "0100000000000203"}}},  // every track
      {"quelt_lookup_type_track", {{"quelt_lookup_data_qeuid", "0a00000000001001"}}},
      {"quelt_lookup_type_album", {{"quelt_lookup_data_tui", "100001"}, {"quelt_lookup_data_rev", "2"}}},
      {"quelt_lookup_type_album", {{"quelt_lookup_data_tui", "100001"}, {"quelt_lookup_data_rev", "1"}}},
      {"quelt_lookup_type_album", {{"quelt_lookup_data_qeuid", "1' OR '1'='1"}}},
      {"quelt_lookup_type_album", {{"quelt_lookup_data_qeuid", std::string(5000, 'q')}}},
      {"quelt_lookup_type_album", {{"quelt_lookup_data_album_title", "harbour lights"}}},
      {"quelt_lookup_type_album", {{"quelt_lookup_data_album_title", "Harbour"}}},  // several, ranked
      {"quelt_lookup_type_album",
       {{"quelt_lookup_data_album_title", "harbour"}, {"quelt_lookup_data_result_range_start", "2"},
        {"quelt_lookup_data_result_range_end", "3"}}},
      {"quelt_lookup_type_album",
       {{"quelt_lookup_data_album_title", "harbour"}, {"quelt_lookup_data_result_range_start", "40"}}},
      with_options({"quelt_lookup_type_album", {{"quelt_lookup_data_album_title", "Café Crème"}}}, everything),
      with_options({"quelt_lookup_type_album", {{"quelt_lookup_data_album_title", "light"}}},
                   {{"quelt_lookup_option_language", "eng"}}),
      {"quelt_lookup_type_album", {{"quelt_lookup_data_album_title", "!!! ???"}}},  // nothing searchable
      {"quelt_lookup_type_album", {{"quelt_lookup_data_album_title", "no such words here"}}},
      {"quelt_lookup_type_album", {{"quelt_lookup_data_album_title", "light'); DELETE FROM album; --"}}},
      {"quelt_lookup_type_album", {{"quelt_lookup_data_album_artist", "harbour lights"}}},
      {"quelt_lookup_type_album", {{"quelt_lookup_data_album_artist", "Marée Basse"}}},
      {"quelt_lookup_type_album",
       {{"quelt_lookup_data_album_title", "harbour lights"}, {"quelt_lookup_data_album_artist", "the harbour lights"}}},
      {"quelt_lookup_type_album",
       {{"quelt_lookup_data_album_title", "harbour"}, {"quelt_lookup_data_album_artist", "nobody at all"}}},
      {"quelt_lookup_type_album",
       {{"quelt_lookup_data_album_title", "harbour"}, {"quelt_lookup_data_album_artist", "?!"}}},
      // An artist's albums, by their own tracks or as album artist.
      {"quelt_lookup_type_album", {{"quelt_lookup_data_track_artist", "harbour lights"}}},
      {"quelt_lookup_type_album",
       {{"quelt_lookup_data_album_artist", "The Harbour Lights"}, {"quelt_lookup_data_track_artist", "The Harbour Lights"}}},
      {"quelt_lookup_type_album",
       {{"quelt_lookup_data_album_title", "harbour"}, {"quelt_lookup_data_album_artist", "harbour lights"},
        {"quelt_lookup_data_track_artist", "harbour lights"}}},
      {"quelt_lookup_type_album",
       {{"quelt_lookup_data_album_artist", "various artists"}, {"quelt_lookup_data_track_artist", "harbour lights"}}},
      {"quelt_lookup_type_album",
       {{"quelt_lookup_data_album_artist", "harbour lights"}, {"quelt_lookup_data_track_artist", "harbour lights"},
        {"quelt_lookup_data_result_range_start", "2"}, {"quelt_lookup_data_result_range_end", "3"}}},
      {"quelt_lookup_type_album",
       {{"quelt_lookup_data_track_artist", "harbour lights"}, {"quelt_lookup_data_result_range_start", "50"}}},
      with_options({"quelt_lookup_type_album", {{"quelt_lookup_data_track_artist", "Marée Basse"}}}, everything),
      {"quelt_lookup_type_album", {{"quelt_lookup_data_track_artist", "nochnoy gorod"}}},  // romanized
      {"quelt_lookup_type_album", {{"quelt_lookup_data_track_artist", "..."}}},
      // Lyrics (more of them in the lyric test below).
      {"quelt_lookup_type_lyric", {{"quelt_lookup_data_lyric_fragment", "harbour lights are burning"}}},
      {"quelt_lookup_type_lyric", {{"quelt_lookup_data_lyric_title", "harbour lights"}}},
      {"quelt_lookup_type_lyric", {{"quelt_lookup_data_lyric_artist", "the harbour lights"}}},
  };
  return kRequests;
}

TEST_F(PostgresTest, AnswersFromPostgresAreTheCatalogFilesAnswers) {
  start_online(nullptr);
  for (const Request& r : served_requests()) {
    SCOPED_TRACE(r.type + " " + r.data.front().first + "=" + r.data.front().second.substr(0, 60));
    Outcome here = run(local_, {r});
    Outcome there = run(pg_, {r});
    ASSERT_EQ(there.execute, 0u) << (there.messages.empty() ? "" : there.messages[0]);
    EXPECT_EQ(there.results, here.results);
    EXPECT_EQ(there.trees, here.trees);
    // And through the service on loopback.
    Outcome online = run(online_, {with_options(r, kNoCache)});
    ASSERT_EQ(online.execute, 0u) << (online.messages.empty() ? "" : online.messages[0]);
    EXPECT_EQ(QUELT_CODE(online.results[0]), QUELT_CODE(here.results[0]));
    EXPECT_EQ(online.trees, here.trees);
  }
  // Every request in one lookup answers as each alone.
  std::vector<Request> all = served_requests();
  for (size_t i = 0; i < all.size(); ++i) all[i].id = "R" + std::to_string(i);
  Outcome here = run(local_, all);
  Outcome there = run(pg_, all);
  EXPECT_EQ(there.results, here.results);
  EXPECT_EQ(there.trees, here.trees);
  // Texts that are not UTF-8 (refused on the wire, but not in process)
  // find nothing, as in the catalog file, and break nothing.
  for (const char* key : {"quelt_lookup_data_tui", "quelt_lookup_data_qeuid", "quelt_lookup_data_mui",
                          "quelt_lookup_data_album_title"}) {
    Request r{"quelt_lookup_type_album", {{key, "caf\xe9 \xff"}}};
    EXPECT_EQ(run(pg_, {r}).trees, run(local_, {r}).trees) << key;
  }
  // The hostile texts changed nothing.
  EXPECT_EQ(number("SELECT count(*) FROM album"), 29);
}

// Lyrics sharing words, in and out of order, short and long, with words
// the index reads as several tokens: added to the demo catalog's seven
// in the file and in PostgreSQL (with artists of their own, since the
// database's import reads a document alone), so that the phrase holders' order, the
// catalog order of the others and the pages between them all show.
const char* const kMoreLyrics = R"json({"format": "quelt-local-catalog", "version": 1,
 "contributors": [{"id": "ART-901", "name": "Harbour Lights Trio"}, {"id": "ART-902", "name": "Night Ferry"}],
 "lyrics": [
 {"qeuid": "0300000000000401", "title": "Harbour Lights (Reprise)", "artist": "ART-901", "language": "eng",
  "text": "lights of the harbour are burning\nand burning are the lights"},
 {"qeuid": "0300000000000402", "title": "Burning", "artist": "ART-901", "language": "eng",
  "text": "harbour lights are burning"},
 {"qeuid": "0300000000000403", "title": "Long Night", "artist": "ART-902", "language": "eng",
  "text": "out on the water the harbour lights are burning bright tonight and every night"},
 {"qeuid": "0300000000000404", "title": "Rock'n'Roll Harbour", "artist": "ART-902", "language": "eng",
  "text": "rock'n'roll harbour lights are burning, rock n roll all night, roll rock"},
 {"qeuid": "0300000000000405", "title": "Crème", "artist": "ART-902", "language": "fra",
  "text": "un café crème, un CAFÉ CRÈME au bord du quai, harbour lights are burning"},
 {"qeuid": "0300000000000406", "title": "Nine Times", "artist": "ART-901", "language": "eng",
  "text": "harbour lights are burning harbour lights are burning harbour lights are burning harbour lights are burning harbour lights are burning harbour lights are burning harbour lights are burning harbour lights are burning harbour lights are burning a b c d e"},
 {"qeuid": "0300000000000407", "title": "Nine Times Again", "artist": "ART-901", "language": "eng",
  "text": "harbour lights are burning harbour lights are burning harbour lights are burning harbour lights are burning harbour lights are burning harbour lights are burning harbour lights are burning harbour lights are burning harbour lights are burning unforgettable"},
 {"qeuid": "0300000000000408", "title": "Harbour Harbour Harbour", "artist": "ART-902", "language": "eng",
  "text": "the tide comes in and the tide goes out and the gulls cry over the grey water all the long day and all the long night until the lamps are lit along the quay"}
]})json";

TEST_F(PostgresTest, LyricFindsFromPostgresAreTheCatalogFilesAnswers) {
  std::string path = std::string(catalog_.path()) + ".more.json";
  FILE* f = fopen(path.c_str(), "w");
  ASSERT_TRUE(f);
  fputs(kMoreLyrics, f);
  fclose(f);
  char message[512] = {0};
  ASSERT_EQ(quelt_lookup_local_catalog_import(catalog_.path(), path.c_str(), message, sizeof message), 0u) << message;
  std::string why;
  ASSERT_EQ(trackfind_server::pg_import(conninfo_.c_str(), path.c_str(), &why, nullptr), 0u) << why;
  std::remove(path.c_str());
  auto lyric = [](Pairs data) { return Request{"quelt_lookup_type_lyric", std::move(data)}; };
  auto fragment = [&](const std::string& text, Pairs more = {}) {
    Pairs data = {{"quelt_lookup_data_lyric_fragment", text}};
    data.insert(data.end(), more.begin(), more.end());
    return lyric(data);
  };
  std::string long_fragment;  // more words than a phrase is measured in tokens for
  for (int i = 0; i < 9; ++i) long_fragment += "harbour lights are burning ";
  long_fragment.pop_back();
  const Pairs page = {{"quelt_lookup_data_result_range_start", "2"}, {"quelt_lookup_data_result_range_end", "3"}};
  const std::vector<Request> asked = {
      fragment("harbour lights are burning"),  // holders by length, then the others
      fragment("Harbour Lights"),
      fragment("burning harbour"),  // every word, no phrase: catalog order
      fragment("harbour lights", page),
      fragment("harbour lights", {{"quelt_lookup_data_result_range_start", "40"}}),  // past the end
      fragment("lights", {{"quelt_lookup_data_lyric_title", "harbour"}}),
      fragment("lights are burning", {{"quelt_lookup_data_lyric_artist", "harbour lights"}}),
      fragment("lights", {{"quelt_lookup_data_track_title", "burning"}, {"quelt_lookup_data_track_artist", "harbour"}}),
      fragment("harbour", {{"quelt_lookup_data_lyric_title", "no such title"}}),
      fragment("harbour", {{"quelt_lookup_data_lyric_title", "???"}}),
      fragment("rock'n'roll harbour"),  // a word of three tokens
      fragment("roll rock"),
      fragment("n'roll"),
      fragment("rock", {{"quelt_lookup_data_lyric_title", "rock'n'roll"}}),
      fragment("cafe creme"),
      fragment("CAFÉ crème"),
      fragment("roll'n'rock"),
      fragment("night♥rock"),  // a word of two tokens, held apart
      fragment("rock♥n"),     // and held together
      fragment("lights", {{"quelt_lookup_data_lyric_title", "nine♥again"}}),
      fragment("lights", {{"quelt_lookup_data_lyric_title", "time♥again"}}),
      fragment("harbour — lights"),
      fragment("harbour lights are burning ♥"),  // a word without tokens
      fragment("harbour lights are burning", {{"quelt_lookup_data_lyric_title", "♥ burning"}}),
      fragment("♥"),
      fragment("harbour lights are burning €"),
      fragment("€ ©"),
      fragment("« harbour lights »"),
      fragment("harbour|lights"),
      fragment("фонари горят"),
      fragment("θάλασσα"),
      fragment("さくらの夜に"),
      fragment("臺北的夜"),
      fragment(long_fragment),
      fragment(long_fragment + "low"),
      fragment("!!! ???"),  // nothing searchable
      fragment("no such words here"),
      fragment("lights'); DELETE FROM lyric; --"),
      fragment(std::string(3000, 'w')),
      lyric({}),  // nothing asked
      // By title and artist alone, ranked by the index's bm25().
      lyric({{"quelt_lookup_data_lyric_title", "harbour"}}),
      lyric({{"quelt_lookup_data_lyric_title", "harbour lights"}}),
      lyric({{"quelt_lookup_data_lyric_title", "nine times"}}),
      lyric({{"quelt_lookup_data_lyric_artist", "harbour lights"}}),
      lyric({{"quelt_lookup_data_lyric_artist", "night ferry"}, {"quelt_lookup_data_result_range_start", "2"},
             {"quelt_lookup_data_result_range_end", "3"}}),
      lyric({{"quelt_lookup_data_lyric_artist", "night ferry"}, {"quelt_lookup_data_result_range_start", "9"}}),
      lyric({{"quelt_lookup_data_lyric_title", "harbour"}, {"quelt_lookup_data_lyric_artist", "trio"}}),
      lyric({{"quelt_lookup_data_track_title", "night"}, {"quelt_lookup_data_track_artist", "ferry"}}),
      lyric({{"quelt_lookup_data_lyric_title", "nine♥time"}}),
      lyric({{"quelt_lookup_data_lyric_title", "time♥nine"}}),
      lyric({{"quelt_lookup_data_lyric_title", "harbour ♥"}}),
      lyric({{"quelt_lookup_data_lyric_title", "♥"}}),
      lyric({{"quelt_lookup_data_lyric_artist", "???"}}),
      lyric({{"quelt_lookup_data_lyric_title", "rock'n'roll harbour"}}),
      lyric({{"quelt_lookup_data_lyric_title", "no such title"}}),
  };
  for (const Request& r : asked) {
    SCOPED_TRACE(r.data.empty() ? std::string("(nothing)") : r.data.front().second.substr(0, 60));
    Outcome here = run(local_, {r});
    Outcome there = run(pg_, {r});
    ASSERT_EQ(there.execute, 0u) << (there.messages.empty() ? "" : there.messages[0]);
    EXPECT_EQ(there.results, here.results) << (there.messages.empty() ? "" : there.messages[0]);
    EXPECT_EQ(there.trees, here.trees);
  }
  // The first find shows holders and others in the file's order.
  Outcome o = run(pg_, {asked[0]});
  EXPECT_NE(o.trees[0].find("quelt_result_fuzzy_matches"), std::string::npos) << o.trees[0];
  // Every request in one lookup, and through the service on loopback.
  std::vector<Request> all = asked;
  for (size_t i = 0; i < all.size(); ++i) all[i].id = "L" + std::to_string(i);
  EXPECT_EQ(run(pg_, all).trees, run(local_, all).trees);
  start_online(nullptr);
  for (const Request& r : {asked[0], asked[3], asked[10]}) {
    Outcome online = run(online_, {with_options(r, kNoCache)});
    ASSERT_EQ(online.execute, 0u) << (online.messages.empty() ? "" : online.messages[0]);
    EXPECT_EQ(online.trees, run(local_, {r}).trees);
  }
  // A fragment that is not UTF-8 finds nothing, as in the file.
  Request bad = fragment("caf\xe9 \xff");
  EXPECT_EQ(run(pg_, {bad}).trees, run(local_, {bad}).trees);
  EXPECT_EQ(number("SELECT count(*) FROM lyric"), 15);
  // A catalog imported before the lyrics' tokens were held says so.
  ASSERT_EQ(admin_exec("UPDATE trackfind_schema SET version = 1", conninfo_), "");
  Request other = toc(kToc);
  other.id = "OTHER";
  Outcome old = run(pg_, {asked[0], other});
  ASSERT_EQ(old.results.size(), 2u);
  EXPECT_EQ(old.results[0], kUnsupported);
  ASSERT_FALSE(old.messages.empty());
  EXPECT_NE(old.messages[0].find("import the catalog again"), std::string::npos) << old.messages[0];
  EXPECT_EQ(old.results[1], 0u);
}

// Track searches by track fields alone, ranked by the file's bm25() over
// its track index: titles shared by several tracks, artists and composers,
// words of several tokens, pages and hostile texts.
TEST_F(PostgresTest, TrackFindsFromPostgresAreTheCatalogFilesAnswers) {
  auto track = [](Pairs data) { return Request{"quelt_lookup_type_track", std::move(data)}; };
  const std::vector<Request> asked = {
      track({{"quelt_lookup_data_track_title", "harbour lights"}}),
      track({{"quelt_lookup_data_track_title", "tin roof rain"}}),
      track({{"quelt_lookup_data_track_title", "rain"}}),
      track({{"quelt_lookup_data_track_title", "rain"}, {"quelt_lookup_data_result_range_start", "2"},
             {"quelt_lookup_data_result_range_end", "3"}}),
      track({{"quelt_lookup_data_track_title", "rain"}, {"quelt_lookup_data_result_range_start", "90"}}),
      track({{"quelt_lookup_data_track_artist", "harbour lights"}}),
      track({{"quelt_lookup_data_track_artist", "the harbour lights"}, {"quelt_lookup_data_track_title", "salt"}}),
      track({{"quelt_lookup_data_composer", "alder quayle"}}),
      track({{"quelt_lookup_data_composer", "quayle"}, {"quelt_lookup_data_track_title", "northbound"}}),
      track({{"quelt_lookup_data_track_title", "Où va la marée ?"}}),
      track({{"quelt_lookup_data_track_title", "l'été"}}),
      track({{"quelt_lookup_data_track_title", "tin♥roof"}}),
      track({{"quelt_lookup_data_track_title", "Ночь"}}),
      track({{"quelt_lookup_data_track_title", "さくらの夜"}}),
      track({{"quelt_lookup_data_track_title", "臺北夜曲"}}),
      track({{"quelt_lookup_data_track_title", "Ærø"}}),
      track({{"quelt_lookup_data_track_title", "!!! ???"}}),  // nothing searchable: nothing, unforgiven
  };
  for (const Request& r : asked) {
    SCOPED_TRACE(r.data.front().second.substr(0, 60));
    Outcome here = run(local_, {r});
    Outcome there = run(pg_, {r});
    ASSERT_EQ(there.execute, 0u) << (there.messages.empty() ? "" : there.messages[0]);
    EXPECT_EQ(there.results, here.results) << (there.messages.empty() ? "" : there.messages[0]);
    EXPECT_EQ(there.trees, here.trees);
  }
  std::vector<Request> all = asked;
  for (size_t i = 0; i < all.size(); ++i) all[i].id = "T" + std::to_string(i);
  EXPECT_EQ(run(pg_, all).trees, run(local_, all).trees);
  start_online(nullptr);
  Outcome online = run(online_, {with_options(asked[2], kNoCache)});
  ASSERT_EQ(online.execute, 0u) << (online.messages.empty() ? "" : online.messages[0]);
  EXPECT_EQ(online.trees, run(local_, {asked[2]}).trees);
  EXPECT_EQ(number("SELECT count(*) FROM track"), 122);
}

// Misspellings are looked for through trigrams rather than the catalog
// file's spelling index, but scored and ranked as the file does: on the
// demo catalog the answers are the same.
TEST_F(PostgresTest, MisspeltTitlesAreForgivenAsTheCatalogFileForgivesThem) {
  const std::vector<Pairs> asked = {
      {{"quelt_lookup_data_album_title", "harbuor lihgts"}},
      {{"quelt_lookup_data_album_title", "harbour lihgts"}},
      {{"quelt_lookup_data_album_title", "caffe crme"}},
      {{"quelt_lookup_data_album_title", "harbor"}},
      {{"quelt_lookup_data_album_title", "cmplete harbour"}},
      {{"quelt_lookup_data_album_title", "moth lite"}},
      {{"quelt_lookup_data_album_title", "nigth drvie"}},
      {{"quelt_lookup_data_album_artist", "harbuor ligths"}},
      {{"quelt_lookup_data_album_artist", "maree bsse"}},
      {{"quelt_lookup_data_album_title", "harbuor lights"}, {"quelt_lookup_data_album_artist", "the harbour lihgts"}},
      // One misspelt artist standing for album and track artist: the album
      // index forgives it.
      {{"quelt_lookup_data_album_artist", "harbuor lihgts"}, {"quelt_lookup_data_track_artist", "harbuor lihgts"}},
      {{"quelt_lookup_data_album_title", "tin rof"}, {"quelt_lookup_data_album_artist", "harbour lights"},
       {"quelt_lookup_data_track_artist", "harbour lights"}},
  };
  for (const Pairs& data : asked) {
    SCOPED_TRACE(data.front().second);
    Request r{"quelt_lookup_type_album", data};
    Outcome here = run(local_, {r});
    Outcome there = run(pg_, {r});
    ASSERT_EQ(there.results, here.results);
    EXPECT_EQ(there.trees, here.trees);
  }
  Outcome o = run(pg_, {{"quelt_lookup_type_album", {{"quelt_lookup_data_album_title", "harbuor lihgts"}}}});
  EXPECT_NE(o.trees[0].find("quelt_result_fuzzy_matches"), std::string::npos) << o.trees[0];
}

// ---- fingerprints ------------------------------------------------------------

using synth_prints::file_print;
using synth_prints::stream_print;

// Made-up prints of one recording: stream records at random frames of
// 8,000 with random hashes, and 1,000 random file items.
struct Recording {
  std::vector<std::pair<uint32_t, uint32_t>> records;
  std::vector<uint32_t> items;
  explicit Recording(uint32_t seed) {
    std::mt19937 random(seed);
    for (uint32_t i = 0; i < 4000; ++i) records.push_back({random() % (1u << 18), random() % 8000});
    for (uint32_t i = 0; i < 1000; ++i) items.push_back(random());
  }
  // The stream print of frames [from, from + length), heard from 0.
  std::string excerpt_stream(uint32_t from, uint32_t length) const {
    std::vector<std::pair<uint32_t, uint32_t>> part;
    for (auto [hash, t] : records) {
      if (t >= from && t < from + length) part.push_back({hash, t - from});
    }
    return stream_print(part, length);
  }
  // The file print of items [from, from + length), a low bit of each
  // third item flipped.
  std::string excerpt_file(uint32_t from, uint32_t length) const {
    std::vector<uint32_t> part(items.begin() + from, items.begin() + from + length);
    for (size_t i = 0; i < part.size(); i += 3) part[i] ^= 1u << (i % 16);
    return file_print(part);
  }
};

// Albums and tracks found by either print kind, with where the excerpt
// starts, as the catalog file finds them: from a database the same
// catalog file filled, in process and through the service; unknown
// recordings and hostile prints answer as the file answers them.
TEST_F(PostgresTest, FingerprintFindsFromPostgresAreTheCatalogFilesAnswers) {
  const struct {
    const char* album;
    uint32_t number;
  } held[] = {{"0100000000000201", 1}, {"0100000000000201", 2}, {"0100000000000201", 3}, {"0100000000000203", 1}};
  std::vector<Recording> recordings;
  std::vector<std::string> files, streams;
  for (uint32_t i = 0; i < 4; ++i) {
    recordings.emplace_back(i + 1);
    files.push_back(file_print(recordings[i].items));
    streams.push_back(stream_print(recordings[i].records, 8000));
  }
  std::vector<quelt_lookup_local_print> prints;
  for (uint32_t i = 0; i < 4; ++i) {
    // The last track has a file print only.
    prints.push_back({nullptr, held[i].album, held[i].number, files[i].c_str(), i == 3 ? nullptr : streams[i].c_str()});
  }
  char message[512] = {0};
  ASSERT_EQ(quelt_lookup_local_catalog_add_prints(catalog_.path(), prints.data(), uint32_t(prints.size()), message,
                                                  sizeof message),
            0u)
      << message;
  // A database of its own, filled from the catalog file with its prints.
  const std::string database = database_ + "_fp";
  ASSERT_EQ(admin_exec("CREATE DATABASE " + database), "");
  const std::string conninfo = admin_ + " dbname=" + database;
  std::string why;
  ASSERT_EQ(trackfind_server::pg_import(conninfo.c_str(), catalog_.path(), &why, nullptr), 0u) << why;
  EXPECT_EQ(number("SELECT count(*) FROM print_post"), 0) << "the first database got no prints";
  {
    auto catalog = std::make_unique<trackfind_server::PgCatalog>(conninfo, 5000);
    ASSERT_EQ(catalog->check(&why), 0u) << why;
    const quelt_lookup_interface* iface = trackfind_server::pg_lookup_interface(catalog.get());
    stop_service();
    start_service_on(iface);
    start_online(nullptr);
    const Recording unknown(99);
    std::string many;
    for (uint32_t i = 0; i < 8000; ++i) many.push_back(char('A' + i % 26));
    // As many distinct keys as a print may carry: each one a read.
    std::vector<std::pair<uint32_t, uint32_t>> keys;
    for (uint32_t i = 0; i < 60000; ++i) keys.push_back({(i * 7919u) % (1u << 18), i % 8000});
    const std::string stream = "quelt_lookup_data_fpx_querydata", file = "quelt_lookup_data_arv_querydata";
    const std::pair<std::string, std::string> cases[] = {
        {stream, recordings[0].excerpt_stream(2000, 600)},
        {stream, recordings[1].excerpt_stream(0, 400)},
        {stream, recordings[2].excerpt_stream(7000, 1000)},
        {stream, recordings[3].excerpt_stream(1000, 600)},  // a track without a stream print
        {stream, unknown.excerpt_stream(2000, 600)},
        {stream, stream_print(std::vector<std::pair<uint32_t, uint32_t>>(200000, {1u << 16, 5}), 8000)},
        {stream, stream_print({}, 0)},
        {stream, stream_print(keys, 8000)},
        {stream, "<QLMK VERSION=\"1\""},
        {file, recordings[0].excerpt_file(300, 120)},
        {file, recordings[3].excerpt_file(0, 200)},
        {file, recordings[2].excerpt_file(880, 120)},
        {file, unknown.excerpt_file(300, 120)},
        {file, file_print(std::vector<uint32_t>(8000, 0x12345678u))},
        {file, many},
    };
    size_t matched = 0;
    for (const auto& [key, print] : cases) {
      for (const char* type : {"quelt_lookup_type_album", "quelt_lookup_type_track"}) {
        SCOPED_TRACE(key + " " + type + " " + print.substr(0, 40));
        Request r{type, {{key, print}}};
        if (key == stream) r.data.push_back({"quelt_lookup_data_fpx_algname", "QLMK"});
        Outcome here = run(local_, {r});
        Outcome there = run(iface, {r});
        EXPECT_EQ(there.execute, here.execute);
        EXPECT_EQ(there.results, here.results);
        EXPECT_EQ(there.trees, here.trees);
        EXPECT_EQ(there.messages, here.messages);
        if (!here.trees.empty() && here.trees[0].find("quelt_val_match_position_ms") != std::string::npos) ++matched;
        // (A print past the service's body limit is refused before any
        // backend sees it.)
        if (print.size() < limits_.max_body_bytes / 2) {
          Outcome online = run(online_, {with_options(r, kNoCache)});
          EXPECT_EQ(online.trees, here.trees);
        }
      }
    }
    EXPECT_EQ(matched, 2u * 6) << "the excerpts of held recordings were not all found";
    // Every request in one lookup answers as each alone.
    std::vector<Request> all;
    for (const auto& [key, print] : cases) all.push_back({"quelt_lookup_type_album", {{key, print}}, {}, "R" + std::to_string(all.size())});
    EXPECT_EQ(run(iface, all).trees, run(local_, all).trees);
    stop_online();
    stop_service();
    trackfind_server::pg_lookup_interface_free(iface);
  }
  // A second import appends its tracks' prints beside the first's: its
  // key parts come after the first's, with tracks shifted to its own ids.
  TempFile more("more_fp");
  const char* doc = R"({"format": "quelt-local-catalog", "version": 1,
    "contributors": [{"id": "X-1", "name": "Second Artist", "qeuid": "05000000000f0001"}],
    "albums": [{"qeuid": "01000000000f0001", "title": "Second Album", "artist": "X-1",
      "discs": [{"toc": [150, 20000, 40000], "tracks": [{"title": "One"}, {"title": "Two"}]}]}]})";
  ASSERT_EQ(quelt_lookup_local_catalog_import_text(more.path(), doc, "more.json", message, sizeof message), 0u)
      << message;
  // The second file's second track holds the first file's first
  // recording: both keep their postings, and the one that is asked for
  // wins.
  const Recording other(7);
  const std::string other_stream = stream_print(other.records, 8000);
  const quelt_lookup_local_print again[] = {{nullptr, "01000000000f0001", 1, nullptr, other_stream.c_str()},
                                            {nullptr, "01000000000f0001", 2, files[0].c_str(), streams[0].c_str()}};
  ASSERT_EQ(quelt_lookup_local_catalog_add_prints(more.path(), again, 2, message, sizeof message), 0u) << message;
  ASSERT_EQ(trackfind_server::pg_import(conninfo.c_str(), more.path(), &why, nullptr), 0u) << why;
  auto catalog = std::make_unique<trackfind_server::PgCatalog>(conninfo, 5000);
  ASSERT_EQ(catalog->check(&why), 0u) << why;
  const quelt_lookup_interface* iface = trackfind_server::pg_lookup_interface(catalog.get());
  Outcome o = run(iface, {{"quelt_lookup_type_track", {{"quelt_lookup_data_fpx_querydata", other.excerpt_stream(100, 600)}}}});
  ASSERT_EQ(o.results, std::vector<quelt_error_t>{0});
  EXPECT_NE(o.trees[0].find("Second Artist"), std::string::npos) << o.trees[0];
  EXPECT_NE(o.trees[0].find("One"), std::string::npos) << o.trees[0];
  // The first file's first recording is now held by two tracks, whose
  // postings sit in the two imports' parts of each key: read together,
  // neither track stands out from the other, and the stream search finds
  // no match, as a catalog file holding both would; the file search keeps
  // the first of equally good tracks.
  const Request twice_stream{"quelt_lookup_type_track",
                             {{"quelt_lookup_data_fpx_querydata", recordings[0].excerpt_stream(2000, 600)}}};
  const Request twice_file{"quelt_lookup_type_track",
                           {{"quelt_lookup_data_arv_querydata", recordings[0].excerpt_file(300, 120)}}};
  Outcome before = run(local_, {twice_file});
  o = run(iface, {twice_stream});
  ASSERT_EQ(o.results, std::vector<quelt_error_t>{0});
  EXPECT_NE(o.trees[0].find("quelt_result_no_matches"), std::string::npos) << o.trees[0];
  o = run(iface, {twice_file});
  EXPECT_EQ(o.trees, before.trees);
  trackfind_server::pg_lookup_interface_free(iface);
  catalog.reset();
  EXPECT_EQ(admin_exec("DROP DATABASE IF EXISTS " + database + " WITH (FORCE)"), "");
}

TEST_F(PostgresTest, KindsNotServedFromPostgresYetAreRefusedWithTheirReason) {
  struct Case {
    Request request;
    const char* part;
  } cases[] = {
      {{"quelt_lookup_type_album", {{"quelt_lookup_data_track_artist", "harbuor lihgts"}}}, "misspelt track artists"},
      {{"quelt_lookup_type_album",
        {{"quelt_lookup_data_album_title", "harbour lights"}, {"quelt_lookup_data_track_title", "northbound"}}},
       "text lookups"},
      {{"quelt_lookup_type_track",
        {{"quelt_lookup_data_album_title", "harbour lights"}, {"quelt_lookup_data_track_title", "northbound"}}},
       "text lookups"},
      {{"quelt_lookup_type_track", {{"quelt_lookup_data_track_title", "nortbound"}}}, "misspelt track searches"},
      {{"quelt_lookup_type_track", {{"quelt_lookup_data_track_title", "♥"}}}, "misspelt track searches"},
      // Its tokens, but not one after the other: held by no track.
      {{"quelt_lookup_type_track", {{"quelt_lookup_data_track_title", "roof♥tin"}}}, "misspelt track searches"},
      {{"quelt_lookup_type_track", {{"quelt_lookup_data_track_title", "rain'); DELETE FROM track; --"}}},
       "misspelt track searches"},
      {{"quelt_lookup_type_text_match", {{"quelt_lookup_data_album_artist", "harbour"}}}, "text lookups"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.part);
    Request refused = c.request;
    refused.id = "REFUSED";
    Outcome o = run(pg_, {refused, toc(kToc)});
    ASSERT_EQ(o.results.size(), 2u);
    ASSERT_EQ(o.execute, 0u);
    EXPECT_EQ(o.results[0], kUnsupported);
    ASSERT_FALSE(o.messages.empty());
    EXPECT_NE(o.messages[0].find(c.part), std::string::npos) << o.messages[0];
    EXPECT_NE(o.messages[0].find("--catalog FILE"), std::string::npos) << o.messages[0];
    EXPECT_EQ(o.results[1], 0u) << "the other request of the lookup was not answered";
  }
  // Through the service the refusal is the request's, with its reason.
  auto res = post(R"({"version":1,"requests":[{"id":"a","type":"quelt_lookup_type_album","tag":"tfd",)"
                  R"("data":[["quelt_lookup_data_composer","quayle"]]}]})");
  ASSERT_TRUE(res);
  ASSERT_EQ(res->status, 200);
  json body = json::parse(res->body);
  EXPECT_EQ(body["responses"][0]["error"]["code"], "0x9082000B");
  EXPECT_NE(body["responses"][0]["error"]["message"].get<std::string>().find("text lookups"), std::string::npos);
}

TEST_F(PostgresTest, HostileCallsToAPostgresServiceGetClearAnswersAndItGoesOn) {
  json many = json::array();
  for (int i = 0; i < 1000; ++i) {
    many.push_back({{"id", "R" + std::to_string(i)},
                    {"type", "quelt_lookup_type_album"},
                    {"tag", "tfd"},
                    {"data", json::array({json::array({"quelt_lookup_data_toc", i % 2 ? kToc : "1 2"})})}});
  }
  struct Case {
    const char* name;
    std::string body;
    int status;
  } cases[] = {
      {"invalid UTF-8", "{\"version\":1,\"requests\":[{\"id\":\"\xff\",\"type\":\"t\",\"tag\":\"\"}]}", 400},
      {"deep JSON", std::string(3000, '[') + std::string(3000, ']'), 400},
      {"1,000 requests, half unusable", json{{"version", 1}, {"requests", many}}.dump(), 200},
      {"a TOC of 200 offsets", lookup_toc_call(200), 200},
      {"a TOC of huge numbers", lookup_toc_call(3, 99999999999LL), 200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto res = post(c.body);
    ASSERT_TRUE(res) << httplib::to_string(res.error());
    EXPECT_EQ(res->status, c.status) << res->body.substr(0, 300);
    json body = json::parse(res->body, nullptr, false);
    ASSERT_FALSE(body.is_discarded());
    if (c.status == 200) {
      for (const json& r : body["responses"]) {
        if (r.contains("error")) {
          EXPECT_EQ(r["error"]["code"], "0x908200C4") << r.dump();
        }
      }
    }
    // Still serving, from PostgreSQL.
    Outcome o = run(pg_, {toc(kToc)});
    EXPECT_EQ(o.results[0], 0u);
  }
  EXPECT_EQ(number("SELECT count(*) FROM album"), 29);
}

TEST_F(PostgresTest, ADatabaseThatCannotBeReachedAnswers503AndHealthStillServes) {
  // A cluster that is not there: its socket directory does not exist.
  trackfind_server::PgCatalog gone("host=/nonexistent/quelt port=1 user=nobody dbname=none connect_timeout=2", 1000);
  std::string why;
  EXPECT_EQ(QUELT_CODE(gone.check(&why)), QUELT_CODE_NOT_AVAILABLE);
  EXPECT_NE(why.find("cannot connect to the PostgreSQL catalog"), std::string::npos) << why;
  EXPECT_EQ(why.find("password"), std::string::npos) << why;
  const quelt_lookup_interface* iface = trackfind_server::pg_lookup_interface(&gone);
  Outcome o = run(iface, {toc(kToc)});
  EXPECT_EQ(QUELT_CODE(o.execute), QUELT_CODE_NOT_AVAILABLE);
  ASSERT_FALSE(o.messages.empty());
  EXPECT_NE(o.messages[0].find("check the connection text"), std::string::npos) << o.messages[0];
  EXPECT_EQ(QUELT_CODE(o.results[0]), QUELT_CODE_NOT_AVAILABLE);

  stop_service();
  start_service_on(iface);
  auto res = post(R"({"version":1,"requests":[{"id":"a","type":"quelt_lookup_type_album","tag":"tfd",)"
                  R"("data":[["quelt_lookup_data_toc","150 23775 40800 67200 80250 94275 109125"]]}]})");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 503);
  json body = json::parse(res->body);
  EXPECT_EQ(body["error"]["code"], "0x9082003F");
  EXPECT_NE(body["error"]["message"].get<std::string>().find("cannot connect"), std::string::npos) << res->body;
  httplib::Client c("127.0.0.1", port_);
  auto health = c.Get("/v1/health");
  ASSERT_TRUE(health);
  EXPECT_EQ(health->status, 200);
  // The online provider shows the service's refusal as an HTTP error with
  // the reason.
  start_online(nullptr);
  Outcome online = run(online_, {with_options(toc(kToc), kNoCache)});
  EXPECT_EQ(online.execute, kHttp);
  ASSERT_FALSE(online.messages.empty());
  EXPECT_NE(online.messages[0].find("503"), std::string::npos) << online.messages[0];
  stop_online();
  stop_service();
  trackfind_server::pg_lookup_interface_free(iface);
}

TEST_F(PostgresTest, AStatementHeldUpPastItsTimeAnswers503Timeout) {
  // Another session holds the albums locked, as a long migration would.
  PGconn* holder = PQconnectdb(conninfo_.c_str());
  ASSERT_EQ(PQstatus(holder), CONNECTION_OK);
  PQclear(PQexec(holder, "BEGIN"));
  PGresult* locked = PQexec(holder, "LOCK TABLE album IN ACCESS EXCLUSIVE MODE");
  ASSERT_EQ(PQresultStatus(locked), PGRES_COMMAND_OK) << PQerrorMessage(holder);
  PQclear(locked);
  trackfind_server::PgCatalog slow(conninfo_, 200);
  const quelt_lookup_interface* iface = trackfind_server::pg_lookup_interface(&slow);
  stop_service();
  start_service_on(iface);
  auto started = std::chrono::steady_clock::now();
  auto res = post(R"({"version":1,"requests":[{"id":"a","type":"quelt_lookup_type_album","tag":"tfd",)"
                  R"("data":[["quelt_lookup_data_toc","150 23775 40800 67200 80250 94275 109125"]]}]})");
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3));
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 503);
  json body = json::parse(res->body);
  EXPECT_EQ(body["error"]["code"], "0x90820084") << res->body;
  EXPECT_NE(body["error"]["message"].get<std::string>().find("took too long"), std::string::npos) << res->body;
  // Once the lock goes, the same service answers.
  PQclear(PQexec(holder, "ROLLBACK"));
  PQfinish(holder);
  auto again = post(R"({"version":1,"requests":[{"id":"a","type":"quelt_lookup_type_album","tag":"tfd",)"
                    R"("data":[["quelt_lookup_data_toc","150 23775 40800 67200 80250 94275 109125"]]}]})");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->status, 200) << again->body;
  stop_service();
  trackfind_server::pg_lookup_interface_free(iface);
}

TEST_F(PostgresTest, ConnectionsThatBrokeBetweenLookupsAreReplacedUnseen) {
  const std::string expected = run(local_, {toc(kToc)}).trees[0];
  ASSERT_EQ(run(pg_, {toc(kToc)}).trees[0], expected);
  // The database ends every session of the service, as a restart would.
  ASSERT_EQ(admin_exec("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE datname = '" + database_ +
                       "' AND application_name = 'trackfind-server'"),
            "");
  Outcome o = run(pg_, {toc(kToc)});
  EXPECT_EQ(o.execute, 0u) << (o.messages.empty() ? "" : o.messages[0]);
  EXPECT_EQ(o.trees[0], expected);
}

TEST_F(PostgresTest, ImportsAppendWhollyOrNotAtAll) {
  std::string why;
  // The same file again: every record is there already; nothing changes.
  EXPECT_EQ(trackfind_server::pg_import(conninfo_.c_str(), QUELT_DEMO_CATALOG, &why, nullptr),
            QUELT_ERR(0x82, QUELT_CODE_ALREADY_EXISTS));
  EXPECT_NE(why.find("already in the PostgreSQL catalog"), std::string::npos) << why;
  EXPECT_EQ(number("SELECT count(*) FROM album"), 29);
  // Files that are no catalog, named with the place of the fault.
  TempFile bad("bad");
  FILE* f = fopen(bad.path(), "w");
  fputs("{\"format\": \"quelt-local-catalog\", \"version\": 1, \"albums\": [ {\"qeuid\": 7} ]}", f);
  fclose(f);
  EXPECT_EQ(trackfind_server::pg_import(conninfo_.c_str(), bad.path(), &why, nullptr),
            QUELT_ERR(0x82, QUELT_CODE_INVALID_FORMAT));
  EXPECT_NE(why.find("$.albums[0]"), std::string::npos) << why;
  EXPECT_EQ(trackfind_server::pg_import(conninfo_.c_str(), "/nonexistent/catalog.json", &why, nullptr),
            QUELT_ERR(0x82, QUELT_CODE_NOT_FOUND));
  EXPECT_EQ(QUELT_CODE(trackfind_server::pg_import("host=/nonexistent/quelt port=1 dbname=x", QUELT_DEMO_CATALOG,
                                                   &why, nullptr)),
            QUELT_CODE_NOT_AVAILABLE);
  EXPECT_EQ(number("SELECT count(*) FROM album"), 29);
  // A catalog file of other records is appended, and its albums are found
  // beside the first file's, with their own tracks and artists.
  TempFile more("more");
  const char* doc = R"({"format": "quelt-local-catalog", "version": 1,
    "contributors": [{"id": "X-1", "name": "Second Artist", "qeuid": "05000000000f0001"}],
    "albums": [{"qeuid": "01000000000f0001", "title": "Second Album", "artist": "X-1", "tui": "777001",
      "tui_tag": "X0001", "discs": [{"toc": [150, 20000, 40000, 61000], "tracks": [
        {"title": "One", "qeuid": "0a000000000f0001", "tui": "777101", "tui_tag": "X1"},
        {"title": "Two", "qeuid": "0a000000000f0002"}, {"title": "Three", "qeuid": "0a000000000f0003"}]}]}]})";
  char message[512] = {0};
  ASSERT_EQ(quelt_lookup_local_catalog_import_text(more.path(), doc, "more.json", message, sizeof message), 0u)
      << message;
  uint64_t albums = 0;
  ASSERT_EQ(trackfind_server::pg_import(conninfo_.c_str(), more.path(), &why, &albums), 0u) << why;
  EXPECT_EQ(albums, 1u);
  EXPECT_EQ(number("SELECT count(*) FROM album"), 30);
  Request first_file = toc(kToc);
  first_file.id = "TFD_2";
  Outcome o = run(pg_, {toc("150 20000 40000 61000"), first_file});
  ASSERT_EQ(o.results, (std::vector<quelt_error_t>{0, 0}));
  EXPECT_NE(o.trees[0].find("quelt_val_qeuid = 01000000000f0001"), std::string::npos) << o.trees[0];
  EXPECT_NE(o.trees[0].find("Second Artist"), std::string::npos) << o.trees[0];
  EXPECT_EQ(o.trees[1], run(local_, {toc(kToc)}).trees[0]);
  Outcome by_id = run(pg_, {{"quelt_lookup_type_track", {{"quelt_lookup_data_qeuid", "01000000000f0001"}}}});
  EXPECT_NE(by_id.trees[0].find("Three"), std::string::npos) << by_id.trees[0];
}

// A connection that may only read, as to a streaming replica, serves as
// well; an import through it is refused with what to do.
TEST_F(PostgresTest, AReadOnlyConnectionServesAndRefusesImports) {
  const std::string read_only = conninfo_ + " options='-c default_transaction_read_only=on'";
  trackfind_server::PgCatalog replica(read_only, 5000);
  std::string why;
  ASSERT_EQ(replica.check(&why), 0u) << why;
  const quelt_lookup_interface* iface = trackfind_server::pg_lookup_interface(&replica);
  for (const Request& r : served_requests()) {
    SCOPED_TRACE(r.data.front().second.substr(0, 60));
    EXPECT_EQ(run(iface, {r}).trees, run(local_, {r}).trees);
  }
  trackfind_server::pg_lookup_interface_free(iface);
  EXPECT_EQ(trackfind_server::pg_import(read_only.c_str(), QUELT_DEMO_CATALOG, &why, nullptr),
            QUELT_ERR(0x82, QUELT_CODE_READ_ONLY));
  EXPECT_NE(why.find("import into the primary"), std::string::npos) << why;
  // A catalog file cut short is named as such.
  TempFile file("cut");
  char message[512] = {0};
  ASSERT_EQ(quelt_lookup_local_catalog_import(file.path(), QUELT_DEMO_CATALOG, message, sizeof message), 0u) << message;
  ASSERT_EQ(truncate(file.path(), 40000), 0);
  EXPECT_EQ(trackfind_server::pg_import(conninfo_.c_str(), file.path(), &why, nullptr),
            QUELT_ERR(0x82, QUELT_LOOKUP_LOCAL_CODE_DAMAGED));
  EXPECT_NE(why.find("damaged"), std::string::npos) << why;
  EXPECT_EQ(number("SELECT count(*) FROM album"), 29);
}

TEST_F(PostgresTest, LookupsOnManyThreadsGetTheCatalogFilesAnswers) {
  std::vector<std::string> expected;
  for (const Request& r : served_requests()) expected.push_back(run(local_, {r}).trees[0]);
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 5; ++round) {
        for (size_t i = 0; i < served_requests().size(); ++i) {
          const size_t k = (i + static_cast<size_t>(t)) % served_requests().size();
          Outcome o = run(pg_, {served_requests()[k]});
          if (o.trees[0] != expected[k]) ++wrong;
        }
      }
    });
  }
  for (std::thread& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
}

// The program: fills a database with `import`, serves it, and stops on
// SIGTERM; the connection text never reaches its log.
TEST_F(PostgresTest, TheProgramImportsServesAndStops) {
  ASSERT_EQ(admin_exec("CREATE DATABASE " + database_ + "_p"), "");
  const std::string target = admin_ + " dbname=" + database_ + "_p application_name=secretive";
  const std::string import = std::string(QUELT_SERVER_PATH) + " import --postgres '" + target + "' " +
                             QUELT_DEMO_CATALOG + " 2>&1";
  FILE* p = popen(import.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string said;
  char buf[4096];
  for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) said.append(buf, n);
  ASSERT_EQ(WEXITSTATUS(pclose(p)), 0) << said;
  EXPECT_NE(said.find("imported 29 albums"), std::string::npos) << said;
  ServerProcess server({QUELT_SERVER_PATH, "--postgres", target, "--port", "0"});
  ASSERT_NE(server.port(), 0) << server.first_line();
  httplib::Client c("127.0.0.1", server.port());
  auto res = c.Post("/v1/lookup", lookup_toc_call(7, 15000), "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  auto exact = c.Post("/v1/lookup",
                      R"({"version":1,"requests":[{"id":"a","type":"quelt_lookup_type_album","tag":"tfd",)"
                      R"("data":[["quelt_lookup_data_toc","150 23775 40800 67200 80250 94275 109125"]]}]})",
                      "application/json");
  ASSERT_TRUE(exact);
  EXPECT_NE(exact->body.find("0100000000000201"), std::string::npos) << exact->body;
  std::string log;
  int status = server.stop(&log);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_NE(log.find("\"path\":\"/v1/lookup\""), std::string::npos) << log;
  EXPECT_EQ(log.find("secretive"), std::string::npos) << log;
  EXPECT_EQ(admin_exec("DROP DATABASE IF EXISTS " + database_ + "_p WITH (FORCE)"), "");
}

}  // namespace
}  // namespace online_test
