// The statistics file: its schema, and the writes of sessions and events.
//
// Durability: the file runs in WAL mode with synchronous=NORMAL. A commit
// appends its frames to the write-ahead log before it returns, so a process
// killed afterwards loses nothing; only the machine losing power can lose
// the frames the system had not yet written out. stats_store_sync (behind
// stats_flush) commits one small row with synchronous=FULL, which syncs
// the log: every frame before it, of every writer, is then on the disk.
// That is one disk flush; a checkpoint would take two (the log, then the
// file) and copy the log besides, and synchronous=FULL throughout would
// take one per event. Checkpoints are left to SQLite's automatic ones.
#include <sqlite3.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "quelt_host.h"
#include "stats_internal.h"
#include "stats_json.h"

namespace {

// "QSTA": tells a statistics file from another program's database.
constexpr int kApplicationId = 0x51535441;
constexpr int kSchemaVersion = 1;

const char kSchema[] =
    "CREATE TABLE sessions("
    " id INTEGER PRIMARY KEY,"
    " module TEXT NOT NULL,"
    " process INTEGER NOT NULL,"
    " started_ms INTEGER NOT NULL,"
    " ended_ms INTEGER);"
    "CREATE TABLE events("
    " id INTEGER PRIMARY KEY,"
    " session_id INTEGER NOT NULL REFERENCES sessions(id),"
    " lookup_place TEXT NOT NULL,"
    " kind TEXT NOT NULL,"
    " find_type TEXT NOT NULL,"
    " match_kind TEXT NOT NULL,"
    " error_code INTEGER,"
    " item_count INTEGER NOT NULL,"
    " committed_ms INTEGER NOT NULL,"
    " closed_by TEXT NOT NULL,"
    " keys TEXT NOT NULL,"
    " items TEXT NOT NULL);"
    "CREATE TABLE flushes("
    " id INTEGER PRIMARY KEY CHECK (id = 1),"
    " flushed_ms INTEGER NOT NULL);";

enum Statement {
  kBegin,
  kCommit,
  kRollback,
  kInsertSession,
  kEndSession,
  kInsertEvent,
  kFlushed,
  kStatementCount
};

const char* const kStatementText[kStatementCount] = {
    "BEGIN IMMEDIATE",
    "COMMIT",
    "ROLLBACK",
    "INSERT INTO sessions(module, process, started_ms) VALUES(?1, ?2, ?3)",
    "UPDATE sessions SET ended_ms = ?2 WHERE id = ?1",
    ("INSERT INTO events(session_id, lookup_place, kind, find_type, match_kind, error_code, item_count,"
     " committed_ms, closed_by, keys, items) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)"),
    "INSERT OR REPLACE INTO flushes(id, flushed_ms) VALUES(1, ?1)",
};

}  // namespace

struct StatsStore {
  sqlite3* db;
  sqlite3_stmt* statements[kStatementCount];
  uint32_t busy_ms;
  char* path;
  char* json; /* the keys and items of the event being written */
  uint32_t json_capacity;
};

