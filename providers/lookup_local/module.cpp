// quelt_lookup_local_start and _stop: the provider's counted start, its
// registration with the manager and the interface table it publishes.
#include <mutex>

#include "catalog.h"
#include "corx_lock.h"
#include "lookup.h"
#include "quelt_lookup_local.h"

namespace {

quelt_error_t get_capabilities(const void* iface, uint32_t* out_bits) {
  if (!iface || !out_bits) return LOCALERR_INVALID_ARG;
  *out_bits = QUELT_LOOKUP_CAPABILITY_ID_TAGS;
  return 0;
}

const quelt_lookup_interface kTable = {
    /* 0 interface_release: filled by the host */ nullptr,
    /* 1 */ get_capabilities,
    /* 2 */ local_lookup_create,
    /* 3 */ nullptr,
    /* 4 */ local_lookup_add_request,
    /* 5 */ local_lookup_add_data,
    /* 6 */ nullptr,
    /* 7 */ local_lookup_add_data_object,
    /* 8 */ nullptr,
    /* 9 */ local_lookup_set_request_option,
    /* 10 */ local_lookup_set_option,
    /* 11 */ local_lookup_execute,
    /* 12 */ local_lookup_get_response,
    /* 13 */ nullptr,
    /* 14 */ local_lookup_release,
};

// Module state, guarded by g_lock.
uint32_t g_lock = 0;
uint32_t g_starts = 0;
local_catalog* g_catalog = nullptr;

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
    CorxSpinGuard guard(&g_lock);
    closing = g_catalog;
    g_catalog = nullptr;
    g_starts = 0;
  }
  local_catalog_release(closing);
  return 0;
}

}  // namespace

local_catalog* local_module_catalog(void) {
  CorxSpinGuard guard(&g_lock);
  if (g_catalog) local_catalog_addref(g_catalog);
  return g_catalog;
}

extern "C" QUELT_API quelt_error_t quelt_lookup_local_start(const quelt_manager_handle* manager,
                                                            const char* catalog_path) {
  if (!manager || manager->tag != QUELT_MANAGER_TAG || !catalog_path || !*catalog_path) return LOCALERR_INVALID_ARG;
  {
    CorxSpinGuard guard(&g_lock);
    if (g_starts) {
      if (strcmp(local_catalog_path(g_catalog), catalog_path) != 0) return LOCALERR_INVALID_ARG;
      ++g_starts;
      return 0;
    }
  }
  configure_sqlite();
  // Opening may migrate the file, which takes time: it runs outside the
  // spin lock, and a start that loses the race gives its catalog back.
  local_catalog* catalog = nullptr;
  if (quelt_error_t rc = local_catalog_open(catalog_path, &catalog)) return rc;
  quelt_module* module = nullptr;
  quelt_error_t rc = manager->module_register(LOCAL_MODULE_ID, LOCAL_MODULE_NAME, shutdown_callback, 0, &module);
  if (rc == 0) {
    rc = manager->interface_register(module, QUELT_IFACE_LOOKUP, LOCAL_MODULE_NAME, &kTable, sizeof kTable,
                                     LOCAL_CAPABILITY_MASK, 0);
  }
  if (rc != 0) {
    local_catalog_release(catalog);
    return rc;
  }
  local_catalog* spare = nullptr;
  {
    CorxSpinGuard guard(&g_lock);
    if (g_starts) {
      spare = catalog;
    } else {
      g_catalog = catalog;
    }
    ++g_starts;
  }
  local_catalog_release(spare);
  return 0;
}

extern "C" QUELT_API quelt_error_t quelt_lookup_local_stop(void) {
  local_catalog* closing = nullptr;
  {
    CorxSpinGuard guard(&g_lock);
    if (g_starts == 0) return QUELT_WARN(LOCAL_PKG, QUELT_CODE_NOT_INITED);
    if (--g_starts == 0) {
      closing = g_catalog;
      g_catalog = nullptr;
    }
  }
  local_catalog_release(closing);
  return 0;
}
