/*
 * lock_internal.h - the operating-system objects under the support
 * library's locks: an event made of a POSIX mutex and condition variable,
 * a semaphore of maximum 1 made of one atomic word, the records of the
 * recursive and the reader/writer lock, and the calling thread's id.
 *
 * The objects are embedded in the lock records, whose layouts are here too
 * (tests read them to see who holds or waits). init returns 0 or
 * a POSIX error number (map it with corx_kernel_result_map); an object whose
 * init failed holds nothing to destroy. Waits have no time limit.
 */
#ifndef CORX_LOCK_INTERNAL_H
#define CORX_LOCK_INTERNAL_H

#include <pthread.h>
#include <stdint.h>

/* A nonzero id of the calling thread, stable for the thread's life. */
uint32_t corx_thread_id(void);

/* Manual-reset (stays signalled until reset) or auto-reset (a wait consumes
 * the signal, and a set wakes one waiter) event. */
struct CorxKernelEvent {
  pthread_mutex_t mutex;
  pthread_cond_t cond;
  bool signalled;
  bool manual_reset;

  int init(bool initially_signalled, bool manual);
  void destroy();
  int set();
  int reset();
  int wait();
};

/* Counting semaphore whose count never exceeds 1: a release while the count
 * is already 1 is absorbed, as a kernel semaphore of maximum 1 refuses it.
 * A waiter spins briefly on the count before it sleeps on it through the
 * standard library's atomic wait, which checks the count and sleeps in one
 * step. The record is its count alone: it holds no kernel object, so init
 * cannot fail and destroy has nothing to give back. */
struct CorxKernelSemaphore {
  uint32_t count;  // read, changed and waited on only atomically

  int init() {
    count = 0;
    return 0;
  }
  void destroy() {}
  int release();
  int wait();
};

/* The recursive lock. The lock count is the number of lock calls not yet
 * matched by an unlock, the holder's and the waiting threads' together. */
struct corx_critsec {
  uint32_t lock_count;  // changed only atomically
  uint32_t owner;       // thread id of the holder, 0 when free; read by waiters
  uint32_t recursion;   // touched only by the holder
  CorxKernelSemaphore semaphore;
};

/* The reader/writer lock. The readers-gone event is the condition
 * "readers is 0" under the counter guard: it is signalled exactly while no
 * reader is inside, and only a writer holding the gate ever waits for it. */
struct corx_rwlock {
  pthread_mutex_t gate;           // recursive, so the writer may lock again
  pthread_mutex_t counter_guard;  // guards readers
  pthread_cond_t readers_gone;    // waited on under counter_guard
  uint32_t readers;
  uint32_t writer_recursion;      // touched only by the writing thread
  uint32_t writer;                // thread id of the writer, 0 when none
};

/* Initialises a mutex (default kind) and a condition variable; on failure
 * nothing is left to destroy. */
inline int corx_posix_pair_init(pthread_mutex_t* mutex, pthread_cond_t* cond) {
  int rc = pthread_mutex_init(mutex, nullptr);
  if (rc != 0) return rc;
  rc = pthread_cond_init(cond, nullptr);
  if (rc != 0) pthread_mutex_destroy(mutex);
  return rc;
}

/* Holds a POSIX mutex for a scope; result() is the lock's error number, and
 * nothing is unlocked when it is not 0. */
class PosixMutexGuard {
 public:
  explicit PosixMutexGuard(pthread_mutex_t* mutex) : mutex_(mutex), rc_(pthread_mutex_lock(mutex)) {}
  ~PosixMutexGuard() {
    if (rc_ == 0) pthread_mutex_unlock(mutex_);
  }
  PosixMutexGuard(const PosixMutexGuard&) = delete;
  PosixMutexGuard& operator=(const PosixMutexGuard&) = delete;
  int result() const { return rc_; }

 private:
  pthread_mutex_t* mutex_;
  int rc_;
};

#endif /* CORX_LOCK_INTERNAL_H */