int64_t stats_now_ms() {
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

const char* stats_store_path(const StatsStore* store) { return store->path; }

quelt_error_t stats_sqlite_failure(const char* path, int sqlite_rc, const char* sqlite_text, StatsMessage* why) {
  const char* reason = sqlite_text && *sqlite_text ? sqlite_text : sqlite3_errstr(sqlite_rc);
  switch (sqlite_rc & 0xFF) {
    case SQLITE_CORRUPT:
      why->path(path, "the statistics file is damaged (%s); move it aside and start again (a new file is made)",
                reason);
      return STATSERR_DAMAGED;
    case SQLITE_NOTADB:
      why->path(path, "this is not a statistics file (%s); check the path", reason);
      return STATSERR_NOT_A_STATS_FILE;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      why->path(path, "the statistics file stayed locked by another writer for too long; try again later");
      return STATSERR_BUSY;
    case SQLITE_READONLY:
      why->path(path, "the statistics file cannot be written (%s); give a path you can write", reason);
      return STATSERR_READ_ONLY;
    case SQLITE_NOMEM:
      why->path(path, "out of memory");
      return STATSERR_NO_MEMORY;
    case SQLITE_FULL:
      why->path(path, "the disk is full (%s); free some space", reason);
      return STATSERR_SYSTEM;
    case SQLITE_CANTOPEN:
      why->path(path, "cannot open the statistics file (%s); check that its directory exists and can be written",
                reason);
      return STATSERR_SYSTEM;
    default:
      why->path(path, "the statistics file could not be read or written (%s)", reason);
      return STATSERR_SYSTEM;
  }
}

namespace {

quelt_error_t failure(StatsStore* store, int rc, StatsMessage* why) {
  return stats_sqlite_failure(store->path, rc, sqlite3_errmsg(store->db), why);
}

// Runs `sql` (no rows wanted), waiting for other writers through the busy
// handler.
int exec(sqlite3* db, const char* sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr); }

int read_int(sqlite3* db, const char* sql, int* out) {
  sqlite3_stmt* stmt = nullptr;
  int rc = sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr);
  if (rc == SQLITE_OK) {
    rc = sqlite3_step(stmt);
    if (rc == SQLITE_ROW) {
      *out = sqlite3_column_int(stmt, 0);
      rc = SQLITE_OK;
    }
  }
  sqlite3_finalize(stmt);
  return rc;
}

// Makes the schema on an empty file, or checks that a file is ours and of
// a schema this build reads. The check and the creation run in one write
// transaction, so two processes starting on a new file make it once.
quelt_error_t prepare_schema(StatsStore* store, StatsMessage* why) {
  sqlite3* db = store->db;
  int rc = exec(db, "BEGIN IMMEDIATE");
  if (rc != SQLITE_OK) return failure(store, rc, why);
  int app = 0, version = 0, tables = 0;
  rc = read_int(db, "PRAGMA application_id", &app);
  if (rc == SQLITE_OK) rc = read_int(db, "PRAGMA user_version", &version);
  if (rc == SQLITE_OK) rc = read_int(db, "SELECT count(*) FROM sqlite_schema", &tables);
  quelt_error_t result = 0;
  if (rc != SQLITE_OK) {
    result = failure(store, rc, why);
  } else if (app == 0 && version == 0 && tables == 0) {
    char pragmas[96];
    snprintf(pragmas, sizeof pragmas, "PRAGMA application_id=%d; PRAGMA user_version=%d;", kApplicationId,
             kSchemaVersion);
    rc = exec(db, kSchema);
    if (rc == SQLITE_OK) rc = exec(db, pragmas);
    if (rc != SQLITE_OK) result = failure(store, rc, why);
  } else if (app != kApplicationId) {
    why->path(store->path, "this is an SQLite database of another program, not a statistics file; check the path");
    result = STATSERR_NOT_A_STATS_FILE;
  } else if (version > kSchemaVersion) {
    why->path(store->path, "the statistics file has schema %d, newer than this build reads (%d); use a newer build",
              version, kSchemaVersion);
    result = STATSERR_UNSUPPORTED;
  }
  rc = exec(db, result == 0 ? "COMMIT" : "ROLLBACK");
  if (result == 0 && rc != SQLITE_OK) result = failure(store, rc, why);
  return result;
}

// Steps a statement that returns no row and resets it.
int run(sqlite3_stmt* stmt) {
  int rc = sqlite3_step(stmt);
  sqlite3_reset(stmt);
  sqlite3_clear_bindings(stmt);
  return rc == SQLITE_DONE ? SQLITE_OK : rc;
}

// BEGIN IMMEDIATE takes the write lock at once, so a transaction never has
// to be given up halfway for a lock another writer holds. The busy handler
// waits up to the busy time; an SQLITE_BUSY it does not cover (a log being
// recovered) is retried here within the same time.
int begin_write(StatsStore* store) {
  int64_t deadline = stats_now_ms() + store->busy_ms;
  for (;;) {
    int rc = run(store->statements[kBegin]);
    if ((rc & 0xFF) != SQLITE_BUSY || stats_now_ms() >= deadline) return rc;
    usleep(1000);
  }
}

