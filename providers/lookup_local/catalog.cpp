// local_catalog_*: the catalog file, its schema migrations and the pool of
// read connections.
#include "catalog.h"

#include <unistd.h>

#include <atomic>

#include "corx_lock.h"
#include "corx_mem.h"
#include "local_internal.h"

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

// The pool is split in shards, each with its own lock on a cache line of
// its own; a thread takes and gives back connections at its own shard, so
// threads finding at once do not meet on one lock, and a connection stays
// with the thread that last used it. A thread whose shard is empty takes
// from the others before it opens a connection.
constexpr uint32_t kPoolShards = 16;

// Each shard also counts the references taken and given back by its
// threads (local_catalog_addref, local_catalog_release), so that lookups on
// many threads do not pass one counter between them; a shard's count may
// go below zero when a reference is given back on another thread than it
// was taken, and only the sum means something. Padded rather than aligned
// (the catalog lives in host memory, aligned for ordinary types only): no
// cache line holds the lock, head and count of two shards.
struct PoolShard {
  uint32_t lock;
  local_conn* head;
  int64_t refs;
  char padding[128 - sizeof(uint32_t) - sizeof(local_conn*) - sizeof(int64_t)];
};

// The pool shard of the calling thread: threads are given shards in turn.
uint32_t own_shard() {
  static std::atomic<uint32_t> next{0};
  thread_local uint32_t shard = next.fetch_add(1, std::memory_order_relaxed) % kPoolShards;
  return shard;
}

}  // namespace

struct local_catalog {
  // Set once, under every shard's lock, when the opener closes: from then
  // on every release counts under every lock and the one that brings the
  // sum to zero frees the catalog.
  bool closing;
  char* path;
  PoolShard pool[kPoolShards];
};

namespace {

// Takes a connection from `shard`, or null when it has none.
local_conn* take(PoolShard& shard) {
  CorxSpinGuard guard(&shard.lock);
  local_conn* node = shard.head;
  if (node) {
    shard.head = node->next;
    node->next = nullptr;
  }
  return node;
}

}  // namespace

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
  catalog->closing = false;
  catalog->path = path_copy.release();
  for (PoolShard& shard : catalog->pool) shard = PoolShard{0, nullptr, 0, {}};
  catalog->pool[own_shard()].head = node;
  *out = catalog.release();
  return 0;
}

namespace {

// Every shard's lock, in shard order, for one scope.
class AllShards {
 public:
  explicit AllShards(local_catalog* catalog) : catalog_(catalog) {
    for (PoolShard& shard : catalog_->pool) corx_spinlock_lock(&shard.lock);
  }
  ~AllShards() {
    for (uint32_t i = kPoolShards; i-- > 0;) corx_spinlock_unlock(&catalog_->pool[i].lock);
  }
  AllShards(const AllShards&) = delete;
  AllShards& operator=(const AllShards&) = delete;
  int64_t references() const {
    int64_t sum = 0;
    for (const PoolShard& shard : catalog_->pool) sum += shard.refs;
    return sum;
  }

 private:
  local_catalog* catalog_;
};

// Closes the pooled connections and frees the catalog; nobody holds it.
void destroy(local_catalog* catalog) {
  for (PoolShard& shard : catalog->pool) {
    while (local_conn* n = shard.head) {
      shard.head = n->next;
      close_conn(n);
    }
  }
  mem_free(catalog->path);
  corx_delete(catalog);
}

}  // namespace

void local_catalog_addref(local_catalog* catalog) {
  if (!catalog) return;
  PoolShard& shard = catalog->pool[own_shard()];
  CorxSpinGuard guard(&shard.lock);
  ++shard.refs;
}

void local_catalog_release(local_catalog* catalog) {
  if (!catalog) return;
  {
    PoolShard& shard = catalog->pool[own_shard()];
    CorxSpinGuard guard(&shard.lock);
    if (!catalog->closing) {
      --shard.refs;
      return;
    }
  }
  bool last = false;
  {
    AllShards all(catalog);
    --catalog->pool[own_shard()].refs;
    last = all.references() == 0;
  }
  if (last) destroy(catalog);
}

void local_catalog_close(local_catalog* catalog) {
  if (!catalog) return;
  bool last = false;
  {
    AllShards all(catalog);
    catalog->closing = true;
    last = all.references() == 0;
  }
  if (last) destroy(catalog);
}

const char* local_catalog_path(const local_catalog* catalog) { return catalog ? catalog->path : nullptr; }

quelt_error_t local_catalog_acquire(local_catalog* catalog, local_conn** out_conn) {
  if (!catalog || !out_conn) return LOCALERR_INVALID_ARG;
  const uint32_t own = own_shard();
  for (uint32_t i = 0; i < kPoolShards; ++i) {
    if (local_conn* node = take(catalog->pool[(own + i) % kPoolShards])) {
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
  PoolShard& shard = catalog->pool[own_shard()];
  CorxSpinGuard guard(&shard.lock);
  conn->next = shard.head;
  shard.head = conn;
}
