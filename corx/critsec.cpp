// corx_critsec_*: the recursive lock of query records, vectors and data-tree
// nodes.
//
// An uncontended lock or unlock is one atomic operation on the lock count;
// only contention touches the semaphore. The lock count is the number of
// lock calls not yet matched by an unlock, by the holder and by the threads
// waiting, so an unlock that leaves the holder's recursion at 0 while the
// count was above 1 knows that somebody waits and hands the lock over with
// one semaphore release.
#include <string.h>

#include <atomic>

#include "corx_lock.h"
#include "corx_mem.h"
#include "lock_internal.h"

namespace {

// Looks at the semaphore before a waiter goes to sleep.
constexpr int kSpinsBeforeSleep = 100;

inline void cpu_relax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  __asm__ __volatile__("yield");
#endif
}

}  // namespace

int CorxKernelSemaphore::release() {
  std::atomic_ref<uint32_t> unit(count);
  // A waiter sleeps only while the count still reads 0 (the standard
  // library's atomic wait checks and sleeps in one step), so after the store
  // it either sees the 1 or is woken here. Releases come only from an unlock
  // that knows somebody waits, so the wake is not wasted on the uncontended
  // path.
  unit.store(1);
  unit.notify_one();
  return 0;
}

int CorxKernelSemaphore::wait() {
  std::atomic_ref<uint32_t> unit(count);
  // A lock is usually held briefly: look for the release for a while before
  // paying for a sleep and a wake-up.
  for (int i = 0; i < kSpinsBeforeSleep; ++i) {
    if (unit.load(std::memory_order_relaxed) == 1 && unit.exchange(0) == 1) return 0;
    cpu_relax();
  }
  // Sleeps only while the count reads 0; a release in between makes the
  // wait return at once, and the loop takes the unit.
  while (unit.exchange(0) == 0) unit.wait(0);
  return 0;
}

extern "C" quelt_error_t corx_critsec_create(corx_critsec** out_lock) {
  if (!out_lock) return QUELT_ERR(QUELT_PKG_THREADS, QUELT_CODE_INVALID_ARG);
  HostBuffer<corx_critsec> lock(static_cast<corx_critsec*>(mem_alloc(sizeof(corx_critsec))));
  if (!lock) return QUELT_ERR(QUELT_PKG_THREADS, QUELT_CODE_NO_MEMORY);
  memset(lock.get(), 0, sizeof(corx_critsec));
  int rc = lock->semaphore.init();
  if (rc != 0) {
    quelt_error_t code = corx_kernel_result_map(static_cast<uint32_t>(rc));
    return code != 0 ? code : QUELT_ERR(QUELT_PKG_THREADS, QUELT_CODE_SYSTEM_ERROR);
  }
  *out_lock = lock.release();
  return QUELT_SUCCESS;
}

extern "C" quelt_error_t corx_critsec_delete(corx_critsec* lock) {
  if (!lock) return QUELT_SUCCESS;
  lock->semaphore.destroy();
  mem_free(lock);
  return QUELT_SUCCESS;
}

extern "C" quelt_error_t corx_critsec_lock(corx_critsec* lock) {
  if (!lock) return QUELT_ERR(QUELT_PKG_THREADS, QUELT_CODE_INVALID_ARG);
  const uint32_t self = corx_thread_id();
  std::atomic_ref<uint32_t> owner(lock->owner);
  uint32_t count = std::atomic_ref<uint32_t>(lock->lock_count).fetch_add(1) + 1;
  // Only the holder itself can find its own id in the owner field, so a
  // relaxed read tells a recursive lock from a contended one.
  if (count >= 2 && owner.load(std::memory_order_relaxed) != self) {
    quelt_error_t code = corx_kernel_result_map(static_cast<uint32_t>(lock->semaphore.wait()));
    if (code != 0) return code;
  }
  lock->recursion += 1;
  owner.store(self, std::memory_order_relaxed);
  return QUELT_SUCCESS;
}

// Does not check that the caller holds the lock: every lock is matched by one
// unlock on the same thread.
extern "C" quelt_error_t corx_critsec_unlock(corx_critsec* lock) {
  if (!lock) return QUELT_ERR(QUELT_PKG_THREADS, QUELT_CODE_INVALID_ARG);
  const uint32_t recursion = --lock->recursion;
  if (recursion == 0) std::atomic_ref<uint32_t>(lock->owner).store(0, std::memory_order_relaxed);
  // The recursion is read before the count drops: once it has dropped to 0
  // another thread may own the record.
  uint32_t before = std::atomic_ref<uint32_t>(lock->lock_count).fetch_sub(1);
  if (before == 1 || recursion > 0) return QUELT_SUCCESS;
  return corx_kernel_result_map(static_cast<uint32_t>(lock->semaphore.release()));
}