// WAL mode with synchronous=NORMAL (see the top of the file).
int set_wal(sqlite3* db) {
  // journal_mode answers a row; a file that is not a database fails here.
  sqlite3_stmt* stmt = nullptr;
  int rc = sqlite3_prepare_v2(db, "PRAGMA journal_mode=WAL", -1, &stmt, nullptr);
  if (rc == SQLITE_OK) rc = sqlite3_step(stmt);
  if (rc == SQLITE_ROW) {
    const char* mode = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
    rc = mode && strcmp(mode, "wal") == 0 ? SQLITE_OK : SQLITE_READONLY;
  }
  sqlite3_finalize(stmt);
  if (rc == SQLITE_OK) rc = exec(db, "PRAGMA synchronous=NORMAL");
  return rc;
}

}  // namespace

quelt_error_t stats_store_open(const char* path, uint32_t busy_ms, StatsStore** out_store, StatsMessage* why) {
  if (!path || !*path || !out_store) {
    why->set("no statistics file path given");
    return STATSERR_INVALID_ARG;
  }
  auto* store = static_cast<StatsStore*>(mem_alloc(sizeof(StatsStore)));
  size_t length = strlen(path);
  char* copy = static_cast<char*>(mem_alloc(length + 1));
  if (!store || !copy) {
    mem_free(store);
    mem_free(copy);
    why->set("out of memory");
    return STATSERR_NO_MEMORY;
  }
  mem_fill(store, 0, sizeof *store);
  mem_copy(copy, path, length + 1);
  store->path = copy;
  store->busy_ms = busy_ms;

  struct stat st;
  if (stat(path, &st) == 0 && S_ISDIR(st.st_mode)) {
    why->path(path, "this is a directory; give the path of a statistics file");
    stats_store_close(store);
    return STATSERR_NOT_A_STATS_FILE;
  }
  int rc = sqlite3_open_v2(path, &store->db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                           nullptr);
  quelt_error_t result = 0;
  if (rc != SQLITE_OK) {
    // A file that exists but cannot be written opens read-only: say so.
    if (access(path, F_OK) == 0 && access(path, W_OK) != 0) rc = SQLITE_READONLY;
    result = stats_sqlite_failure(path, rc, store->db ? sqlite3_errmsg(store->db) : nullptr, why);
  }
  if (result == 0) {
    sqlite3_extended_result_codes(store->db, 1);
    sqlite3_busy_timeout(store->db, static_cast<int>(busy_ms));
    if (access(path, W_OK) != 0) {
      rc = SQLITE_READONLY;
      result = failure(store, rc, why);
    }
  }
  // Several processes starting on a new file at once meet locks the busy
  // handler does not wait for (the change to WAL, the first reading of the
  // log); those steps are tried again within the busy time.
  int64_t deadline = stats_now_ms() + busy_ms;
  // Small pages: a commit writes its one row's page to the log, and rows
  // are small. Only a new file takes it.
  if (result == 0) exec(store->db, "PRAGMA page_size=1024");
  while (result == 0) {
    StatsMessage attempt;
    rc = set_wal(store->db);
    quelt_error_t step = rc == SQLITE_OK ? prepare_schema(store, &attempt) : failure(store, rc, &attempt);
    if (step == STATSERR_BUSY && stats_now_ms() < deadline) {
      usleep(2000);
      continue;
    }
    if (step) {
      why->set("%s", attempt.text());
      result = step;
    }
    break;
  }
  for (int i = 0; result == 0 && i < kStatementCount; ++i) {
    rc = sqlite3_prepare_v3(store->db, kStatementText[i], -1, SQLITE_PREPARE_PERSISTENT, &store->statements[i],
                            nullptr);
    if (rc != SQLITE_OK) result = failure(store, rc, why);
  }
  if (result != 0) {
    stats_store_close(store);
    return result;
  }
  *out_store = store;
  return 0;
}

void stats_store_close(StatsStore* store) {
  if (!store) return;
  for (sqlite3_stmt* stmt : store->statements) sqlite3_finalize(stmt);
  sqlite3_close_v2(store->db);
  mem_free(store->path);
  mem_free(store->json);
  mem_free(store);
}

