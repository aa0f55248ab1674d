// local_catalog_*: the catalog file, its schema migrations and the pool of
// read connections.
#include "catalog.h"

#include <unistd.h>

#include "corx_lock.h"
#include "corx_mem.h"
#include "local_internal.h"
#include "search_index.h"

namespace {

// One forward step of the schema: the SQL that turns version `to - 1` into
// version `to`. Constant text only; nothing from a catalog or a query is
// part of it.
struct Migration {
  int to;
  const char* sql;
};

const Migration kMigrations[] = {
    {1,
     "CREATE TABLE contributor("
     " id INTEGER PRIMARY KEY,"
     " artist_id TEXT NOT NULL UNIQUE,"
     " name TEXT NOT NULL,"
     " name_folded TEXT NOT NULL,"
     " sortable TEXT,"
     " global_id TEXT,"
     " qeuid TEXT UNIQUE,"
     " collaboration INTEGER NOT NULL DEFAULT 0);"
     "CREATE TABLE contributor_altname("
     " contributor_id INTEGER NOT NULL REFERENCES contributor(id),"
     " name TEXT NOT NULL, language TEXT);"
     "CREATE INDEX contributor_altname_owner ON contributor_altname(contributor_id);"
     "CREATE TABLE album("
     " id INTEGER PRIMARY KEY,"
     " qeuid TEXT NOT NULL UNIQUE,"
     " tui TEXT, tui_tag TEXT, mui TEXT, media_id TEXT,"
     " title TEXT NOT NULL, title_folded TEXT NOT NULL, sortable_title TEXT,"
     " artist_id INTEGER NOT NULL REFERENCES contributor(id),"
     " year INTEGER, genre TEXT, label TEXT, language TEXT,"
     " compilation INTEGER NOT NULL DEFAULT 0,"
     " revision INTEGER NOT NULL DEFAULT 1,"
     " disc_count INTEGER NOT NULL, track_count INTEGER NOT NULL);"
     "CREATE INDEX album_tui ON album(tui);"
     "CREATE INDEX album_mui ON album(mui);"
     "CREATE TABLE album_xid("
     " album_id INTEGER NOT NULL REFERENCES album(id),"
     " source TEXT NOT NULL, value TEXT NOT NULL);"
     "CREATE INDEX album_xid_owner ON album_xid(album_id);"
     "CREATE TABLE album_altname("
     " album_id INTEGER NOT NULL REFERENCES album(id),"
     " title TEXT NOT NULL, language TEXT);"
     "CREATE INDEX album_altname_owner ON album_altname(album_id);"
     "CREATE TABLE disc("
     " id INTEGER PRIMARY KEY,"
     " album_id INTEGER NOT NULL REFERENCES album(id),"
     " number INTEGER NOT NULL, track_count INTEGER NOT NULL,"
     " toc TEXT NOT NULL, length INTEGER NOT NULL,"
     " UNIQUE(album_id, number));"
     "CREATE INDEX disc_toc ON disc(toc);"
     "CREATE INDEX disc_shape ON disc(track_count, length);"
     "CREATE TABLE track("
     " id INTEGER PRIMARY KEY,"
     " album_id INTEGER NOT NULL REFERENCES album(id),"
     " number INTEGER NOT NULL, disc INTEGER NOT NULL, disc_position INTEGER NOT NULL,"
     " title TEXT NOT NULL,"
     " artist_id INTEGER REFERENCES contributor(id),"
     " composer TEXT, duration_ms INTEGER,"
     " tui TEXT, tui_tag TEXT, qeuid TEXT UNIQUE,"
     " UNIQUE(album_id, number));"
     "CREATE INDEX track_tui ON track(tui);"
     "CREATE VIRTUAL TABLE album_fts USING fts5(title, artist,"
     " tokenize='unicode61 remove_diacritics 2');"
     "CREATE VIRTUAL TABLE track_fts USING fts5(title, artist, composer,"
     " tokenize='unicode61 remove_diacritics 2');"
     "CREATE VIRTUAL TABLE contributor_fts USING fts5(name,"
     " tokenize='unicode61 remove_diacritics 2');"},
    {2,
     "CREATE TABLE lyric("
     " id INTEGER PRIMARY KEY,"
     " qeuid TEXT NOT NULL UNIQUE,"
     " title TEXT NOT NULL,"
     " artist_id INTEGER NOT NULL REFERENCES contributor(id),"
     " track_id INTEGER REFERENCES track(id),"
     " language TEXT, body TEXT NOT NULL);"
     "CREATE VIRTUAL TABLE lyric_fts USING fts5(title, artist, body,"
     " tokenize='unicode61 remove_diacritics 2');"},
    // Albums and tracks by their artist, so that a search by artist goes
    // from the contributors found to their records without the track index.
    // Most tracks have no artist of their own (they have the album's), so
    // only those that do are indexed.
    {3,
     "CREATE INDEX album_artist ON album(artist_id);"
     "CREATE INDEX track_artist ON track(artist_id) WHERE artist_id IS NOT NULL;"},
    // The spelling index and the romanized names (search_index.h).
    {4, local_search_index_schema_sql},
};

int read_version(sqlite3* db, int* out_version) {
  Stmt s(db, "PRAGMA user_version");
  if (!s.ok()) return sqlite3_errcode(db);
  int rc = s.step();
  if (rc != SQLITE_ROW) return rc;
  *out_version = static_cast<int>(s.column_int(0));
  return SQLITE_OK;
}

// Number of objects in the schema (0 for a new, empty file).
int schema_objects(sqlite3* db, int* out_count) {
  Stmt s(db, "SELECT count(*) FROM sqlite_master");
  if (!s.ok()) return sqlite3_errcode(db);
  int rc = s.step();
  if (rc != SQLITE_ROW) return rc;
  *out_count = static_cast<int>(s.column_int(0));
  return SQLITE_OK;
}

// Checks that `db` holds a catalog of a version this build reads.
quelt_error_t check_version(sqlite3* db, int* out_version) {
  int version = 0;
  int rc = read_version(db, &version);
  if (rc == SQLITE_NOTADB) return LOCALERR_UNSUPPORTED;
  if (rc != SQLITE_OK) return local_sqlite_result(rc);
  if (version == 0) {
    int objects = 0;
    rc = schema_objects(db, &objects);
    if (rc != SQLITE_OK) return local_sqlite_result(rc);
    if (objects != 0) return LOCALERR_UNSUPPORTED; /* an SQLite file of something else */
  }
  if (version > LOCAL_SCHEMA_VERSION) return LOCALERR_UNSUPPORTED;
  *out_version = version;
  return 0;
}

class Db {
 public:
  ~Db() { sqlite3_close_v2(db_); }
  sqlite3** out() { return &db_; }
  sqlite3* get() const { return db_; }
  sqlite3* release() {
    sqlite3* d = db_;
    db_ = nullptr;
    return d;
  }

