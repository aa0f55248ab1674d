// quelt_lookup_local_catalog_create and _check: a catalog file made or
// brought up to date, and a catalog file checked page by page and record
// by record.
#include "check.h"

#include <sqlite3.h>
#include <stdio.h>
#include <string.h>

#include <iterator>

#include "catalog.h"
#include "fold.h"
#include "fp_index.h"
#include "local_internal.h"
#include "quelt_lookup_local.h"

namespace {

using CloseDb = LocalDbCloser;
using DbOwner = std::unique_ptr<sqlite3, CloseDb>;

// Problems found so far: how many, and the text of the first few.
class Problems {
 public:
  void add(uint64_t count, const char* what) {
    if (count == 0) return;
    if (shown_ < kShown) {
      // SQLite's findings can span lines and open with the name of the
      // database; a message is one line.
      static const char kHeader[] = "*** in database main ***";
      if (strncmp(what, kHeader, sizeof kHeader - 1) == 0) what += sizeof kHeader - 1;
      while (*what == '\n' || *what == ' ') ++what;
      if (text_.length()) text_.append("; ");
      for (const char* p = what; *p; ++p) text_.append(*p == '\n' ? " " : p, 1);
      ++shown_;
    }
    count_ += count;
  }
  void add_sqlite(sqlite3* db, const char* doing) {
    char what[320];
    snprintf(what, sizeof what, "%s: %s", doing, sqlite3_errmsg(db));
    add(1, what);
  }
  uint64_t count() const { return count_; }
  const char* text() const { return text_.text(); }

