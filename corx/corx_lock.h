/*
 * corx_lock.h - locks, events, atomic counters and the clock of the support
 * library.
 *
 * Three lock kinds for three needs: a spin lock for the short counted
 * sections of package and module start and stop (it works before anything
 * is started), a recursive lock for records that callbacks may re-enter, and
 * a writer-preferring reader/writer lock for thread-safe tables.
 *
 * Every operation returns 0 or a result code. Errors of the locks carry
 * package QUELT_PKG_THREADS (0x02); errors of the spin lock and the atomic
 * counters QUELT_PKG_ATOMIC (0x1F). Nothing here logs.
 */
#ifndef CORX_LOCK_H
#define CORX_LOCK_H

#include <stdint.h>

#include "quelt_result.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- spin lock: a zero-initialised 32-bit word, 0 free, 1 held ---------- */

quelt_error_t corx_spinlock_lock(uint32_t* lock);
quelt_error_t corx_spinlock_unlock(uint32_t* lock);

/* ---- recursive lock --------------------------------------------------------- */

typedef struct corx_critsec corx_critsec;

quelt_error_t corx_critsec_create(corx_critsec** out_lock);
quelt_error_t corx_critsec_delete(corx_critsec* lock); /* null: success */
/* The holder may lock again; every lock is matched by one unlock on the
 * same thread. */
quelt_error_t corx_critsec_lock(corx_critsec* lock);
quelt_error_t corx_critsec_unlock(corx_critsec* lock);

/* ---- reader/writer lock -------------------------------------------------------- */

typedef struct corx_rwlock corx_rwlock;

quelt_error_t corx_rwlock_create(corx_rwlock** out_lock);
quelt_error_t corx_rwlock_delete(corx_rwlock* lock); /* null: success */
quelt_error_t corx_rwlock_lock_read(corx_rwlock* lock);
/* A waiting writer holds the gate, so readers arriving after it wait until
 * it is done. The writing thread may lock for writing again. */
quelt_error_t corx_rwlock_lock_write(corx_rwlock* lock);
/* Leaves whichever mode the calling thread holds; with nothing held:
 * QUELT_ERR(QUELT_PKG_THREADS, QUELT_CODE_INVALID_ARG). */
quelt_error_t corx_rwlock_unlock(corx_rwlock* lock);

/* ---- events ---------------------------------------------------------------------- */

typedef struct corx_event corx_event;

quelt_error_t corx_event_create(corx_event** out_event, uint8_t initially_signalled,
                                uint8_t manual_reset);
quelt_error_t corx_event_delete(corx_event* event); /* null: success */
quelt_error_t corx_event_set(corx_event* event);
quelt_error_t corx_event_reset(corx_event* event);
/* Waits without a time limit; an auto-reset event is reset by the wait. */
quelt_error_t corx_event_wait(corx_event* event);

/* ---- atomic counters (full barrier) ------------------------------------------------- */

quelt_error_t corx_atomic_add(uint32_t* counter, int32_t amount);
quelt_error_t corx_atomic_increment(uint32_t* counter, uint32_t* out_new_value);
quelt_error_t corx_atomic_decrement(uint32_t* counter, uint32_t* out_new_value);
quelt_error_t corx_atomic_read(uint32_t* counter, uint32_t* out_value);
quelt_error_t corx_atomic_set(uint32_t* counter, uint32_t value);

/* ---- clock -------------------------------------------------------------------------- */

/* Microseconds since 1970-01-01 00:00 UTC. */
uint64_t corx_time_microseconds(void);
/* Test hook: makes the clock read `filetime` (100-nanosecond units since
 * 1601-01-01) instead of the system time; 0 restores the system time. */
void corx_time_test_set_filetime(uint64_t filetime);

/* Maps a POSIX error number or wait result to a result code of package
 * QUELT_PKG_THREADS (0 for success). */
quelt_error_t corx_kernel_result_map(uint32_t kernel_result);

#ifdef __cplusplus
}

/* Scoped holders of the locks above. A null lock is no lock (the guard does
 * nothing), which suits containers that are thread-safe only on request. A
 * failure to lock is reported by ok(), and nothing is unlocked then. */
class CorxSpinGuard {
 public:
  explicit CorxSpinGuard(uint32_t* lock) : lock_(lock) { corx_spinlock_lock(lock_); }
  ~CorxSpinGuard() { corx_spinlock_unlock(lock_); }
  CorxSpinGuard(const CorxSpinGuard&) = delete;
  CorxSpinGuard& operator=(const CorxSpinGuard&) = delete;

 private:
  uint32_t* lock_;
};

class CorxCritsecGuard {
 public:
  explicit CorxCritsecGuard(corx_critsec* lock) : lock_(lock), rc_(lock ? corx_critsec_lock(lock) : 0) {}
  ~CorxCritsecGuard() {
    if (lock_ && rc_ == 0) corx_critsec_unlock(lock_);
  }
  CorxCritsecGuard(const CorxCritsecGuard&) = delete;
  CorxCritsecGuard& operator=(const CorxCritsecGuard&) = delete;
  bool ok() const { return rc_ == 0; }
  quelt_error_t result() const { return rc_; }

 private:
  corx_critsec* lock_;
  quelt_error_t rc_;
};

class CorxReadGuard {
 public:
  explicit CorxReadGuard(corx_rwlock* lock) : lock_(lock), rc_(lock ? corx_rwlock_lock_read(lock) : 0) {}
  ~CorxReadGuard() {
    if (lock_ && rc_ == 0) corx_rwlock_unlock(lock_);
  }
  CorxReadGuard(const CorxReadGuard&) = delete;
  CorxReadGuard& operator=(const CorxReadGuard&) = delete;
  bool ok() const { return rc_ == 0; }
  quelt_error_t result() const { return rc_; }

 private:
  corx_rwlock* lock_;
  quelt_error_t rc_;
};

class CorxWriteGuard {
 public:
  explicit CorxWriteGuard(corx_rwlock* lock) : lock_(lock), rc_(lock ? corx_rwlock_lock_write(lock) : 0) {}
  ~CorxWriteGuard() {
    if (lock_ && rc_ == 0) corx_rwlock_unlock(lock_);
  }
  CorxWriteGuard(const CorxWriteGuard&) = delete;
  CorxWriteGuard& operator=(const CorxWriteGuard&) = delete;
  bool ok() const { return rc_ == 0; }
  quelt_error_t result() const { return rc_; }

 private:
  corx_rwlock* lock_;
  quelt_error_t rc_;
};
#endif /* __cplusplus */

#endif /* CORX_LOCK_H */
