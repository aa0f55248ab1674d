// When the statistics file and its journal reach the disk: a batch's
// commits write the journal without waiting for the disk, a flush syncs
// the journal once, and a fold's transaction is on the disk before the
// journal is emptied. The test program sees the syncs asked of the system
// by defining fsync and fdatasync itself (the program's definitions come
// before the C library's) and notes the path of each file synced.
#include <limits.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <vector>

#include "stats_fixture.h"

namespace {
std::mutex g_mutex;
std::vector<std::string> g_synced; /* paths, in order */

void note(int fd) {
  char link[64], target[PATH_MAX];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  ssize_t n = readlink(link, target, sizeof target - 1);
  std::lock_guard<std::mutex> lock(g_mutex);
  g_synced.emplace_back(n > 0 ? std::string(target, static_cast<size_t>(n)) : "?");
}

std::vector<std::string> synced() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_synced;
}

void forget_syncs() {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_synced.clear();
}
}  // namespace

extern "C" __attribute__((visibility("default"))) int fsync(int fd) {
  note(fd);
  return static_cast<int>(syscall(SYS_fsync, fd));
}

extern "C" __attribute__((visibility("default"))) int fdatasync(int fd) {
  note(fd);
  return static_cast<int>(syscall(SYS_fdatasync, fd));
}

using namespace stats_test;

namespace {

TEST_F(StatsTest, CommitsDoNotWaitForTheDiskAndAFlushSyncsTheJournalOnce) {
  forget_syncs();
  quelt_stats_session session = begin();
  for (int i = 0; i < 20; ++i) {
    quelt_stats_event event = create(session);
    stats_->stats_event_set(event, "S_BY", "FIND_ALBUMS");
    ASSERT_EQ(stats_->stats_event_commit(event), 0u);
  }
  EXPECT_TRUE(synced().empty());
  ASSERT_EQ(stats_->stats_flush(user_), 0u);
  // One sync, of the journal: the session and its events are on the disk.
  char real[PATH_MAX];
  ASSERT_TRUE(realpath((path_ + "-events").c_str(), real));
  EXPECT_EQ(synced(), std::vector<std::string>{real});
  // The session's end and commits after the flush go on without waiting.
  forget_syncs();
  quelt_stats_event event = create(session);
  ASSERT_EQ(stats_->stats_event_commit(event), 0u);
  EXPECT_EQ(stats_->stats_session_end(session), 0u);
  EXPECT_TRUE(synced().empty());
  EXPECT_EQ(events(), 21);
  EXPECT_EQ(sql_number(path_, "SELECT count(*) FROM flushes"), 1);
  EXPECT_EQ(sql_number(path_, "SELECT count(*) FROM sessions WHERE ended_ms IS NOT NULL"), 1);
}

// What had been synced when a fold's transaction had committed, and the
// journal's size then.
std::vector<std::string> g_at_commit;
int64_t g_journal_at_commit = -1;
std::string g_journal;

TEST_F(StatsTest, FoldIsOnTheDiskBeforeTheJournalIsEmptied) {
  quelt_stats_session session = begin();
  for (int i = 0; i < 5; ++i) ASSERT_EQ(stats_->stats_event_commit(create(session)), 0u);
  EXPECT_EQ(stats_->stats_session_end(session), 0u);
  g_journal = path_ + "-events";
  g_at_commit.clear();
  g_stats_fold_committed_hook = [] {
    g_at_commit = synced();
    g_journal_at_commit = file_size(g_journal);
  };
  forget_syncs();
  quelt_stats_report* report = nullptr;
  quelt_error_t rc = quelt_stats_report_read(path_.c_str(), 5, &report, nullptr, 0);
  g_stats_fold_committed_hook = nullptr;
  ASSERT_EQ(rc, 0u) << recorded_message();
  EXPECT_EQ(report->events, 5u);
  EXPECT_EQ(report->sessions, 1u);
  quelt_stats_report_free(report);
  // The log holding the fold was synced before the journal was emptied.
  char real[PATH_MAX];
  ASSERT_TRUE(realpath(path_.c_str(), real));
  bool log_synced = false;
  for (const std::string& p : g_at_commit) log_synced |= p == std::string(real) + "-wal";
  EXPECT_TRUE(log_synced) << "synced before the journal was emptied: " << g_at_commit.size() << " files";
  EXPECT_GT(g_journal_at_commit, 0);
  EXPECT_EQ(file_size(g_journal), 0);
}

}  // namespace
