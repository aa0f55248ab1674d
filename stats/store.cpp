// The statistics file and its event journal: the schema, the journal's
// records (a session's begin and end, a committed event, a flush) and
// their fold into the file.
//
// Nothing a batch does touches SQLite. A session's begin, each committed
// event and the session's end are one record each, appended with one
// write(2) to the journal beside the file (PATH-events, opened O_APPEND, so
// records of several processes never interleave). Once the write returned,
// the record is in the kernel and survives the process being killed. A
// flush appends a flush record and syncs the journal once (fdatasync): what
// this writer appended before it is then on the disk.
//
// The journal is folded into the file's tables in one transaction at the
// start, the last stop, a report, and when this writer has appended
// kFoldBytes since its last fold (some thousands of events, so the fold's
// cost is spread over them). Every record is applied idempotently (events
// by INSERT OR IGNORE on their unique record id, sessions by an upsert on
// their key), so a fold repeated after a crash doubles nothing. The file
// runs in WAL mode with synchronous=FULL: a fold's commit is on the disk
// before the journal is emptied, so losing power after a fold loses
// nothing a flush had made durable. A fold holds the journal's flock
// exclusively; an append holds it shared for its one write, so no record
// is appended between a fold's read and its truncation.
#include <errno.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#include <zlib.h>

#include "quelt_host.h"
#include "stats_internal.h"
#include "stats_json.h"

namespace {

// "QSTA": tells a statistics file from another program's database.
constexpr int kApplicationId = 0x51535441;
// 1: the tables; 2: the record id of each event, the journal key of each
// session and the folds row.
constexpr int kSchemaVersion = 2;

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

// What schema 2 adds to schema 1 (a new file gets both).
const char kSchema2[] =
    "ALTER TABLE events ADD COLUMN record_id BLOB;"
    "CREATE UNIQUE INDEX events_record ON events(record_id);"
    "ALTER TABLE sessions ADD COLUMN writer_key BLOB;"
    "CREATE UNIQUE INDEX sessions_writer ON sessions(writer_key);"
    "CREATE TABLE folds("
    " id INTEGER PRIMARY KEY CHECK (id = 1),"
    " folded_ms INTEGER NOT NULL,"
    " records INTEGER NOT NULL,"
    " skipped_bytes INTEGER NOT NULL);";

enum Statement {
  kBegin,
  kCommit,
  kRollback,
  kSessionBegin,
  kSessionRow,
  kSessionSeen,
  kSessionEnd,
  kInsertEvent,
  kFlushed,
  kFolded,
  kStatementCount
};

const char* const kStatementText[kStatementCount] = {
    "BEGIN IMMEDIATE",
    "COMMIT",
    "ROLLBACK",
    // A session's row is made by whichever of its records a fold meets
    // first (its begin record, or, when that was lost to damage, an event
    // or its end); its begin record fills in what only it knows.
    ("INSERT INTO sessions(writer_key, module, process, started_ms) VALUES(?1, ?2, ?3, ?4)"
     " ON CONFLICT(writer_key) DO UPDATE SET module = excluded.module, process = excluded.process,"
     " started_ms = excluded.started_ms"),
    "SELECT id FROM sessions WHERE writer_key = ?1",
    ("INSERT INTO sessions(writer_key, module, process, started_ms) VALUES(?1, '', 0, ?2)"
     " ON CONFLICT(writer_key) DO NOTHING"),
    ("INSERT INTO sessions(writer_key, module, process, started_ms, ended_ms) VALUES(?1, '', 0, ?2, ?2)"
     " ON CONFLICT(writer_key) DO UPDATE SET ended_ms = excluded.ended_ms"),
    ("INSERT OR IGNORE INTO events(session_id, lookup_place, kind, find_type, match_kind, error_code, item_count,"
     " committed_ms, closed_by, keys, items, record_id) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12)"),
    ("INSERT INTO flushes(id, flushed_ms) VALUES(1, ?1)"
     " ON CONFLICT(id) DO UPDATE SET flushed_ms = max(flushed_ms, excluded.flushed_ms)"),
    ("INSERT INTO folds(id, folded_ms, records, skipped_bytes) VALUES(1, ?1, ?2, ?3) ON CONFLICT(id) DO UPDATE"
     " SET folded_ms = excluded.folded_ms, records = records + excluded.records,"
     " skipped_bytes = skipped_bytes + excluded.skipped_bytes"),
};

}  // namespace

struct StatsStore {
  sqlite3* db;
  sqlite3_stmt* statements[kStatementCount];
  uint32_t busy_ms;
  char* path;
  char* journal_path;
  int journal; /* the journal's descriptor, -1 while not open */
  uint64_t nonce; /* the first half of this writer's record ids */
  uint64_t seq;   /* the last record id's second half */
  uint64_t appended; /* bytes appended since this writer's last fold */
  char* record; /* the record being appended */
  size_t record_capacity;
  char* fold; /* the journal's bytes being folded */
  size_t fold_capacity;
  /* During a fold: the last session key met and its row. */
  char fold_key[16];
  int64_t fold_row;
};

