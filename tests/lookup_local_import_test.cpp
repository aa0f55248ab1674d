// Catalog import and schema: a bad record is refused with its file, line
// and JSON path and leaves the catalog as it was; older schemas migrate
// forward, newer ones and foreign files are refused.
#include <sqlite3.h>

#include "catalog.h"
#include "lookup_local_fixture.h"

#include <thread>

namespace lookup_local_test {
namespace {

// A document whose first album is good and whose second record (on line 6)
// is the case's; the good one must not survive the bad one.
std::string document(const std::string& bad) {
  return "{\"format\": \"quelt-local-catalog\", \"version\": 1,\n"
         " \"contributors\": [{\"id\": \"NEW\", \"name\": \"New Artist\"}],\n"
         " \"albums\": [\n"
         "  {\"qeuid\": \"0100000000000100\", \"title\": \"Should Not Exist\", \"artist\": \"NEW\",\n"
         "   \"discs\": [{\"toc\": [150, 9000], \"tracks\": [{\"title\": \"Only\"}]}]},\n" +
         bad +
         "\n ]\n"
         "}\n";
}

// The start of a bad album on line 6 (the rest of it follows).
const char* const kAlbumHead = "  {\"qeuid\": \"0100000000000101\", \"artist\": \"NEW\", ";

// One refused document and how the refusal must look. The message is matched as a substring, so a
// case may leave out the "test.json:6: " in front when the line is not its point, as track_count
// does.
struct BadCase {
  const char* name;
  std::string json;
  const char* message;
  // The default fits faults found in the document itself. The case that repeats a qeuid already
  // stored sets its own code, since there the catalog turns the record down, not the reader.
  quelt_error_t code = kInvalidFormat;
};

// The cases turn on small numbers. A toc holds one offset more than the disc has tracks, so [150,
// 900, 1800] means 2 tracks and a single title is refused. In [150, 900, 800] the third offset
// falls below the second, hence toc[2]. The first two hex digits of a qeuid are its kind: 0a reads
// as 10, where an album needs 01.
const BadCase kCases[] = {
    {"syntax", document("  {\"title\": \"x\",}"), "test.json:6: $.albums[1]: expected a member name"},
    {"unterminated", "{\"format\": \"quelt-local-catalog\",\n \"version\": 1,\n \"albums\": [\"abc",
     "test.json:3: $.albums[0]: unterminated string"},
    {"format_name", "{\"format\": \"other\", \"version\": 1}",
     "test.json:1: $.format: expected \"quelt-local-catalog\""},
    {"newer_version", "{\"format\": \"quelt-local-catalog\", \"version\": 2, \"albums\": []}",
     "test.json:1: $.version: format version 2 is newer"},
    {"unknown_member",
     document(std::string(kAlbumHead) +
              "\"titel\": \"x\", \"discs\": [{\"toc\": [150, 900], \"tracks\": [{\"title\": \"t\"}]}]}"),
     "test.json:6: $.albums[1].titel: unknown member"},
    {"missing_title", document(std::string(kAlbumHead) + "\"discs\": []}"), "test.json:6: $.albums[1].title: missing"},
    {"unknown_artist",
     document("  {\"qeuid\": \"0100000000000101\", \"title\": \"x\", \"artist\": \"NOBODY\", \"discs\": [{}]}"),
     "test.json:6: $.albums[1].artist: no contributor with id \"NOBODY\""},
    {"toc_not_ascending",
     document(std::string(kAlbumHead) + "\"title\": \"x\",\n \"discs\": [{\"toc\": [150, 900, 800], \"tracks\": []}]}"),
     "test.json:7: $.albums[1].discs[0].toc[2]: offsets must ascend"},
    {"track_count",
     document(std::string(kAlbumHead) +
              "\"title\": \"x\", \"discs\": [{\"toc\": [150, 900, 1800], \"tracks\": [{\"title\": \"t\"}]}]}"),
     "$.albums[1].discs[0].tracks: 1 tracks where the toc has 2"},
    {"qeuid_kind",
     document("  {\"qeuid\": \"0a00000000000101\", \"title\": \"x\", \"artist\": \"NEW\", \"discs\": [{}]}"),
     "$.albums[1].qeuid: qeuid of kind 10 where kind 1 is needed"},
    {"qeuid_already_in_catalog",
     document("  {\"qeuid\": \"0100000000000001\", \"title\": \"x\", \"artist\": \"NEW\", \"discs\": [{\"toc\": [150, "
              "900], \"tracks\": [{\"title\": \"t\"}]}]}"),
     "test.json:6: $.albums[1]: catalog refused the record", QUELT_ERR(0x82, QUELT_CODE_ALREADY_EXISTS)},
    {"year_type", document(std::string(kAlbumHead) + "\"title\": \"x\", \"year\": \"1999\", \"discs\": []}"),
     "$.albums[1].year: expected an integer"},
    {"invalid_utf8", document(std::string(kAlbumHead) + "\"title\": \"caf\xC3\x28\", \"discs\": [{}]}"),
     "$.albums[1].title: not valid UTF-8"},
};

// Runs each case against the fixture's filled catalog, so that "nothing imported" means unchanged
// row counts and not just empty tables.
class ImportTest : public LocalProviderTest, public ::testing::WithParamInterface<BadCase> {
 protected:
  // Opens its own connection for each call and so sees committed rows, not the state of another
  // connection's open transaction. The table name is pasted into the SQL because SQLite cannot
  // bind identifiers; callers pass fixed names. Gives -1 when the query yields no row.
  int64_t count(const char* table) {
    sqlite3* db = nullptr;
    // Read-only, so that counting can neither create the file nor change it.
    EXPECT_EQ(sqlite3_open_v2(catalog_.path(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt* s = nullptr;
    std::string sql = std::string("SELECT count(*) FROM ") + table;
    EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr), SQLITE_OK);
    int64_t n = sqlite3_step(s) == SQLITE_ROW ? sqlite3_column_int64(s, 0) : -1;
    sqlite3_finalize(s);
    sqlite3_close(db);
    return n;
  }
};

TEST_P(ImportTest, BadRecordIsNamedAndNothingIsImported) {
  const BadCase& c = GetParam();
  // The two full-text tables are counted beside the plain ones, so search rows left over from a
  // refused import show up even when the album and track rows are gone.
  const char* tables[] = {"album", "track", "disc", "contributor", "album_fts", "track_fts", "lyric"};
  std::vector<int64_t> before;
  for (const char* t : tables) before.push_back(count(t));
  char message[512] = {0};
  EXPECT_EQ(
      quelt_lookup_local_catalog_import_text(catalog_.path(), c.json.c_str(), "test.json", message, sizeof message),
      c.code);
  EXPECT_NE(std::string(message).find(c.message), std::string::npos) << message;
  // The good first album passed its own checks before the second failed, so equal counts show that
  // the import is undone as a whole and not record by record.
  for (size_t i = 0; i < before.size(); ++i) EXPECT_EQ(count(tables[i]), before[i]) << tables[i];
  // Asks the running provider too: the title of the good first album must not be found by a search
  // either.
  Kob r = one({"quelt_lookup_type_album", "TFD_1", {{"quelt_lookup_data_album_title", "Should Not Exist"}}});
  EXPECT_EQ(displays(r.get(), "quelt_ctx_album!"), "");
}

// The case name becomes part of the test name, so it may hold only letters, digits and
// underscores, and must be unique within the table.
INSTANTIATE_TEST_SUITE_P(Records, ImportTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<BadCase>& i) { return std::string(i.param.name); });

using CatalogFileTest = ManagerTest;

// Takes a catalog through create, import, start and stop in that order, each of which must answer
// 0.
TEST_F(CatalogFileTest, GoodImportIsFoundAtOnce) {
  TempCatalog file;
  ASSERT_EQ(quelt_lookup_local_catalog_create(file.path()), 0u);
  char message[256] = {0};
  // Here the second record is valid as well: one track and a toc of two offsets, with an artist
  // taken from the contributors of the same document.
  ASSERT_EQ(quelt_lookup_local_catalog_import_text(file.path(),
                                                   document("  {\"qeuid\": \"0100000000000101\", "
                                                            "\"title\": \"Second\", \"artist\": \"NEW\", "
                                                            "\"discs\": [{\"toc\": [150, 900], "
                                                            "\"tracks\": [{\"title\": \"t\"}]}]}")
                                                       .c_str(),
                                                   "test.json", message, sizeof message),
            0u)
      << message;
  ASSERT_EQ(quelt_lookup_local_start(manager_, file.path()), 0u);
  EXPECT_EQ(quelt_lookup_local_stop(), 0u);
}

// The three bytes EF BB BF are the UTF-8 byte order mark. The catalog is not created first, so the
// import has to make it, and the document shows that contributors, albums and lyrics may all be
// left out.
TEST_F(CatalogFileTest, ByteOrderMarkIsSkipped) {
  TempCatalog file;
  char message[256] = {0};
  EXPECT_EQ(quelt_lookup_local_catalog_import_text(file.path(), "\xEF\xBB\xBF{\"format\": \"quelt-local-catalog\", "
                                                   "\"version\": 1}",
                                                   "bom.json", message, sizeof message),
            0u)
      << message;
}

TEST_F(CatalogFileTest, OlderSchemaIsMigratedForward) {
  TempCatalog file;
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(file.path(), &db), SQLITE_OK);
  // Builds a version 1 schema in the empty database, to stand for a catalog written under the
  // older schema.
  ASSERT_EQ(local_schema_migrate(db, 1), 0u);
  // Closed before the start, so that the provider opens the file with no other connection on it;
  // the file is opened again afterwards to look at the result.
  sqlite3_close(db);
  ASSERT_EQ(quelt_lookup_local_start(manager_, file.path()), 0u);
  EXPECT_EQ(quelt_lookup_local_stop(), 0u);
  ASSERT_EQ(sqlite3_open(file.path(), &db), SQLITE_OK);
  sqlite3_stmt* s = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "PRAGMA user_version", -1, &s, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_step(s), SQLITE_ROW);
  EXPECT_EQ(sqlite3_column_int(s, 0), LOCAL_SCHEMA_VERSION);
  sqlite3_finalize(s);
  // The version number alone would not show that the tables were made. This statement fails to
  // compile if lyric does not exist.
  EXPECT_EQ(sqlite3_exec(db, "SELECT count(*) FROM lyric", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
}

// A catalog of version 2 (the current schema without the artist indexes)
// with records in it gains the indexes when opened and answers a search by
// artist from them.
TEST_F(CatalogFileTest, VersionTwoGainsTheArtistIndexes) {
  TempCatalog file;
  char message[512] = {0};
  // Starts from a current catalog with real records, which is then taken back to version 2 by
  // hand. An empty one would not show that existing rows get into the new indexes.
  ASSERT_EQ(quelt_lookup_local_catalog_import_text(file.path(), test_catalog_json(), "test.json", message,
                                                   sizeof message),
            0u)
      << message;
  sqlite3* db = nullptr;
  // Captures db by reference, so it asks whichever connection is open at the time; call it only
  // between an open and its close. A statement that does not compile or gives no row yields -1,
  // which matches none of the values expected below.
  auto scalar = [&](const char* sql) {
    sqlite3_stmt* s = nullptr;
    int64_t v = -1;
    if (sqlite3_prepare_v2(db, sql, -1, &s, nullptr) == SQLITE_OK && sqlite3_step(s) == SQLITE_ROW) {
      v = sqlite3_column_int64(s, 0);
    }
    sqlite3_finalize(s);
    return v;
  };
  const char* kIndexes = "SELECT count(*) FROM sqlite_master WHERE type = 'index'"
                         " AND name IN ('album_artist', 'track_artist')";
  ASSERT_EQ(sqlite3_open(file.path(), &db), SQLITE_OK);
  // Dropping the indexes and setting user_version back to 2 must go together. With the version
  // left as it was, the start would have no reason to migrate.
  ASSERT_EQ(sqlite3_exec(db, "DROP INDEX album_artist; DROP INDEX track_artist; PRAGMA user_version=2", nullptr,
                         nullptr, nullptr),
            SQLITE_OK);
  // Makes sure the indexes are really gone, so that finding 2 of them later proves the migration
  // made them.
  EXPECT_EQ(scalar(kIndexes), 0);
  sqlite3_close(db);

  // The migration happens inside this call; the search and the checks on the file below rely on
  // it.
  ASSERT_EQ(quelt_lookup_local_start(manager_, file.path()), 0u);
  const void* table = nullptr;
  ASSERT_EQ(manager_->interface_get(QUELT_IFACE_LOOKUP, QUELT_LOOKUP_CAP_LOCAL | QUELT_LOOKUP_CAP_TEXT, 0, &table),
            0u);
  const quelt_lookup_interface* iface = static_cast<const quelt_lookup_interface*>(table);
  quelt_lookup_handle lookup = nullptr;
  ASSERT_EQ(iface->lookup_create(iface, nullptr, nullptr, &lookup), 0u);
  // A request is named by its id: the data added below and the response fetched after the execute
  // all use the same "TFD_1".
  EXPECT_EQ(iface->lookup_add_request(lookup, "quelt_lookup_type_album", "TFD_1", "tfd", 0), 0u);
  // The title words are given in another order than in "Songs from the Quay" and without its small
  // words, and the album must still be found.
  EXPECT_EQ(iface->lookup_add_data(lookup, "TFD_1", "quelt_lookup_data_album_title", "songs quay", 1), 0u);
  EXPECT_EQ(iface->lookup_add_data(lookup, "TFD_1", "quelt_lookup_data_track_artist", "Kestrel & Finch", 1), 0u);
  EXPECT_EQ(iface->lookup_execute(lookup, nullptr, nullptr), 0u);
  quelt_kob_handle response = nullptr;
  EXPECT_EQ(iface->lookup_get_response(lookup, "TFD_1", &response), 0u);
  Kob answer(response);
  EXPECT_EQ(displays(answer.get(), "quelt_ctx_album!"), "Songs from the Quay");
  EXPECT_EQ(value(child(answer.get(), "quelt_ctx_album!").get(), "quelt_val_track_matched"), "3");
  // The lookup and then the interface are given back before the provider is stopped, and the stop
  // must still answer 0.
  EXPECT_EQ(iface->lookup_release(lookup), 0u);
  iface->interface_release(iface);
  EXPECT_EQ(quelt_lookup_local_stop(), 0u);

  ASSERT_EQ(sqlite3_open(file.path(), &db), SQLITE_OK);
  EXPECT_EQ(scalar("PRAGMA user_version"), LOCAL_SCHEMA_VERSION);
  EXPECT_EQ(scalar(kIndexes), 2);
  // The indexes hold every record: a search through them sees each album
  // and track of its artist.
  EXPECT_EQ(scalar("SELECT count(*) FROM album INDEXED BY album_artist WHERE artist_id > 0"),
            scalar("SELECT count(*) FROM album"));
  // INDEXED BY makes SQLite refuse the statement when it cannot use that index; scalar then gives
  // -1 and the comparison fails. Tracks without an artist_id are left out on both sides, so the
  // two counts cover the same rows.
  EXPECT_EQ(scalar("SELECT count(*) FROM track INDEXED BY track_artist WHERE artist_id IS NOT NULL"),
            scalar("SELECT count(*) FROM track WHERE artist_id IS NOT NULL"));
  sqlite3_close(db);
}

// Tells apart the ways a file can be unusable: a schema version above the current one, a valid
// SQLite database that is not a catalog, a file that is not a database, and no file at all. The
// last two kinds of failure must not share a code.
TEST_F(CatalogFileTest, UnusableFilesAreRefused) {
  TempCatalog newer, foreign, text;
  sqlite3* db = nullptr;
  ASSERT_EQ(quelt_lookup_local_catalog_create(newer.path()), 0u);
  ASSERT_EQ(sqlite3_open(newer.path(), &db), SQLITE_OK);
  // Only the version number is changed, so the refusal can come from nothing else in the file.
  ASSERT_EQ(sqlite3_exec(db, "PRAGMA user_version=99", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
  ASSERT_EQ(sqlite3_open(foreign.path(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, "CREATE TABLE t(x)", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
  FILE* f = fopen(text.path(), "w");
  ASSERT_NE(f, nullptr);
  fputs("not a database at all, just some text that is long enough to look like a header..........", f);
  fclose(f);
  const quelt_error_t kUnsupported = QUELT_ERR(0x82, QUELT_CODE_UNSUPPORTED);
  const quelt_error_t kNotACatalog = QUELT_ERR(0x82, QUELT_LOOKUP_LOCAL_CODE_NOT_A_CATALOG);
  EXPECT_EQ(quelt_lookup_local_start(manager_, newer.path()), kUnsupported) << quelt_manager_errorinfo_get()->message;
  EXPECT_EQ(quelt_lookup_local_start(manager_, foreign.path()), kNotACatalog);
  EXPECT_EQ(quelt_lookup_local_start(manager_, text.path()), kNotACatalog);
  // A missing path must be reported and not turned into a new empty database, which is what a
  // plain sqlite3_open would do.
  EXPECT_EQ(quelt_lookup_local_start(manager_, "/tmp/quelt_no_such_catalog.db"), QUELT_ERR(0x82, QUELT_CODE_NOT_FOUND));
  char message[256] = {0};
  // The target is the catalog with version 99, yet the answer is NOT_FOUND: the missing source
  // file is noticed before the catalog's version is judged.
  EXPECT_EQ(quelt_lookup_local_catalog_import(newer.path(), "/tmp/quelt_no_such_file.json", message, sizeof message),
            QUELT_ERR(0x82, QUELT_CODE_NOT_FOUND));
  EXPECT_NE(std::string(message).find("quelt_no_such_file.json"), std::string::npos);
}

// What a progress callback saw, stage by stage.
struct Seen {
  std::vector<quelt_lookup_local_import_progress> calls;
  // Has the shape of the C callback, with the Seen object passed through the data pointer. It
  // stores a copy of the record, so the list does not depend on the importer's own memory.
  static void record(void* data, const quelt_lookup_local_import_progress* p) {
    static_cast<Seen*>(data)->calls.push_back(*p);
  }
  // Keeps the order of the calls, so back() is the last report of that stage.
  std::vector<quelt_lookup_local_import_progress> stage(uint32_t s) const {
    std::vector<quelt_lookup_local_import_progress> out;
    for (const auto& c : calls) {
      if (c.stage == s) out.push_back(c);
    }
    return out;
  }
};

// Writes `text` to a file removed when the holder goes.
class TempJson {
 public:
  // Borrows the path of its own TempCatalog and adds ".json" to get a file name apart from the
  // catalog under test. If the file cannot be opened nothing is written, and the import that uses
  // it then fails.
  explicit TempJson(const std::string& text) : path_(std::string(catalog_.path()) + ".json") {
    FILE* f = fopen(path_.c_str(), "wb");
    if (f) {
      fwrite(text.data(), 1, text.size(), f);
      fclose(f);
    }
  }
  ~TempJson() { std::remove(path_.c_str()); }
  const char* path() const { return path_.c_str(); }

 private:
  // Must stay declared before path_, because members are set up in the order of declaration and
  // path_ is built from catalog_.path().
  TempCatalog catalog_;
  std::string path_;
};

TEST_F(CatalogFileTest, ImportReportsItsProgress) {
  TempCatalog file;
  const std::string json = test_catalog_json();
  TempJson source(json);
  Seen seen;
  char message[256] = {0};
  // Success is required before the reports are judged, because a failed import stops reporting
  // early.
  ASSERT_EQ(quelt_lookup_local_catalog_import_progress(file.path(), source.path(), Seen::record, &seen, message,
                                                       sizeof message),
            0u)
      << message;
  // Stages in order, each never going back, each ending at its total.
  uint32_t last_stage = 0;
  for (const auto& c : seen.calls) {
    EXPECT_EQ(c.size, sizeof(quelt_lookup_local_import_progress));
    // Relies on the stage constants rising in the order in which the stages run.
    EXPECT_GE(c.stage, last_stage);
    EXPECT_LE(c.done, c.total);
    last_stage = c.stage;
  }
  auto reading = seen.stage(QUELT_LOOKUP_LOCAL_IMPORT_READING);
  auto storing = seen.stage(QUELT_LOOKUP_LOCAL_IMPORT_STORING);
  ASSERT_FALSE(reading.empty());
  // Reading is counted in bytes, so its last report must equal the size of the document, while
  // storing is counted in records.
  EXPECT_EQ(reading.back().done, json.size());
  EXPECT_EQ(reading.back().total, json.size());
  ASSERT_EQ(storing.size(), 1u + 19u);  // the start, then each of 8 contributors, 9 albums, 2 lyrics
  for (size_t i = 0; i < storing.size(); ++i) {
    // The first report says 0 before anything is stored and each record adds one, so the 20
    // reports run from 0 to 19 with no step left out or repeated.
    EXPECT_EQ(storing[i].done, i);
    EXPECT_EQ(storing[i].total, 19u);
  }
  // Exactly one commit report, and the line below requires it to be the last call of the import.
  EXPECT_EQ(seen.stage(QUELT_LOOKUP_LOCAL_IMPORT_COMMITTING).size(), 1u);
  EXPECT_EQ(seen.calls.back().stage, QUELT_LOOKUP_LOCAL_IMPORT_COMMITTING);

  // Without a callback the variant imports the same way.
  TempCatalog plain;
  EXPECT_EQ(quelt_lookup_local_catalog_import_progress(plain.path(), source.path(), nullptr, nullptr, message,
                                                       sizeof message),
            0u)
      << message;
}

TEST_F(CatalogFileTest, FailedImportStopsReportingAtTheBadRecord) {
  TempCatalog file;
  // The record has no qeuid, artist or discs, so it is refused while the contributor and the good
  // album ahead of it have already been stored.
  TempJson source(document("  {\"title\": \"x\"}"));
  Seen seen;
  char message[256] = {0};
  EXPECT_EQ(quelt_lookup_local_catalog_import_progress(file.path(), source.path(), Seen::record, &seen, message,
                                                       sizeof message),
            kInvalidFormat);
  EXPECT_NE(std::string(message).find("$.albums[1]"), std::string::npos) << message;
  auto storing = seen.stage(QUELT_LOOKUP_LOCAL_IMPORT_STORING);
  ASSERT_FALSE(storing.empty());
  EXPECT_EQ(storing.back().done, 2u);  // the contributor and the first album
  // The commit stage is never reached, which is why the two records counted above do not stay in
  // the catalog.
  EXPECT_TRUE(seen.stage(QUELT_LOOKUP_LOCAL_IMPORT_COMMITTING).empty());
  EXPECT_EQ(quelt_lookup_local_catalog_import_progress(file.path(), "/tmp/quelt_no_such_file.json", Seen::record,
                                                       &seen, message, sizeof message),
            QUELT_ERR(0x82, QUELT_CODE_NOT_FOUND));
}

// A document of `albums` albums by one contributor, one album a line
// (line n + 4 holds album n), with a bad TOC in the last one when asked.
std::string many_albums(int albums, bool bad_last = false) {
  std::string json =
      "{\"format\": \"quelt-local-catalog\", \"version\": 1,\n"
      " \"contributors\": [{\"id\": \"MANY\", \"name\": \"Many Albums\"}],\n"
      " \"albums\": [\n";
  char line[512];
  for (int i = 0; i < albums; ++i) {
    bool bad = bad_last && i == albums - 1;
    // The qeuid is "01" and 14 hex digits: album 0 gets 0100000000001000. Numbering starts at
    // 0x1000 because the kill test adds these albums to the test catalog, whose ids they must not
    // repeat. Album 5 has the toc [150, 20005, 40005]; a bad last album ends in 10000, below its
    // second offset, and so fails at toc[2].
    snprintf(line, sizeof line,
             "  {\"qeuid\": \"01%014X\", \"title\": \"Album %d of many\", \"artist\": \"MANY\", \"discs\": [{\"toc\": "
             "[150, %d, %d], \"tracks\": [{\"title\": \"One\"}, {\"title\": \"Two\"}]}]}%s\n",
             static_cast<unsigned>(i) + 0x1000u, i, 20000 + i, bad ? 10000 : 40000 + i,
             i + 1 < albums ? "," : "");
    json += line;
  }
  return json + " ]\n}\n";
}

int64_t albums_in(const char* path) { return catalog_scalar(path, "SELECT count(*) FROM album"); }

struct EndlessCase {
  const char* name;
  const char* path;
  const char* message; /* the start of the message */
};

// Zeros always fail in the same way, so the whole message can be given. Random bytes fail
// differently on each run, so just the name, the line and the start of the path are fixed. The
// message names the last part of the path, not all of it.
const EndlessCase kEndless[] = {
    {"zero", "/dev/zero", "zero:1: $: expected an object, found byte 0x00"},
    {"urandom", "/dev/urandom", "urandom:1: $"},
};

class EndlessInputTest : public ManagerTest, public ::testing::WithParamInterface<EndlessCase> {};

// An input that never ends is refused at its first byte that cannot start
// or continue a catalog, within a second, with a message.
TEST_P(EndlessInputTest, EndsWithAMessageWithinASecond) {
  const EndlessCase& c = GetParam();
  TempCatalog file;
  // The import runs in a child with a time limit, so one that never returned would fail this test
  // and not hang the whole run.
  ChildEnd end = run_child(
      [&]() {
        char message[512] = {0};
        quelt_error_t rc = quelt_lookup_local_catalog_import(file.path(), c.path, message, sizeof message);
        char code[16];
        // Eight hex digits and a space make a prefix of 9 characters, which the checks below cut
        // off to tell the code from the message.
        snprintf(code, sizeof code, "%08X ", rc);
        return std::string(code) + message;
      },
      1.0);
  ASSERT_TRUE(end.in_time) << "the import of " << c.path << " did not end within a second";
  EXPECT_EQ(end.out.substr(0, 9), "90820009 ") << end.out;
  EXPECT_EQ(end.out.substr(9, strlen(c.message)), c.message) << end.out;
  EXPECT_EQ(access(file.path(), F_OK), -1) << "a refused file makes no catalog";
}

INSTANTIATE_TEST_SUITE_P(Devices, EndlessInputTest, ::testing::ValuesIn(kEndless),
                         [](const ::testing::TestParamInfo<EndlessCase>& i) { return std::string(i.param.name); });

// The importer holds one record at a time: four times the albums take no
// more host memory while they are stored.
TEST_F(CatalogFileTest, ImportMemoryDoesNotGrowWithTheFile) {
  // Samples the number of live host blocks at every progress report and keeps the highest, counted
  // from a base taken just before the import. It counts blocks, not bytes.
  struct Peak {
    uint64_t base;
    uint64_t most = 0;
    static void sample(void* data, const quelt_lookup_local_import_progress*) {
      auto* p = static_cast<Peak*>(data);
      uint64_t live = quelt_manager_mem_live_count() - p->base;
      if (live > p->most) p->most = live;
    }
  };
  uint64_t peaks[2] = {0, 0};
  const int sizes[2] = {400, 1600};
  for (int i = 0; i < 2; ++i) {
    TempCatalog file;
    TempJson source(many_albums(sizes[i]));
    // Taken after the source file has been written, so the blocks held by the test's own objects
    // are not charged to the import.
    Peak peak{quelt_manager_mem_live_count()};
    char message[512] = {0};
    ASSERT_EQ(quelt_lookup_local_catalog_import_progress(file.path(), source.path(), Peak::sample, &peak, message,
                                                         sizeof message),
              0u)
        << message;
    EXPECT_EQ(albums_in(file.path()), sizes[i]);
    peaks[i] = peak.most;
  }
  // Keeping even one block per album would add 1200 between the two runs, so a margin of 4 allows
  // for small differences and still catches such growth.
  EXPECT_LE(peaks[1], peaks[0] + 4) << "live host blocks: " << peaks[0] << " for " << sizes[0] << " albums, "
                                    << peaks[1] << " for " << sizes[1];
}

struct StreamCase {
  const char* name;
  std::string json;
  const char* message; /* "" for success */
};

// One title of 9 MiB (9 << 20 = 9437184 bytes) in a document that is otherwise well formed up to
// there, so the size of the record is what stops the reader.
std::string huge_title() {
  return "{\"format\": \"quelt-local-catalog\", \"version\": 1,\n \"albums\": [{\"title\": \"" +
         std::string(9u << 20, 'a') + "\"}]}";
}

// Documents whose records are read across many chunks of the reader.
const StreamCase kStreamCases[] = {
    {"bad_record_past_the_first_chunks", many_albums(1500, true),
     "test.json:1503: $.albums[1499].discs[0].toc[2]: offsets must ascend"},
    {"syntax_error_past_the_first_chunks", many_albums(1500).substr(0, many_albums(1500).size() - 4) + "x}",
     "test.json:1504: $.albums: expected ',' or ']', found 'x'"},
    {"record_too_large", huge_title(), "test.json:2: $.albums[0].title: record too large"},
    {"sections_in_any_order",
     "{\"lyrics\": [], \"albums\": [{\"qeuid\": \"0100000000000101\", \"title\": \"Later\", \"artist\": \"E\", "
     "\"discs\": [{\"toc\": [150, 900], \"tracks\": [{\"title\": \"t\"}]}]}],\n \"contributors\": [{\"id\": \"E\", "
     "\"name\": \"Early\"}], \"version\": 1, \"format\": \"quelt-local-catalog\"}",
     ""},
    {"element_not_an_object", "{\"format\": \"quelt-local-catalog\", \"version\": 1, \"albums\": [1, 2, 3]}",
     "test.json:1: $.albums[0]: expected an object"},
    {"section_not_an_array", "{\"format\": \"quelt-local-catalog\", \"version\": 1, \"albums\": {}}",
     "test.json:1: $.albums: expected an array"},
    {"unknown_top_member", "{\"format\": \"quelt-local-catalog\", \"albumz\": [",
     "test.json:1: $.albumz: unknown member"},
    {"unknown_member_named_safely", "{\"format\": \"quelt-local-catalog\", \"a\xff\xfe" + std::string(200, 'k') + "\": 1}",
     "test.json:1: $.a??kkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkk...: unknown member"},
    {"member_name_not_utf8", "{\"albums\": [{\"t\xc3\": 1}]}",
     "test.json:1: $.albums[0]: a member name is not valid UTF-8"},
    {"missing_version", "{\"format\": \"quelt-local-catalog\"}", "test.json:1: $.version: missing"},
    {"empty_text", "", "test.json:1: $: expected an object, found the end of the text"},
};

class StreamTest : public ManagerTest, public ::testing::WithParamInterface<StreamCase> {};

// Each document is imported twice, from a file and from memory, and both must report the same
// fault. In sections_in_any_order the album names a contributor that comes after it, and format
// and version stand last, so nothing can be settled on the order of the text.
TEST_P(StreamTest, ReadsRecordsAcrossChunks) {
  const StreamCase& c = GetParam();
  TempCatalog file;
  TempJson source(c.json);
  char message[512] = {0};
  quelt_error_t rc = quelt_lookup_local_catalog_import(file.path(), source.path(), message, sizeof message);
  // An empty message marks a document that must import; the one such case holds a single album.
  if (!*c.message) {
    EXPECT_EQ(rc, 0u) << message;
    EXPECT_EQ(albums_in(file.path()), 1);
    return;
  }
  EXPECT_EQ(rc, kInvalidFormat);
  // The file's own name stands first; the test file is named after the
  // catalog.
  std::string got = message;
  // The file import puts the temporary file's name in front, which changes from run to run.
  // Cutting "test.json" leaves ":1503: $.albums[1499]..." to look for.
  std::string want = std::string(c.message).substr(strlen("test.json"));
  EXPECT_NE(got.find(want), std::string::npos) << got;
  // The message written to the caller's buffer and the one kept as the last recorded error must be
  // the same text.
  EXPECT_EQ(recorded_message(), got);
  // The same from text in memory.
  EXPECT_EQ(quelt_lookup_local_catalog_import_text(file.path(), c.json.c_str(), "test.json", message, sizeof message),
            kInvalidFormat);
  // rfind with position 0 can match only at the start, so this is a test for a prefix. Here the
  // name was passed in, and it must appear as given.
  EXPECT_EQ(std::string(message).rfind(c.message, 0), 0u) << message;
}

INSTANTIATE_TEST_SUITE_P(Documents, StreamTest, ::testing::ValuesIn(kStreamCases),
                         [](const ::testing::TestParamInfo<StreamCase>& i) { return std::string(i.param.name); });

// A pipe cannot be read twice: it is copied on the first pass, and its
// progress counts what came through.
TEST_F(CatalogFileTest, ImportFromAPipe) {
  TempCatalog file;
  const std::string json = test_catalog_json();
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  // A pipe holds a limited amount, so writing the whole document before the import reads could
  // block for good; hence a second thread.
  std::thread writer([&]() {
    size_t at = 0;
    while (at < json.size()) {
      // Pieces of at most 1000 bytes make the reader cope with a document that arrives in parts. A
      // write may also take less than it was offered, so the position moves by what was really
      // written.
      ssize_t n = write(fds[1], json.data() + at, std::min<size_t>(1000, json.size() - at));
      if (n <= 0) break;
      at += static_cast<size_t>(n);
    }
    // Closing the write end is what gives the reader its end of file. Without it the import would
    // go on waiting for more.
    close(fds[1]);
  });
  Seen seen;
  char message[512] = {0};
  std::string path = "/dev/fd/" + std::to_string(fds[0]);
  quelt_error_t rc = quelt_lookup_local_catalog_import_progress(file.path(), path.c_str(), Seen::record, &seen,
                                                                message, sizeof message);
  // Joined before the first ASSERT that could leave the test, since destroying a thread that is
  // still joinable ends the process.
  writer.join();
  close(fds[0]);
  ASSERT_EQ(rc, 0u) << message;
  EXPECT_EQ(albums_in(file.path()), 9);
  auto reading = seen.stage(QUELT_LOOKUP_LOCAL_IMPORT_READING);
  ASSERT_FALSE(reading.empty());
  EXPECT_EQ(reading.back().done, json.size());
  // A pipe has no size to ask for in advance, so by the last report the total must have come to
  // match the bytes received.
  EXPECT_EQ(reading.back().total, json.size());
  EXPECT_EQ(seen.stage(QUELT_LOOKUP_LOCAL_IMPORT_STORING).back().done, 19u);
}

// An import killed while it stores leaves the catalog as it was.
TEST_F(CatalogFileTest, ImportKilledMidwayLeavesTheCatalogUntouched) {
  TempCatalog file;
  char message[512] = {0};
  ASSERT_EQ(quelt_lookup_local_catalog_import_text(file.path(), test_catalog_json(), "test.json", message,
                                                   sizeof message),
            0u)
      << message;
  TempJson source(many_albums(3000));
  // SIGKILL cannot be caught and ends the whole process, so the import has to run in a child.
  ChildEnd end = run_child(
      [&]() {
        // Captures nothing, so it converts to the plain function pointer the import takes. One
        // contributor and 3000 albums make a total of 3001, so the kill comes at 1500, with about
        // half the records stored and none committed.
        auto kill_at_half = [](void*, const quelt_lookup_local_import_progress* p) {
          if (p->stage == QUELT_LOOKUP_LOCAL_IMPORT_STORING && p->done == p->total / 2) raise(SIGKILL);
        };
        char child_message[512] = {0};
        quelt_lookup_local_catalog_import_progress(file.path(), source.path(), kill_at_half, nullptr, child_message,
                                                   sizeof child_message);
        // Reached only if the signal was never raised; the text then explains the failed check on
        // the child's end.
        return std::string("not killed: ") + child_message;
      },
      60.0);
  ASSERT_TRUE(WIFSIGNALED(end.status)) << end.out;
  EXPECT_EQ(albums_in(file.path()), 9);
  // The right number of albums does not prove a sound file, so the catalog's own check must pass
  // as well.
  ASSERT_EQ(quelt_lookup_local_catalog_check(file.path(), nullptr, message, sizeof message), 0u) << message;
  // And the catalog takes the same import afterwards.
  EXPECT_EQ(quelt_lookup_local_catalog_import(file.path(), source.path(), message, sizeof message), 0u) << message;
  EXPECT_EQ(albums_in(file.path()), 9 + 3000);
}

// Every host allocation of an import, from a file and from text, may fail:
// each failure answers NO_MEMORY with a message, leaves nothing behind and
// imports nothing.
TEST_F(CatalogFileTest, ImportSurvivesEveryAllocationFailure) {
  const std::string json = test_catalog_json();
  TempJson source(json);
  for (bool from_file : {true, false}) {
    SCOPED_TRACE(from_file ? "file" : "text");
    expect_allocation_sweep(
        [&](std::string* out) {
          // A new catalog for each run, so nothing left by one failed import can hide or cause a
          // result in the next.
          TempCatalog file;
          char message[512] = {0};
          quelt_error_t rc =
              from_file ? quelt_lookup_local_catalog_import(file.path(), source.path(), message, sizeof message)
                        : quelt_lookup_local_catalog_import_text(file.path(), json.c_str(), "test.json", message,
                                                                 sizeof message);
          if (rc == 0) {
            *out = std::to_string(albums_in(file.path()));
          } else {
            EXPECT_STRNE(message, "");
            // A failed import may leave no file at all, which counts as 0 albums. The file is
            // looked for first, so that the count is not asked of a path that does not exist.
            int64_t albums = access(file.path(), F_OK) == 0 ? albums_in(file.path()) : 0;
            EXPECT_EQ(albums, 0) << message;
          }
          return rc;
        },
        "9");
  }
}

}  // namespace
}  // namespace lookup_local_test
