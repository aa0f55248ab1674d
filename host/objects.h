// The table of live host-known objects: handles registered by modules and
// the host's own users, locales and kobs. Validation looks an object up here
// before touching it, so a stale or foreign pointer is reported instead of
// read.
#ifndef QUELT_HOST_OBJECTS_H
#define QUELT_HOST_OBJECTS_H

#include <atomic>
#include <mutex>
#include <thread>

#include "quelt_host.h"
#include "quelt_host_interfaces.h"

enum class HostObjectKind { ModuleHandle, User, Locale, Kob };

// Adds `object` under `tag`; `module` (may be null) gets one more live
// object. Already present: QUELT_ERR(QUELT_PKG_MANAGER, QUELT_CODE_ALREADY_EXISTS);
// no memory: QUELT_ERR(QUELT_PKG_MANAGER, QUELT_CODE_NO_MEMORY).
quelt_error_t host_object_add(const void* object, HostObjectKind kind, uint32_t tag,
                              quelt_module* module, quelt_handle_release_fn release);

// Removes `object` (no-op when absent) and gives its module's live count
// back.
void host_object_remove(const void* object);

// 0 when `object` is present under `tag` and its first word still holds the
// tag. Null: INVALID_ARG; absent: INVALID_HANDLE; other tag: HANDLE_MISMATCH
// (all QUELT_ERR of QUELT_PKG_MANAGER).
quelt_error_t host_object_validate(const void* object, uint32_t tag);

// A lock for sections of a few table or array steps that never call out,
// taken hundreds of times for one answer built of data objects: an
// uncontended lock and unlock is one atomic exchange and one store. A
// waiter spins briefly, then yields its time slice.
class HostObjectLock {
 public:
  constexpr HostObjectLock() noexcept = default;
  HostObjectLock(const HostObjectLock&) = delete;
  HostObjectLock& operator=(const HostObjectLock&) = delete;

  void lock() noexcept {
    while (held_.exchange(true, std::memory_order_acquire)) {
      for (unsigned spins = 0; held_.load(std::memory_order_relaxed); ++spins) {
        if (spins >= 64) {
          std::this_thread::yield();
          spins = 0;
        }
      }
    }
  }
  void unlock() noexcept { held_.store(false, std::memory_order_release); }

 private:
  std::atomic<bool> held_{false};
};

// The lock of the table. The _held functions expect it held by the caller;
// every other function here takes it itself.
extern HostObjectLock g_host_object_lock;
inline HostObjectLock& host_object_mutex() { return g_host_object_lock; }

// The objects validated lately, guarded by host_object_mutex() and replaced
// in turn; an object is forgotten when it leaves the table. Calls come in
// runs on a few objects (the kobs of one answer being built), so most
// validations are answered here without a probe of the table.
struct HostRecentObject {
  const void* object;
  uint32_t tag;
};
constexpr size_t kHostRecentObjects = 4;
extern HostRecentObject g_host_recent_objects[kHostRecentObjects];

// host_object_validate_held for an object not found among the recent ones.
quelt_error_t host_object_validate_probe(const void* object, uint32_t tag);

// host_object_validate and host_object_remove for a caller that holds
// host_object_mutex().
inline quelt_error_t host_object_validate_held(const void* object, uint32_t tag) {
  if (object) {
    for (const HostRecentObject& r : g_host_recent_objects) {
      if (r.object != object) continue;
      uint32_t word;
      __builtin_memcpy(&word, object, sizeof(word));
      if (r.tag == tag && word == tag) return QUELT_SUCCESS;
      break;
    }
  }
  return host_object_validate_probe(object, tag);
}
void host_object_remove_held(const void* object);

// Removes a module-registered handle and writes its release callback
// (may be null). Codes as host_object_validate for a handle that is absent
// or not a module handle.
quelt_error_t host_object_take_handle(const void* object, quelt_handle_release_fn* out_release);

#endif
