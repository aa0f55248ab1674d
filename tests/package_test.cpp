// Counted starts and stops of the support packages: counts, the steps run
// once, undo of failed starts, the worker's degraded start and the thread
// package's shared slot and list.
#include <gtest/gtest.h>
#include <pthread.h>

#include <array>
#include <string>
#include <vector>

#include "corx_lock.h"
#include "corx_package.h"
#include "package_internal.h"
#include "quelt_host.h"
#include "quelt_manager_test.h"

namespace {

constexpr quelt_error_t kInjected = QUELT_ERR(QUELT_PKG_MANAGER, QUELT_CODE_INIT_FAILED);

struct PackageRow {
  const char* name;
  corx_package_id id;
  quelt_error_t (*start)(void);
  quelt_error_t (*stop)(void);
  bool holds_worker;     // the worker package swallows failures of its own steps
  uint64_t allocations;  // made by a first start: thread list and array, worker lock and event
};

const PackageRow kPackages[] = {
    {"thread", CORX_PACKAGE_THREAD, corx_thread_start, corx_thread_stop, false, 2},
    {"base", CORX_PACKAGE_BASE, corx_base_start, corx_base_stop, false, 0},
    {"time", CORX_PACKAGE_TIME, corx_time_start, corx_time_stop, false, 0},
    {"stream", CORX_PACKAGE_STREAM, corx_stream_start, corx_stream_stop, false, 0},
    {"worker", CORX_PACKAGE_WORKER, corx_worker_start, corx_worker_stop, true, 4},
    {"datatypes", CORX_PACKAGE_DATATYPES, corx_datatypes_start, corx_datatypes_stop, true, 4},
    {"hdo", CORX_PACKAGE_HDO, corx_hdo_start, corx_hdo_stop, true, 4},
    {"xml", CORX_PACKAGE_XML, corx_xml_start, corx_xml_stop, false, 0},
    {"utils", CORX_PACKAGE_UTILS, corx_utils_start, corx_utils_stop, true, 4},
    {"text", CORX_PACKAGE_TEXT, corx_text_start, corx_text_stop, false, 0},
};

// Every package count, then the host's start count.
using Snapshot = std::array<uint32_t, CORX_PACKAGE_COUNT + 1>;

Snapshot snapshot() {
  Snapshot s{};
  for (int i = 0; i < CORX_PACKAGE_COUNT; ++i) s[i] = corx_package_count(static_cast<corx_package_id>(i));
  s[CORX_PACKAGE_COUNT] = quelt_manager_host_start_count();
  return s;
}

class PackageTest : public ::testing::TestWithParam<PackageRow> {
 protected:
  void SetUp() override {
    before_ = snapshot();
    live_ = quelt_manager_mem_live_count();
  }
  void TearDown() override {
    quelt_manager_fault_clear();
    quelt_manager_mem_fail_nth(0);
    EXPECT_EQ(snapshot(), before_);
    EXPECT_EQ(quelt_manager_mem_live_count(), live_);
  }
  Snapshot before_{};
  uint64_t live_ = 0;
};

TEST_P(PackageTest, StopWithoutStartReturnsNotStarted) {
  EXPECT_EQ(GetParam().stop(), QUELT_NOT_STARTED);
}

TEST_P(PackageTest, TwoStartsAndTwoStopsRunStepsOnce) {
  const PackageRow& p = GetParam();
  uint32_t host = quelt_manager_host_start_count();
  ASSERT_EQ(p.start(), 0u);
  uint32_t host_started = quelt_manager_host_start_count();
  EXPECT_GT(host_started, host);
  Snapshot once = snapshot();
  EXPECT_EQ(once[p.id], 1u);

  ASSERT_EQ(p.start(), 0u);
  Snapshot twice = snapshot();
  EXPECT_EQ(twice[p.id], 2u);
  twice[p.id] = 1;
  EXPECT_EQ(twice, once);  // nothing else was started again

  EXPECT_EQ(p.stop(), 0u);
  EXPECT_EQ(snapshot(), once);
  EXPECT_EQ(p.stop(), 0u);
  EXPECT_EQ(quelt_manager_host_start_count(), host);
  EXPECT_EQ(p.stop(), QUELT_NOT_STARTED);
}

TEST_P(PackageTest, FailingHostStartAtEachCallLeavesCountsAsBefore) {
  const PackageRow& p = GetParam();
  ASSERT_EQ(p.start(), 0u);
  uint32_t calls = quelt_manager_host_start_count() - before_[CORX_PACKAGE_COUNT];
  ASSERT_EQ(p.stop(), 0u);
  ASSERT_GT(calls, 0u);

  bool failure_reported = false;
  for (uint32_t n = 1; n <= calls; ++n) {
    SCOPED_TRACE("host_start call " + std::to_string(n));
    quelt_manager_fault_set("host_start", nullptr, n, kInjected);
    quelt_error_t rc = p.start();
    quelt_manager_fault_clear();
    if (rc == QUELT_START_FAILED) {
      failure_reported = true;
      EXPECT_EQ(snapshot(), before_);
      continue;
    }
    // Only a failure inside the worker's own steps is absorbed.
    ASSERT_TRUE(p.holds_worker) << "rc " << rc;
    ASSERT_EQ(rc, 0u);
    EXPECT_FALSE(corx_worker_ready());
    EXPECT_EQ(p.stop(), 0u);
    EXPECT_EQ(snapshot(), before_);
  }
  // A failure of the first call is a failed start for every package but
  // the worker itself.
  EXPECT_EQ(failure_reported, p.id != CORX_PACKAGE_WORKER);
}

TEST_P(PackageTest, AllocationFailureSweepLeaksNothing) {
  const PackageRow& p = GetParam();
  for (uint64_t n = 1;; ++n) {
    SCOPED_TRACE("allocation " + std::to_string(n));
    ASSERT_LT(n, 100u);
    quelt_manager_mem_fail_nth(n);
    quelt_error_t rc = p.start();
    bool hit = quelt_manager_mem_fail_hit();
    quelt_manager_mem_fail_nth(0);
    if (!hit) {
      ASSERT_EQ(rc, 0u);
      EXPECT_EQ(n - 1, p.allocations);
      if (p.holds_worker) {
        EXPECT_TRUE(corx_worker_ready());
      }
      EXPECT_EQ(p.stop(), 0u);
      break;
    }
    if (rc == 0) {
      ASSERT_TRUE(p.holds_worker);
      EXPECT_FALSE(corx_worker_ready());
      EXPECT_EQ(p.stop(), 0u);
    } else {
      EXPECT_EQ(rc, QUELT_START_FAILED);
    }
    EXPECT_EQ(snapshot(), before_);
    EXPECT_EQ(quelt_manager_mem_live_count(), live_);
  }
}

INSTANTIATE_TEST_SUITE_P(Packages, PackageTest, ::testing::ValuesIn(kPackages),
                         [](const ::testing::TestParamInfo<PackageRow>& info) {
                           return std::string(info.param.name);
                         });

// ---- worker -------------------------------------------------------------------------

class WorkerTest : public PackageTest {};

TEST_F(WorkerTest, StartWithoutLockOrEventStillCountsAndHoldsNothing) {
  // Fail the allocation of the lock, then of the event.
  for (int failing : {0, 1}) {
    SCOPED_TRACE(failing == 0 ? "lock" : "event");
    // Find the allocation: start cleanly and count the allocations made.
    uint64_t first = quelt_manager_mem_alloc_count();
    ASSERT_EQ(corx_worker_start(), 0u);
    uint64_t made = quelt_manager_mem_alloc_count() - first;
    ASSERT_EQ(corx_worker_stop(), 0u);
    ASSERT_GE(made, 2u);
    // The lock and the event are the last two allocations of the start.
    quelt_manager_mem_fail_nth(made - 1 + static_cast<uint64_t>(failing));
    ASSERT_EQ(corx_worker_start(), 0u);
    EXPECT_TRUE(quelt_manager_mem_fail_hit());
    quelt_manager_mem_fail_nth(0);
    EXPECT_FALSE(corx_worker_ready());
    Snapshot degraded = before_;
    degraded[CORX_PACKAGE_WORKER] += 1;
    EXPECT_EQ(snapshot(), degraded);  // thread, base, stream and host given back
    EXPECT_EQ(quelt_manager_mem_live_count(), live_);

    // A second start only counts; the package stays degraded.
    ASSERT_EQ(corx_worker_start(), 0u);
    EXPECT_FALSE(corx_worker_ready());
    EXPECT_EQ(corx_worker_stop(), 0u);
    EXPECT_EQ(corx_worker_stop(), 0u);
    EXPECT_EQ(snapshot(), before_);

    // Started anew from 0 it gets its lock and event.
    ASSERT_EQ(corx_worker_start(), 0u);
    EXPECT_TRUE(corx_worker_ready());
    EXPECT_EQ(corx_worker_stop(), 0u);
    EXPECT_FALSE(corx_worker_ready());
  }
}

// ---- thread package: shared slot and list ----------------------------------------------

class ThreadPackageTest : public PackageTest {};

int g_cleanups_run = 0;
void count_cleanup(void* argument) { g_cleanups_run += *static_cast<int*>(argument); }

CorxThreadRecord* make_record() {
  auto* record = static_cast<CorxThreadRecord*>(mem_alloc(sizeof(CorxThreadRecord)));
  record->data = mem_alloc(8);
  record->event = nullptr;
  record->buffer = mem_alloc(16);
  record->cleanups = nullptr;
  record->cleanup_count = 0;
  return record;
}

TEST_F(ThreadPackageTest, OwnSlotAndListAreMadeAndReleased) {
  ASSERT_EQ(host_tls_slot, 0u);
  ASSERT_EQ(host_thread_list, nullptr);
  ASSERT_EQ(corx_thread_start(), 0u);
  ASSERT_NE(host_tls_slot, 0u);
  ASSERT_NE(host_thread_list, nullptr);
  EXPECT_EQ(host_thread_list->capacity, 2u);
  EXPECT_EQ(host_thread_list->count, 0u);

  // The calling thread's record: its cleanups run (only entries with both
  // a function and an argument), everything it owns is freed; it is also
  // on the list and must not be freed twice.
  static int one = 1;
  CorxThreadRecord* mine = make_record();
  ASSERT_EQ(corx_event_create(&mine->event, 0, 0), 0u);
  mine->cleanups = static_cast<CorxThreadCleanup*>(mem_alloc(3 * sizeof(CorxThreadCleanup)));
  mine->cleanups[0] = {count_cleanup, &one};
  mine->cleanups[1] = {nullptr, &one};
  mine->cleanups[2] = {count_cleanup, nullptr};
  mine->cleanup_count = 3;
  pthread_key_t key = static_cast<pthread_key_t>(host_tls_slot - 1);
  ASSERT_EQ(pthread_setspecific(key, mine), 0);
  // Another thread's record, on the list only.
  CorxThreadRecord* other = make_record();
  host_thread_list->records[0] = mine;
  host_thread_list->records[1] = other;
  host_thread_list->count = 2;

  g_cleanups_run = 0;
  EXPECT_EQ(corx_thread_stop(), 0u);
  EXPECT_EQ(g_cleanups_run, 1);
  EXPECT_EQ(host_tls_slot, 0u);
  EXPECT_EQ(host_thread_list, nullptr);
}

TEST_F(ThreadPackageTest, ForeignSlotIsLeftToItsOwner) {
  pthread_key_t key;
  ASSERT_EQ(pthread_key_create(&key, nullptr), 0);
  host_tls_slot = static_cast<uint32_t>(key) + 1;
  ASSERT_EQ(corx_thread_start(), 0u);
  EXPECT_EQ(host_tls_slot, static_cast<uint32_t>(key) + 1);
  EXPECT_EQ(corx_thread_stop(), 0u);
  EXPECT_EQ(host_tls_slot, static_cast<uint32_t>(key) + 1);
  EXPECT_EQ(host_thread_list, nullptr);
  host_tls_slot = 0;
  pthread_key_delete(key);
}

TEST_F(ThreadPackageTest, NoSlotLeftFailsTheStart) {
  std::vector<pthread_key_t> keys;
  pthread_key_t key;
  while (pthread_key_create(&key, nullptr) == 0) keys.push_back(key);
  EXPECT_EQ(corx_thread_start(), QUELT_START_FAILED);
  EXPECT_EQ(host_tls_slot, 0u);
  EXPECT_EQ(host_thread_list, nullptr);
  EXPECT_EQ(snapshot(), before_);
  for (pthread_key_t k : keys) pthread_key_delete(k);
  // With slots available again it starts.
  ASSERT_EQ(corx_thread_start(), 0u);
  EXPECT_EQ(corx_thread_stop(), 0u);
}

}  // namespace
