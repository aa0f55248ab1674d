// The thread package: the thread-local slot and the list of per-thread
// records shared with the host, and the calling thread's id.
//
// The slot number is published in host_tls_slot as the key plus 1, so 0
// means no slot. The last stop frees the slot only if this package
// allocated it, and frees the shared list whoever created it.
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "corx_lock.h"
#include "corx_mem.h"
#include "lock_internal.h"
#include "package_internal.h"
#include "quelt_host.h"

uint32_t corx_thread_id(void) {
  // gettid is never 0 for a running thread, so 0 marks "not asked yet"; the
  // slot is constant-initialised to keep this call free of TLS init guards,
  // as every lock operation asks for it.
  static thread_local uint32_t id = 0;
  if (id == 0) id = static_cast<uint32_t>(syscall(SYS_gettid));
  return id;
}

namespace {

// Capacity of a newly created shared list.
constexpr uint32_t kInitialListCapacity = 2;

// Guarded by the package's spin lock (every access is in a start or stop
// step).
bool g_owns_slot = false;

// Frees a record and everything it owns; with `run_cleanups` its cleanup
// entries run first, in order.
void release_record(CorxThreadRecord* record, bool run_cleanups) {
  if (!record) return;
  if (run_cleanups) {
    for (uint32_t i = 0; i < record->cleanup_count; ++i) {
      const CorxThreadCleanup& entry = record->cleanups[i];
      if (entry.function && entry.argument) entry.function(entry.argument);
    }
  }
  corx_event_delete(record->event);
  mem_free(record->buffer);
  mem_free(record->cleanups);
  mem_free(record->data);
  mem_free(record);
}

// Drops `record` from the shared list so it is not released twice.
void forget_listed(const CorxThreadRecord* record) {
  quelt_thread_list* list = host_thread_list;
  if (!list) return;
  for (uint32_t i = 0; i < list->count;) {
    if (list->records[i] == record) {
      list->records[i] = list->records[--list->count];
    } else {
      ++i;
    }
  }
}

void release_owned_slot() {
  if (!g_owns_slot || host_tls_slot == 0) return;
  pthread_key_t key = static_cast<pthread_key_t>(host_tls_slot - 1);
  auto* record = static_cast<CorxThreadRecord*>(pthread_getspecific(key));
  if (record) {
    pthread_setspecific(key, nullptr);
    forget_listed(record);
    release_record(record, true);
  }
  pthread_key_delete(key);
  host_tls_slot = 0;
  g_owns_slot = false;
}

void release_list() {
  quelt_thread_list* list = host_thread_list;
  if (!list) return;
  for (uint32_t i = 0; i < list->count; ++i) release_record(static_cast<CorxThreadRecord*>(list->records[i]), false);
  mem_free(list->records);
  mem_free(list);
  host_thread_list = nullptr;
}

quelt_error_t release_thread_data() {
  release_owned_slot();
  release_list();
  return QUELT_SUCCESS;
}

// Allocates the slot when the host has none and creates the shared list when
// it is absent. On failure whatever this step made is given back: no slot
// left gives the TLS-unavailable code, no memory the no-memory code.
quelt_error_t make_thread_data() {
  bool made_slot = false;
  if (host_tls_slot == 0) {
    pthread_key_t key;
    if (pthread_key_create(&key, nullptr) != 0) return QUELT_ERR(QUELT_PKG_THREADS, QUELT_CODE_TLS_UNAVAILABLE);
    host_tls_slot = static_cast<uint32_t>(key) + 1;
    g_owns_slot = true;
    made_slot = true;
  }
  if (!host_thread_list) {
    HostBuffer<quelt_thread_list> list(static_cast<quelt_thread_list*>(mem_alloc(sizeof(quelt_thread_list))));
    void** records = list ? static_cast<void**>(mem_alloc(kInitialListCapacity * sizeof(void*))) : nullptr;
    if (!records) {
      if (made_slot) release_owned_slot();
      return QUELT_ERR(QUELT_PKG_THREADS, QUELT_CODE_NO_MEMORY);
    }
    list->capacity = kInitialListCapacity;
    list->count = 0;
    list->records = records;
    host_thread_list = list.release();
  }
  return QUELT_SUCCESS;
}

constexpr CorxPackageStep kThreadSteps[] = {
    {corx_host_start_step, corx_host_stop_step},
    {make_thread_data, release_thread_data},
};
constexpr CorxPackageStop kThreadStops[] = {release_thread_data, corx_host_stop_step};

constinit CorxPackage g_thread_package{kThreadSteps, kThreadStops, CorxUndoOrder::kSame};

}  // namespace

extern "C" quelt_error_t corx_thread_start(void) { return g_thread_package.start(); }
extern "C" quelt_error_t corx_thread_stop(void) { return g_thread_package.stop(); }

CorxPackage* corx_thread_package(void) { return &g_thread_package; }