quelt_error_t stats_store_session_begin(StatsStore* store, const char* module_name, int64_t* out_id,
                                        StatsMessage* why) {
  int rc = begin_write(store);
  if (rc != SQLITE_OK) return failure(store, rc, why);
  sqlite3_stmt* stmt = store->statements[kInsertSession];
  sqlite3_bind_text(stmt, 1, module_name, -1, SQLITE_STATIC);
  sqlite3_bind_int64(stmt, 2, getpid());
  sqlite3_bind_int64(stmt, 3, stats_now_ms());
  rc = run(stmt);
  int64_t id = sqlite3_last_insert_rowid(store->db);
  if (rc == SQLITE_OK) rc = run(store->statements[kCommit]);
  if (rc != SQLITE_OK) {
    quelt_error_t result = failure(store, rc, why);
    if (!sqlite3_get_autocommit(store->db)) run(store->statements[kRollback]);
    return result;
  }
  *out_id = id;
  return 0;
}

quelt_error_t stats_store_session_end(StatsStore* store, int64_t session_id, StatsMessage* why) {
  int rc = begin_write(store);
  if (rc != SQLITE_OK) return failure(store, rc, why);
  sqlite3_stmt* stmt = store->statements[kEndSession];
  sqlite3_bind_int64(stmt, 1, session_id);
  sqlite3_bind_int64(stmt, 2, stats_now_ms());
  rc = run(stmt);
  if (rc == SQLITE_OK) rc = run(store->statements[kCommit]);
  if (rc != SQLITE_OK) {
    quelt_error_t result = failure(store, rc, why);
    if (!sqlite3_get_autocommit(store->db)) run(store->statements[kRollback]);
    return result;
  }
  return 0;
}

namespace {

const char* at(const StatsEvent* event, uint32_t offset) {
  return offset == kNoText ? nullptr : event->text + offset;
}

// What an event comes to: its find type (the last "S_BY"), its match kind
// (the last "MATCH_TYPE"; otherwise from its items: one item number is an
// exact match, more a multiple one; without items "ERROR" when it carries
// an error, else no match), its error (the last "ERROR") and its item
// count (distinct item numbers).
struct EventSummary {
  const char* find_type = "";
  const char* match_kind = nullptr;
  bool has_error = false;
  int64_t error_code = 0;
  int64_t items = 0;
};

EventSummary summarize(const StatsEvent* event) {
  EventSummary s;
  uint32_t last_item = 0;
  for (uint32_t i = 0; i < event->entry_count; ++i) {
    const StatsEntry& e = event->entries[i];
    const char* key = at(event, e.key);
    if (e.item_number) {
      // Items of one result come in a row; a number seen before counts once.
      bool seen = e.item_number == last_item;
      for (uint32_t j = 0; !seen && j < i; ++j) seen = event->entries[j].item_number == e.item_number;
      if (!seen) ++s.items;
      last_item = e.item_number;
    } else if (strcmp(key, "S_BY") == 0) {
      s.find_type = at(event, e.value);
    } else if (strcmp(key, "MATCH_TYPE") == 0) {
      s.match_kind = at(event, e.value);
    } else if (strcmp(key, "ERROR") == 0) {
      s.has_error = true;
      s.error_code = strtoll(at(event, e.value), nullptr, 10);
    }
  }
  if (!s.match_kind) {
    s.match_kind = s.items == 1 ? "EXACT_MATCH" : s.items > 1 ? "MULTI_MATCH" : s.has_error ? "ERROR" : "NO_MATCH";
  }
  return s;
}

const char* closed_by_text(StatsClosedBy by) {
  switch (by) {
    case StatsClosedBy::Commit:
      return "commit";
    case StatsClosedBy::SessionEnd:
      return "session_end";
    case StatsClosedBy::Stop:
      return "stop";
  }
  return "commit";
}

// The event's keys as [[key, value], ...] and its items as
// [[seq, number, key, identifier, matched or null], ...], seq being the
// position among all its keys and items, written one after the other
// (NUL-separated) into `w`.
void encode(JsonWriter& w, const StatsEvent* event) {
  for (int part = 0; part < 2; ++part) {
    bool items = part == 1;
    bool first = true;
    w.raw("[");
    for (uint32_t i = 0; i < event->entry_count; ++i) {
      const StatsEntry& e = event->entries[i];
      if ((e.item_number != 0) != items) continue;
      w.raw(first ? "[" : ",[");
      first = false;
      if (items) {
        w.number(i);
        w.raw(",");
        w.number(e.item_number);
        w.raw(",");
      }
      w.string(at(event, e.key));
      w.raw(",");
      w.string(at(event, e.value));
      if (items) {
        w.raw(",");
        if (e.matched == kNoText) {
          w.raw("null");
        } else {
          w.string(at(event, e.matched));
        }
      }
      w.raw("]");
    }
    w.raw("]");
    if (!items) w.nul();
  }
}

// 0, an SQLite code, or -1 when out of memory.
int write_event(StatsStore* store, int64_t session_id, const StatsEvent* event) {
  JsonWriter measure(nullptr, 0);
  encode(measure, event);
  uint64_t needed = measure.needed();
  if (needed > UINT32_MAX / 2) return SQLITE_TOOBIG;
  if (needed > store->json_capacity) {
    char* grown = static_cast<char*>(mem_realloc(store->json, needed));
    if (!grown) return -1;
    store->json = grown;
    store->json_capacity = static_cast<uint32_t>(needed);
  }
  JsonWriter w(store->json, store->json_capacity);
  encode(w, event);
  w.terminate();
  const char* keys = store->json;
  const char* items = keys + strlen(keys) + 1;

  EventSummary s = summarize(event);
  sqlite3_stmt* stmt = store->statements[kInsertEvent];
  sqlite3_bind_int64(stmt, 1, session_id);
  sqlite3_bind_text(stmt, 2, event->text, -1, SQLITE_STATIC);
  sqlite3_bind_text(stmt, 3, at(event, event->kind), -1, SQLITE_STATIC);
  sqlite3_bind_text(stmt, 4, s.find_type, -1, SQLITE_STATIC);
  sqlite3_bind_text(stmt, 5, s.match_kind, -1, SQLITE_STATIC);
  if (s.has_error) {
    sqlite3_bind_int64(stmt, 6, s.error_code);
  } else {
    sqlite3_bind_null(stmt, 6);
  }
  sqlite3_bind_int64(stmt, 7, s.items);
  sqlite3_bind_int64(stmt, 8, event->committed_ms);
  sqlite3_bind_text(stmt, 9, closed_by_text(event->closed_by), -1, SQLITE_STATIC);
  sqlite3_bind_text(stmt, 10, keys, -1, SQLITE_STATIC);
  sqlite3_bind_text(stmt, 11, items, -1, SQLITE_STATIC);
  return run(stmt);
}

}  // namespace

