// local_catalog_*: the catalog file, its schema migrations and the pool of
// read connections.
#include "catalog.h"
#include "search.h"

#include <errno.h>
#include <string.h>
#include <unistd.h>

#include <atomic>

#include "corx_lock.h"
#include "corx_mem.h"
#include "fold.h"
#include "fp_index.h"
#include "local_internal.h"
#include "posting.h"
#include "search_index.h"
#include "storage.h"

namespace {

// One forward step of the schema: the SQL that turns version `to - 1` into
// version `to`. Constant text only; nothing from a catalog or a query is
// part of it.
struct Migration {
  int to;
  const char* sql;
  int (*run)(sqlite3* db) = nullptr; /* a step in code after the SQL, in the same transaction */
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
    {5, local_fp_schema_sql},  // fingerprint prints and their indexes (fp_index.h)
    {6, local_posting_schema_sql},  // word postings of the title and lyric indexes (posting.h)
    {LOCAL_FP_PACKED_SCHEMA, local_fp_packed_schema_sql, local_fp_pack_migrate},  // packed stream postings
};

// Returns the raw SQLite code, not a provider result, because check_version has to tell
// SQLITE_NOTADB from other failures.
int read_version(sqlite3* db, int* out_version) {
  Stmt s(db, "PRAGMA user_version");
  if (!s.ok()) return sqlite3_errcode(db);
  int rc = s.step();
  if (rc != SQLITE_ROW) return rc;
  *out_version = static_cast<int>(s.column_int(0));
  return SQLITE_OK;
}

// Number of objects in the schema (0 for a new, empty file) and whether
// the catalog's album table is one of them.
int schema_objects(sqlite3* db, int* out_count, bool* out_albums) {
  Stmt s(db, "SELECT count(*), count(CASE WHEN type = 'table' AND name = 'album' THEN 1 END) FROM sqlite_master");
  if (!s.ok()) return sqlite3_errcode(db);
  int rc = s.step();
  if (rc != SQLITE_ROW) return rc;
  *out_count = static_cast<int>(s.column_int(0));
  *out_albums = s.column_int(1) != 0;
  return SQLITE_OK;
}

// Checks that `db` (the file at `path`) holds a catalog of a version this
// build reads, or an empty database (version 0).
quelt_error_t check_version(sqlite3* db, const char* path, int* out_version, LocalMessage* why) {
  int version = 0;
  int rc = read_version(db, &version);
  int objects = 0;
  bool albums = false;
  if (rc == SQLITE_OK) rc = schema_objects(db, &objects, &albums);
  if ((rc & 0xFF) == SQLITE_NOTADB) {
    why->path(path, "not a catalog file (not an SQLite database); give the path of a catalog built by "
                    "`trackfind catalog import`");
    return LOCALERR_NOT_A_CATALOG;
  }
  if (rc != SQLITE_OK) return local_catalog_failure(path, rc, sqlite3_errmsg(db), why);
  if ((version == 0 && objects != 0) || (version != 0 && !albums)) {
    why->path(path, "not a catalog file (an SQLite database of another program); give the path of a catalog "
                    "built by `trackfind catalog import`");
    return LOCALERR_NOT_A_CATALOG;
  }
  if (version > LOCAL_SCHEMA_VERSION) {
    why->path(path, "catalog schema version %d is newer than this tool reads (%d); use a newer trackfind", version,
              LOCAL_SCHEMA_VERSION);
    return LOCALERR_UNSUPPORTED;
  }
  *out_version = version;
  return 0;
}

// The message of a catalog that SQLite could not open.
quelt_error_t open_failure(const char* path, sqlite3* db, int rc, LocalMessage* why) {
  // SQLite's own limit on the length of a file name (its unix VFS).
  constexpr size_t kSqlitePathMax = 512;
  if ((rc & 0xFF) == SQLITE_CANTOPEN && strlen(path) >= kSqlitePathMax) {
    why->path(path, "SQLite cannot open a file whose path is longer than %zu bytes (this one has %zu); use a "
                    "shorter path",
              kSqlitePathMax - 1, strlen(path));
    return LOCALERR_INVALID_ARG;
  }
  return local_catalog_failure(path, rc, db ? sqlite3_errmsg(db) : nullptr, why);
}

// Owns a connection until release() hands it on, which lets every early return close it.
// sqlite3_open_v2 usually yields a handle even when it fails, and the destructor closes that one
// too; closing null does nothing. Pass out() only while the object is empty, as a handle already
// held would be overwritten and lost.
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

// Opens a read connection: `name` and `flags` come from local_read_name;
// `path` names the catalog in messages.
quelt_error_t open_read(const char* path, const char* name, int flags, sqlite3** out_db, LocalMessage* why) {
  Db db;
  int rc = sqlite3_open_v2(name, db.out(), flags, nullptr);
  if (rc != SQLITE_OK) return open_failure(path, db.get(), rc, why);
  sqlite3_busy_timeout(db.get(), 5000);
  sqlite3_exec(db.get(), "PRAGMA foreign_keys=ON", nullptr, nullptr, nullptr);
  local_lyric_functions_register(db.get());
  *out_db = db.release();
  return 0;
}

// A pool record for the open connection `db`, which it takes over on
// success, with an empty statement cache.
quelt_error_t make_conn(Db* db, local_conn** out) {
  HostBuffer<local_conn> node(static_cast<local_conn*>(mem_alloc(sizeof(local_conn))));
  if (!node) return LOCALERR_NO_MEMORY;
  // Both allocations come before db->release(), so on failure the caller's Db still owns the
  // connection and closes it.
  StmtCache* statements = corx_new<StmtCache>(db->get());
  if (!statements) return LOCALERR_NO_MEMORY;
  // The record is raw memory with no constructor run, so each field has to be set here; a field
  // added to local_conn needs its own line.
  node->next = nullptr;
  node->statements = statements;
  node->db = db->release();
  *out = node.release();
  return 0;
}

// Finalizes the connection's statements, closes it and frees its record.
void close_conn(local_conn* conn) {
  // Statements go first: sqlite3_close_v2 on a connection with live statements only defers the
  // close, and the cache would still point at it.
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
  char* open_name; /* what read connections open: the path, or a URI on read-only storage */
  int open_flags;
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
      return LOCALERR_DAMAGED;
    case SQLITE_READONLY:
      return LOCALERR_READ_ONLY;
    case SQLITE_CONSTRAINT:
      return LOCALERR_ALREADY_EXISTS;
    default:
      return LOCALERR_SYSTEM;
  }
}

