// When the statistics file and its journals reach the disk: a batch's
// commits write the writer's journal without waiting for the disk, a flush
// syncs it once (and its directory when it is new), and a fold's
// transaction is on the disk before the folded journal is removed. The test program sees the syncs asked of the system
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
  // One sync, of the writer's journal: the session and its events are on
  // the disk.
  char real[PATH_MAX];
  ASSERT_TRUE(realpath(writer_journal().c_str(), real));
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

// A writer that moved on to a new journal synced the old one first; the
// next flush syncs the new journal and its directory (its name).
TEST_F(StatsTest, FlushAfterMovingOnSyncsTheNewJournalAndItsDirectory) {
  quelt_stats_session session = begin();
  ASSERT_EQ(stats_->stats_event_commit(create(session)), 0u);
  char old_real[PATH_MAX];
  ASSERT_TRUE(realpath(writer_journal().c_str(), old_real));
  forget_syncs();
  StatsMessage why;
  ASSERT_EQ(stats_store_rotate(stats_state().store, &why), 0u) << why.text();
  EXPECT_EQ(synced(), std::vector<std::string>{old_real});
  forget_syncs();
  ASSERT_EQ(stats_->stats_event_commit(create(session)), 0u);
  ASSERT_EQ(stats_->stats_flush(user_), 0u);
  char real[PATH_MAX], directory[PATH_MAX];
  ASSERT_TRUE(realpath(writer_journal().c_str(), real));
  ASSERT_TRUE(realpath(dir_.path().c_str(), directory));
  EXPECT_EQ(synced(), (std::vector<std::string>{real, directory}));
  EXPECT_EQ(stats_->stats_session_end(session), 0u);
  EXPECT_EQ(events(), 2);
}

// What had been synced when a fold's transaction had committed, and the
// folded journal's size then.
std::vector<std::string> g_at_commit;
int64_t g_journal_at_commit = -1;
std::string g_journal;

TEST_F(StatsTest, FoldIsOnTheDiskBeforeTheJournalIsRemoved) {
  quelt_stats_session session = begin();
  for (int i = 0; i < 5; ++i) ASSERT_EQ(stats_->stats_event_commit(create(session)), 0u);
  EXPECT_EQ(stats_->stats_session_end(session), 0u);
  g_journal = writer_journal();
  g_at_commit.clear();
  g_stats_fold_committed_hook = [] {
    g_at_commit = synced();
    g_journal_at_commit = file_size(g_journal);
  };
  forget_syncs();
  // The last stop folds the writer's own journal, then removes it.
  stop();
  g_stats_fold_committed_hook = nullptr;
  quelt_stats_report* report = nullptr;
  ASSERT_EQ(quelt_stats_report_read(path_.c_str(), 5, &report, nullptr, 0), 0u) << recorded_message();
  EXPECT_EQ(report->events, 5u);
  EXPECT_EQ(report->sessions, 1u);
  quelt_stats_report_free(report);
  // The log holding the fold was synced before the journal was removed.
  char real[PATH_MAX];
  ASSERT_TRUE(realpath(path_.c_str(), real));
  bool log_synced = false;
  for (const std::string& p : g_at_commit) log_synced |= p == std::string(real) + "-wal";
  EXPECT_TRUE(log_synced) << "synced before the journal was removed: " << g_at_commit.size() << " files";
  EXPECT_GT(g_journal_at_commit, 0);
  EXPECT_EQ(file_size(g_journal), -1);
  EXPECT_EQ(journal_bytes(path_), 0);
}

}  // namespace