void (*g_stats_fold_committed_hook)() = nullptr;

int64_t stats_now_ms() {
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

const char* stats_store_path(const StatsStore* store) { return store->path; }

const char* stats_store_journal_path(const StatsStore* store) { return store->journal_path; }

bool stats_journal_path(const char* path, char* out, size_t size) {
  return snprintf(out, size, "%s%s", path, kStatsJournalSuffix) < static_cast<int>(size);
}

quelt_error_t stats_sqlite_failure(const char* path, int sqlite_rc, const char* sqlite_text, StatsMessage* why) {
  // A code set here, not by SQLite, leaves the connection's text at "not
  // an error": the code's own text says more.
  const char* reason = sqlite_text && *sqlite_text && strcmp(sqlite_text, sqlite3_errstr(SQLITE_OK)) != 0
                           ? sqlite_text
                           : sqlite3_errstr(sqlite_rc);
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
    if (rc == SQLITE_OK) rc = exec(db, kSchema2);
    if (rc == SQLITE_OK) rc = exec(db, pragmas);
    if (rc != SQLITE_OK) result = failure(store, rc, why);
  } else if (app == kApplicationId && version == 1) {
    rc = exec(db, kSchema2);
    if (rc == SQLITE_OK) rc = exec(db, "PRAGMA user_version=2");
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

// WAL mode with synchronous=FULL (see the top of the file): only folds
// write the file, and each is on the disk when it committed.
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
  if (rc == SQLITE_OK) rc = exec(db, "PRAGMA synchronous=FULL");
  return rc;
}

}  // namespace

namespace {

// ---- the journal's records ---------------------------------------------------
//
// A record: a 16-byte header (magic, format, record kind, payload length,
// CRC-32 of the header's first 12 bytes and the payload), then the
// payload, which begins with the record id (writer nonce, sequence
// number). A session is keyed by its begin record's id; the other records
// of a session carry its sequence number (the nonce is their own):
//   session begin: id, start time, process id, then the module name;
//   event: id, session number, commit time, error code, item count,
//     whether there was an error, how the event was closed, 2 bytes 0, then
//     the lookup place, kind, find type, match kind and the keys and items
//     as JSON ("keys\0items\0");
//   session end: id, session number, end time;
//   flush: id, flush time.
// Texts are a 32-bit length and their bytes; numbers are little-endian.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the journal's numbers are written as they lie in memory");

constexpr uint32_t kRecordMagic = 0x4A535351u; /* "QSSJ" */
constexpr uint16_t kRecordFormat = 1;
constexpr size_t kHeaderSize = 16;
enum RecordKind : uint16_t { kEventRecord = 0, kBeginRecord = 1, kEndRecord = 2, kFlushRecord = 3 };
constexpr uint16_t kRecordKinds = 4;
constexpr size_t kFixedPayload = 8 * 5 + 4 + 4;
constexpr size_t kBeginPayload = 8 * 4; /* and the module name */
constexpr size_t kEndPayload = 8 * 4;
constexpr size_t kFlushPayload = 8 * 3;
constexpr uint32_t kRecordTexts = 5;
// An event holds at most 1 MiB of text; escaped as JSON it stays well
// below this. A length beyond it is damage.
constexpr uint32_t kMaxPayload = 64u << 20;
// A writer folds the journal once it appended this much since its last
// fold, so that a long session keeps the journal (and the next fold) small.
constexpr uint64_t kFoldBytes = 1u << 20;
constexpr size_t kFoldChunk = 1u << 20;

void put32(char*& p, uint32_t v) {
  memcpy(p, &v, 4);
  p += 4;
}
void put64(char*& p, uint64_t v) {
  memcpy(p, &v, 8);
  p += 8;
}
void put_text(char*& p, const char* text, size_t length) {
  put32(p, static_cast<uint32_t>(length));
  memcpy(p, text, length);
  p += length;
}
// A record id: the writer's nonce, then the sequence number big-endian, so
// that one writer's ids sort in the order written and a fold adds to the
// end of the file's index of them rather than all over it.
void put_id(char*& p, uint64_t nonce, uint64_t seq) {
  put64(p, nonce);
  uint64_t big = __builtin_bswap64(seq);
  put64(p, big);
}
uint32_t get32(const char* p) {
  uint32_t v;
  memcpy(&v, p, 4);
  return v;
}
uint64_t get64(const char* p) {
  uint64_t v;
  memcpy(&v, p, 8);
  return v;
}

uint32_t record_crc(const char* header, const char* payload, uint32_t length) {
  uLong crc = crc32(0L, reinterpret_cast<const Bytef*>(header), 12);
  return static_cast<uint32_t>(crc32(crc, reinterpret_cast<const Bytef*>(payload), length));
}

// The system's refusal of a journal operation as a code and a message.
quelt_error_t journal_failure(const StatsStore* store, const char* doing, int error, StatsMessage* why) {
  switch (error) {
    case EACCES:
    case EPERM:
    case EROFS:
      why->path(store->journal_path,
                "the event journal beside the statistics file cannot be %s (%s); give a statistics file in a "
                "directory you can write",
                doing, strerror(error));
      return STATSERR_READ_ONLY;
    case ENOSPC:
    case EDQUOT:
      why->path(store->journal_path, "the disk is full (%s); free some space", strerror(error));
      return STATSERR_SYSTEM;
    default:
      why->path(store->journal_path, "the event journal could not be %s (%s)", doing, strerror(error));
      return STATSERR_SYSTEM;
  }
}

// Takes the journal's flock (LOCK_SH or LOCK_EX), waiting up to the busy
// time; releases it when it goes.
class JournalLock {
 public:
  JournalLock(StatsStore* store, int kind) : fd_(store->journal) {
    int64_t deadline = stats_now_ms() + store->busy_ms;
    for (;;) {
      if (flock(fd_, kind | LOCK_NB) == 0) {
        held_ = true;
        return;
      }
      if ((errno != EWOULDBLOCK && errno != EINTR) || stats_now_ms() >= deadline) {
        error_ = errno;
        return;
      }
      usleep(500);
    }
  }
  ~JournalLock() {
    if (held_) flock(fd_, LOCK_UN);
  }
  JournalLock(const JournalLock&) = delete;
  JournalLock& operator=(const JournalLock&) = delete;
  // 0, or why the lock was not had (EWOULDBLOCK: held elsewhere too long).
  quelt_error_t check(const StatsStore* store, StatsMessage* why) const {
    if (held_) return 0;
    if (error_ == EWOULDBLOCK) {
      why->path(store->journal_path,
                "the event journal stayed locked by another writer for too long; try again later");
      return STATSERR_BUSY;
    }
    return journal_failure(store, "locked", error_, why);
  }

