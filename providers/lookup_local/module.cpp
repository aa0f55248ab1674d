// quelt_lookup_local_start and _stop: the provider's counted start, its
// registration with the manager and the interface table it publishes.
#include <atomic>
#include <mutex>

#include "catalog.h"
#include "corx_lock.h"
#include "lookup.h"
#include "problem.h"
#include "quelt_lookup_local.h"

namespace {

quelt_error_t get_capabilities(const void* iface, uint32_t* out_bits) {
  if (!iface || !out_bits) return LOCALERR_INVALID_ARG;
  *out_bits = QUELT_LOOKUP_CAPABILITY_ID_TAGS;
  return 0;
}

// The slots that build and release a lookup, as the table publishes them:
// a failure is recorded with its message before it is returned (create,
// execute and get response record their own).
quelt_error_t recorded(quelt_error_t rc, const char* slot) { return local_lookup_failed(nullptr, rc, slot); }

quelt_error_t add_request(quelt_lookup_handle lookup, const char* type, const char* id, const char* tag,
                          uint32_t flag) {
  return recorded(local_lookup_add_request(lookup, type, id, tag, flag), "lookup_add_request");
}
quelt_error_t add_data(quelt_lookup_handle lookup, const char* id, const char* key, const char* text, uint32_t flag) {
  return recorded(local_lookup_add_data(lookup, id, key, text, flag), "lookup_add_data");
}
quelt_error_t add_data_object(quelt_lookup_handle lookup, const char* id, const char* key, quelt_kob_handle kob,
                              uint32_t flag) {
  return recorded(local_lookup_add_data_object(lookup, id, key, kob, flag), "lookup_add_data_object");
}
quelt_error_t set_request_option(quelt_lookup_handle lookup, const char* id, const char* key, const char* text) {
  return recorded(local_lookup_set_request_option(lookup, id, key, text), "lookup_set_request_option");
}
quelt_error_t set_option(quelt_lookup_handle lookup, const char* key, const char* text) {
  return recorded(local_lookup_set_option(lookup, key, text), "lookup_set_option");
}
quelt_error_t release(quelt_lookup_handle lookup) { return recorded(local_lookup_release(lookup), "lookup_release"); }

const quelt_lookup_interface kTable = {
    /* 0 interface_release: filled by the host */ nullptr,
    /* 1 */ get_capabilities,
    /* 2 */ local_lookup_create,
    /* 3 */ nullptr,
    /* 4 */ add_request,
    /* 5 */ add_data,
    /* 6 */ nullptr,
    /* 7 */ add_data_object,
    /* 8 */ nullptr,
    /* 9 */ set_request_option,
    /* 10 */ set_option,
    /* 11 */ local_lookup_execute,
    /* 12 */ local_lookup_get_response,
    /* 13 */ nullptr,
    /* 14 */ release,
};

// Module state, guarded by the module lock: every lookup reads the catalog
// under it, shared; starts and stops change the state under it, exclusive.
uint32_t g_starts = 0;
local_catalog* g_catalog = nullptr;

// The module lock: a spin lock per slot, each on a cache line of its own.
// A reader takes the slot of its own thread, so lookups on many threads
// neither wait for each other nor pass a cache line between them; a writer
// takes every slot, in order.
constexpr uint32_t kLockSlots = 16;
struct alignas(64) LockSlot {
  uint32_t lock;
};
LockSlot g_lock_slots[kLockSlots];

uint32_t own_slot() {
  static std::atomic<uint32_t> next{0};
  thread_local uint32_t slot = next.fetch_add(1, std::memory_order_relaxed) % kLockSlots;
  return slot;
}

class SharedGuard {
 public:
  SharedGuard() : guard_(&g_lock_slots[own_slot()].lock) {}