 private:
  sqlite3* db_ = nullptr;
};

quelt_error_t open_read(const char* path, sqlite3** out_db) {
  Db db;
  int rc = sqlite3_open_v2(path, db.out(), SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) return rc == SQLITE_CANTOPEN ? LOCALERR_NOT_FOUND : local_sqlite_result(rc);
  sqlite3_busy_timeout(db.get(), 5000);
  sqlite3_exec(db.get(), "PRAGMA foreign_keys=ON", nullptr, nullptr, nullptr);
  *out_db = db.release();
  return 0;
}

// A pool record for the open connection `db`, which it takes over on
// success, with an empty statement cache.
quelt_error_t make_conn(Db* db, local_conn** out) {
  HostBuffer<local_conn> node(static_cast<local_conn*>(mem_alloc(sizeof(local_conn))));
  if (!node) return LOCALERR_NO_MEMORY;
  StmtCache* statements = corx_new<StmtCache>(db->get());
  if (!statements) return LOCALERR_NO_MEMORY;
  node->next = nullptr;
  node->statements = statements;
  node->db = db->release();
  *out = node.release();
  return 0;
}

// Finalizes the connection's statements, closes it and frees its record.
void close_conn(local_conn* conn) {
  corx_delete(conn->statements);
  sqlite3_close_v2(conn->db);
  mem_free(conn);
}

}  // namespace

struct local_catalog {
  uint32_t refs;
  uint32_t pool_lock;
  char* path;
  local_conn* pool;
};

quelt_error_t local_sqlite_result(int rc) {
  switch (rc & 0xFF) {
    case SQLITE_OK:
    case SQLITE_ROW:
    case SQLITE_DONE:
      return 0;
    case SQLITE_NOMEM:
      return LOCALERR_NO_MEMORY;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return LOCALERR_BUSY;
    case SQLITE_CANTOPEN:
      return LOCALERR_NOT_FOUND;
    case SQLITE_NOTADB:
    case SQLITE_CORRUPT:
      return LOCALERR_UNSUPPORTED;
    case SQLITE_CONSTRAINT:
      return LOCALERR_ALREADY_EXISTS;
    default:
      return LOCALERR_SYSTEM;
  }
}