namespace {

// Applies the migrations from `version` up to `target` to `db` (the file
// at `path`).
quelt_error_t migrate(sqlite3* db, const char* path, int version, int target, LocalMessage* why) {
  for (const Migration& m : kMigrations) {
    if (m.to <= version || m.to > target) continue;
    // Each step and its version stamp commit together, so a failed step
    // leaves the file at the version before it.
    int rc = sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    if (rc == SQLITE_OK) rc = sqlite3_exec(db, m.sql, nullptr, nullptr, nullptr);
    if (rc == SQLITE_OK && m.run) rc = m.run(db);
    if (rc == SQLITE_OK) {
      // PRAGMA takes no bound parameters; the version is a constant of
      // this table, never outside text.
      char stamp[48];
      snprintf(stamp, sizeof stamp, "PRAGMA user_version=%d", m.to);
      rc = sqlite3_exec(db, stamp, nullptr, nullptr, nullptr);
    }
    if (rc == SQLITE_OK) rc = sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) {
      // A step in code may fail on its own (host memory, a damaged row)
      // after SQLite's last call succeeded.
      const int ext = sqlite3_extended_errcode(db);
      const bool own = (ext & 0xFF) != (rc & 0xFF);
      rc = own ? rc : ext;
      quelt_error_t code = local_catalog_failure(path, rc, own ? sqlite3_errstr(rc) : sqlite3_errmsg(db), why);
      sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
      return code;
    }
    version = m.to;
  }
  return 0;
}

