// When the statistics file reaches the disk: a commit writes the log
// without waiting for the disk, a flush waits once. The test program
// counts the disk flushes SQLite asks of the system by defining fsync and
// fdatasync itself (the program's definitions come before the C
// library's).
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>

#include "stats_fixture.h"

namespace {
std::atomic<int> g_syncs{0};
}

extern "C" __attribute__((visibility("default"))) int fsync(int fd) {
  ++g_syncs;
  return static_cast<int>(syscall(SYS_fsync, fd));
}

extern "C" __attribute__((visibility("default"))) int fdatasync(int fd) {
  ++g_syncs;
  return static_cast<int>(syscall(SYS_fdatasync, fd));
}

using namespace stats_test;

namespace {

TEST_F(StatsTest, CommitsDoNotWaitForTheDiskAndAFlushWaitsOnce) {
  quelt_stats_session session = begin();
  g_syncs = 0;
  for (int i = 0; i < 20; ++i) {
    quelt_stats_event event = create(session);
    stats_->stats_event_set(event, "S_BY", "FIND_ALBUMS");
    ASSERT_EQ(stats_->stats_event_commit(event), 0u);
  }
  EXPECT_EQ(g_syncs.load(), 0);
  ASSERT_EQ(stats_->stats_flush(user_), 0u);
  EXPECT_GE(g_syncs.load(), 1);
  EXPECT_LE(g_syncs.load(), 2);
  EXPECT_EQ(events(), 20);
  EXPECT_EQ(sql_number(path_, "SELECT count(*) FROM flushes"), 1);
  // Commits after the flush go on without waiting.
  g_syncs = 0;
  quelt_stats_event event = create(session);
  ASSERT_EQ(stats_->stats_event_commit(event), 0u);
  EXPECT_EQ(g_syncs.load(), 0);
  stats_->stats_session_end(session);
}

}  // namespace
