// The statistics file and its event journals: the schema, the journals'
// records (a session's begin and end, a committed event, a flush) and
// their fold into the file.
//
// Nothing a batch does touches SQLite. Each writer (a started module)
// appends its records to a journal file of its own beside the file,
// PATH-events.<writer>.<n>, made with O_EXCL and opened O_APPEND: one
// write(2) per record and no lock, since nobody else writes the file.
// Once the write returned, the record is in the kernel and survives the
// process being killed. A flush appends a flush record and syncs the
// writer's file once (fdatasync; its directory too when the file is new):
// what this writer appended before it is then on the disk.
//
// A live writer holds its file's flock shared for the file's whole life.
// A fold takes a file's flock exclusively without waiting: a file it gets
// belongs to a writer that is gone (or that moved on to a new file), is
// folded whole in one transaction and removed. A live writer's file is
// never removed or changed by a fold; a report reads its whole records
// (repeats apply once) so that it counts every committed event. When a
// writer's file passes kRotateBytes the writer moves on to a new file
// (the batch's thread only syncs the old one and opens the next) and
// wakes the fold thread, which folds the closed file off the batch's
// thread. Folds also run at the start (what writers that are gone left),
// the last stop and a report. Every record is applied idempotently (events
// by INSERT OR IGNORE on their unique record id, sessions by an upsert on
// their key), so a fold repeated after a crash doubles nothing. The file
// runs in WAL mode with synchronous=FULL: a fold's commit is on the disk
// before the folded file is removed. PATH-events, the one shared journal
// of earlier builds, is still folded (under its exclusive flock, as those
// writers expect) and emptied.
#include <dirent.h>
#include <errno.h>
#include <pthread.h>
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

#include <condition_variable>
#include <mutex>
#include <new>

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
  char* journal_path; /* PATH-events: the prefix of every journal's name */
  /* The writer's side (a store opened as a writer), used under the
   * module mutex by the batch's threads. */
  char* writer_path;  /* its current journal, PATH-events.<nonce>.<n> */
  int journal;        /* its descriptor (its flock held shared), -1 when none */
  uint32_t file_number; /* n of the current journal */
  bool directory_synced; /* the current journal's name is on the disk */
  uint64_t nonce; /* the first half of this writer's record ids */
  uint64_t seq;   /* the last record id's second half */
  uint64_t appended; /* bytes in the current journal */
  char* record; /* the record being appended */
  size_t record_capacity;
  /* The fold's side: the connection, its statements and buffers, used
   * under fold_mutex (by the fold thread, a stop, a report). */
  std::mutex fold_mutex;
  char* fold; /* a journal's bytes being folded */
  size_t fold_capacity;
  char* names; /* the journals' names met by a fold, NUL-separated */
  size_t names_capacity;
  /* During a fold: the last session key met and its row. */
  char fold_key[16];
  int64_t fold_row;
  /* The fold thread, woken when the writer moved on to a new journal. */
  std::mutex wake_mutex;
  std::condition_variable wake;
  bool wake_pending;
  bool stopping;
  bool folder_running;
  pthread_t folder;
};

void (*g_stats_fold_committed_hook)() = nullptr;