 private:
  int fd_;
  bool held_ = false;
  int error_ = 0;
};

bool grow(char** buffer, size_t* capacity, size_t needed) {
  if (needed <= *capacity) return true;
  char* grown = static_cast<char*>(mem_realloc(*buffer, needed));
  if (!grown) return false;
  *buffer = grown;
  *capacity = needed;
  return true;
}

// One record's payload decoded (texts point into the payload).
struct Decoded {
  uint16_t kind;
  const char* id; /* 16 bytes */
  uint64_t session; /* the session's number (begin: its own) */
  int64_t ms;       /* commit, start, end or flush time */
  int64_t error_code, process;
  uint32_t item_count;
  bool has_error;
  uint8_t closed_by;
  uint32_t texts;
  const char* text[kRecordTexts];
  uint32_t length[kRecordTexts];
};

// Reads `count` texts from `payload` at `at`; false when their lengths do
// not end exactly at `length`.
bool decode_texts(const char* payload, uint32_t length, size_t at, uint32_t count, Decoded* d) {
  d->texts = count;
  for (uint32_t i = 0; i < count; ++i) {
    if (length - at < 4) return false;
    uint32_t n = get32(payload + at);
    at += 4;
    if (n > length - at) return false;
    d->text[i] = payload + at;
    d->length[i] = n;
    at += n;
  }
  return at == length;
}

// False when the payload's own lengths do not add up (damage the checksum
// did not catch, or a hand-made record).
bool decode(uint16_t kind, const char* payload, uint32_t length, Decoded* d) {
  d->kind = kind;
  d->id = payload;
  if (length < 16) return false;
  if (kind == kBeginRecord) {
    if (length < kBeginPayload) return false;
    d->session = get64(payload + 8);
    d->ms = static_cast<int64_t>(get64(payload + 16));
    d->process = static_cast<int64_t>(get64(payload + 24));
    return decode_texts(payload, length, kBeginPayload, 1, d);
  }
  if (kind == kEndRecord) {
    if (length != kEndPayload) return false;
    d->session = get64(payload + 16);
    d->ms = static_cast<int64_t>(get64(payload + 24));
    return true;
  }
  if (kind == kFlushRecord) {
    if (length != kFlushPayload) return false;
    d->ms = static_cast<int64_t>(get64(payload + 16));
    return true;
  }
  if (length < kFixedPayload) return false;
  d->session = get64(payload + 16);
  d->ms = static_cast<int64_t>(get64(payload + 24));
  d->error_code = static_cast<int64_t>(get64(payload + 32));
  d->item_count = get32(payload + 40);
  d->has_error = payload[44] != 0;
  d->closed_by = static_cast<uint8_t>(payload[45]);
  if (d->closed_by > 2) return false;
  if (!decode_texts(payload, length, kFixedPayload, kRecordTexts, d)) return false;
  // The JSON part is "keys\0items\0".
  const char* json = d->text[4];
  const char* split = static_cast<const char*>(memchr(json, 0, d->length[4]));
  return split && d->length[4] >= 2 && json[d->length[4] - 1] == 0 &&
         memchr(split + 1, 0, d->length[4] - static_cast<uint32_t>(split - json) - 1) == json + d->length[4] - 1;
}

const char* const kClosedBy[] = {"commit", "session_end", "stop"};

// The key of the session a record belongs to: its writer's nonce (the
// first half of the record's id) and the session's number.
void session_key(const Decoded& d, char key[16]) {
  if (d.kind == kBeginRecord) {
    memcpy(key, d.id, 16);
    return;
  }
  char* at = key;
  put_id(at, get64(d.id), d.session);
}

int bind_key_run(sqlite3_stmt* stmt, const char key[16], int64_t ms) {
  sqlite3_bind_blob(stmt, 1, key, 16, SQLITE_STATIC);
  sqlite3_bind_int64(stmt, 2, ms);
  return run(stmt);
}

// The row of the session `key` (made when no record of it was folded
// before), remembered for the records after it.
int session_row(StatsStore* store, const char key[16], int64_t ms, int64_t* row) {
  if (store->fold_row && memcmp(store->fold_key, key, 16) == 0) {
    *row = store->fold_row;
    return SQLITE_OK;
  }
  int rc = bind_key_run(store->statements[kSessionSeen], key, ms);
  if (rc != SQLITE_OK) return rc;
  sqlite3_stmt* stmt = store->statements[kSessionRow];
  sqlite3_bind_blob(stmt, 1, key, 16, SQLITE_STATIC);
  rc = sqlite3_step(stmt);
  if (rc == SQLITE_ROW) {
    *row = sqlite3_column_int64(stmt, 0);
    rc = SQLITE_OK;
  } else if (rc == SQLITE_DONE) {
    rc = SQLITE_CORRUPT; /* just inserted, or there: the file lies */
  }
  sqlite3_reset(stmt);
  sqlite3_clear_bindings(stmt);
  if (rc == SQLITE_OK) {
    memcpy(store->fold_key, key, 16);
    store->fold_row = *row;
  }
  return rc;
}

int apply_record(StatsStore* store, const Decoded& d) {
  char key[16];
  session_key(d, key);
  if (d.kind == kBeginRecord) {
    sqlite3_stmt* stmt = store->statements[kSessionBegin];
    sqlite3_bind_blob(stmt, 1, key, 16, SQLITE_STATIC);
    sqlite3_bind_text(stmt, 2, d.text[0], static_cast<int>(d.length[0]), SQLITE_STATIC);
    sqlite3_bind_int64(stmt, 3, d.process);
    sqlite3_bind_int64(stmt, 4, d.ms);
    return run(stmt);
  }
  if (d.kind == kEndRecord) return bind_key_run(store->statements[kSessionEnd], key, d.ms);
  if (d.kind == kFlushRecord) {
    sqlite3_bind_int64(store->statements[kFlushed], 1, d.ms);
    return run(store->statements[kFlushed]);
  }
  int64_t row = 0;
  int rc = session_row(store, key, d.ms, &row);
  if (rc != SQLITE_OK) return rc;
  sqlite3_stmt* stmt = store->statements[kInsertEvent];
  const char* keys = d.text[4];
  size_t keys_length = strlen(keys);
  sqlite3_bind_int64(stmt, 1, row);
  for (int i = 0; i < 4; ++i) sqlite3_bind_text(stmt, 2 + i, d.text[i], static_cast<int>(d.length[i]), SQLITE_STATIC);
  if (d.has_error) {
    sqlite3_bind_int64(stmt, 6, d.error_code);
  } else {
    sqlite3_bind_null(stmt, 6);
  }
  sqlite3_bind_int64(stmt, 7, d.item_count);
  sqlite3_bind_int64(stmt, 8, d.ms);
  sqlite3_bind_text(stmt, 9, kClosedBy[d.closed_by], -1, SQLITE_STATIC);
  sqlite3_bind_text(stmt, 10, keys, static_cast<int>(keys_length), SQLITE_STATIC);
  sqlite3_bind_text(stmt, 11, keys + keys_length + 1, static_cast<int>(d.length[4] - keys_length - 2), SQLITE_STATIC);
  sqlite3_bind_blob(stmt, 12, d.id, 16, SQLITE_STATIC);
  return run(stmt);
}

// Reads the journal (size bytes) and applies every whole record. Bytes
// that are not a whole, sound record (a tail cut short by a writer that
// died while writing, a record damaged in the middle) are skipped up to the
// next record's magic and counted in `skipped`. A sound record of a newer
// format, or of a kind this build does not know, stops the fold: -2. Out
// of memory: -1. Otherwise 0 or an SQLite code.
int fold_records(StatsStore* store, uint64_t size, uint64_t* records, uint64_t* skipped, int* read_error,
                 uint16_t newer[2]) {
  uint64_t file_at = 0; /* file offset of the buffer's end */
  size_t have = 0, used = 0;
  store->fold_row = 0;
  for (;;) {
    // Parse what the buffer holds.
    for (;;) {
      size_t avail = have - used;
      if (avail < kHeaderSize) break;
      const char* p = store->fold + used;
      uint32_t length = get32(p + 8);
      if (get32(p) != kRecordMagic || length > kMaxPayload) {
        // Damage: on to the next byte that could start a record.
        const void* next = memchr(p + 1, 'Q', avail - 1);
        size_t step = next ? static_cast<size_t>(static_cast<const char*>(next) - p) : avail;
        used += step;
        *skipped += step;
        continue;
      }
      if (avail < kHeaderSize + length) {
        if (file_at < size) {
          if (!grow(&store->fold, &store->fold_capacity, kHeaderSize + length)) return -1;
          break;
        }
        // It claims more than the journal holds: a tail cut short, or a
        // damaged length with sound records after it.
        used += 1;
        *skipped += 1;
        continue;
      }
      uint16_t format, kind;
      memcpy(&format, p + 4, 2);
      memcpy(&kind, p + 6, 2);
      Decoded d{};
      if (record_crc(p, p + kHeaderSize, length) != get32(p + 12)) {
        used += 1;
        *skipped += 1;
        continue;
      }
      if (format != kRecordFormat || kind >= kRecordKinds) {
        newer[0] = format;
        newer[1] = kind;
        return -2;
      }
      if (!decode(kind, p + kHeaderSize, length, &d)) {
        used += kHeaderSize + length;
        *skipped += kHeaderSize + length;
        continue;
      }
      int rc = apply_record(store, d);
      if (rc != SQLITE_OK) return rc;
      ++*records;
      used += kHeaderSize + length;
    }
    if (file_at >= size) break;
    // Keep the unparsed rest, then read on.
    if (have > used) memmove(store->fold, store->fold + used, have - used);
    have -= used;
    used = 0;
    size_t want = have + kFoldChunk;
    if (want < store->fold_capacity) want = store->fold_capacity;
    if (!grow(&store->fold, &store->fold_capacity, want)) return -1;
    size_t room = store->fold_capacity - have;
    if (room > size - file_at) room = static_cast<size_t>(size - file_at);
    ssize_t got = pread(store->journal, store->fold + have, room, static_cast<off_t>(file_at));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      *read_error = got < 0 ? errno : EIO;
      return SQLITE_IOERR;
    }
    have += static_cast<size_t>(got);
    file_at += static_cast<uint64_t>(got);
  }
  // What is left cannot be a whole record: a tail cut short.
  *skipped += have - used;
  return SQLITE_OK;
}