// The directory of `path` cannot take a new file: the reason.
quelt_error_t cannot_create(const char* path, LocalMessage* why) {
  const char* slash = strrchr(path, '/');
  TextBuf dir;
  if (!slash) {
    dir.append(".");
  } else {
    dir.append(path, slash == path ? 1 : static_cast<size_t>(slash - path));
  }
  if (!dir.ok()) return LOCALERR_NO_MEMORY;
  if (access(dir.text(), W_OK) == 0) return 0;
  int e = errno;
  if (e == ENOENT || e == ENOTDIR) {
    why->path(path, "cannot create the catalog: its directory does not exist (%s)", strerror(e));
    return LOCALERR_NOT_FOUND;
  }
  why->path(path, "cannot create the catalog in that directory (%s); choose a place you can write", strerror(e));
  return e == EACCES || e == EROFS || e == EPERM ? LOCALERR_READ_ONLY : LOCALERR_SYSTEM;
}

}  // namespace

quelt_error_t local_schema_migrate(sqlite3* db, int target) {
  LocalMessage why;
  int version = 0;
  if (quelt_error_t rc = check_version(db, "catalog", &version, &why)) return rc;
  return migrate(db, "catalog", version, target, &why);
}

quelt_error_t local_db_open_write(const char* path, bool create, sqlite3** out_db, LocalMessage* why) {
  if (!path || !*path || !out_db) {
    why->set("no catalog path given");
    return LOCALERR_INVALID_ARG;
  }
  // SQLite's name for a catalog in memory is no file to probe.
  const bool in_memory = strcmp(path, ":memory:") == 0;
  LocalProbe probe;
  if (in_memory) {
    memset(&probe, 0, sizeof probe);
  } else if (quelt_error_t rc = local_probe(path, &probe, why)) {
    return rc;
  }
  if (!probe.exists && !create) {
    why->path(path, "no such catalog file; check the path, or build a catalog with `trackfind catalog import`");
    return LOCALERR_NOT_FOUND;
  }
  if (probe.exists && !probe.writable) {
    why->path(path, "the catalog cannot be written (its file or directory is read-only); use a copy in a place "
                    "you can write");
    return LOCALERR_READ_ONLY;
  }
  if (!probe.exists && !in_memory) {
    if (quelt_error_t rc = cannot_create(path, why)) return rc;
  }
  Db db;
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | (create ? SQLITE_OPEN_CREATE : 0);
  int rc = sqlite3_open_v2(path, db.out(), flags, nullptr);
  if (rc != SQLITE_OK) return open_failure(path, db.get(), rc, why);
  sqlite3_extended_result_codes(db.get(), 1);
  sqlite3_busy_timeout(db.get(), 5000);
  int version = 0;
  if (quelt_error_t e = check_version(db.get(), path, &version, why)) return e;
  rc = sqlite3_exec(db.get(), "PRAGMA journal_mode=WAL; PRAGMA foreign_keys=ON", nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) return local_catalog_failure(path, sqlite3_extended_errcode(db.get()), sqlite3_errmsg(db.get()), why);
  if (quelt_error_t e = migrate(db.get(), path, version, LOCAL_SCHEMA_VERSION, why)) return e;
  if (quelt_error_t e = local_search_index_fill(db.get())) {
    if (e == LOCALERR_NO_MEMORY) return e;
    // The statement that met the damage may have been reset since.
    int code = sqlite3_extended_errcode(db.get());
    if (e == LOCALERR_DAMAGED && code == SQLITE_OK) code = SQLITE_CORRUPT;
    return local_catalog_failure(path, code, code == SQLITE_CORRUPT ? nullptr : sqlite3_errmsg(db.get()), why);
  }
  *out_db = db.release();
  return 0;
}

namespace {

// Probes `path` as a catalog file that must exist and hold something, and
// gives the name and flags its read connections open it with (*out_name
// is the caller's). `probe` is filled as far as the file could be read.
quelt_error_t probe_catalog(const char* path, LocalProbe* probe, char** out_name, int* out_flags, LocalMessage* why) {
  if (quelt_error_t rc = local_probe(path, probe, why)) return rc;
  if (!probe->exists) {
    why->path(path, "no such catalog file; check the path, or build a catalog with `trackfind catalog import`");
    return LOCALERR_NOT_FOUND;
  }
  if (probe->empty) {
    why->path(path, "the file is empty, not a catalog; build one with `trackfind catalog import`");
    return LOCALERR_NOT_A_CATALOG;
  }
  return local_read_name(path, *probe, out_name, out_flags, why);
}

}  // namespace

