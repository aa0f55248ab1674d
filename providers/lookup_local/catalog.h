/*
 * catalog.h - the catalog file: opening, schema and forward migrations, and
 * the pool of read connections shared by the lookup handles.
 *
 * One catalog object exists per started provider. Lookup handles hold a
 * reference, so a stop while lookups are alive closes the file only when
 * the last of them is released. Each connection is used by one thread at a
 * time: a lookup takes one from the pool for the length of an execute.
 */
#ifndef QUELT_LOOKUP_LOCAL_CATALOG_H
#define QUELT_LOOKUP_LOCAL_CATALOG_H

#include <sqlite3.h>
#include <stdint.h>

#include "problem.h"
#include "quelt_result.h"

/* Schema version written by this build; older catalogs are migrated
 * forward when opened for writing, newer ones are refused. */
#define LOCAL_SCHEMA_VERSION 7

struct local_catalog;

/* Opens an existing catalog file for reading and brings an older schema up
 * to date when the file can be written; on storage that cannot be, it
 * opens the file read-only without the write-ahead log (storage.h).
 * Missing file: LOCALERR_NOT_FOUND; not a catalog: LOCALERR_NOT_A_CATALOG;
 * a newer schema: LOCALERR_UNSUPPORTED; an older one on read-only storage:
 * LOCALERR_READ_ONLY; cut short or damaged where it was read:
 * LOCALERR_DAMAGED; each with its message in `why`. The caller gives the
 * catalog back with local_catalog_close; others hold it with
 * local_catalog_addref and give it back with local_catalog_release, and the
 * file closes when the opener and every holder are done. Taking and giving
 * back a reference touches only the calling thread's share of the count. */
quelt_error_t local_catalog_open(const char* path, local_catalog** out, LocalMessage* why);
void local_catalog_addref(local_catalog* catalog);
void local_catalog_release(local_catalog* catalog);
void local_catalog_close(local_catalog* catalog);
const char* local_catalog_path(const local_catalog* catalog);

class StmtCache;

/* A read connection of the pool with the statements prepared on it, kept
 * for the life of the connection. Its record travels with it, so giving it
 * back allocates nothing. */
struct local_conn {
  local_conn* next;
  sqlite3* db;
  StmtCache* statements; /* owned; finalized before the connection closes */
};

/* Takes a read connection from the pool (opening one when none is free)
 * and gives it back. */
quelt_error_t local_catalog_acquire(local_catalog* catalog, local_conn** out_conn);
void local_catalog_give_back(local_catalog* catalog, local_conn* conn);

/* Opens `path` for writing (creating it when `create`), applies pragmas and
 * migrates the schema to LOCAL_SCHEMA_VERSION; a failure's message goes
 * to `why`. A catalog on storage that cannot be written:
 * LOCALERR_READ_ONLY. */
quelt_error_t local_db_open_write(const char* path, bool create, sqlite3** out_db, LocalMessage* why);
/* Opens the catalog at `path` to read it as it is (no migration), on
 * read-only storage as local_catalog_open does, and gives its schema
 * version (read from the file's header when SQLite cannot read it). A
 * newer schema answers LOCALERR_UNSUPPORTED and still hands the
 * connection over; a version of 0 is an empty database. */
quelt_error_t local_db_open_read(const char* path, sqlite3** out_db, int* out_version, LocalMessage* why);
/* Closes a connection of local_db_open_read or local_db_open_write, for
 * std::unique_ptr. */
struct LocalDbCloser {
  void operator()(sqlite3* db) const noexcept { sqlite3_close_v2(db); }
};
/* Applies the migrations from the file's version up to `target`. */
quelt_error_t local_schema_migrate(sqlite3* db, int target);
/* Maps an SQLite result to a result code of the provider (corruption:
 * LOCALERR_DAMAGED). */
quelt_error_t local_sqlite_result(int rc);