// Folds the journal into the file in one transaction (synced: the
// connection runs with synchronous=FULL), then empties the journal.
quelt_error_t fold(StatsStore* store, StatsMessage* why) {
  JournalLock lock(store, LOCK_EX);
  if (quelt_error_t rc = lock.check(store, why)) return rc;
  struct stat st;
  if (fstat(store->journal, &st) != 0) return journal_failure(store, "read", errno, why);
  uint64_t size = static_cast<uint64_t>(st.st_size);
  store->appended = 0;
  if (size == 0) return 0;
  int rc = begin_write(store);
  uint64_t records = 0, skipped = 0;
  int read_error = 0;
  uint16_t newer[2] = {0, 0}; /* the format and kind of a record this build does not read */
  if (rc == SQLITE_OK) rc = fold_records(store, size, &records, &skipped, &read_error, newer);
  if (rc == SQLITE_OK) {
    sqlite3_stmt* stmt = store->statements[kFolded];
    sqlite3_bind_int64(stmt, 1, stats_now_ms());
    sqlite3_bind_int64(stmt, 2, static_cast<int64_t>(records));
    sqlite3_bind_int64(stmt, 3, static_cast<int64_t>(skipped));
    rc = run(stmt);
  }
  if (rc == SQLITE_OK) rc = run(store->statements[kCommit]);
  quelt_error_t result = 0;
  if (rc == -1) {
    why->set("out of memory");
    result = STATSERR_NO_MEMORY;
  } else if (rc == -2 && newer[0] != kRecordFormat) {
    why->path(store->journal_path,
              "the event journal holds records of format %u, newer than this build reads (%u); fold it with a "
              "newer build (nothing was removed)",
              newer[0], kRecordFormat);
    result = STATSERR_UNSUPPORTED;
  } else if (rc == -2) {
    why->path(store->journal_path,
              "the event journal holds records of kind %u, newer than this build reads (kinds 0 to %u); fold it "
              "with a newer build (nothing was removed)",
              newer[1], kRecordKinds - 1);
    result = STATSERR_UNSUPPORTED;
  } else if (read_error) {
    result = journal_failure(store, "read", read_error, why);
  } else if (rc != SQLITE_OK) {
    result = failure(store, rc, why);
  }
  if (result && !sqlite3_get_autocommit(store->db)) run(store->statements[kRollback]);
  if (result) return result;
  if (g_stats_fold_committed_hook) g_stats_fold_committed_hook();
  // Every record is in the file, on the disk: empty the journal. Should
  // that fail, the next fold finds the records again and applies none
  // twice.
  if (ftruncate(store->journal, 0) != 0) return journal_failure(store, "emptied", errno, why);
  return 0;
}

