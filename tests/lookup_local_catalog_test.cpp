// Catalog files as they come: missing, empty, foreign, newer, cut short,
// damaged, on storage that cannot be written. Each is refused with its own
// code and a message that says what to do, recorded in the thread's error
// record; a read-only catalog is searched; the check finds damage the
// finds only meet by chance.
#include <sqlite3.h>
#include <sys/stat.h>

#include "catalog.h"
#include "lookup_local_fixture.h"

namespace lookup_local_test {
namespace {

constexpr quelt_error_t kNotACatalog = QUELT_ERR(0x82, QUELT_LOOKUP_LOCAL_CODE_NOT_A_CATALOG);
constexpr quelt_error_t kDamaged = QUELT_ERR(0x82, QUELT_LOOKUP_LOCAL_CODE_DAMAGED);
constexpr quelt_error_t kReadOnly = QUELT_ERR(0x82, QUELT_CODE_READ_ONLY);

// Opens in binary mode and truncates, so an empty string leaves a file of zero bytes rather than
// no file. A failed assertion returns only from the helper; the calling test runs on with the
// failure recorded.
void write_file(const std::string& path, const std::string& bytes) {
  FILE* f = fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  fwrite(bytes.data(), 1, bytes.size(), f);
  fclose(f);
}

// Builds the catalog the tests start from. Later counts rest on the content of
// test_catalog_json(): 9 albums, 8 contributors and 2 lyrics, so a change to that text has to be
// followed there.
void import_test_catalog(const std::string& path) {
  char message[512] = {0};
  ASSERT_EQ(quelt_lookup_local_catalog_import_text(path.c_str(), test_catalog_json(), "test.json", message,
                                                   sizeof message),
            0u)
      << message;
}

// Overwrites page `page` (from 1) of the file with a pattern.
void overwrite_page(const std::string& path, int64_t page) {
  // The page size is asked through SQLite before any byte is changed, while the file can still be
  // read as a database.
  int64_t size = catalog_scalar(path, "PRAGMA page_size");
  FILE* f = fopen(path.c_str(), "r+b");
  ASSERT_NE(f, nullptr);
  // SQLite numbers pages from 1, so page 1 sits at offset 0; with 4096-byte pages, page 3 begins
  // at byte 8192.
  fseek(f, static_cast<long>((page - 1) * size), SEEK_SET);
  std::string junk(static_cast<size_t>(size), '\x5A');
  fwrite(junk.data(), 1, junk.size(), f);
  fclose(f);
}

struct FileCase {
  const char* name;
  // A plain function pointer, which the lambdas convert to because they capture nothing. Null
  // means there is no file to make, and the test then uses /dev/null.
  void (*make)(const std::string& path);
  quelt_error_t code;
  const char* message; /* part of the message, after "<path>: " */
};

// Messages are compared from the start only, so an entry may stop where the rest varies, as "8192
// of " does before the full size. Names become part of the gtest names and so must be unique and
// hold only letters, digits and underscores.
const FileCase kFileCases[] = {
    {"missing", [](const std::string&) {}, QUELT_ERR(0x82, QUELT_CODE_NOT_FOUND), "no such catalog file"},
    {"empty_file", [](const std::string& p) { write_file(p, ""); }, kNotACatalog,
     "the file is empty, not a catalog; build one with `trackfind catalog import`"},
    {"random_bytes",
     [](const std::string& p) {
       std::string bytes(4096, '\0');
       uint32_t x = 12345;
       // A linear congruential generator with a fixed seed, so the bytes are the same on each run.
       // The uint32_t arithmetic wraps modulo 2^32, and the top eight bits of each state are kept:
       // the first state is 3554416254, which gives the byte 0xD3 and so already differs from the
       // "S" that opens an SQLite header.
       for (char& c : bytes) c = static_cast<char>((x = x * 1103515245u + 12345u) >> 24);
       write_file(p, bytes);
     },
     kNotACatalog, "not a catalog file (not an SQLite database)"},
    {"short_text", [](const std::string& p) { write_file(p, "SQLite format 3"); }, kNotACatalog,
     "not a catalog file (not an SQLite database)"},
    {"other_program", [](const std::string& p) { exec(p, "CREATE TABLE notes(x)"); }, kNotACatalog,
     "not a catalog file (an SQLite database of another program)"},
    {"newer_schema",
     [](const std::string& p) {
       import_test_catalog(p);
       // The schema version is kept in SQLite's user_version, so raising it makes a sound catalog
       // look like one from a later tool. The 9 has to stay above LOCAL_SCHEMA_VERSION for the
       // case to hold.
       exec(p, "PRAGMA user_version=9");
     },
     QUELT_ERR(0x82, QUELT_CODE_UNSUPPORTED), "catalog schema version 9 is newer than this tool reads"},
    {"cut_short",
     [](const std::string& p) {
       import_test_catalog(p);
       // Keeps the first 8192 bytes, header included, so the file is still recognised as SQLite
       // and the refusal is for its length, not its kind.
       ASSERT_EQ(truncate(p.c_str(), 8192), 0);
     },
     kDamaged, "the catalog is damaged: the file is cut short (8192 of "},
    {"directory", [](const std::string& p) { ASSERT_EQ(mkdir(p.c_str(), 0700), 0); }, kNotACatalog,
     "is a directory, not a catalog file"},
    {"device", nullptr, kNotACatalog, "is not a regular file"},
};

// Runs one refusal test per entry of kFileCases, each with its own temporary path.
class CatalogFileCaseTest : public ManagerTest, public ::testing::WithParamInterface<FileCase> {
 protected:
  void TearDown() override {
    // Clears what the directory case made. In the other cases rmdir fails on a regular file or a
    // missing path and changes nothing, which is why its result is ignored.
    rmdir(file_.path());
    ManagerTest::TearDown();
  }
  // The device case has no maker and needs a path that exists but is neither a file nor a
  // directory; /dev/null is a character device.
  std::string path() const { return GetParam().make ? file_.path() : "/dev/null"; }
  TempCatalog file_;
};

// Start and check refuse the file alike, and the error record carries the
// message a person reads.
TEST_P(CatalogFileCaseTest, IsRefusedWithItsCodeAndMessage) {
  const FileCase& c = GetParam();
  if (c.make) c.make(path());
  const std::string expected = path() + ": " + c.message;
  EXPECT_EQ(quelt_lookup_local_start(manager_, path().c_str()), c.code);
  // Read straight after the start, because the check further down records its own error in the
  // same place.
  EXPECT_EQ(quelt_manager_errorinfo_get()->code, c.code);
  // rfind with position 0 can match only at the very beginning, so it serves as a starts-with test
  // without scanning the rest of the message.
  EXPECT_EQ(recorded_message().rfind(expected, 0), 0u) << recorded_message();
  // The whole text is compared for this case alone, since its tail contains LOCAL_SCHEMA_VERSION,
  // which the static table cannot spell out as a literal.
  if (strcmp(c.name, "newer_schema") == 0) {
    EXPECT_EQ(recorded_message(), path() + ": catalog schema version 9 is newer than this tool reads (" +
                                      std::to_string(LOCAL_SCHEMA_VERSION) + "); use a newer trackfind");
  }
  char message[1024] = {0};
  // The first field carries the size of the struct and has to be set by the caller;
  // CheckNeedsTheReportSize shows a zero there being refused.
  quelt_lookup_local_catalog_report report = {sizeof report, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(quelt_lookup_local_catalog_check(path().c_str(), &report, message, sizeof message), c.code);
  EXPECT_EQ(std::string(message).rfind(expected, 0), 0u) << message;
  // The check reports twice, into the caller's buffer and into the thread's error record, and both
  // must hold the same text.
  EXPECT_EQ(recorded_message(), message);
}

// The generator names each test after its case, for example
// Files/CatalogFileCaseTest.IsRefusedWithItsCodeAndMessage/missing, instead of a bare index.
INSTANTIATE_TEST_SUITE_P(Files, CatalogFileCaseTest, ::testing::ValuesIn(kFileCases),
                         [](const ::testing::TestParamInfo<FileCase>& i) { return std::string(i.param.name); });

using CatalogPathTest = ManagerTest;

// Paths no system call or SQLite takes are named too long, not missing.
TEST_F(CatalogPathTest, OverlongPathsAreNamed) {
  struct Case {
    std::string path;
    const char* message;
  };
  // Two different limits are met. The first path is 5 + 4995 = 5000 bytes, beyond Linux's 4096 for
  // a whole path; the second is only 308 bytes, but its last name has 303, beyond the usual 255
  // for one name.
  const Case cases[] = {
      {"/tmp/" + std::string(4995, 'a'), "the path is too long (5000 bytes"},
      {"/tmp/" + std::string(300, 'b') + ".db", "a name in the path is too long"},
  };
  for (const Case& c : cases) {
    char message[1024] = {0};
    EXPECT_EQ(quelt_lookup_local_start(manager_, c.path.c_str()), QUELT_ERR(0x82, QUELT_CODE_INVALID_ARG));
    EXPECT_NE(recorded_message().find(c.message), std::string::npos) << recorded_message();
    // The message shows the path cut in the middle, not all of it.
    EXPECT_LT(recorded_message().size(), 400u);
    EXPECT_EQ(quelt_lookup_local_catalog_import_text(c.path.c_str(), test_catalog_json(), "t.json", message,
                                                     sizeof message),
              QUELT_ERR(0x82, QUELT_CODE_INVALID_ARG));
    EXPECT_NE(std::string(message).find(c.message), std::string::npos) << message;
    // Create takes no message buffer, so only its code is compared here.
    EXPECT_EQ(quelt_lookup_local_catalog_create(c.path.c_str()), QUELT_ERR(0x82, QUELT_CODE_INVALID_ARG));
  }
}

// Finds through the provider's table on a started catalog.
class Finder {
 public:
  // Asks for a provider that has both the local and the TOC capability. If there is none, iface_
  // stays null and albums() answers "no interface", so a test fails on readable text instead of a
  // crash.
  explicit Finder(const quelt_manager_handle* manager) {
    const void* table = nullptr;
    if (manager->interface_get(QUELT_IFACE_LOOKUP, QUELT_LOOKUP_CAP_LOCAL | QUELT_LOOKUP_CAP_TOC, 0, &table) == 0) {
      iface_ = static_cast<const quelt_lookup_interface*>(table);
    }
  }
  // Gives the interface back. The tests put the Finder in an inner block so that this happens
  // before quelt_lookup_local_stop is called.
  ~Finder() {
    if (iface_) iface_->interface_release(iface_);
  }
  /* The album titles one album request finds, or "error XXXXXXXX: message". */
  std::string albums(const char* key, const char* text) {
    if (!iface_) return "no interface";
    quelt_lookup_handle lookup = nullptr;
    if (iface_->lookup_create(iface_, nullptr, nullptr, &lookup) != 0) return "no lookup";
    // "TFD_1" ties the steps together: the data is added to the request of that name and the
    // response is fetched by it.
    iface_->lookup_add_request(lookup, "quelt_lookup_type_album", "TFD_1", "tfd", 0);
    iface_->lookup_add_data(lookup, "TFD_1", key, text, 1);
    quelt_error_t rc = iface_->lookup_execute(lookup, nullptr, nullptr);
    quelt_kob_handle response = nullptr;
    // Fetched only after a successful execute, so rc keeps the code of the first of these two
    // steps that failed.
    if (rc == 0) rc = iface_->lookup_get_response(lookup, "TFD_1", &response);
    std::string out;
    if (rc != 0) {
      char code[32];
      snprintf(code, sizeof code, "error %08X: ", rc);
      // The recorded message is copied before the lookup is released, so that call cannot change
      // the text being reported.
      out = code + recorded_message();
    } else {
      Kob answer(response);
      out = displays(answer.get(), "quelt_ctx_album!");
    }
    iface_->lookup_release(lookup);
    return out;
  }

 private:
  const quelt_lookup_interface* iface_ = nullptr;
};

// A catalog with a page of its album index overwritten: TOC finds go on,
// a text find says the catalog is damaged, the check names the damage and
// a create refuses to call the file sound.
// Whether a catalog holds a record, asked before adding it again: albums,
// tracks and contributors by their exact qeuid; a file that is not a
// catalog is refused as a start refuses it.
TEST_F(CatalogPathTest, HoldsAnswersByExactQeuid) {
  TempCatalog file;
  import_test_catalog(file.path());
  struct Case {
    const char* qeuid;
    int held;
  };
  // Near misses follow the held ids: the second one with a capital A, one with 15 digits instead
  // of 16, and one with a quote and an SQL comment mark, which must be compared as plain text and
  // match nothing.
  const Case cases[] = {
      {"0100000000000001", 1}, {"0a00000000000012", 1}, {"0500000000000001", 1},
      {"0A00000000000012", 0}, {"0a0000000000001", 0},  {"0a00000000000012'--", 0},
  };
  for (const Case& c : cases) {
    char message[256] = {0};
    // Starts at -1, which is neither answer, so a call that returned 0 without setting held would
    // be noticed.
    int held = -1;
    EXPECT_EQ(quelt_lookup_local_catalog_holds(file.path(), c.qeuid, &held, message, sizeof message), 0u) << message;
    EXPECT_EQ(held, c.held) << c.qeuid;
  }
  char message[256] = {0};
  int held = -1;
  EXPECT_EQ(quelt_lookup_local_catalog_holds(file.path(), "", &held, message, sizeof message),
            QUELT_ERR(0x82, QUELT_CODE_INVALID_ARG));
  // Even a refused call sets held, here from -1 to 0, so a caller that overlooks the code reads
  // "not held".
  EXPECT_EQ(held, 0);
  EXPECT_EQ(quelt_lookup_local_catalog_holds(file.path(), "01", nullptr, message, sizeof message),
            QUELT_ERR(0x82, QUELT_CODE_INVALID_ARG));
  const std::string missing = std::string(file.path()) + ".missing";
  EXPECT_EQ(quelt_lookup_local_catalog_holds(missing.c_str(), "01", &held, message, sizeof message),
            QUELT_ERR(0x82, QUELT_CODE_NOT_FOUND));
  const std::string text = std::string(file.path()) + ".txt";
  write_file(text, "not a catalog at all, just words in a file that is long enough to be read");
  EXPECT_EQ(quelt_lookup_local_catalog_holds(text.c_str(), "01", &held, message, sizeof message), kNotACatalog);
  EXPECT_NE(std::string(message).find(text), std::string::npos) << message;
  // The text file lies beside the temporary catalog under a name of its own, so the test removes
  // it itself.
  remove(text.c_str());
}

TEST_F(CatalogPathTest, DamagedCatalogIsNamedByFindsCheckAndCreate) {
  TempCatalog file;
  import_test_catalog(file.path());
  // rootpage is a page number counted from 1, just what overwrite_page takes. The second lookup
  // still works after the first overwrite because sqlite_master is rooted in page 1, which is left
  // alone.
  overwrite_page(file.path(), catalog_scalar(file.path(), "SELECT rootpage FROM sqlite_master WHERE name = 'album_fts_data'"));
  overwrite_page(file.path(), catalog_scalar(file.path(), "SELECT rootpage FROM sqlite_master WHERE name = 'word_posting'"));
  // Starting succeeds although two pages are garbage: the damage shows only when something reads
  // them.
  ASSERT_EQ(quelt_lookup_local_start(manager_, file.path()), 0u) << recorded_message();
  {
    Finder find(manager_);
    // The TOC find does not need the overwritten pages and still gives its album, while the title
    // find below does need them.
    EXPECT_EQ(find.albums("quelt_lookup_data_toc", "150 15000 33000"), "Café Crème");
    EXPECT_EQ(find.albums("quelt_lookup_data_album_title", "harbour"),
              "error 90820A02: " + std::string(file.path()) +
                  ": the catalog is damaged; run `trackfind catalog check`, and rebuild it from its JSON");
  }
  EXPECT_EQ(quelt_lookup_local_stop(), 0u);
  quelt_lookup_local_catalog_report report = {sizeof report, 0, 0, 0, 0, 0, 0};
  char message[1024] = {0};
  EXPECT_EQ(quelt_lookup_local_catalog_check(file.path(), &report, message, sizeof message), kDamaged);
  EXPECT_EQ(std::string(message).rfind(std::string(file.path()) + ": the catalog is damaged: ", 0), 0u) << message;
  // The counts are filled in even though the check fails, so a caller can still see how much the
  // catalog holds.
  EXPECT_EQ(report.schema_version, static_cast<uint32_t>(LOCAL_SCHEMA_VERSION));
  EXPECT_EQ(report.albums, 9u);
  EXPECT_EQ(report.contributors, 8u);
  // One broken page may be noticed by several rules, so only a lower bound is fixed.
  EXPECT_GE(report.problems, 1u);
  EXPECT_EQ(quelt_lookup_local_catalog_create(file.path()), kDamaged);
  EXPECT_NE(recorded_message().find("the catalog is damaged"), std::string::npos) << recorded_message();
}

struct DamageCase {
  const char* name;
  // An empty string marks the sound case, and the test branches on it. Several statements may
  // stand in one string, as when foreign keys are switched off before a dangling reference is
  // written.
  const char* sql; /* what breaks the catalog */
  // A piece of the expected message, looked for anywhere in it, since the path and other findings
  // may stand around it.
  const char* found;
};

// Damage SQLite's own check cannot see: the catalog's rules and FTS5's
// own check find it.
const DamageCase kDamageCases[] = {
    {"sound", "", ""},
    {"album_without_index_row", "DELETE FROM album_fts WHERE rowid = 1", "1 albums missing from the album index"},
    {"index_row_without_track", "DELETE FROM track WHERE id = (SELECT max(id) FROM track)",
     "1 albums whose track count differs from their tracks"},
    {"disc_count", "UPDATE album SET disc_count = 5 WHERE id = 2", "1 albums whose disc count differs"},
    {"index_data_garbled", "UPDATE album_fts_data SET block = zeroblob(length(block)) WHERE id > 10",
     "the album index is damaged"},
    {"dangling_artist", "PRAGMA foreign_keys=OFF; UPDATE album SET artist_id = 999 WHERE id = 3",
     "1 records refer to records that are missing"},
    {"posting_garbled",
     "UPDATE word_posting SET ids = x'4C01' WHERE kind = 1 AND word = (SELECT min(word) FROM word_posting WHERE kind = 1)",
     "1 word postings that are not well formed"},
    {"posting_missing",
     "DELETE FROM word_posting WHERE kind = 1 AND word = (SELECT min(word) FROM word_posting WHERE kind = 1)",
     "1 title words whose posting differs from the album index"},
    {"artist_list_missing", "DELETE FROM artist_album WHERE aid = 2",
     "1 albums missing from the artists' album lists"},
    {"posting_stray", "INSERT INTO word_posting(kind, word, rows, ids) VALUES(2, 'zzyzx', 1, x'4C01000000')",
     "1 lyric words whose posting differs from the lyric index"},
};

class CatalogCheckTest : public ManagerTest, public ::testing::WithParamInterface<DamageCase> {};

TEST_P(CatalogCheckTest, FindsWhatBreaksTheCatalogsRules) {
  const DamageCase& c = GetParam();
  TempCatalog file;
  import_test_catalog(file.path());
  // The damage is done through SQL, so the file stays a well-formed database and only its contents
  // contradict each other.
  exec(file.path(), c.sql);
  quelt_lookup_local_catalog_report report = {sizeof report, 0, 0, 0, 0, 0, 0};
  char message[1024] = {0};
  quelt_error_t rc = quelt_lookup_local_catalog_check(file.path(), &report, message, sizeof message);
  EXPECT_EQ(report.size, sizeof report);
  EXPECT_EQ(report.schema_version, static_cast<uint32_t>(LOCAL_SCHEMA_VERSION));
  // Holds for each case, because none of the statements adds or removes a row of the album table
  // itself.
  EXPECT_EQ(report.albums, 9u);
  EXPECT_EQ(report.contributors, 8u);
  EXPECT_EQ(report.lyrics, 2u);
  // Counted afresh from the file instead of fixed, because one case deletes a track before the
  // check runs.
  EXPECT_EQ(report.tracks, static_cast<uint64_t>(catalog_scalar(file.path(), "SELECT count(*) FROM track")));
  if (!*c.sql) {
    EXPECT_EQ(rc, 0u) << message;
    EXPECT_EQ(report.problems, 0u);
    EXPECT_STREQ(message, "");
    // A successful check must leave no error in the thread's record either.
    EXPECT_EQ(quelt_manager_errorinfo_get()->code, 0u);
    return;
  }
  EXPECT_EQ(rc, kDamaged);
  EXPECT_GE(report.problems, 1u);
  EXPECT_NE(std::string(message).find(c.found), std::string::npos) << message;
}

INSTANTIATE_TEST_SUITE_P(Damage, CatalogCheckTest, ::testing::ValuesIn(kDamageCases),
                         [](const ::testing::TestParamInfo<DamageCase>& i) { return std::string(i.param.name); });

TEST_F(CatalogPathTest, CheckNeedsTheReportSize) {
  TempCatalog file;
  import_test_catalog(file.path());
  quelt_lookup_local_catalog_report report = {0, 0, 0, 0, 0, 0, 0};
  char message[256] = {0};
  EXPECT_EQ(quelt_lookup_local_catalog_check(file.path(), &report, message, sizeof message),
            QUELT_ERR(0x82, QUELT_CODE_INVALID_ARG));
  EXPECT_NE(std::string(message).find("sizeof(quelt_lookup_local_catalog_report)"), std::string::npos);
  // The size is looked at before anything is filled in, so a refused report keeps its zeros.
  EXPECT_EQ(report.albums, 0u);
  // A null report is allowed, unlike a wrong size: the caller then gets just the code and the
  // message.
  EXPECT_EQ(quelt_lookup_local_catalog_check(file.path(), nullptr, message, sizeof message), 0u) << message;
}

// Start and check fail cleanly at every host allocation.
TEST_F(CatalogPathTest, StartAndCheckSurviveEveryAllocationFailure) {
  TempCatalog file;
  import_test_catalog(file.path());
  expect_allocation_sweep(
      [&](std::string* out) {
        quelt_error_t rc = quelt_lookup_local_start(manager_, file.path());
        if (rc == 0) {
          *out = "started";
          // Each successful start is undone, so the next attempt of the sweep begins with nothing
          // started.
          quelt_lookup_local_stop();
        }
        return rc;
      },
      "started");
  expect_allocation_sweep(
      [&](std::string* out) {
        quelt_lookup_local_catalog_report report = {sizeof report, 0, 0, 0, 0, 0, 0};
        char message[512] = {0};
        quelt_error_t rc = quelt_lookup_local_catalog_check(file.path(), &report, message, sizeof message);
        if (rc == 0) *out = std::to_string(report.albums);
        if (rc) {
          // A check that fails for want of memory must still explain itself in the caller's
          // buffer.
          EXPECT_STRNE(message, "");
        }
        return rc;
      },
      "9");
}

// A directory of catalogs made read-only (files 0444 in a 0555 directory)
// and searched as an ordinary user, for whom the modes hold.
class ReadOnlyStorageTest : public ManagerTest {
 protected:
  void SetUp() override {
    ManagerTest::SetUp();
    // The process id keeps test processes running side by side out of each other's directory.
    dir_ = "/tmp/quelt_lookup_local_ro_" + std::to_string(getpid());
    ASSERT_EQ(mkdir(dir_.c_str(), 0755), 0);
    import_test_catalog(dir_ + "/wal.db");
    import_test_catalog(dir_ + "/rollback.db");
    // Leaves WAL mode, and the choice is stored in the file. The two catalogs thus cover both
    // journal kinds, which need different side files when opened.
    exec(dir_ + "/rollback.db", "PRAGMA journal_mode=DELETE");
    import_test_catalog(dir_ + "/older.db");
    // Makes the file pass for schema version 2: two indexes go and the version is lowered, so a
    // start would have to upgrade it, which means writing.
    exec(dir_ + "/older.db", "DROP INDEX album_artist; DROP INDEX track_artist; PRAGMA user_version=2");
    // A catalog copied with changes still in its log: the copy is taken
    // while the connection that wrote them is open.
    import_test_catalog(dir_ + "/live.db");
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((dir_ + "/live.db").c_str(), &db), SQLITE_OK);
    // With automatic checkpoints off, the committed change stays in live.db-wal and is not folded
    // into the main file.
    ASSERT_EQ(sqlite3_exec(db, "PRAGMA wal_autocheckpoint=0; UPDATE album SET year = 2001 WHERE id = 1", nullptr,
                           nullptr, nullptr),
              SQLITE_OK);
    // Copies the database and its log but not the -shm file. It has to come before sqlite3_close,
    // since closing the last connection checkpoints the log and deletes it.
    for (const char* suffix : {"", "-wal"}) {
      FILE* in = fopen((dir_ + "/live.db" + suffix).c_str(), "rb");
      FILE* out = fopen((dir_ + "/pending.db" + suffix).c_str(), "wb");
      ASSERT_TRUE(in && out);
      char buffer[4096];
      size_t n;
      while ((n = fread(buffer, 1, sizeof buffer, in)) > 0) fwrite(buffer, 1, n, out);
      fclose(in);
      fclose(out);
    }
    sqlite3_close(db);
    std::remove((dir_ + "/live.db").c_str());
    for (const char* name : kFiles) chmod((dir_ + "/" + name).c_str(), 0444);
    // Without write permission on the directory, SQLite cannot create journal, -wal or -shm files
    // there, which the file modes alone would not prevent.
    chmod(dir_.c_str(), 0555);
  }
  void TearDown() override {
    // Deleting a file needs write permission on its directory, not on the file, so the directory
    // is opened up first and the 0444 files can stay as they are.
    chmod(dir_.c_str(), 0755);
    for (const char* name : kFiles) std::remove((dir_ + "/" + name).c_str());
    rmdir(dir_.c_str());
    ManagerTest::TearDown();
  }
  // Has to name each file left in the directory: SetUp makes these read-only, and TearDown removes
  // them so that rmdir finds the directory empty.
  static constexpr const char* kFiles[] = {"wal.db", "rollback.db", "older.db", "pending.db", "pending.db-wal"};
  std::string dir_;
};

TEST_F(ReadOnlyStorageTest, CatalogIsSearchedAndNeverWritten) {
  const quelt_manager_handle* manager = manager_;
  const std::string dir = dir_;
  // The child makes no assertions. It writes each result as a line of text, and the parent
  // compares the whole at the end.
  ChildEnd end = run_child(
      [manager, dir]() {
        std::string out;
        char code[16];
        // Adds one line per call, such as "create 00000000" on success or "import 90820005: "
        // followed by the recorded message on failure.
        auto note = [&](const char* what, quelt_error_t rc) {
          snprintf(code, sizeof code, "%08X", rc);
          out += std::string(what) + " " + code + (rc ? ": " + recorded_message() : "") + "\n";
        };
        for (const char* name : {"wal.db", "rollback.db"}) {
          std::string path = dir + "/" + name;
          note(name, quelt_lookup_local_start(manager, path.c_str()));
          {
            Finder find(manager);
            out += find.albums("quelt_lookup_data_toc", "150 15000 33000") + "\n";
            // The words differ in case from the title found, "Ночь и Город", and leave out its
            // middle word.
            out += find.albums("quelt_lookup_data_album_title", "ночь город") + "\n";
          }
          quelt_lookup_local_stop();
          // Create on an existing catalog of the current schema has nothing to write, so it
          // succeeds even here.
          note("create", quelt_lookup_local_catalog_create(path.c_str()));
          quelt_lookup_local_catalog_report report = {sizeof report, 0, 0, 0, 0, 0, 0};
          char message[1024] = {0};
          note("check", quelt_lookup_local_catalog_check(path.c_str(), &report, message, sizeof message));
          out += "albums " + std::to_string(report.albums) + "\n";
          // The document holds only its format and version, yet the import must be refused as
          // read-only and not pass as a harmless no-op.
          note("import", quelt_lookup_local_catalog_import_text(
                            path.c_str(), "{\"format\": \"quelt-local-catalog\", \"version\": 1}", "t.json",
                            message, sizeof message));
        }
        // These starts are expected to fail, so no stop follows them.
        note("older", quelt_lookup_local_start(manager, (dir + "/older.db").c_str()));
        note("pending", quelt_lookup_local_start(manager, (dir + "/pending.db").c_str()));
        note("new", quelt_lookup_local_catalog_create((dir + "/new.db").c_str()));
        return out;
      },
      30.0, true);
  ASSERT_TRUE(end.in_time);
  const std::string ro = ": the catalog cannot be written (its file or directory is read-only); use a copy in a "
                         "place you can write";
  // Built in the order in which the child makes its calls, so moving a call there means moving its
  // line here.
  std::string expected;
  for (const char* name : {"wal.db", "rollback.db"}) {
    expected += std::string(name) + " 00000000\nCafé Crème\nНочь и Город\ncreate 00000000\ncheck 00000000\n"
                "albums 9\nimport 90820005: " + dir_ + "/" + name + ro + "\n";
  }
  expected += "older 90820005: " + dir_ + "/older.db: catalog schema version 2 is older than this tool reads (" +
              std::to_string(LOCAL_SCHEMA_VERSION) +
              ") and the file cannot be written to bring it up to date; open it once where it can be written "
              "(`trackfind catalog create`)\n";
  expected += "pending 90820005: " + dir_ + "/pending.db: the catalog is on storage that cannot be written and its "
              "last changes are still in its -wal file; open it once where it can be written (`trackfind catalog "
              "create`) to fold them in\n";
  expected += "new 90820005: " + dir_ + "/new.db: cannot create the catalog in that directory (Permission denied); "
              "choose a place you can write\n";
  EXPECT_EQ(end.out, expected);
  // Nothing was made beside the catalogs.
  for (const char* extra : {"/wal.db-shm", "/wal.db-wal", "/new.db"}) {
    // The first two names are SQLite's side files for WAL mode; the third is the catalog whose
    // creation was refused and must not leave a stub behind.
    EXPECT_EQ(access((dir_ + extra).c_str(), F_OK), -1) << extra;
  }
}

}  // namespace
}  // namespace lookup_local_test