int64_t stats_now_ms() {
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

const char* stats_store_path(const StatsStore* store) { return store->path; }

const char* stats_store_journal_path(const StatsStore* store) {
  return store->writer_path && store->writer_path[0] ? store->writer_path : store->journal_path;
}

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
// A writer moves on to a new journal once its journal holds this much, so
// that the fold thread folds (and removes) the old one while the writer
// goes on, and no journal grows without bound.
constexpr uint64_t kRotateBytes = 1u << 20;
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

// The system's refusal of an operation on the journal `path` as a code
// and a message.
quelt_error_t journal_failure(const char* path, const char* doing, int error, StatsMessage* why) {
  switch (error) {
    case EACCES:
    case EPERM:
    case EROFS:
      why->path(path,
                "the event journal beside the statistics file cannot be %s (%s); give a statistics file in a "
                "directory you can write",
                doing, strerror(error));
      return STATSERR_READ_ONLY;
    case ENOSPC:
    case EDQUOT:
      why->path(path, "the disk is full (%s); free some space", strerror(error));
      return STATSERR_SYSTEM;
    default:
      why->path(path, "the event journal could not be %s (%s)", doing, strerror(error));
      return STATSERR_SYSTEM;
  }
}

// Takes the flock of the shared journal of earlier builds exclusively,
// waiting up to the busy time (its writers hold it shared for one append
// each); releases it when it goes.
class SharedJournalLock {
 public:
  SharedJournalLock(int fd, uint32_t busy_ms) : fd_(fd) {
    int64_t deadline = stats_now_ms() + busy_ms;
    for (;;) {
      if (flock(fd_, LOCK_EX | LOCK_NB) == 0) {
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
  ~SharedJournalLock() {
    if (held_) flock(fd_, LOCK_UN);
  }
  SharedJournalLock(const SharedJournalLock&) = delete;
  SharedJournalLock& operator=(const SharedJournalLock&) = delete;
  // 0, or why the lock was not had (EWOULDBLOCK: held elsewhere too long).
  quelt_error_t check(const char* path, StatsMessage* why) const {
    if (held_) return 0;
    if (error_ == EWOULDBLOCK) {
      why->path(path, "the event journal stayed locked by another writer for too long; try again later");
      return STATSERR_BUSY;
    }
    return journal_failure(path, "locked", error_, why);
  }

 private:
  int fd_;
  bool held_ = false;
  int error_ = 0;
};

// A descriptor closed when it goes.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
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
// of memory: -1. Otherwise 0 or an SQLite code. In a live writer's
// journal (`live`) a record not yet whole at the end is one being written:
// the fold stops before it and counts nothing skipped.
int fold_records(StatsStore* store, int fd, uint64_t size, bool live, uint64_t* records, uint64_t* skipped,
                 int* read_error, uint16_t newer[2]) {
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
        // It claims more than the journal holds: a tail cut short (or
        // still being written), or a damaged length with sound records
        // after it.
        if (live) return SQLITE_OK;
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
    ssize_t got = pread(fd, store->fold + have, room, static_cast<off_t>(file_at));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      *read_error = got < 0 ? errno : EIO;
      return SQLITE_IOERR;
    }
    have += static_cast<size_t>(got);
    file_at += static_cast<uint64_t>(got);
  }
  // What is left cannot be a whole record: a tail cut short.
  if (!live) *skipped += have - used;
  return SQLITE_OK;
}

// Folds the records of one journal (open as `fd`, `size` bytes, its path
// `path`) into the file in one transaction, synced (the connection runs
// with synchronous=FULL). Nothing is removed here.
quelt_error_t fold_file(StatsStore* store, const char* path, int fd, uint64_t size, bool live, StatsMessage* why) {
  int rc = begin_write(store);
  uint64_t records = 0, skipped = 0;
  int read_error = 0;
  uint16_t newer[2] = {0, 0}; /* the format and kind of a record this build does not read */
  if (rc == SQLITE_OK) rc = fold_records(store, fd, size, live, &records, &skipped, &read_error, newer);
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
    why->path(path,
              "the event journal holds records of format %u, newer than this build reads (%u); fold it with a "
              "newer build (nothing was removed)",
              newer[0], kRecordFormat);
    result = STATSERR_UNSUPPORTED;
  } else if (rc == -2) {
    why->path(path,
              "the event journal holds records of kind %u, newer than this build reads (kinds 0 to %u); fold it "
              "with a newer build (nothing was removed)",
              newer[1], kRecordKinds - 1);
    result = STATSERR_UNSUPPORTED;
  } else if (read_error) {
    result = journal_failure(path, "read", read_error, why);
  } else if (rc != SQLITE_OK) {
    result = failure(store, rc, why);
  }
  if (result && !sqlite3_get_autocommit(store->db)) run(store->statements[kRollback]);
  if (result) return result;
  if (!live && g_stats_fold_committed_hook) g_stats_fold_committed_hook();
  return 0;
}

// The directory of `path` ("." without one) into `out`; false when it does
// not fit.
bool directory_of(const char* path, char* out, size_t size) {
  const char* slash = strrchr(path, '/');
  if (!slash) return snprintf(out, size, ".") < static_cast<int>(size);
  size_t length = slash == path ? 1 : static_cast<size_t>(slash - path);
  if (length >= size) return false;
  memcpy(out, path, length);
  out[length] = 0;
  return true;
}

const char* base_name(const char* path) {
  const char* slash = strrchr(path, '/');
  return slash ? slash + 1 : path;
}

// Whether `name` is a journal of the file whose journals' names begin with
// `prefix`: the shared journal of earlier builds (the prefix itself,
// `*shared`), or a writer's, prefix.<16 hex digits>.<8 hex digits>.
bool journal_name(const char* name, const char* prefix, size_t prefix_length, bool* shared) {
  if (strncmp(name, prefix, prefix_length) != 0) return false;
  const char* rest = name + prefix_length;
  *shared = *rest == 0;
  if (*shared) return true;
  if (strlen(rest) != 1 + 16 + 1 + 8 || rest[0] != '.' || rest[17] != '.') return false;
  for (int i = 1; i < 26; ++i) {
    if (i != 17 && !((rest[i] >= '0' && rest[i] <= '9') || (rest[i] >= 'a' && rest[i] <= 'f'))) return false;
  }
  return true;
}

// Calls `each(name, shared)` for every journal in the directory open as
// `dir`, the journals' names beginning with `prefix`; stops at the first
// non-zero answer, which it returns. Reads the directory with getdents64
// into a buffer of its own (no allocation). -1 with errno when it cannot be
// read.
template <class Each>
int each_journal(int dir, const char* prefix, Each each) {
  alignas(8) char buffer[8192];
  size_t prefix_length = strlen(prefix);
  for (;;) {
    ssize_t got = getdents64(dir, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return -1;
    if (got == 0) return 0;
    for (ssize_t at = 0; at < got;) {
      auto* entry = reinterpret_cast<struct dirent64*>(buffer + at);
      at += entry->d_reclen;
      bool shared = false;
      if (!journal_name(entry->d_name, prefix, prefix_length, &shared)) continue;
      if (int rc = each(entry->d_name, shared)) return rc;
    }
  }
}

// Folds one journal met in the directory `dir` (`full` its whole path).
quelt_error_t fold_journal(StatsStore* store, int dir, const char* name, const char* full, bool shared, bool live,
                           StatsMessage* why) {
  // Never through a symbolic link, nor into a FIFO.
  int fd = openat(dir, name, (shared ? O_RDWR : O_RDONLY) | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0 && shared && errno == EACCES) fd = openat(dir, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0 && (errno == ENOENT || errno == ELOOP)) return 0; /* folded meanwhile, or none of ours */
  if (fd < 0) return journal_failure(full, "opened", errno, why);
  Fd file(fd);
  struct stat st;
  if (fstat(fd, &st) != 0) return journal_failure(full, "read", errno, why);
  if (!S_ISREG(st.st_mode)) return 0;
  if (shared) {
    // Its writers (earlier builds) hold its flock shared for each append.
    if (st.st_size == 0) return 0;
    SharedJournalLock lock(fd, store->busy_ms);
    if (quelt_error_t rc = lock.check(full, why)) return rc;
    if (fstat(fd, &st) != 0) return journal_failure(full, "read", errno, why);
    if (quelt_error_t rc = fold_file(store, full, fd, static_cast<uint64_t>(st.st_size), false, why)) return rc;
    // Every record is in the file, on the disk: empty it. Should that
    // fail, the next fold finds the records again and applies none twice.
    if (ftruncate(fd, 0) != 0) return journal_failure(full, "emptied", errno, why);
    return 0;
  }
  if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
    // Its writer is gone, or moved on to a new journal: folded whole and
    // removed (the lock goes with the descriptor).
    if (fstat(fd, &st) != 0) return journal_failure(full, "read", errno, why);
    if (st.st_nlink == 0) return 0; /* folded and removed by another fold meanwhile */
    if (st.st_size > 0) {
      if (quelt_error_t rc = fold_file(store, full, fd, static_cast<uint64_t>(st.st_size), false, why)) return rc;
    }
    if (unlinkat(dir, name, 0) != 0 && errno != ENOENT) return journal_failure(full, "removed", errno, why);
    return 0;
  }
  if (errno != EWOULDBLOCK && errno != EINTR) return journal_failure(full, "locked", errno, why);
  // A live writer's: left as it is; a report reads its whole records.
  if (live && st.st_size > 0) return fold_file(store, full, fd, static_cast<uint64_t>(st.st_size), true, why);
  return 0;
}

// Folds every journal of the file that no live writer holds, removing
// each once its records are in the file; with `live`, the whole records of
// live writers' journals too (left in place).
quelt_error_t fold(StatsStore* store, bool live, StatsMessage* why) {
  std::lock_guard<std::mutex> guard(store->fold_mutex);
  char directory[4200];
  if (!directory_of(store->journal_path, directory, sizeof directory)) {
    why->path(store->path, "the path is too long; give a shorter one");
    return STATSERR_INVALID_ARG;
  }
  int dir = open(directory, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return journal_failure(directory, "listed", errno, why);
  Fd directory_fd(dir);
  // The names first (the directory changes as journals are removed).
  size_t used = 0;
  int listed = each_journal(dir, base_name(store->journal_path), [&](const char* name, bool) {
    size_t length = strlen(name) + 1;
    if (!grow(&store->names, &store->names_capacity, used + length + 1)) return 1;
    memcpy(store->names + used, name, length);
    used += length;
    return 0;
  });
  if (listed < 0) return journal_failure(directory, "listed", errno, why);
  if (listed > 0) {
    why->set("out of memory");
    return STATSERR_NO_MEMORY;
  }
  size_t prefix = strlen(store->journal_path) - strlen(base_name(store->journal_path));
  for (size_t at = 0; at < used;) {
    const char* name = store->names + at;
    at += strlen(name) + 1;
    char full[4400];
    snprintf(full, sizeof full, "%.*s%s", static_cast<int>(prefix), store->journal_path, name);
    bool shared = strcmp(name, base_name(store->journal_path)) == 0;
    if (quelt_error_t rc = fold_journal(store, dir, name, full, shared, live, why)) return rc;
  }
  return 0;
}

// Syncs the directory of the file at `path`.
quelt_error_t sync_directory(const char* path, StatsMessage* why) {
  char directory[4200];
  if (!directory_of(path, directory, sizeof directory)) return 0; /* the open named it already */
  int fd = open(directory, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return 0; /* a directory one may write but not read: its entry is left to the system */
  int rc = fsync(fd);
  int error = errno;
  close(fd);
  if (rc != 0 && error != EINVAL) return journal_failure(path, "synced to the disk", error, why);
  return 0;
}

void writer_name(StatsStore* store, uint32_t number) {
  snprintf(store->writer_path, strlen(store->journal_path) + 28, "%s.%016llx.%08x", store->journal_path,
           static_cast<unsigned long long>(store->nonce), number);
}

// Makes this writer's next journal (O_EXCL: never another's, never through
// a link) and takes its flock shared for its life. A fold that took a
// brand-new empty journal before its lock removes it: the next number is
// tried then.
quelt_error_t open_writer_file(StatsStore* store, StatsMessage* why) {
  struct stat db;
  mode_t mode = stat(store->path, &db) == 0 ? (db.st_mode & 0666) : 0644;
  for (int attempt = 0; attempt < 64; ++attempt) {
    writer_name(store, ++store->file_number);
    int fd = open(store->writer_path, O_RDWR | O_APPEND | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
    if (fd < 0 && errno == EEXIST) continue;
    if (fd < 0) return journal_failure(store->writer_path, "made", errno, why);
    int64_t deadline = stats_now_ms() + store->busy_ms;
    int locked;
    while ((locked = flock(fd, LOCK_SH | LOCK_NB)) != 0 && (errno == EWOULDBLOCK || errno == EINTR) &&
           stats_now_ms() < deadline) {
      usleep(200);
    }
    struct stat st;
    if (locked != 0 || fstat(fd, &st) != 0 || st.st_nlink == 0) {
      close(fd);
      continue;
    }
    store->journal = fd;
    store->appended = 0;
    store->directory_synced = false;
    return 0;
  }
  why->path(store->journal_path, "no new event journal could be made beside the statistics file; try again");
  return STATSERR_SYSTEM;
}

// This writer's number, the first half of its record ids and session keys.
void draw_nonce(StatsStore* store) {
  if (getrandom(&store->nonce, sizeof store->nonce, 0) != static_cast<ssize_t>(sizeof store->nonce)) {
    // Without the system's randomness, time and process make the nonce.
    store->nonce = (static_cast<uint64_t>(stats_now_ms()) << 20) ^ static_cast<uint64_t>(getpid()) ^
                   reinterpret_cast<uintptr_t>(store);
  }
}

// The shared journal of earlier builds beside the file must be a plain
// file, if there is one: a link or a FIFO planted there is refused.
quelt_error_t check_shared_journal(StatsStore* store, StatsMessage* why) {
  struct stat st;
  if (lstat(store->journal_path, &st) != 0) return 0;
  if (S_ISLNK(st.st_mode)) {
    why->path(store->journal_path,
              "the event journal is a symbolic link, which is not followed; remove it (it is made again)");
    return STATSERR_NOT_A_STATS_FILE;
  }
  if (!S_ISREG(st.st_mode)) {
    why->path(store->journal_path,
              "this is not an event journal (not a regular file); move it aside, it is made again at the start");
    return STATSERR_NOT_A_STATS_FILE;
  }
  return 0;
}

void* folder_main(void* arg) {
  auto* store = static_cast<StatsStore*>(arg);
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(store->wake_mutex);
      store->wake.wait(lock, [store] { return store->wake_pending || store->stopping; });
      if (store->stopping) return nullptr;
      store->wake_pending = false;
    }
    // A fold that fails now is tried again at the next wake, and at the
    // next start, report or stop; the records stay in their journals.
    StatsMessage ignored;
    fold(store, false, &ignored);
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

bool stats_journal_pending(const char* path) {
  char journal[4200], directory[4200];
  if (!stats_journal_path(path, journal, sizeof journal) || !directory_of(journal, directory, sizeof directory)) {
    return false;
  }
  int dir = open(directory, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return false;
  Fd directory_fd(dir);
  return each_journal(dir, base_name(journal), [dir](const char* name, bool) {
           struct stat st;
           return fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 ? 1 : 0;
         }) > 0;
}

namespace {

quelt_error_t open_store(const char* path, uint32_t busy_ms, bool writer, StatsStore** out_store, StatsMessage* why) {
  void* memory = mem_alloc(sizeof(StatsStore));
  size_t length = strlen(path);
  char* copy = static_cast<char*>(mem_alloc(length + 1));
  char* journal = static_cast<char*>(mem_alloc(length + sizeof kStatsJournalSuffix));
  char* writer_path = writer ? static_cast<char*>(mem_alloc(length + sizeof kStatsJournalSuffix + 28)) : nullptr;
  if (!memory || !copy || !journal || (writer && !writer_path)) {
    mem_free(memory);
    mem_free(copy);
    mem_free(journal);
    mem_free(writer_path);
    why->set("out of memory");
    return STATSERR_NO_MEMORY;
  }
  auto* store = new (memory) StatsStore();
  mem_copy(copy, path, length + 1);
  stats_journal_path(path, journal, length + sizeof kStatsJournalSuffix);
  store->path = copy;
  store->journal_path = journal;
  store->writer_path = writer_path;
  if (writer_path) writer_path[0] = 0;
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
  if (result == 0 && writer) result = check_shared_journal(store, why);
  // What writers that are gone left in their journals goes into the file
  // now; a journal of a newer format is refused here rather than at each
  // flush. Any other failure is met again, and answered, by the next fold.
  if (result == 0 && writer) {
    StatsMessage folding;
    quelt_error_t folded = fold(store, false, &folding);
    if (folded == STATSERR_UNSUPPORTED || folded == STATSERR_NO_MEMORY) {
      why->set("%s", folding.text());
      result = folded;
    }
  }
  if (result == 0 && writer) {
    draw_nonce(store);
    result = open_writer_file(store, why);
    // A journal made now: its name reaches the disk too, so that a flush's
    // sync of its contents is found after a power loss.
    if (result == 0) result = sync_directory(store->writer_path, why);
    if (result == 0) store->directory_synced = true;
  }
  if (result != 0) {
    stats_store_close(store);
    return result;
  }
  *out_store = store;
  return 0;
}

}  // namespace

quelt_error_t stats_store_open(const char* path, uint32_t busy_ms, StatsStore** out_store, StatsMessage* why,
                               bool writer) {
  if (!path || !*path || !out_store) {
    why->set("no statistics file path given");
    return STATSERR_INVALID_ARG;
  }
  StatsMessage attempt;
  quelt_error_t rc = open_store(path, busy_ms, writer, out_store, &attempt);
  // SQLite's -wal and -shm files and the journals live beside the file: a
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

void stats_store_start_folding(StatsStore* store) {
  if (store->folder_running) return;
  store->stopping = false;
  store->folder_running = pthread_create(&store->folder, nullptr, folder_main, store) == 0;
}

void stats_store_retire(StatsStore* store) {
  if (store->folder_running) {
    {
      std::lock_guard<std::mutex> lock(store->wake_mutex);
      store->stopping = true;
    }
    store->wake.notify_one();
    pthread_join(store->folder, nullptr);
    store->folder_running = false;
  }
  if (store->journal >= 0) close(store->journal);
  store->journal = -1;
}

void stats_store_close(StatsStore* store) {
  if (!store) return;
  stats_store_retire(store);
  for (sqlite3_stmt* stmt : store->statements) sqlite3_finalize(stmt);
  sqlite3_close_v2(store->db);
  mem_free(store->path);
  mem_free(store->journal_path);
  mem_free(store->writer_path);
  mem_free(store->record);
  mem_free(store->fold);
  mem_free(store->names);
  store->~StatsStore();
  mem_free(store);
}

quelt_error_t stats_store_fold(StatsStore* store, StatsMessage* why, bool live) { return fold(store, live, why); }

quelt_error_t stats_store_rotate(StatsStore* store, StatsMessage* why) {
  int old = store->journal;
  uint32_t number = store->file_number;
  // What the old journal holds reaches the disk before the writer leaves
  // it: a later flush syncs only the new one.
  if (old >= 0 && fdatasync(old) != 0) return journal_failure(store->writer_path, "synced to the disk", errno, why);
  if (quelt_error_t rc = open_writer_file(store, why)) {
    store->journal = old;
    writer_name(store, number);
    return rc;
  }
  if (old >= 0) close(old);
  return 0;
}

namespace {

// Past the size bound the writer moves on to a new journal and wakes the
// fold thread for the old one (without a fold thread, it folds it itself).
void move_on(StatsStore* store) {
  StatsMessage ignored;
  if (stats_store_rotate(store, &ignored) != 0) {
    store->appended = 0; /* tried again after as many bytes */
    return;
  }
  if (!store->folder_running) {
    fold(store, false, &ignored);
    return;
  }
  {
    std::lock_guard<std::mutex> lock(store->wake_mutex);
    store->wake_pending = true;
  }
  store->wake.notify_one();
}

// Puts the header before the payload of `payload` bytes in the record
// buffer and appends the record to the writer's journal with one write.
quelt_error_t write_record(StatsStore* store, RecordKind kind, uint64_t payload, StatsMessage* why) {
  if (store->journal < 0) {
    if (quelt_error_t rc = open_writer_file(store, why)) return rc;
  }
  size_t total = kHeaderSize + static_cast<size_t>(payload);
  char* h = store->record;
  put32(h, kRecordMagic);
  uint16_t format = kRecordFormat, record_kind = kind;
  memcpy(h, &format, 2);
  memcpy(h + 2, &record_kind, 2);
  h += 4;
  put32(h, static_cast<uint32_t>(payload));
  put32(h, record_crc(store->record, store->record + kHeaderSize, static_cast<uint32_t>(payload)));
  ssize_t wrote;
  do {
    wrote = write(store->journal, store->record, total);
  } while (wrote < 0 && errno == EINTR);
  if (wrote != static_cast<ssize_t>(total)) {
    // A short write leaves part of a record, which a fold skips.
    if (wrote > 0) store->appended += static_cast<uint64_t>(wrote);
    return journal_failure(store->writer_path, "written", wrote < 0 ? errno : ENOSPC, why);
  }
  store->appended += total;
  if (store->appended >= kRotateBytes) move_on(store);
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
    // The journal was removed under this writer: what it appended there
    // is folded in from the descriptor it still holds, and a new journal
    // is made for what follows.
    {
      std::lock_guard<std::mutex> guard(store->fold_mutex);
      if (quelt_error_t rc = fold_file(store, store->writer_path, store->journal, static_cast<uint64_t>(st.st_size),
                                       false, why)) {
        return rc;
      }
    }
    close(store->journal);
    store->journal = -1;
  }
  if (!reserve_record(store, kHeaderSize + kFlushPayload)) {
    why->set("out of memory");
    return STATSERR_NO_MEMORY;
  }
  char* p = store->record + kHeaderSize;
  put_id(p, store->nonce, ++store->seq);
  put64(p, static_cast<uint64_t>(stats_now_ms()));
  if (quelt_error_t rc = write_record(store, kFlushRecord, kFlushPayload, why)) return rc;
  // One sync of the writer's journal puts its records on the disk (the
  // journals it left were synced when it left them, or folded); a journal
  // made since the last flush has its name synced too.
  int synced;
  do {
    synced = fdatasync(store->journal);
  } while (synced != 0 && errno == EINTR);
  if (synced != 0) return journal_failure(store->writer_path, "synced to the disk", errno, why);
  if (!store->directory_synced) {
    if (quelt_error_t rc = sync_directory(store->writer_path, why)) return rc;
    store->directory_synced = true;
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