// Syncs the directory of the journal.
quelt_error_t sync_directory(StatsStore* store, StatsMessage* why) {
  const char* slash = strrchr(store->journal_path, '/');
  char directory[4200];
  if (!slash) {
    snprintf(directory, sizeof directory, ".");
  } else if (static_cast<size_t>(slash - store->journal_path) + 1 < sizeof directory) {
    size_t length = slash == store->journal_path ? 1 : static_cast<size_t>(slash - store->journal_path);
    memcpy(directory, store->journal_path, length);
    directory[length] = 0;
  } else {
    return 0; /* the open named it already; nothing more to say */
  }
  int fd = open(directory, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return 0; /* a directory one may write but not read: its entry is left to the system */
  int rc = fsync(fd);
  int error = errno;
  close(fd);
  if (rc != 0 && error != EINVAL) return journal_failure(store, "synced to the disk", error, why);
  return 0;
}

// Opens (creating) the journal beside the file.
quelt_error_t open_journal_file(StatsStore* store, StatsMessage* why) {
  struct stat db;
  mode_t mode = stat(store->path, &db) == 0 ? (db.st_mode & 0666) : 0644;
  // Not through a symbolic link: appends go to the journal made here, not
  // to whatever file a link planted beside the statistics file names.
  struct stat before;
  bool existed = lstat(store->journal_path, &before) == 0;
  store->journal = open(store->journal_path, O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, mode);
  if (store->journal < 0 && errno == ELOOP) {
    why->path(store->journal_path,
              "the event journal is a symbolic link, which is not followed; remove it (it is made again)");
    return STATSERR_NOT_A_STATS_FILE;
  }
  if (store->journal < 0) return journal_failure(store, "opened for writing", errno, why);
  struct stat st;
  if (fstat(store->journal, &st) != 0) return journal_failure(store, "read", errno, why);
  if (!S_ISREG(st.st_mode)) {
    why->path(store->journal_path,
              "this is not an event journal (not a regular file); move it aside, it is made again at the start");
    return STATSERR_NOT_A_STATS_FILE;
  }
  if (!existed) {
    // A journal made now: its name reaches the disk too, so that a flush's
    // sync of its contents is found after a power loss.
    if (quelt_error_t rc = sync_directory(store, why)) return rc;
  }
  return 0;
}

// Opens the journal; on failure no descriptor is kept.
quelt_error_t open_journal(StatsStore* store, StatsMessage* why) {
  quelt_error_t rc = open_journal_file(store, why);
  if (rc && store->journal >= 0) {
    close(store->journal);
    store->journal = -1;
  }
  return rc;
}

// This writer's number, the first half of its record ids and session keys.
void draw_nonce(StatsStore* store) {
  if (getrandom(&store->nonce, sizeof store->nonce, 0) != static_cast<ssize_t>(sizeof store->nonce)) {
    // Without the system's randomness, time and process make the nonce.
    store->nonce = (static_cast<uint64_t>(stats_now_ms()) << 20) ^ static_cast<uint64_t>(getpid()) ^
                   reinterpret_cast<uintptr_t>(store);
  }
}

}  // namespace

