// Data objects (kobs): native ones built by the host and provider ones that
// answer through a module's provider table.
#ifndef QUELT_HOST_KOB_H
#define QUELT_HOST_KOB_H

#include <atomic>
#include <mutex>

#include "quelt_host.h"
#include "quelt_host_interfaces.h"

constexpr uint32_t kHostKobTag = 0x0C0B0B01u;

struct KobValue {
  char* key;
  char* text;
};

struct KobChild {
  char* key;
  quelt_kob_handle kob;  // one reference held by the parent
};

struct quelt_kob_s {
  uint32_t tag = kHostKobTag;
  std::atomic<uint32_t> refs{1};
  bool is_provider = false;
  uint64_t flags = 0;

  // Native kobs; the arrays are guarded by host_kob_mutex().
  char* context = nullptr;
  uint64_t param = 0;
  KobValue* values = nullptr;
  uint32_t value_count = 0;
  uint32_t value_capacity = 0;
  KobChild* children = nullptr;
  uint32_t child_count = 0;
  uint32_t child_capacity = 0;

  // Provider kobs.
  quelt_module* module = nullptr;
  void* data = nullptr;
  const quelt_kob_provider* table = nullptr;
  quelt_user_handle user = nullptr;  // one reference held, or null
  char* group = nullptr;
};

// Validated reference operations.
quelt_error_t host_kob_addref(quelt_kob_handle kob);
quelt_error_t host_kob_release(quelt_kob_handle kob);  // null accepted

// Validates `kob` and checks that it is native (provider kob:
// QUELT_ERR(QUELT_PKG_MANAGER, QUELT_CODE_UNSUPPORTED)).
quelt_error_t host_kob_check_native(quelt_kob_handle kob);

// Appends `child` under `key` of the native `parent`, adding a reference.
// Refused with INVALID_ARG when the child already holds the parent, which
// would make a cycle that no release could free.
quelt_error_t host_kob_child_append(quelt_kob_handle parent, const char* key,
                                    quelt_kob_handle child);

// The lock of every native kob's arrays. Never held while calling out.
std::mutex& host_kob_mutex();

#endif