 private:
  static constexpr int kShown = 3;
  uint64_t count_ = 0;
  int shown_ = 0;
  TextBuf text_;
};

// SQLite's check of every page, index and record layout; at most this many
// of its findings are listed.
void integrity_check(sqlite3* db, bool quick, Problems* problems) {
  Stmt s(db, quick ? "PRAGMA quick_check(100)" : "PRAGMA integrity_check(100)");
  if (!s.ok()) {
    problems->add_sqlite(db, "SQLite's integrity check");
    return;
  }
  int rc;
  while ((rc = s.step()) == SQLITE_ROW) {
    const char* row = s.column_text(0);
    if (row && strcmp(row, "ok") != 0) problems->add(1, row);
  }
  if (rc != SQLITE_DONE) problems->add_sqlite(db, "SQLite's integrity check");
}

// One number a constant query answers, or -1 (with the problem) when it
// cannot be read.
int64_t scalar(sqlite3* db, const char* sql, Problems* problems, const char* doing) {
  Stmt s(db, sql);
  if (s.ok() && s.step() == SQLITE_ROW) return s.column_int(0);
  problems->add_sqlite(db, doing);
  return -1;
}

// The catalog's own rules, each a constant query counting the records
// that break it, from the schema version that has its tables.
struct Rule {
  int since;
  const char* sql;
  const char* what;
};
const Rule kRules[] = {
    {1, "SELECT count(*) FROM album a WHERE disc_count <> (SELECT count(*) FROM disc d WHERE d.album_id = a.id)",
     "albums whose disc count differs from their discs"},
    {1, "SELECT count(*) FROM album a WHERE track_count <> (SELECT count(*) FROM track t WHERE t.album_id = a.id)",
     "albums whose track count differs from their tracks"},
    {1,
     "SELECT count(*) FROM disc d WHERE track_count <>"
     " (SELECT count(*) FROM track t WHERE t.album_id = d.album_id AND t.disc = d.number)",
     "discs whose track count differs from their tracks"},
    {1, "SELECT count(*) FROM album WHERE id NOT IN (SELECT rowid FROM album_fts)",
     "albums missing from the album index"},
    {1, "SELECT count(*) FROM album_fts WHERE rowid NOT IN (SELECT id FROM album)",
     "album index rows without their album"},
    {1, "SELECT count(*) FROM track WHERE id NOT IN (SELECT rowid FROM track_fts)",
     "tracks missing from the track index"},
    {1, "SELECT count(*) FROM track_fts WHERE rowid NOT IN (SELECT id FROM track)",
     "track index rows without their track"},
    {1, "SELECT count(*) FROM contributor WHERE id NOT IN (SELECT rowid FROM contributor_fts)",
     "contributors missing from the contributor index"},
    {1, "SELECT count(*) FROM contributor_fts WHERE rowid NOT IN (SELECT id FROM contributor)",
     "contributor index rows without their contributor"},
    {2, "SELECT count(*) FROM lyric WHERE id NOT IN (SELECT rowid FROM lyric_fts)",
     "lyrics missing from the lyric index"},
    {2, "SELECT count(*) FROM lyric_fts WHERE rowid NOT IN (SELECT id FROM lyric)",
     "lyric index rows without their lyric"},
    // The caps of fp_print.h: 250 postings for triplet keys (from 2^21), 1000
    // for pair keys.
    {LOCAL_FP_PACKED_SCHEMA,
     "SELECT count(*) FROM print_post WHERE (postings IS NULL) <> (n > CASE WHEN key >= 2097152 THEN 250 ELSE 1000 END)"
     " OR length(postings) < 2 * n OR n < 0",
     "fingerprint index rows whose postings do not fit their count"},
};

// The word postings against the full-text indexes they are made from:
// each of a column's tokens has a posting of as many rows as the index
// counts for it, and no posting stands for a token the index lacks. Run
// over FTS5's own view of each index's vocabulary.
struct PostingCheck {
  const char* vocab; /* the view over one index */
  const char* mismatched;
  const char* stray;
  const char* what;
};
const PostingCheck kPostingChecks[] = {
    {"CREATE VIRTUAL TABLE temp.check_vocab USING fts5vocab(main, album_fts, col)",
     "SELECT count(*) FROM temp.check_vocab v LEFT JOIN word_posting p ON p.kind = 1 AND p.word = v.term"
     " WHERE v.col = 'title' AND coalesce(p.rows, 0) <> v.doc",
     "SELECT count(*) FROM word_posting p WHERE p.kind = 1 AND NOT EXISTS"
     " (SELECT 1 FROM temp.check_vocab v WHERE v.term = p.word AND v.col = 'title')",
     "title words whose posting differs from the album index"},
    {"CREATE VIRTUAL TABLE temp.check_vocab USING fts5vocab(main, lyric_fts, col)",
     "SELECT count(*) FROM temp.check_vocab v LEFT JOIN word_posting p ON p.kind = 2 AND p.word = v.term"
     " WHERE v.col = 'body' AND coalesce(p.rows, 0) <> v.doc",
     "SELECT count(*) FROM word_posting p WHERE p.kind = 2 AND NOT EXISTS"
     " (SELECT 1 FROM temp.check_vocab v WHERE v.term = p.word AND v.col = 'body')",
     "lyric words whose posting differs from the lyric index"},
};

void posting_checks(sqlite3* db, Problems* problems) {
  // Well formed: 'L' and four bytes a row, or 'B', a first row and bits.
  int64_t bad = scalar(db,
                       "SELECT count(*) FROM word_posting WHERE kind NOT IN (1, 2, 3) OR rows < 1 OR NOT ("
                       "(substr(ids, 1, 1) = x'4C' AND length(ids) = 1 + 4 * rows) OR"
                       " (substr(ids, 1, 1) = x'42' AND length(ids) >= 6))",
                       problems, "checking the word postings");
  if (bad > 0) {
    char what[120];
    snprintf(what, sizeof what, "%lld word postings that are not well formed", static_cast<long long>(bad));
    problems->add(static_cast<uint64_t>(bad), what);
  }
  // Every album under its own artist, and no entry without its album.
  static const char* const kArtistRules[][2] = {
      {"SELECT count(*) FROM album a WHERE NOT EXISTS"
       " (SELECT 1 FROM artist_album x WHERE x.cid = a.artist_id AND x.appears = 0 AND x.aid = a.id)",
       "albums missing from the artists' album lists"},
      {"SELECT count(*) FROM artist_album x WHERE NOT EXISTS (SELECT 1 FROM album a WHERE a.id = x.aid)",
       "artists' album list entries without their album"},
  };
  for (const auto& rule : kArtistRules) {
    int64_t n = scalar(db, rule[0], problems, rule[1]);
    if (n > 0) {
      char what[200];
      snprintf(what, sizeof what, "%lld %s", static_cast<long long>(n), rule[1]);
      problems->add(static_cast<uint64_t>(n), what);
    }
  }
  for (const PostingCheck& c : kPostingChecks) {
    if (sqlite3_exec(db, c.vocab, nullptr, nullptr, nullptr) != SQLITE_OK) {
      problems->add_sqlite(db, c.what);
      continue;
    }
    for (const char* sql : {c.mismatched, c.stray}) {
      int64_t n = scalar(db, sql, problems, c.what);
      if (n > 0) {
        char what[200];
        snprintf(what, sizeof what, "%lld %s", static_cast<long long>(n), c.what);
        problems->add(static_cast<uint64_t>(n), what);
      }
    }
    sqlite3_exec(db, "DROP TABLE IF EXISTS temp.check_vocab", nullptr, nullptr, nullptr);
  }
}

// The full-text indexes checked against their records by FTS5 itself. It
// takes a write statement (rolled back, nothing is written), so it runs
// only where the catalog can be written.
struct FtsTable {
  int since;
  const char* sql;
  const char* what;
};
const FtsTable kFtsTables[] = {
    {1, "INSERT INTO album_fts(album_fts) VALUES('integrity-check')", "the album index is damaged"},
    {1, "INSERT INTO track_fts(track_fts) VALUES('integrity-check')", "the track index is damaged"},
    {1, "INSERT INTO contributor_fts(contributor_fts) VALUES('integrity-check')", "the contributor index is damaged"},
    {2, "INSERT INTO lyric_fts(lyric_fts) VALUES('integrity-check')", "the lyric index is damaged"},
};

void fts_checks(sqlite3* db, int version, Problems* problems) {
  if (sqlite3_db_readonly(db, "main") != 0) return;
  if (sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr) != SQLITE_OK) return;
  for (const FtsTable& t : kFtsTables) {
    if (version < t.since) continue;
    int rc = sqlite3_exec(db, t.sql, nullptr, nullptr, nullptr);
    if (rc == SQLITE_OK || (rc & 0xFF) == SQLITE_READONLY || (rc & 0xFF) == SQLITE_BUSY) continue;
    char what[320];
    snprintf(what, sizeof what, "%s (%s)", t.what, sqlite3_errmsg(db));
    problems->add(1, what);
  }
  sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
}