bool stats_directory_writable(const char* path) {
  const char* slash = strrchr(path, '/');
  if (!slash) return access(".", W_OK) == 0;
  if (slash == path) return access("/", W_OK) == 0;
  char directory[4200];
  size_t length = static_cast<size_t>(slash - path);
  if (length >= sizeof directory) return true; /* let the open say what is wrong */
  memcpy(directory, path, length);
  directory[length] = 0;
  return access(directory, W_OK) == 0;
}

namespace {

quelt_error_t open_store(const char* path, uint32_t busy_ms, StatsStore** out_store, StatsMessage* why) {
  auto* store = static_cast<StatsStore*>(mem_alloc(sizeof(StatsStore)));
  size_t length = strlen(path);
  char* copy = static_cast<char*>(mem_alloc(length + 1));
  char* journal = static_cast<char*>(mem_alloc(length + sizeof kStatsJournalSuffix));
  if (!store || !copy || !journal) {
    mem_free(store);
    mem_free(copy);
    mem_free(journal);
    why->set("out of memory");
    return STATSERR_NO_MEMORY;
  }
  mem_fill(store, 0, sizeof *store);
  mem_copy(copy, path, length + 1);
  stats_journal_path(path, journal, length + sizeof kStatsJournalSuffix);
  store->path = copy;
  store->journal_path = journal;
  store->journal = -1;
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
  if (result == 0) result = open_journal(store, why);
  if (result == 0) draw_nonce(store);
  // What writers that are gone left in the journal goes into the file now;
  // a journal of a newer format is refused here rather than at each flush.
  // Any other failure is met again, and answered, by the next fold.
  if (result == 0) {
    StatsMessage folding;
    quelt_error_t folded = fold(store, &folding);
    if (folded == STATSERR_UNSUPPORTED || folded == STATSERR_NO_MEMORY) {
      why->set("%s", folding.text());
      result = folded;
    }
  }
  if (result != 0) {
    stats_store_close(store);
    return result;
  }
  *out_store = store;
  return 0;
}

}  // namespace

