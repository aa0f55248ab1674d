// The manager's registry of modules and interfaces.
#ifndef QUELT_HOST_REGISTRY_H
#define QUELT_HOST_REGISTRY_H

#include <atomic>

#include "quelt_host.h"

// A registered module. Records are never freed while the process runs: a
// kob or handle may outlive the registration of its module, and its live
// count must still have somewhere to go.
struct quelt_module_s {
  uint32_t id = 0;
  quelt_module_shutdown_fn shutdown = nullptr;
  bool registered = false;
  // Live handles and kobs, counted in the slot of the thread that made or
  // dropped them (a find makes and drops the module's response kob on its
  // own thread), so threads do not pass one counter between them; a slot
  // may go below zero, and only the sum means something.
  struct alignas(64) LiveSlot {
    std::atomic<int64_t> n{0};
  };
  static constexpr size_t kLiveSlots = 16;
  LiveSlot live[kLiveSlots];

  uint32_t live_count() const {
    int64_t sum = 0;
    for (const LiveSlot& s : live) sum += s.n.load(std::memory_order_relaxed);
    return static_cast<uint32_t>(sum);
  }
};

// Adds `delta` to the live-object count of `module` (null: nothing).
void host_module_live_add(quelt_module* module, int delta);

// Checks that `module` is a record of the registry (null allowed when
// `allow_null`). Bad: QUELT_ERR(QUELT_PKG_MANAGER, QUELT_CODE_INVALID_HANDLE).
quelt_error_t host_module_check(quelt_module* module, bool allow_null);

// One of the host's own interface tables, registered at the first start.
struct HostInterfaceRow {
  const char* name;
  const void* table;
  uint32_t size;
};

#endif
