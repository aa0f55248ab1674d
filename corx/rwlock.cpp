// corx_rwlock_*: the writer-preferring reader/writer lock of thread-safe
// tables.
//
// Writers hold the gate for as long as they write; readers only pass
// through it on entry. A writer that waits for the readers inside already
// holds the gate, so readers arriving after it queue behind it and writers
// are not starved. The readers-gone event is a condition variable on the
// counter guard: it needs no state of its own, as "signalled" is exactly
// "readers is 0", which keeps a read lock to two mutex passes.
#include <pthread.h>
#include <string.h>

#include <atomic>

#include "corx_lock.h"
#include "corx_mem.h"
#include "lock_internal.h"

namespace {

constexpr quelt_error_t kInvalidArg = QUELT_ERR(QUELT_PKG_THREADS, QUELT_CODE_INVALID_ARG);

quelt_error_t map_creation_failure(int rc) {
  quelt_error_t code = corx_kernel_result_map(static_cast<uint32_t>(rc));
  return code != 0 ? code : QUELT_ERR(QUELT_PKG_THREADS, QUELT_CODE_SYSTEM_ERROR);
}

int init_recursive_mutex(pthread_mutex_t* mutex) {
  pthread_mutexattr_t attr;
  int rc = pthread_mutexattr_init(&attr);
  if (rc != 0) return rc;
  rc = pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
  if (rc == 0) rc = pthread_mutex_init(mutex, &attr);
  pthread_mutexattr_destroy(&attr);
  return rc;
}

// Destroys the parts of a half-built lock that were initialised.
struct RwlockParts {
  corx_rwlock* lock;
  bool gate = false;
  bool counter_guard = false;

  ~RwlockParts() {
    if (!lock) return;
    if (counter_guard) pthread_mutex_destroy(&lock->counter_guard);
    if (gate) pthread_mutex_destroy(&lock->gate);
  }
};

}  // namespace

extern "C" quelt_error_t corx_rwlock_create(corx_rwlock** out_lock) {
  if (!out_lock) return kInvalidArg;
  HostBuffer<corx_rwlock> lock(static_cast<corx_rwlock*>(mem_alloc(sizeof(corx_rwlock))));
  if (!lock) return QUELT_ERR(QUELT_PKG_THREADS, QUELT_CODE_NO_MEMORY);
  memset(lock.get(), 0, sizeof(corx_rwlock));
  RwlockParts parts{lock.get()};
  int rc = init_recursive_mutex(&lock->gate);
  if (rc != 0) return map_creation_failure(rc);
  parts.gate = true;
  rc = pthread_mutex_init(&lock->counter_guard, nullptr);
  if (rc != 0) return map_creation_failure(rc);
  parts.counter_guard = true;
  rc = pthread_cond_init(&lock->readers_gone, nullptr);
  if (rc != 0) return map_creation_failure(rc);
  parts.lock = nullptr;  // complete: nothing to undo
  *out_lock = lock.release();
  return QUELT_SUCCESS;
}

extern "C" quelt_error_t corx_rwlock_delete(corx_rwlock* lock) {
  if (!lock) return QUELT_SUCCESS;
  pthread_mutex_destroy(&lock->gate);
  pthread_mutex_destroy(&lock->counter_guard);
  pthread_cond_destroy(&lock->readers_gone);
  mem_free(lock);
  return QUELT_SUCCESS;
}

extern "C" quelt_error_t corx_rwlock_lock_read(corx_rwlock* lock) {
  if (!lock) return kInvalidArg;
  PosixMutexGuard gate(&lock->gate);
  if (gate.result() != 0) return corx_kernel_result_map(static_cast<uint32_t>(gate.result()));
  PosixMutexGuard guard(&lock->counter_guard);
  if (guard.result() != 0) return corx_kernel_result_map(static_cast<uint32_t>(guard.result()));
  lock->readers += 1;
  return QUELT_SUCCESS;
}

extern "C" quelt_error_t corx_rwlock_lock_write(corx_rwlock* lock) {
  if (!lock) return kInvalidArg;
  int rc = pthread_mutex_lock(&lock->gate);
  if (rc != 0) return corx_kernel_result_map(static_cast<uint32_t>(rc));
  {
    // Holding the gate, no reader can enter: the count only falls.
    PosixMutexGuard guard(&lock->counter_guard);
    rc = guard.result();
    while (rc == 0 && lock->readers != 0) {
      rc = pthread_cond_wait(&lock->readers_gone, &lock->counter_guard);
    }
  }
  if (rc != 0) {
    pthread_mutex_unlock(&lock->gate);
    return corx_kernel_result_map(static_cast<uint32_t>(rc));
  }
  lock->writer_recursion += 1;
  std::atomic_ref<uint32_t>(lock->writer).store(corx_thread_id(), std::memory_order_relaxed);
  return QUELT_SUCCESS;
}

// The mode is told by the writer field: only the writing thread finds its
// own id there, so another thread's unlock can never release the writer's
// gate.
extern "C" quelt_error_t corx_rwlock_unlock(corx_rwlock* lock) {
  if (!lock) return kInvalidArg;
  std::atomic_ref<uint32_t> writer(lock->writer);
  if (writer.load(std::memory_order_relaxed) == corx_thread_id()) {
    lock->writer_recursion -= 1;
    if (lock->writer_recursion == 0) writer.store(0, std::memory_order_relaxed);
    return corx_kernel_result_map(static_cast<uint32_t>(pthread_mutex_unlock(&lock->gate)));
  }
  PosixMutexGuard guard(&lock->counter_guard);
  if (guard.result() != 0) return corx_kernel_result_map(static_cast<uint32_t>(guard.result()));
  if (lock->readers == 0) return kInvalidArg;
  lock->readers -= 1;
  // At most one thread waits: the writer holding the gate.
  if (lock->readers != 0) return QUELT_SUCCESS;
  return corx_kernel_result_map(static_cast<uint32_t>(pthread_cond_signal(&lock->readers_gone)));
}
