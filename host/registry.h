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
  std::atomic<uint32_t> live{0};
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
