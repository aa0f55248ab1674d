// corx_event_*: events in an allocated holder, and the event object the
// other locks embed.
#include <pthread.h>

#include "corx_lock.h"
#include "corx_mem.h"
#include "lock_internal.h"

// Writes both flags without the mutex, so it must finish before another thread can reach the
// event. Returns 0 or the error number from creating the pair.
int CorxKernelEvent::init(bool initially_signalled, bool manual) {
  signalled = initially_signalled;
  manual_reset = manual;
  return corx_posix_pair_init(&mutex, &cond);
}

// Takes no lock: no thread may still be waiting on or using the event.
void CorxKernelEvent::destroy() {
  pthread_cond_destroy(&cond);
  pthread_mutex_destroy(&mutex);
}

int CorxKernelEvent::set() {
  PosixMutexGuard guard(&mutex);
  if (guard.result() != 0) return guard.result();
  signalled = true;
  // A manual-reset event stays signalled, so all waiters can pass and are woken; otherwise the
  // first waiter through clears the flag, so waking one is enough.
  return manual_reset ? pthread_cond_broadcast(&cond) : pthread_cond_signal(&cond);
}

int CorxKernelEvent::reset() {
  PosixMutexGuard guard(&mutex);
  if (guard.result() != 0) return guard.result();
  signalled = false;
  return 0;
}

int CorxKernelEvent::wait() {
  PosixMutexGuard guard(&mutex);
  if (guard.result() != 0) return guard.result();
  // Rechecked after each wakeup, since a wakeup can be spurious or another thread may have
  // consumed the signal first.
  while (!signalled) {
    int rc = pthread_cond_wait(&cond, &mutex);
    if (rc != 0) return rc;
  }
  // Cleared while the mutex is still held, so one signal lets one waiter through. Signals do not
  // add up: after two sets with no wait between, the first wait returns and the second blocks.
  if (!manual_reset) signalled = false;
  return 0;
}

struct corx_event {
  CorxKernelEvent event;
};

extern "C" quelt_error_t corx_event_create(corx_event** out_event, uint8_t initially_signalled,
                                           uint8_t manual_reset) {
  if (!out_event) return QUELT_ERR(QUELT_PKG_THREADS, QUELT_CODE_INVALID_ARG);
  HostBuffer<corx_event> holder(static_cast<corx_event*>(mem_alloc(sizeof(corx_event))));
  if (!holder) return QUELT_ERR(QUELT_PKG_THREADS, QUELT_CODE_NO_MEMORY);
  int rc = holder->event.init(initially_signalled != 0, manual_reset != 0);
  if (rc != 0) {
    // A creation failure is always reported, even for an error number the
    // table counts as success: a holder without an event is unusable.
    quelt_error_t code = corx_kernel_result_map(static_cast<uint32_t>(rc));
    return code != 0 ? code : QUELT_ERR(QUELT_PKG_THREADS, QUELT_CODE_SYSTEM_ERROR);
  }
  *out_event = holder.release();
  return QUELT_SUCCESS;
}

// Null counts as success here, while set, reset and wait reject it as an invalid argument.
extern "C" quelt_error_t corx_event_delete(corx_event* event) {
  if (!event) return QUELT_SUCCESS;
  event->event.destroy();
  mem_free(event);
  return QUELT_SUCCESS;
}

extern "C" quelt_error_t corx_event_set(corx_event* event) {
  if (!event) return QUELT_ERR(QUELT_PKG_THREADS, QUELT_CODE_INVALID_ARG);
  return corx_kernel_result_map(static_cast<uint32_t>(event->event.set()));
}

extern "C" quelt_error_t corx_event_reset(corx_event* event) {
  if (!event) return QUELT_ERR(QUELT_PKG_THREADS, QUELT_CODE_INVALID_ARG);
  return corx_kernel_result_map(static_cast<uint32_t>(event->event.reset()));
}

extern "C" quelt_error_t corx_event_wait(corx_event* event) {
  if (!event) return QUELT_ERR(QUELT_PKG_THREADS, QUELT_CODE_INVALID_ARG);
  return corx_kernel_result_map(static_cast<uint32_t>(event->event.wait()));
}