/* A connection taken from the pool for one scope. */
class CatalogConn {
 public:
  explicit CatalogConn(local_catalog* catalog) : catalog_(catalog) { rc_ = local_catalog_acquire(catalog, &conn_); }
  ~CatalogConn() {
    if (conn_) local_catalog_give_back(catalog_, conn_);
  }
  CatalogConn(const CatalogConn&) = delete;
  CatalogConn& operator=(const CatalogConn&) = delete;
  quelt_error_t result() const { return rc_; }
  sqlite3* db() const { return conn_ ? conn_->db : nullptr; }
  StmtCache* statements() const { return conn_ ? conn_->statements : nullptr; }

 private:
  local_catalog* catalog_;
  local_conn* conn_ = nullptr;
  quelt_error_t rc_ = 0;
};

/* A prepared statement finalized when the guard goes. Values are bound,
 * never spliced into the SQL text. */
class Stmt {
 public:
  Stmt(sqlite3* db, const char* sql) { rc_ = sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr); }
  /* Borrows a statement kept by a cache (StmtCache): the guard resets it
   * instead of finalizing it. */
  Stmt(sqlite3_stmt* cached, int rc) : stmt_(cached), rc_(rc), owned_(false) {}
  ~Stmt() {
    if (owned_) {
      sqlite3_finalize(stmt_);
    } else if (stmt_) {
      sqlite3_reset(stmt_);
      sqlite3_clear_bindings(stmt_);
    }
  }
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;
  bool ok() const { return rc_ == SQLITE_OK && stmt_; }
  quelt_error_t result() const { return local_sqlite_result(rc_); }
  sqlite3_stmt* get() const { return stmt_; }
  /* Null text binds NULL. */
  void text(int index, const char* value) {
    if (value) {
      sqlite3_bind_text(stmt_, index, value, -1, SQLITE_TRANSIENT);
    } else {
      sqlite3_bind_null(stmt_, index);
    }
  }
  void integer(int index, int64_t value) { sqlite3_bind_int64(stmt_, index, value); }
  void null(int index) { sqlite3_bind_null(stmt_, index); }
  /* SQLITE_ROW, SQLITE_DONE or an error. */
  int step() { return sqlite3_step(stmt_); }
  void reset() {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
  }
  int64_t column_int(int i) const { return sqlite3_column_int64(stmt_, i); }
  const char* column_text(int i) const { return reinterpret_cast<const char*>(sqlite3_column_text(stmt_, i)); }
  bool column_null(int i) const { return sqlite3_column_type(stmt_, i) == SQLITE_NULL; }

 private:
  sqlite3_stmt* stmt_ = nullptr;
  int rc_ = SQLITE_OK;
  bool owned_ = true;
};

/* Prepared statements kept for the life of the cache, found by the address
 * of their SQL text, for code that runs the same few statements many times
 * over. Only texts that live as long as the cache (string constants) may be
 * given: a text built at run time could share its address with a later,
 * different one. */
class StmtCache {
 public:
  explicit StmtCache(sqlite3* db) : db_(db) {}
  ~StmtCache() {
    for (uint32_t i = 0; i < count_; ++i) sqlite3_finalize(entries_[i].stmt);
  }
  StmtCache(const StmtCache&) = delete;
  StmtCache& operator=(const StmtCache&) = delete;
  sqlite3* connection() const { return db_; }
  /* The statement for `sql`, prepared on first use; a full cache hands out
   * statements of their own. */
  Stmt get(const char* sql) {
    for (uint32_t i = 0; i < count_; ++i) {
      if (entries_[i].sql == sql) return Stmt(entries_[i].stmt, SQLITE_OK);
    }
    if (count_ == kSize) return Stmt(db_, sql);
    sqlite3_stmt* stmt = nullptr;
    int rc = sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt, nullptr);
    if (rc != SQLITE_OK) return Stmt(nullptr, rc);
    entries_[count_++] = {sql, stmt};
    return Stmt(stmt, SQLITE_OK);
  }

 private:
  static constexpr uint32_t kSize = 64;
  struct Entry {
    const char* sql;
    sqlite3_stmt* stmt;
  };
  sqlite3* db_;
  Entry entries_[kSize];
  uint32_t count_ = 0;
};

#endif /* QUELT_LOOKUP_LOCAL_CATALOG_H */
