// The response cache: one table of answers keyed by canonical request, with
// the time each was stored (for the age bound) and a use counter (for the
// least-recently-used order).
#include "cache.h"

#include <time.h>

namespace online {

namespace {

// Marks the file as this provider's cache ("QTFC").
constexpr int kApplicationId = 0x51544643;

// A prepared statement finalized when the guard goes.
class Stmt {
 public:
  // A failed prepare leaves s_ null, so callers test ok() before they bind or step.
  Stmt(sqlite3* db, const char* sql) {
    if (sqlite3_prepare_v2(db, sql, -1, &s_, nullptr) != SQLITE_OK) s_ = nullptr;
  }
  // Finalizing a null statement is a no-op in SQLite, so a failed prepare needs no special case.
  ~Stmt() { sqlite3_finalize(s_); }
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;
  sqlite3_stmt* get() const { return s_; }
  bool ok() const { return s_ != nullptr; }

 private:
  sqlite3_stmt* s_ = nullptr;
};

}  // namespace

Cache::~Cache() { sqlite3_close_v2(db_); }

bool Cache::exec(const char* sql) { return sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }

int64_t Cache::now_s() const { return static_cast<int64_t>(time(nullptr)); }

// Callers hold lock_. A counter orders uses strictly even when several fall in one second or the
// clock is set back.
int64_t Cache::next_use() { return ++use_counter_; }

// Takes no lock, so it must finish before other threads use the object. A handle left by a failed
// open is closed by the destructor.
bool Cache::open(const std::string& path, std::string* why) {
  int rc = sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                           nullptr);
  if (rc != SQLITE_OK) {
    *why = "the response cache " + path + " cannot be opened (" + sqlite3_errstr(rc) +
           "); check the path and its permissions, or start without a cache";
    return false;
  }
  // Waits up to two seconds for another connection's lock instead of failing at once.
  sqlite3_busy_timeout(db_, 2000);
  int app = 0, count = 0;
  {
    // SQLite reads the file lazily, so these first queries are what detects a file that is no
    // database. The block finalizes both before the journal mode changes.
    Stmt id(db_, "PRAGMA application_id");
    Stmt tables(db_, "SELECT count(*) FROM sqlite_master");
    if (!id.ok() || !tables.ok() || sqlite3_step(id.get()) != SQLITE_ROW ||
        sqlite3_step(tables.get()) != SQLITE_ROW) {
      *why = "the response cache " + path + " is not an SQLite file or is damaged; remove it, a new one is made";
      return false;
    }
    app = sqlite3_column_int(id.get(), 0);
    count = sqlite3_column_int(tables.get(), 0);
  }
  // A new file has id 0 and no tables and passes. A file with another id and at least one schema
  // object is refused before anything is written to it.
  if (app != kApplicationId && count != 0) {
    *why = "the file " + path + " is another program's database, not a response cache; give another cache path";
    return false;
  }
  // The decimal id in the last statement equals kApplicationId (0x51544643); the two must change
  // together.
  if (!exec("PRAGMA journal_mode=WAL") ||
      !exec("CREATE TABLE IF NOT EXISTS answer (key TEXT PRIMARY KEY, body BLOB NOT NULL, bytes INTEGER NOT NULL,"
            " stored INTEGER NOT NULL, used INTEGER NOT NULL)") ||
      !exec("CREATE INDEX IF NOT EXISTS answer_used ON answer(used)") ||
      !exec("PRAGMA application_id=1364477507")) {
    *why = "the response cache " + path + " cannot be written (" + sqlite3_errmsg(db_) +
           "); check its permissions, or start without a cache";
    return false;
  }
  // Continues the use order of earlier runs: with a highest stored value of 41 the next use is 42,
  // and an empty table starts at 1.
  Stmt last(db_, "SELECT coalesce(max(used), 0) FROM answer");
  if (last.ok() && sqlite3_step(last.get()) == SQLITE_ROW) use_counter_ = sqlite3_column_int64(last.get(), 0);
  return true;
}

