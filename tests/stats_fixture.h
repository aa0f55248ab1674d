/*
 * stats_fixture.h - what the statistics module's suites share: a fixture
 * that starts the module on a fresh file in a directory of its own, hands
 * out its interface table and a user, and helpers that read the file
 * behind the module's back with plain SQL.
 */
#ifndef QUELT_TEST_STATS_FIXTURE_H
#define QUELT_TEST_STATS_FIXTURE_H

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "quelt_manager.h"
#include "quelt_stats.h"
#include "quelt_stats_interface.h"
#include "stats_module.h"
#include "test_support.h"

namespace stats_test {

constexpr quelt_error_t kInvalidArg = QUELT_ERR(0x86, QUELT_CODE_INVALID_ARG);
constexpr quelt_error_t kNoMemory = QUELT_ERR(0x86, QUELT_CODE_NO_MEMORY);
constexpr quelt_error_t kInvalidHandle = QUELT_ERR(0x86, QUELT_CODE_INVALID_HANDLE);
constexpr quelt_error_t kNotInited = QUELT_ERR(0x86, QUELT_CODE_NOT_INITED);
constexpr quelt_error_t kBusy = QUELT_ERR(0x86, QUELT_CODE_RESOURCE_BUSY);

/* A fresh directory under /tmp, removed with everything in it. */
class TempDir {
 public:
  TempDir() {
    char name[] = "/tmp/quelt_stats_XXXXXX";
    path_ = mkdtemp(name) ? name : "";
  }
  ~TempDir() {
    if (!path_.empty()) {
      chmod(path_.c_str(), 0755);
      std::string command = "rm -rf '" + path_ + "'";
      if (system(command.c_str()) != 0) ADD_FAILURE() << "could not remove " << path_;
    }
  }
  const std::string& path() const { return path_; }
  std::string file(const char* name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

/* Folds the event journal of the file at `path` into its tables, as
 * reading a report does (nothing when there is no file or no journal). */
inline void fold_journal(const std::string& path) {
  quelt_stats_report* report = nullptr;
  if (quelt_stats_report_read(path.c_str(), 1, &report, nullptr, 0) == 0) quelt_stats_report_free(report);
}

/* One number from `sql` on the file at `path`, its journal folded in
 * first (-1 on any failure). */
inline int64_t sql_number(const std::string& path, const std::string& sql) {
  fold_journal(path);
  sqlite3* db = nullptr;
  int64_t value = -1;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK && sqlite3_step(stmt) == SQLITE_ROW) {
      value = sqlite3_column_int64(stmt, 0);
    }
    sqlite3_finalize(stmt);
  }
  sqlite3_close(db);
  return value;
}

/* The rows of `sql` as text: columns joined by '|', rows by '\n'; the
 * journal folded in first. */
inline std::string sql_rows(const std::string& path, const std::string& sql) {
  fold_journal(path);
  sqlite3* db = nullptr;
  std::string out;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK) {
      while (sqlite3_step(stmt) == SQLITE_ROW) {
        for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
          const unsigned char* text = sqlite3_column_text(stmt, i);
          out += (i ? "|" : "") + std::string(text ? reinterpret_cast<const char*>(text) : "NULL");
        }
        out += "\n";
      }
    } else {
      out = std::string("SQL error: ") + sqlite3_errmsg(db);
    }
    sqlite3_finalize(stmt);
  }
  sqlite3_close(db);
  return out;
}

/* The bytes in every event journal beside the statistics file at `path`
 * (its writers' and the shared one of earlier builds). */
inline int64_t journal_bytes(const std::string& path) {
  std::string command = "cat '" + path + "'" + kStatsJournalSuffix + "* 2>/dev/null | wc -c";
  FILE* p = popen(command.c_str(), "r");
  long long n = -1;
  if (p && fscanf(p, "%lld", &n) != 1) n = -1;
  if (p) pclose(p);
  return n;
}

/* The current journal of the started module's writer. */
inline std::string writer_journal() { return stats_store_journal_path(stats_state().store); }

/* The size of the file at `path`, -1 when there is none. */
inline int64_t file_size(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
}

/* The message of the calling thread's error record ("" when none). */
inline std::string recorded_message() {
  const quelt_manager_errorinfo* info = quelt_manager_errorinfo_get();
  return info && info->message ? info->message : "";
}

/* The manager and the module started on `path_` (a fresh file), the
 * interface table in `stats_` and a user in `user_`. */
class StatsTest : public ManagerTest {
 protected:
  void SetUp() override {
    ManagerTest::SetUp();
    ASSERT_FALSE(dir_.path().empty());
    path_ = dir_.file("stats.db");
    ASSERT_EQ(quelt_manager_user_create(&user_), 0u);
    start();
  }
  void TearDown() override {
    stop();
    quelt_manager_user_release(user_);
    stats_state().busy_ms = kStatsBusyMs;
    ManagerTest::TearDown();
  }
  void start() {
    ASSERT_EQ(quelt_stats_start(manager_, path_.c_str()), 0u) << recorded_message();
    const void* table = nullptr;
    ASSERT_EQ(manager_->interface_get(QUELT_IFACE_STATS2, 0, 0, &table), 0u);
    stats_ = static_cast<const quelt_stats2_interface*>(table);
  }
  void stop() {
    if (stats_) stats_->interface_release(stats_);
    stats_ = nullptr;
    while (quelt_stats_stop() == 0) {
    }
  }
  quelt_stats_session begin() {
    quelt_stats_session session = nullptr;
    EXPECT_EQ(stats_->stats_session_begin(user_, "quelt_trackfind", &session), 0u) << recorded_message();
    return session;
  }
  quelt_stats_event create(quelt_stats_session session, const char* kind = "TOC") {
    quelt_stats_event event = nullptr;
    EXPECT_EQ(stats_->stats_event_create(session, "LOCAL", kind, &event), 0u) << recorded_message();
    return event;
  }
  int64_t events() const { return sql_number(path_, "SELECT count(*) FROM events"); }

  TempDir dir_;
  std::string path_;
  const quelt_stats2_interface* stats_ = nullptr;
  quelt_user_handle user_ = nullptr;
};

}  // namespace stats_test

#endif /* QUELT_TEST_STATS_FIXTURE_H */