quelt_error_t stats_store_open(const char* path, uint32_t busy_ms, StatsStore** out_store, StatsMessage* why) {
  if (!path || !*path || !out_store) {
    why->set("no statistics file path given");
    return STATSERR_INVALID_ARG;
  }
  StatsMessage attempt;
  quelt_error_t rc = open_store(path, busy_ms, out_store, &attempt);
  // SQLite's -wal and -shm files and the journal live beside the file: a
  // directory that cannot be written is what to fix, even when the file
  // itself can be written.
  if ((rc == STATSERR_READ_ONLY || rc == STATSERR_SYSTEM) && access(path, W_OK) == 0 &&
      !stats_directory_writable(path)) {
    why->path(path,
              "the directory of the statistics file cannot be written (the file's -wal, -shm and -events files "
              "are kept beside it); give a path in a directory you can write");
    return STATSERR_READ_ONLY;
  }
  if (rc) why->set("%s", attempt.text());
  return rc;
}

void stats_store_close(StatsStore* store) {
  if (!store) return;
  for (sqlite3_stmt* stmt : store->statements) sqlite3_finalize(stmt);
  sqlite3_close_v2(store->db);
  if (store->journal >= 0) close(store->journal);
  mem_free(store->path);
  mem_free(store->journal_path);
  mem_free(store->record);
  mem_free(store->fold);
  mem_free(store);
}

quelt_error_t stats_store_fold(StatsStore* store, StatsMessage* why) { return fold(store, why); }

namespace {

// Puts the header before the payload of `payload` bytes in the record
// buffer and appends the record to the journal with one write; past the
// size bound this writer then folds the journal.
quelt_error_t write_record(StatsStore* store, RecordKind kind, uint64_t payload, StatsMessage* why) {
  size_t total = kHeaderSize + static_cast<size_t>(payload);
  char* h = store->record;
  put32(h, kRecordMagic);
  uint16_t format = kRecordFormat, record_kind = kind;
  memcpy(h, &format, 2);
  memcpy(h + 2, &record_kind, 2);
  h += 4;
  put32(h, static_cast<uint32_t>(payload));
  put32(h, record_crc(store->record, store->record + kHeaderSize, static_cast<uint32_t>(payload)));
  {
    JournalLock lock(store, LOCK_SH);
    if (quelt_error_t rc = lock.check(store, why)) return rc;
    ssize_t wrote;
    do {
      wrote = write(store->journal, store->record, total);
    } while (wrote < 0 && errno == EINTR);
    if (wrote != static_cast<ssize_t>(total)) {
      // A short write leaves part of a record, which a fold skips.
      return journal_failure(store, "written", wrote < 0 ? errno : ENOSPC, why);
    }
  }
  store->appended += total;
  if (store->appended >= kFoldBytes) {
    // The record is safe in the journal whatever the fold answers; a fold
    // that fails now is tried again after as many bytes more, and at the
    // next start, report or stop.
    StatsMessage ignored;
    if (stats_store_fold(store, &ignored) != 0) store->appended = 0;
  }
  return 0;
}

// The record buffer holding at least `size` bytes.
bool reserve_record(StatsStore* store, size_t size) {
  return grow(&store->record, &store->record_capacity, size < 1024 ? 1024 : size);
}

}  // namespace