quelt_error_t local_schema_migrate(sqlite3* db, int target) {
  int version = 0;
  if (quelt_error_t rc = check_version(db, &version)) return rc;
  for (const Migration& m : kMigrations) {
    if (m.to <= version || m.to > target) continue;
    // Each step and its version stamp commit together, so a failed step
    // leaves the file at the version before it.
    if (sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) {
      return local_sqlite_result(sqlite3_errcode(db));
    }
    int rc = sqlite3_exec(db, m.sql, nullptr, nullptr, nullptr);
    if (rc == SQLITE_OK) {
      // PRAGMA takes no bound parameters; the version is a constant of
      // this table, never outside text.
      char stamp[48];
      snprintf(stamp, sizeof stamp, "PRAGMA user_version=%d", m.to);
      rc = sqlite3_exec(db, stamp, nullptr, nullptr, nullptr);
    }
    if (rc == SQLITE_OK) rc = sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) {
      sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
      return local_sqlite_result(rc);
    }
    version = m.to;
  }
  return 0;
}

quelt_error_t local_db_open_write(const char* path, bool create, sqlite3** out_db) {
  if (!path || !*path || !out_db) return LOCALERR_INVALID_ARG;
  if (!create && access(path, F_OK) != 0) return LOCALERR_NOT_FOUND;
  Db db;
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | (create ? SQLITE_OPEN_CREATE : 0);
  int rc = sqlite3_open_v2(path, db.out(), flags, nullptr);
  if (rc != SQLITE_OK) return local_sqlite_result(rc);
  sqlite3_busy_timeout(db.get(), 5000);
  int version = 0;
  if (quelt_error_t e = check_version(db.get(), &version)) return e;
  rc = sqlite3_exec(db.get(), "PRAGMA journal_mode=WAL; PRAGMA foreign_keys=ON", nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) return local_sqlite_result(rc);
  if (quelt_error_t e = local_schema_migrate(db.get(), LOCAL_SCHEMA_VERSION)) return e;
  if (quelt_error_t e = local_search_index_fill(db.get())) return e;
  *out_db = db.release();
  return 0;
}

quelt_error_t local_catalog_open(const char* path, local_catalog** out) {
  if (!path || !*path || !out) return LOCALERR_INVALID_ARG;
  if (access(path, F_OK) != 0) return LOCALERR_NOT_FOUND;
  // Migrate when the file can be written; a read-only file must already
  // carry the current schema.
  {
    Db writer;
    quelt_error_t rc = local_db_open_write(path, false, writer.out());
    if (rc == LOCALERR_UNSUPPORTED || rc == LOCALERR_NOT_FOUND) return rc;
  }
  Db reader;
  if (quelt_error_t rc = open_read(path, reader.out())) return rc;
  int version = 0;
  if (quelt_error_t rc = check_version(reader.get(), &version)) return rc;
  if (version != LOCAL_SCHEMA_VERSION) return LOCALERR_UNSUPPORTED;

  HostOwned<local_catalog> catalog(corx_new<local_catalog>());
  if (!catalog) return LOCALERR_NO_MEMORY;
  HostBuffer<char> path_copy(corx_strdup(path));
  if (!path_copy) return LOCALERR_NO_MEMORY;
  local_conn* node = nullptr;
  if (quelt_error_t rc = make_conn(&reader, &node)) return rc;
  catalog->refs = 1;
  catalog->pool_lock = 0;
  catalog->path = path_copy.release();
  catalog->pool = node;
  *out = catalog.release();
  return 0;
}

void local_catalog_addref(local_catalog* catalog) {
  if (catalog) corx_atomic_increment(&catalog->refs, nullptr);
}

void local_catalog_release(local_catalog* catalog) {
  if (!catalog) return;
  uint32_t left = 1;
  corx_atomic_decrement(&catalog->refs, &left);
  if (left != 0) return;
  while (local_conn* n = catalog->pool) {
    catalog->pool = n->next;
    close_conn(n);
  }
  mem_free(catalog->path);
  corx_delete(catalog);
}

const char* local_catalog_path(const local_catalog* catalog) { return catalog ? catalog->path : nullptr; }

quelt_error_t local_catalog_acquire(local_catalog* catalog, local_conn** out_conn) {
  if (!catalog || !out_conn) return LOCALERR_INVALID_ARG;
  {
    CorxSpinGuard guard(&catalog->pool_lock);
    if (local_conn* node = catalog->pool) {
      catalog->pool = node->next;
      node->next = nullptr;
      *out_conn = node;
      return 0;
    }
  }
  Db db;
  if (quelt_error_t rc = open_read(catalog->path, db.out())) return rc;
  return make_conn(&db, out_conn);
}

void local_catalog_give_back(local_catalog* catalog, local_conn* conn) {
  if (!catalog || !conn) return;
  CorxSpinGuard guard(&catalog->pool_lock);
  conn->next = catalog->pool;
  catalog->pool = conn;
}