struct Count {
  const char* sql;
  uint64_t quelt_lookup_local_catalog_report::*field;
  int since;
  const char* doing;
};
const Count kCounts[] = {
    {"SELECT count(*) FROM album", &quelt_lookup_local_catalog_report::albums, 1, "counting albums"},
    {"SELECT count(*) FROM track", &quelt_lookup_local_catalog_report::tracks, 1, "counting tracks"},
    {"SELECT count(*) FROM contributor", &quelt_lookup_local_catalog_report::contributors, 1,
     "counting contributors"},
    {"SELECT count(*) FROM lyric", &quelt_lookup_local_catalog_report::lyrics, 2, "counting lyrics"},
};

quelt_error_t damaged(const char* path, const Problems& problems, LocalMessage* why) {
  why->path(path,
            "the catalog is damaged: %llu problem%s found (%s); rebuild it from its JSON with `trackfind catalog "
            "import`",
            static_cast<unsigned long long>(problems.count()), problems.count() == 1 ? "" : "s", problems.text());
  return LOCALERR_DAMAGED;
}

quelt_error_t check(const char* path, quelt_lookup_local_catalog_report* out, LocalMessage* why) {
  if (!path || !*path) {
    why->set("no catalog path given");
    return LOCALERR_INVALID_ARG;
  }
  if (out && out->size < sizeof(quelt_lookup_local_catalog_report)) {
    why->set("the report's size must be set to sizeof(quelt_lookup_local_catalog_report)");
    return LOCALERR_INVALID_ARG;
  }
  quelt_lookup_local_catalog_report report;
  memset(&report, 0, sizeof report);
  report.size = sizeof report;
  auto give = [&]() {
    if (out) {
      uint32_t size = out->size;
      *out = report;
      out->size = size;
    }
  };
  sqlite3* raw = nullptr;
  int version = 0;
  quelt_error_t opened = local_db_open_read(path, &raw, &version, why);
  DbOwner db(raw);
  report.schema_version = static_cast<uint32_t>(version);
  if (opened == LOCALERR_DAMAGED) {
    // What the header says is all there is to report.
    report.problems = 1;
    give();
    return opened;
  }
  if (opened && opened != LOCALERR_UNSUPPORTED) return opened;
  if (version == 0) {
    why->path(path, "the catalog is empty (an SQLite database without a schema); build it with "
                    "`trackfind catalog import`");
    return LOCALERR_NOT_A_CATALOG;
  }
  Problems problems;
  integrity_check(db.get(), false, &problems);
  for (const Count& c : kCounts) {
    if (version < c.since) continue;
    int64_t n = scalar(db.get(), c.sql, &problems, c.doing);
    if (n > 0) report.*c.field = static_cast<uint64_t>(n);
  }
  // The rules are this build's: a newer schema may have others.
  if (opened == 0) {
    for (const Rule& rule : kRules) {
      if (version < rule.since) continue;
      int64_t n = scalar(db.get(), rule.sql, &problems, rule.what);
      if (n > 0) {
        char what[200];
        snprintf(what, sizeof what, "%lld %s", static_cast<long long>(n), rule.what);
        problems.add(static_cast<uint64_t>(n), what);
      }
    }
    int64_t dangling = scalar(db.get(), "SELECT count(*) FROM pragma_foreign_key_check", &problems,
                              "checking references");
    if (dangling > 0) {
      char what[120];
      snprintf(what, sizeof what, "%lld records refer to records that are missing", static_cast<long long>(dangling));
      problems.add(static_cast<uint64_t>(dangling), what);
    }
    fts_checks(db.get(), version, &problems);
    if (version >= 6) posting_checks(db.get(), &problems);
  }
  report.problems = problems.count();
  give();
  if (opened) return opened;
  if (problems.count()) return damaged(path, problems, why);
  return 0;
}

}  // namespace