quelt_error_t local_catalog_open(const char* path, local_catalog** out, LocalMessage* why) {
  if (!path || !*path || !out) {
    why->set("no catalog path given");
    return LOCALERR_INVALID_ARG;
  }
  LocalProbe probe;
  char* name = nullptr;
  int flags = 0;
  if (quelt_error_t rc = probe_catalog(path, &probe, &name, &flags, why)) return rc;
  HostBuffer<char> open_name(name);
  Db reader;
  if (quelt_error_t rc = open_read(path, open_name.get(), flags, reader.out(), why)) return rc;
  int version = 0;
  if (quelt_error_t rc = check_version(reader.get(), path, &version, why)) return rc;
  if (version == 0) {
    why->path(path, "the catalog is empty (an SQLite database without a schema); build it with "
                    "`trackfind catalog import`");
    return LOCALERR_NOT_A_CATALOG;
  }
  if (version < LOCAL_SCHEMA_VERSION) {
    if (!probe.writable) {
      why->path(path,
                "catalog schema version %d is older than this tool reads (%d) and the file cannot be written to "
                "bring it up to date; open it once where it can be written (`trackfind catalog create`)",
                version, LOCAL_SCHEMA_VERSION);
      return LOCALERR_READ_ONLY;
    }
    Db writer;
    if (quelt_error_t rc = local_db_open_write(path, false, writer.out(), why)) return rc;
  }

  HostOwned<local_catalog> catalog(corx_new<local_catalog>());
  if (!catalog) return LOCALERR_NO_MEMORY;
  HostBuffer<char> path_copy(corx_strdup(path));
  if (!path_copy) return LOCALERR_NO_MEMORY;
  local_conn* node = nullptr;
  if (quelt_error_t rc = make_conn(&reader, &node)) return rc;
  catalog->closing = false;
  catalog->path = path_copy.release();
  catalog->open_name = open_name.release();
  catalog->open_flags = flags;
  for (PoolShard& shard : catalog->pool) shard = PoolShard{0, nullptr, 0, {}};
  catalog->pool[own_shard()].head = node;
  *out = catalog.release();
  return 0;
}

quelt_error_t local_db_open_read(const char* path, sqlite3** out_db, int* out_version, LocalMessage* why) {
  if (!path || !*path || !out_db || !out_version) {
    why->set("no catalog path given");
    return LOCALERR_INVALID_ARG;
  }
  LocalProbe probe;
  char* name = nullptr;
  int flags = 0;
  quelt_error_t rc = probe_catalog(path, &probe, &name, &flags, why);
  *out_version = static_cast<int>(probe.schema_version);
  if (rc) return rc;
  HostBuffer<char> open_name(name);
  // A catalog that can be written is opened for writing, so that checks
  // which need a write transaction (rolled back) can run.
  if (probe.writable) flags = (flags & ~SQLITE_OPEN_READONLY) | SQLITE_OPEN_READWRITE;
  Db db;
  if ((rc = open_read(path, open_name.get(), flags, db.out(), why))) return rc;
  sqlite3_extended_result_codes(db.get(), 1);
  int version = 0;
  rc = check_version(db.get(), path, &version, why);
  if (rc == LOCALERR_UNSUPPORTED) {
    read_version(db.get(), &version);
  } else if (rc) {
    return rc;
  }
  *out_version = version;
  *out_db = db.release();
  return rc;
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
  mem_free(catalog->open_name);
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

// The text belongs to the catalog and is valid only while a reference is held.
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
  LocalMessage why;
  if (quelt_error_t rc = open_read(catalog->path, catalog->open_name, catalog->open_flags, db.out(), &why)) return rc;
  return make_conn(&db, out_conn);
}

void local_catalog_give_back(local_catalog* catalog, local_conn* conn) {
  if (!catalog || !conn) return;
  PoolShard& shard = catalog->pool[own_shard()];
  CorxSpinGuard guard(&shard.lock);
  conn->next = shard.head;
  shard.head = conn;
}