quelt_error_t stats_store_write_event(StatsStore* store, int64_t session_id, const StatsEvent* event,
                                      StatsMessage* why) {
  int rc = begin_write(store);
  if (rc != SQLITE_OK) return failure(store, rc, why);
  rc = write_event(store, session_id, event);
  if (rc == -1) {
    run(store->statements[kRollback]);
    why->set("out of memory");
    return STATSERR_NO_MEMORY;
  }
  if (rc == SQLITE_OK) rc = run(store->statements[kCommit]);
  if (rc != SQLITE_OK) {
    quelt_error_t result = failure(store, rc, why);
    if (!sqlite3_get_autocommit(store->db)) run(store->statements[kRollback]);
    return result;
  }
  return 0;
}

quelt_error_t stats_store_sync(StatsStore* store, StatsMessage* why) {
  // The setting takes effect when its statement is prepared, so it is run
  // afresh each time rather than kept prepared.
  int rc = exec(store->db, "PRAGMA synchronous=FULL");
  if (rc == SQLITE_OK) rc = begin_write(store);
  if (rc == SQLITE_OK) {
    sqlite3_bind_int64(store->statements[kFlushed], 1, stats_now_ms());
    rc = run(store->statements[kFlushed]);
    if (rc == SQLITE_OK) rc = run(store->statements[kCommit]);
    if (rc != SQLITE_OK && !sqlite3_get_autocommit(store->db)) run(store->statements[kRollback]);
  }
  quelt_error_t result = rc == SQLITE_OK ? 0 : failure(store, rc, why);
  exec(store->db, "PRAGMA synchronous=NORMAL");
  return result;
}