quelt_error_t local_catalog_create(const char* path, LocalMessage* why) {
  if (!path || !*path) {
    why->set("no catalog path given");
    return LOCALERR_INVALID_ARG;
  }
  sqlite3* raw = nullptr;
  quelt_error_t rc = local_db_open_write(path, true, &raw, why);
  if (rc == LOCALERR_READ_ONLY) {
    // Nothing to write when the catalog is current: a read-only catalog
    // that is sound is as good as a made one.
    LocalMessage ignored;
    int version = 0;
    if (local_db_open_read(path, &raw, &version, &ignored) != 0 || version != LOCAL_SCHEMA_VERSION) {
      sqlite3_close_v2(raw);
      return rc;
    }
    why->clear();
  } else if (rc) {
    return rc;
  }
  DbOwner db(raw);
  Problems problems;
  integrity_check(db.get(), true, &problems);
  if (problems.count()) return damaged(path, problems, why);
  return 0;
}

extern "C" QUELT_API quelt_error_t quelt_lookup_local_catalog_check(const char* catalog_path,
                                                                    quelt_lookup_local_catalog_report* report,
                                                                    char* message, uint32_t message_size) {
  LocalMessage why;
  quelt_error_t rc = check(catalog_path, report, &why);
  return local_finish(rc, "quelt_lookup_local_catalog_check", &why, message, message_size);
}