bool Cache::get(const std::string& key, std::string* answer) {
  std::lock_guard<std::mutex> hold(lock_);
  if (!db_) return false;
  Stmt s(db_, "SELECT body, stored FROM answer WHERE key = ?1");
  if (!s.ok()) return false;
  // SQLITE_STATIC makes no copy; the key outlives the statement.
  sqlite3_bind_text(s.get(), 1, key.data(), static_cast<int>(key.size()), SQLITE_STATIC);
  if (sqlite3_step(s.get()) != SQLITE_ROW) return false;
  int64_t stored = sqlite3_column_int64(s.get(), 1);
  // With a bound of 604800 s, an answer exactly that old is still served and one a second older is
  // deleted. One stored over 60 s in the future, as after a clock change, goes too.
  if (now_s() - stored > static_cast<int64_t>(max_age_s_) || stored > now_s() + 60) {
    Stmt drop(db_, "DELETE FROM answer WHERE key = ?1");
    if (drop.ok()) {
      sqlite3_bind_text(drop.get(), 1, key.data(), static_cast<int>(key.size()), SQLITE_STATIC);
      sqlite3_step(drop.get());
    }
    return false;
  }
  // SQLite gives a null pointer for an empty blob, hence the "" fallback. The bytes are copied
  // while the row is still current.
  const void* body = sqlite3_column_blob(s.get(), 0);
  int n = sqlite3_column_bytes(s.get(), 0);
  answer->assign(static_cast<const char*>(body ? body : ""), static_cast<size_t>(n));
  // A failure here costs only the new place in the use order; the answer is returned all the same.
  Stmt touch(db_, "UPDATE answer SET used = ?2 WHERE key = ?1");
  if (touch.ok()) {
    sqlite3_bind_text(touch.get(), 1, key.data(), static_cast<int>(key.size()), SQLITE_STATIC);
    sqlite3_bind_int64(touch.get(), 2, next_use());
    sqlite3_step(touch.get());
  }
  return true;
}

void Cache::put(const std::string& key, const std::string& answer) {
  std::lock_guard<std::mutex> hold(lock_);
  if (!db_) return;
  // The key counts towards the bound too. An oversized answer is turned away before the
  // transaction, so it evicts nothing.
  uint64_t bytes = key.size() + answer.size();
  if (bytes > max_bytes_) return;
  // Takes the write lock up front; the insert and the evictions then commit or roll back together.
  if (!exec("BEGIN IMMEDIATE")) return;
  bool ok = false;
  {
    Stmt s(db_, "INSERT OR REPLACE INTO answer (key, body, bytes, stored, used) VALUES (?1, ?2, ?3, ?4, ?5)");
    if (s.ok()) {
      sqlite3_bind_text(s.get(), 1, key.data(), static_cast<int>(key.size()), SQLITE_STATIC);
      sqlite3_bind_blob(s.get(), 2, answer.data(), static_cast<int>(answer.size()), SQLITE_STATIC);
      sqlite3_bind_int64(s.get(), 3, static_cast<int64_t>(bytes));
      sqlite3_bind_int64(s.get(), 4, now_s());
      sqlite3_bind_int64(s.get(), 5, next_use());
      ok = sqlite3_step(s.get()) == SQLITE_DONE;
    }
    // Least recently used first, until the rest fits.
    Stmt total(db_, "SELECT coalesce(sum(bytes), 0) FROM answer");
    // Evicts in batches of 64, rerun while the sum is too large. With a bound of 100 and rows of
    // 40, 30 and a new 50, the sum 120 falls to 80 after the first drop. The new row has the
    // highest use value, so it comes last.
    Stmt oldest(db_, "SELECT key, bytes FROM answer ORDER BY used LIMIT 64");
    Stmt drop(db_, "DELETE FROM answer WHERE key = ?1");
    if (ok && total.ok() && oldest.ok() && drop.ok() && sqlite3_step(total.get()) == SQLITE_ROW) {
      uint64_t sum = static_cast<uint64_t>(sqlite3_column_int64(total.get(), 0));
      while (ok && sum > max_bytes_) {
        sqlite3_reset(oldest.get());
        bool dropped = false;
        while (sum > max_bytes_ && sqlite3_step(oldest.get()) == SQLITE_ROW) {
          sqlite3_reset(drop.get());
          sqlite3_bind_value(drop.get(), 1, sqlite3_column_value(oldest.get(), 0));
          ok = sqlite3_step(drop.get()) == SQLITE_DONE;
          sum -= static_cast<uint64_t>(sqlite3_column_int64(oldest.get(), 1));
          dropped = true;
        }
        // No row was left to drop, so another pass could not lower the sum; without this the loop
        // would not end.
        if (!dropped) break;
      }
    }
  }
  // The block has ended, so its statements are finalized before the transaction closes.
  exec(ok ? "COMMIT" : "ROLLBACK");
}

void Cache::usage(uint64_t* bytes, uint64_t* answers) {
  std::lock_guard<std::mutex> hold(lock_);
  *bytes = 0;
  *answers = 0;
  if (!db_) return;
  Stmt s(db_, "SELECT coalesce(sum(bytes), 0), count(*) FROM answer");
  if (s.ok() && sqlite3_step(s.get()) == SQLITE_ROW) {
    *bytes = static_cast<uint64_t>(sqlite3_column_int64(s.get(), 0));
    *answers = static_cast<uint64_t>(sqlite3_column_int64(s.get(), 1));
  }
}

}  // namespace online