quelt_error_t stats_store_session_begin(StatsStore* store, const char* module_name, uint64_t* out_number,
                                        StatsMessage* why) {
  size_t length = strlen(module_name);
  if (length > 4096) {
    why->set("the module name is longer than 4096 bytes");
    return STATSERR_INVALID_ARG;
  }
  if (!reserve_record(store, kHeaderSize + kBeginPayload + 4 + length)) {
    why->set("out of memory");
    return STATSERR_NO_MEMORY;
  }
  uint64_t number = store->seq + 1;
  char* p = store->record + kHeaderSize;
  put_id(p, store->nonce, number);
  put64(p, static_cast<uint64_t>(stats_now_ms()));
  put64(p, static_cast<uint64_t>(getpid()));
  put_text(p, module_name, length);
  quelt_error_t rc = write_record(store, kBeginRecord, kBeginPayload + 4 + length, why);
  if (rc) return rc;
  store->seq = number;
  *out_number = number;
  return 0;
}

quelt_error_t stats_store_session_end(StatsStore* store, uint64_t session_number, StatsMessage* why) {
  if (!reserve_record(store, kHeaderSize + kEndPayload)) {
    why->set("out of memory");
    return STATSERR_NO_MEMORY;
  }
  char* p = store->record + kHeaderSize;
  put_id(p, store->nonce, ++store->seq);
  put64(p, session_number);
  put64(p, static_cast<uint64_t>(stats_now_ms()));
  return write_record(store, kEndRecord, kEndPayload, why);
}

quelt_error_t stats_store_sync(StatsStore* store, StatsMessage* why) {
  struct stat st;
  if (store->journal >= 0 && fstat(store->journal, &st) == 0 && st.st_nlink == 0) {
    // The journal was removed (or replaced) under this writer: what it
    // appended there is folded in from the descriptor it still holds, and
    // a new journal is made for what follows.
    if (quelt_error_t rc = fold(store, why)) return rc;
    close(store->journal);
    store->journal = -1;
  }
  if (store->journal < 0) {
    if (quelt_error_t rc = open_journal(store, why)) return rc;
  }
  if (!reserve_record(store, kHeaderSize + kFlushPayload)) {
    why->set("out of memory");
    return STATSERR_NO_MEMORY;
  }
  char* p = store->record + kHeaderSize;
  put_id(p, store->nonce, ++store->seq);
  put64(p, static_cast<uint64_t>(stats_now_ms()));
  if (quelt_error_t rc = write_record(store, kFlushRecord, kFlushPayload, why)) return rc;
  // One sync of the journal puts this writer's records on the disk. Should
  // a fold have emptied the journal since, its records are in the file,
  // whose fold was synced before it emptied the journal.
  int synced;
  do {
    synced = fdatasync(store->journal);
  } while (synced != 0 && errno == EINTR);
  if (synced != 0) return journal_failure(store, "synced to the disk", errno, why);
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

}  // namespace

quelt_error_t stats_store_append_event(StatsStore* store, uint64_t session_number, StatsEvent* event,
                                       StatsMessage* why) {
  EventSummary s = summarize(event);
  const char* texts[4] = {event->text, at(event, event->kind), s.find_type, s.match_kind};
  size_t lengths[4];
  size_t fixed = kHeaderSize + kFixedPayload + 4 * kRecordTexts;
  for (int i = 0; i < 4; ++i) fixed += lengths[i] = strlen(texts[i]);
  // The keys and items are encoded straight into the record buffer; only
  // when they do not fit is it grown and the encoding done again.
  uint64_t json = 0;
  for (;;) {
    size_t room = store->record_capacity > fixed ? store->record_capacity - fixed : 0;
    if (room > kMaxPayload) room = kMaxPayload;
    JsonWriter w(room ? store->record + fixed : nullptr, static_cast<uint32_t>(room));
    encode(w, event);
    w.terminate();
    json = w.needed();
    if (json <= room) break;
    if (fixed - kHeaderSize + json > kMaxPayload) {
      why->set("the statistics event is too large to be written");
      return STATSERR_INVALID_ARG;
    }
    if (!grow(&store->record, &store->record_capacity, fixed + json + 1024)) {
      why->set("out of memory");
      return STATSERR_NO_MEMORY;
    }
  }
  uint64_t payload = fixed - kHeaderSize + json;
  // An event keeps its record id once given, so that a record written
  // again after a failed write is still one event.
  if (!event->record_seq) event->record_seq = ++store->seq;
  char* p = store->record + kHeaderSize;
  put_id(p, store->nonce, event->record_seq);
  put64(p, session_number);
  put64(p, static_cast<uint64_t>(event->committed_ms));
  put64(p, static_cast<uint64_t>(s.error_code));
  put32(p, static_cast<uint32_t>(s.items));
  *p++ = s.has_error ? 1 : 0;
  *p++ = static_cast<char>(event->closed_by);
  *p++ = 0;
  *p++ = 0;
  for (int i = 0; i < 4; ++i) put_text(p, texts[i], lengths[i]);
  put32(p, static_cast<uint32_t>(json));
  return write_record(store, kEventRecord, payload, why);
}

