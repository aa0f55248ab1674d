// Spin lock, recursive lock, reader/writer lock, events, atomic counters and
// the kernel-result table.
#include <errno.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "corx_lock.h"
#include "lock_internal.h"
#include "quelt_manager_test.h"

namespace {

// Tests the locking primitives: atomic counters, spin lock, recursive lock, reader/writer lock and
// events, plus the mapping of kernel results to error codes. Tables cover null arguments and
// failed creation, while the threaded tests drive real contention. To get a definite order without
// timed sleeps, those tests poll lock state or atomic flags until another thread has reached a
// known point, and then release it. Plain counters guarded by the lock under test show lost
// updates if exclusion fails.
constexpr quelt_error_t kAtomicInvalidArg = 0x901F0001u;
constexpr quelt_error_t kThreadsInvalidArg = 0x90020001u;
constexpr quelt_error_t kThreadsNoMemory = 0x90020002u;

// Polls without a time limit, so a condition that never comes true hangs the test instead of
// failing it.
void yield_until(const std::function<bool()>& condition) {
  while (!condition()) sched_yield();
}

uint32_t critsec_lock_count(corx_critsec* lock) {
  // The field is a plain integer that other threads change at the same time, so it is read through
  // an atomic reference.
  return std::atomic_ref<uint32_t>(lock->lock_count).load();
}

uint32_t rwlock_readers(corx_rwlock* lock) {
  // Unlocking and locking readers change the count under this mutex, so the test takes it as well.
  PosixMutexGuard guard(&lock->counter_guard);
  return lock->readers;
}

// True while some other thread holds the gate of `lock`.
bool rwlock_gate_held_elsewhere(corx_rwlock* lock) {
  if (pthread_mutex_trylock(&lock->gate) != 0) return true;
  // A successful try has really taken the gate. It must be given back at once, or the probe would
  // itself block the writer it is waiting for.
  pthread_mutex_unlock(&lock->gate);
  return false;
}

// Records the order in which threads reached their marks.
class Journal {
 public:
  void mark(const std::string& what) {
    std::lock_guard<std::mutex> guard(mutex_);
    marks_.push_back(what);
  }
  // Returns a copy made under the mutex, so the caller can compare it without holding the lock.
  std::vector<std::string> marks() {
    std::lock_guard<std::mutex> guard(mutex_);
    return marks_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> marks_;
};

// ---- null arguments ----------------------------------------------------------

struct NullCase {
  // Also the suffix of the generated test name, so it must be unique in the table and use only
  // letters, digits and underscores.
  const char* name;
  // Wraps the call with its arguments, so functions with different signatures fit into one table.
  std::function<quelt_error_t()> call;
  quelt_error_t expected;
};

class NullArgumentTest : public ::testing::TestWithParam<NullCase> {};

TEST_P(NullArgumentTest, Refused) { EXPECT_EQ(GetParam().call(), GetParam().expected); }

// The spin lock and atomic calls report a null argument with one code and the create, lock and
// event calls with another. The three delete calls accept null and succeed, so clean-up code may
// pass a handle that was never created.
INSTANTIATE_TEST_SUITE_P(
    Locks, NullArgumentTest,
    ::testing::Values(
        NullCase{"spinlock_lock", [] { return corx_spinlock_lock(nullptr); }, kAtomicInvalidArg},
        NullCase{"spinlock_unlock", [] { return corx_spinlock_unlock(nullptr); }, kAtomicInvalidArg},
        NullCase{"atomic_add", [] { return corx_atomic_add(nullptr, 1); }, kAtomicInvalidArg},
        NullCase{"atomic_increment", [] { return corx_atomic_increment(nullptr, nullptr); }, kAtomicInvalidArg},
        NullCase{"atomic_decrement", [] { return corx_atomic_decrement(nullptr, nullptr); }, kAtomicInvalidArg},
        NullCase{"atomic_read", [] { return corx_atomic_read(nullptr, nullptr); }, kAtomicInvalidArg},
        NullCase{"atomic_set", [] { return corx_atomic_set(nullptr, 1); }, kAtomicInvalidArg},
        NullCase{"critsec_create", [] { return corx_critsec_create(nullptr); }, kThreadsInvalidArg},
        NullCase{"critsec_lock", [] { return corx_critsec_lock(nullptr); }, kThreadsInvalidArg},
        NullCase{"critsec_unlock", [] { return corx_critsec_unlock(nullptr); }, kThreadsInvalidArg},
        NullCase{"critsec_delete", [] { return corx_critsec_delete(nullptr); }, QUELT_SUCCESS},
        NullCase{"rwlock_create", [] { return corx_rwlock_create(nullptr); }, kThreadsInvalidArg},
        NullCase{"rwlock_lock_read", [] { return corx_rwlock_lock_read(nullptr); }, kThreadsInvalidArg},
        NullCase{"rwlock_lock_write", [] { return corx_rwlock_lock_write(nullptr); }, kThreadsInvalidArg},
        NullCase{"rwlock_unlock", [] { return corx_rwlock_unlock(nullptr); }, kThreadsInvalidArg},
        NullCase{"rwlock_delete", [] { return corx_rwlock_delete(nullptr); }, QUELT_SUCCESS},
        NullCase{"event_create", [] { return corx_event_create(nullptr, 0, 0); }, kThreadsInvalidArg},
        NullCase{"event_set", [] { return corx_event_set(nullptr); }, kThreadsInvalidArg},
        NullCase{"event_reset", [] { return corx_event_reset(nullptr); }, kThreadsInvalidArg},
        NullCase{"event_wait", [] { return corx_event_wait(nullptr); }, kThreadsInvalidArg},
        NullCase{"event_delete", [] { return corx_event_delete(nullptr); }, QUELT_SUCCESS}),
    [](const ::testing::TestParamInfo<NullCase>& info) { return std::string(info.param.name); });

// ---- kernel results ------------------------------------------------------------

TEST(KernelResultTest, MapsEveryRow) {
  struct Row {
    uint32_t kernel_result;
    quelt_error_t expected;
  };
  // Several results share a code: EAGAIN with EBUSY, EPERM with EDEADLK, and EINVAL with the
  // all-ones value. EOWNERDEAD counts as success, because a robust mutex reports it when the
  // caller has obtained the lock after its owner died.
  const Row rows[] = {
      {0, 0},
      {EOWNERDEAD, 0},
      {EBADF, 0x90020003u},
      {EAGAIN, 0x90020280u},
      {EBUSY, 0x90020280u},
      {ENOMEM, 0x90020002u},
      {EINVAL, 0x90020001u},
      {0xFFFFFFFFu, 0x90020001u},
      {ETIMEDOUT, 0x10020084u},
      {EPERM, 0x9002003Eu},
      {EDEADLK, 0x9002003Eu},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(corx_kernel_result_map(row.kernel_result), row.expected) << "kernel result " << row.kernel_result;
  }
}

// ---- atomic counters and spin lock -----------------------------------------------

TEST(AtomicTest, OperationsReportNewValues) {
  uint32_t counter = 0;
  // Starts at a value the counter does not reach here, so the first check proves that the output
  // was written.
  uint32_t value = 99;
  ASSERT_EQ(corx_atomic_increment(&counter, &value), 0u);
  EXPECT_EQ(value, 1u);
  ASSERT_EQ(corx_atomic_add(&counter, 10), 0u);
  ASSERT_EQ(corx_atomic_add(&counter, -3), 0u);
  ASSERT_EQ(corx_atomic_read(&counter, &value), 0u);
  // 1 + 10 - 3 = 8, which also shows that a negative amount subtracts.
  EXPECT_EQ(value, 8u);
  ASSERT_EQ(corx_atomic_decrement(&counter, &value), 0u);
  EXPECT_EQ(value, 7u);
  ASSERT_EQ(corx_atomic_set(&counter, 0xFFFFFFFFu), 0u);
  // The output pointer is optional, whereas a null counter is refused.
  ASSERT_EQ(corx_atomic_increment(&counter, nullptr), 0u);
  EXPECT_EQ(counter, 0u);  // wraps like the 32-bit word it is
  ASSERT_EQ(corx_atomic_decrement(&counter, nullptr), 0u);
  EXPECT_EQ(counter, 0xFFFFFFFFu);
}

TEST(AtomicTest, TwoThreadsIncrementWithoutLoss) {
  uint32_t counter = 0;
  auto work = [&counter] {
    for (int i = 0; i < 100000; ++i) corx_atomic_increment(&counter, nullptr);
  };
  std::thread a(work), b(work);
  a.join();
  b.join();
  uint32_t value = 0;
  ASSERT_EQ(corx_atomic_read(&counter, &value), 0u);
  // Two threads with 100000 increments each. A separate load and store would let one thread
  // overwrite the other's step and end lower.
  EXPECT_EQ(value, 200000u);
}

TEST(SpinlockTest, GuardsPlainCounterAcrossThreads) {
  uint32_t lock = 0;
  uint64_t plain = 0;
  auto work = [&] {
    for (int i = 0; i < 50000; ++i) {
      // The guard lives for one pass of the loop, so the lock is taken and dropped 50000 times per
      // thread and the threads interleave.
      CorxSpinGuard guard(&lock);
      ++plain;
    }
  };
  std::thread a(work), b(work), c(work);
  a.join();
  b.join();
  c.join();
  EXPECT_EQ(plain, 150000u);
  // Zero is the free state, the same value the lock word started with.
  EXPECT_EQ(lock, 0u);
}

// ---- recursive lock ------------------------------------------------------------------

TEST(CritsecTest, RecursiveLockHandsOverOnlyAfterLastUnlock) {
  corx_critsec* lock = nullptr;
  ASSERT_EQ(corx_critsec_create(&lock), 0u);
  // The same thread locks three times without blocking and therefore owes three unlocks.
  for (int i = 0; i < 3; ++i) ASSERT_EQ(corx_critsec_lock(lock), 0u);

  std::atomic<int> unlocks_done{0};
  std::atomic<int> seen_at_acquire{-1};
  std::thread waiter([&] {
    EXPECT_EQ(corx_critsec_lock(lock), 0u);
    // Read while holding the lock, so it shows how far the main thread had got when the lock was
    // handed over.
    seen_at_acquire = unlocks_done.load();
    EXPECT_EQ(corx_critsec_unlock(lock), 0u);
  });
  // Three locks of ours and the waiter's: it has announced itself and either
  // sleeps on the semaphore or is about to.
  yield_until([&] { return critsec_lock_count(lock) == 4; });
  for (int i = 1; i <= 3; ++i) {
    // Stored before the unlock, because the waiter may run before that call returns. In the other
    // order it could get in after the third unlock and still read 2.
    unlocks_done = i;
    ASSERT_EQ(corx_critsec_unlock(lock), 0u);
  }
  waiter.join();
  EXPECT_EQ(seen_at_acquire.load(), 3);
  EXPECT_EQ(critsec_lock_count(lock), 0u);
  // A free lock has no owner and no recursion left over, so the next thread to take it starts
  // clean.
  EXPECT_EQ(lock->owner, 0u);
  EXPECT_EQ(lock->recursion, 0u);
  EXPECT_EQ(corx_critsec_delete(lock), 0u);
}

TEST(CritsecTest, ExcludesAcrossThreads) {
  corx_critsec* lock = nullptr;
  ASSERT_EQ(corx_critsec_create(&lock), 0u);
  uint64_t plain = 0;
  auto work = [&] {
    for (int i = 0; i < 20000; ++i) {
      CorxCritsecGuard outer(lock);
      // A second guard on the same lock from the same thread would deadlock here if the lock were
      // not recursive.
      CorxCritsecGuard inner(lock);
      ASSERT_TRUE(outer.ok() && inner.ok());
      ++plain;
    }
  };
  std::thread a(work), b(work), c(work);
  a.join();
  b.join();
  c.join();
  // Three threads with 20000 rounds each.
  EXPECT_EQ(plain, 60000u);
  EXPECT_EQ(critsec_lock_count(lock), 0u);
  EXPECT_EQ(corx_critsec_delete(lock), 0u);
}

// Waiters queued behind a held lock sleep past their spin; each unlock must
// wake one of them, until every one has had the lock exactly once.
TEST(CritsecTest, SleepingWaitersAreWokenOneByOne) {
  corx_critsec* lock = nullptr;
  ASSERT_EQ(corx_critsec_create(&lock), 0u);
  // Held by the main thread so that all four waiters have to queue.
  ASSERT_EQ(corx_critsec_lock(lock), 0u);
  constexpr int kWaiters = 4;
  std::atomic<int> inside{0};
  std::atomic<int> most_inside{0};
  std::atomic<int> done{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < kWaiters; ++i) {
    waiters.emplace_back([&] {
      EXPECT_EQ(corx_critsec_lock(lock), 0u);
      const int now = ++inside;
      // Compare and store are two steps. They stay together because the thread holds the lock
      // under test.
      if (now > most_inside) most_inside = now;
      // Hold on for a while so that the others go to sleep.
      for (int k = 0; k < 50; ++k) sched_yield();
      // Both counters change before the unlock. If the thread left the inside count later, the
      // next owner could see 2 although exclusion held.
      --inside;
      ++done;
      EXPECT_EQ(corx_critsec_unlock(lock), 0u);
    });
  }
  // One for the main thread's lock and one for each waiter, 5 in all.
  yield_until([&] { return critsec_lock_count(lock) == 1u + kWaiters; });
  // The count only shows that the waiters have arrived. These yields give them time to finish
  // spinning and go to sleep.
  for (int k = 0; k < 200; ++k) sched_yield();
  EXPECT_EQ(done.load(), 0);
  ASSERT_EQ(corx_critsec_unlock(lock), 0u);
  for (std::thread& t : waiters) t.join();
  EXPECT_EQ(done.load(), kWaiters);
  EXPECT_EQ(most_inside.load(), 1);
  EXPECT_EQ(critsec_lock_count(lock), 0u);
  EXPECT_EQ(lock->owner, 0u);
  EXPECT_EQ(corx_critsec_delete(lock), 0u);
}
// ---- reader/writer lock ------------------------------------------------------------------

TEST(RwlockTest, WaitingWriterHoldsBackLaterReader) {
  corx_rwlock* lock = nullptr;
  ASSERT_EQ(corx_rwlock_create(&lock), 0u);
  Journal journal;
  std::atomic<bool> writer_done{false};

  // Two readers inside (counted, not tied to threads).
  ASSERT_EQ(corx_rwlock_lock_read(lock), 0u);
  // The writer can enter only after both read locks are given back, although one thread took them.
  ASSERT_EQ(corx_rwlock_lock_read(lock), 0u);

  std::thread writer([&] {
    EXPECT_EQ(corx_rwlock_lock_write(lock), 0u);
    journal.mark("writer in");
    journal.mark("writer out");
    // Set while still holding the write lock, so nothing can enter between the two marks and this
    // flag.
    writer_done = true;
    EXPECT_EQ(corx_rwlock_unlock(lock), 0u);
  });
  // The third reader starts only once the writer has the gate. Without this wait the reader could
  // arrive first and the expected order would not be certain.
  yield_until([&] { return rwlock_gate_held_elsewhere(lock); });

  std::atomic<bool> reader_called{false};
  std::atomic<bool> reader_in{false};
  std::thread third_reader([&] {
    reader_called = true;
    EXPECT_EQ(corx_rwlock_lock_read(lock), 0u);
    journal.mark("reader in");
    reader_in = true;
    EXPECT_EQ(corx_rwlock_unlock(lock), 0u);
  });
  yield_until([&] { return reader_called.load(); });
  // The flag is set just before the lock call, so these yields give the reader a chance to get in
  // wrongly.
  for (int i = 0; i < 100; ++i) sched_yield();
  // The writer holds the gate while it waits, so neither it nor the third
  // reader can be in yet.
  EXPECT_FALSE(writer_done.load());
  EXPECT_FALSE(reader_in.load());
  // Still the first two: the third reader has not been counted.
  EXPECT_EQ(rwlock_readers(lock), 2u);

  ASSERT_EQ(corx_rwlock_unlock(lock), 0u);
  // The last reader leaves here, which lets the writer in and, after it, the waiting reader.
  ASSERT_EQ(corx_rwlock_unlock(lock), 0u);
  writer.join();
  third_reader.join();
  EXPECT_EQ(journal.marks(), (std::vector<std::string>{"writer in", "writer out", "reader in"}));
  EXPECT_EQ(rwlock_readers(lock), 0u);
  EXPECT_EQ(corx_rwlock_delete(lock), 0u);
}

TEST(RwlockTest, UnlockWithNothingHeldIsRefused) {
  corx_rwlock* lock = nullptr;
  ASSERT_EQ(corx_rwlock_create(&lock), 0u);
  EXPECT_EQ(corx_rwlock_unlock(lock), kThreadsInvalidArg);
  ASSERT_EQ(corx_rwlock_lock_read(lock), 0u);
  EXPECT_EQ(corx_rwlock_unlock(lock), 0u);
  // The earlier read lock was given back once, so a further unlock must be refused and must not
  // push the reader count below zero.
  EXPECT_EQ(corx_rwlock_unlock(lock), kThreadsInvalidArg);
  EXPECT_EQ(corx_rwlock_delete(lock), 0u);
}

TEST(RwlockTest, WriterMayLockAgainAndReadersFollow) {
  corx_rwlock* lock = nullptr;
  ASSERT_EQ(corx_rwlock_create(&lock), 0u);
  ASSERT_EQ(corx_rwlock_lock_write(lock), 0u);
  ASSERT_EQ(corx_rwlock_lock_write(lock), 0u);
  // Write locks nest per thread, so two unlocks are due before the lock is free, and the third
  // below is refused.
  EXPECT_EQ(lock->writer_recursion, 2u);
  EXPECT_EQ(corx_rwlock_unlock(lock), 0u);
  EXPECT_EQ(corx_rwlock_unlock(lock), 0u);
  EXPECT_EQ(corx_rwlock_unlock(lock), kThreadsInvalidArg);
  // Free again: another thread reads at once.
  std::thread reader([&] {
    EXPECT_EQ(corx_rwlock_lock_read(lock), 0u);
    EXPECT_EQ(corx_rwlock_unlock(lock), 0u);
  });
  reader.join();
  EXPECT_EQ(corx_rwlock_delete(lock), 0u);
}

TEST(RwlockTest, UnlockByAnotherThreadLeavesWriterHolding) {
  corx_rwlock* lock = nullptr;
  ASSERT_EQ(corx_rwlock_create(&lock), 0u);
  ASSERT_EQ(corx_rwlock_lock_write(lock), 0u);
  // A write lock belongs to the thread that took it, so another thread's unlock must fail without
  // changing the recursion count.
  std::thread stranger([&] { EXPECT_EQ(corx_rwlock_unlock(lock), kThreadsInvalidArg); });
  stranger.join();
  EXPECT_EQ(lock->writer_recursion, 1u);
  EXPECT_EQ(corx_rwlock_unlock(lock), 0u);
  EXPECT_EQ(corx_rwlock_delete(lock), 0u);
}

TEST(RwlockTest, ReadersAndWritersKeepDataConsistent) {
  corx_rwlock* lock = nullptr;
  ASSERT_EQ(corx_rwlock_create(&lock), 0u);
  uint64_t a = 0, b = 0;  // a writer keeps them equal
  // Atomic because both readers may set it at the same time.
  std::atomic<bool> torn{false};
  auto writer = [&] {
    for (int i = 0; i < 5000; ++i) {
      CorxWriteGuard guard(lock);
      ++a;
      ++b;
    }
  };
  auto reader = [&] {
    for (int i = 0; i < 5000; ++i) {
      CorxReadGuard guard(lock);
      // The writers step the two values one after the other, so a reader let in between would see
      // them differ by one.
      if (a != b) torn = true;
    }
  };
  std::thread w1(writer), w2(writer), r1(reader), r2(reader);
  w1.join();
  w2.join();
  r1.join();
  r2.join();
  EXPECT_FALSE(torn.load());
  // Two writers with 5000 rounds each. A lower total would mean that the writers overlapped.
  EXPECT_EQ(a, 10000u);
  EXPECT_EQ(corx_rwlock_delete(lock), 0u);
}

// ---- events ----------------------------------------------------------------------------

TEST(EventTest, ManualResetStaysSignalled) {
  corx_event* event = nullptr;
  // The first flag selects manual reset and the second the signalled starting state, as the waits
  // below show.
  ASSERT_EQ(corx_event_create(&event, 1, 1), 0u);
  EXPECT_EQ(corx_event_wait(event), 0u);
  // The first wait did not consume the signal, so this one returns at once too.
  EXPECT_EQ(corx_event_wait(event), 0u);
  EXPECT_EQ(corx_event_reset(event), 0u);
  std::atomic<bool> woke{false};
  std::thread waiter([&] {
    EXPECT_EQ(corx_event_wait(event), 0u);
    woke = true;
  });
  // Holds whether or not the thread is already waiting, since the event was reset and has not been
  // set again.
  EXPECT_FALSE(woke.load());
  EXPECT_EQ(corx_event_set(event), 0u);
  waiter.join();
  EXPECT_TRUE(woke.load());
  EXPECT_EQ(corx_event_delete(event), 0u);
}

TEST(EventTest, AutoResetWakesOneWaitPerSet) {
  corx_event* event = nullptr;
  ASSERT_EQ(corx_event_create(&event, 0, 0), 0u);
  std::atomic<int> woken{0};
  auto wait_once = [&] {
    EXPECT_EQ(corx_event_wait(event), 0u);
    ++woken;
  };
  std::thread a(wait_once), b(wait_once);
  // Either thread may be the one that wakes, and the set may even come before both waits, since
  // the signal is kept.
  EXPECT_EQ(corx_event_set(event), 0u);
  // The first signal has to be consumed before the next set. Two sets in a row could merge into
  // one signal and leave a thread waiting forever.
  yield_until([&] { return woken.load() == 1; });
  EXPECT_EQ(corx_event_set(event), 0u);
  a.join();
  b.join();
  EXPECT_EQ(woken.load(), 2);
  // A set without a waiter is kept for the next wait, then consumed.
  EXPECT_EQ(corx_event_set(event), 0u);
  EXPECT_EQ(corx_event_wait(event), 0u);
  EXPECT_EQ(corx_event_delete(event), 0u);
}

// ---- allocation failures -----------------------------------------------------------------

struct CreateCase {
  const char* name;
  // The output is passed as an untyped pointer so that the three handle types share one test body.
  // The table entries cast it back.
  std::function<quelt_error_t(void** out)> create;
  std::function<void(void*)> destroy;
};

class CreateFailureTest : public ::testing::TestWithParam<CreateCase> {};

TEST_P(CreateFailureTest, NoMemoryLeavesNothing) {
  const CreateCase& c = GetParam();
  // The test compares with the count at its start, so it does not depend on what is already
  // allocated.
  uint64_t live = quelt_manager_mem_live_count();
  // A marker that is neither null nor a real handle, so a failing create that wrote null would be
  // noticed as well.
  void* sentinel = reinterpret_cast<void*>(0x1);
  void* out = sentinel;
  quelt_manager_mem_fail_nth(1);
  EXPECT_EQ(c.create(&out), kThreadsNoMemory);
  // Confirms that the refusal came from the injected failure and not from some other cause.
  EXPECT_TRUE(quelt_manager_mem_fail_hit());
  quelt_manager_mem_fail_nth(0);
  EXPECT_EQ(out, sentinel);
  EXPECT_EQ(quelt_manager_mem_live_count(), live);

  // The same call succeeds once injection is off, and destroying the result must bring the live
  // count back to its start.
  ASSERT_EQ(c.create(&out), 0u);
  EXPECT_NE(out, sentinel);
  c.destroy(out);
  EXPECT_EQ(quelt_manager_mem_live_count(), live);
}

INSTANTIATE_TEST_SUITE_P(
    Locks, CreateFailureTest,
    ::testing::Values(
        CreateCase{"critsec",
                   [](void** out) { return corx_critsec_create(reinterpret_cast<corx_critsec**>(out)); },
                   [](void* p) { corx_critsec_delete(static_cast<corx_critsec*>(p)); }},
        CreateCase{"rwlock",
                   [](void** out) { return corx_rwlock_create(reinterpret_cast<corx_rwlock**>(out)); },
                   [](void* p) { corx_rwlock_delete(static_cast<corx_rwlock*>(p)); }},
        CreateCase{"event",
                   [](void** out) { return corx_event_create(reinterpret_cast<corx_event**>(out), 0, 1); },
                   [](void* p) { corx_event_delete(static_cast<corx_event*>(p)); }}),
    [](const ::testing::TestParamInfo<CreateCase>& info) { return std::string(info.param.name); });

}  // namespace