 private:
  CorxSpinGuard guard_;
};

class ExclusiveGuard {
 public:
  ExclusiveGuard() {
    for (LockSlot& s : g_lock_slots) corx_spinlock_lock(&s.lock);
  }
  ~ExclusiveGuard() {
    for (uint32_t i = kLockSlots; i-- > 0;) corx_spinlock_unlock(&g_lock_slots[i].lock);
  }
  ExclusiveGuard(const ExclusiveGuard&) = delete;
  ExclusiveGuard& operator=(const ExclusiveGuard&) = delete;
};

// Sets SQLite up for many reading threads, once per process and only while
// nothing has set it up yet (afterwards SQLite refuses a change, and the
// process keeps what it chose): without memory statistics, every SQLite
// allocation of every connection would take one process-wide lock.
void configure_sqlite() {
  static std::once_flag once;
  std::call_once(once, [] { sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0); });
}

// The manager's forced stop: forget every start.
quelt_error_t shutdown_callback() {
  local_catalog* closing = nullptr;
  {
    ExclusiveGuard guard;
    closing = g_catalog;
    g_catalog = nullptr;
    g_starts = 0;
  }
  local_catalog_close(closing);
  return 0;
}

}  // namespace

local_catalog* local_module_catalog(void) {
  SharedGuard guard;
  if (g_catalog) local_catalog_addref(g_catalog);
  return g_catalog;
}

namespace {

quelt_error_t start(const quelt_manager_handle* manager, const char* catalog_path, LocalMessage* why) {
  if (!manager || manager->tag != QUELT_MANAGER_TAG) {
    why->set("no manager handle given (start the manager first)");
    return LOCALERR_INVALID_ARG;
  }
  if (!catalog_path || !*catalog_path) {
    why->set("no catalog path given");
    return LOCALERR_INVALID_ARG;
  }
  {
    ExclusiveGuard guard;
    if (g_starts) {
      if (strcmp(local_catalog_path(g_catalog), catalog_path) != 0) {
        char shown[200];
        why->path(catalog_path, "the provider is already started on %s; stop it before starting it on another catalog",
                  local_show_path(local_catalog_path(g_catalog), shown, sizeof shown));
        return LOCALERR_INVALID_ARG;
      }
      ++g_starts;
      return 0;
    }
  }
  configure_sqlite();
  // Opening may migrate the file, which takes time: it runs outside the
  // module lock, and a start that loses the race gives its catalog back.
  local_catalog* catalog = nullptr;
  if (quelt_error_t rc = local_catalog_open(catalog_path, &catalog, why)) return rc;
  quelt_module* module = nullptr;
  quelt_error_t rc = manager->module_register(LOCAL_MODULE_ID, LOCAL_MODULE_NAME, shutdown_callback, 0, &module);
  if (rc == 0) {
    rc = manager->interface_register(module, QUELT_IFACE_LOOKUP, LOCAL_MODULE_NAME, &kTable, sizeof kTable,
                                     LOCAL_CAPABILITY_MASK, 0);
  }
  if (rc != 0) {
    why->set("the manager refused to register the local catalog provider (0x%08X)", rc);
    local_catalog_close(catalog);
    return rc;
  }
  local_catalog* spare = nullptr;
  {
    ExclusiveGuard guard;
    if (g_starts) {
      spare = catalog;
    } else {
      g_catalog = catalog;
    }
    ++g_starts;
  }
  local_catalog_close(spare);
  return 0;
}

}  // namespace

extern "C" QUELT_API quelt_error_t quelt_lookup_local_start(const quelt_manager_handle* manager,
                                                            const char* catalog_path) {
  LocalMessage why;
  quelt_error_t rc = start(manager, catalog_path, &why);
  return local_finish(rc, "quelt_lookup_local_start", &why, nullptr, 0);
}

extern "C" QUELT_API quelt_error_t quelt_lookup_local_stop(void) {
  local_catalog* closing = nullptr;
  bool started = false;
  {
    ExclusiveGuard guard;
    started = g_starts != 0;
    if (started && --g_starts == 0) {
      closing = g_catalog;
      g_catalog = nullptr;
    }
  }
  if (!started) {
    LocalMessage why;
    why.set("the local catalog provider is not started");
    return local_record(QUELT_WARN(LOCAL_PKG, QUELT_CODE_NOT_INITED), "quelt_lookup_local_stop", &why);
  }
  local_catalog_close(closing);
  return local_record(0, "quelt_lookup_local_stop", nullptr);
}
