/*
 * module.cpp - start and stop of the module against the manager.
 *
 * The first successful initialize starts the host's shared services and the
 * support packages, registers the module, obtains the host interfaces and
 * publishes the module's own tables; later calls only count. The last
 * shutdown stops everything again unless objects of the module are still in
 * use; the manager can force the stop through the shutdown callback. The
 * start lock is a statically initialized spin lock because it must work
 * before anything else of the module is started.
 */
#include <strings.h>

#include "corx_lock.h"
#include "corx_package.h"
#include "internal.h"

trackfind_state g_trackfind = {};

namespace {

constexpr const char* kApiInitialize = "quelt_trackfind_initialize";
constexpr const char* kApiShutdown = "quelt_trackfind_shutdown";
constexpr const char* kSourceTag = "quelt_trackfind_module";

/* The support packages in their start order; the stop order is the same. */
struct PackageRow {
  quelt_error_t (*start)(void);
  quelt_error_t (*stop)(void);
};

constexpr PackageRow kPackages[] = {
    {corx_thread_start, corx_thread_stop},       {corx_base_start, corx_base_stop},
    {corx_datatypes_start, corx_datatypes_stop}, {corx_hdo_start, corx_hdo_stop},
    {corx_utils_start, corx_utils_stop},
};
constexpr size_t kPackageCount = sizeof(kPackages) / sizeof(kPackages[0]);

/* Obtains one host interface into its typed field. */
template <class T>
quelt_error_t get_interface(const quelt_manager_handle* manager, const char* name, const T** out) {
  const void* iface = nullptr;
  quelt_error_t rc = manager->interface_get(name, 0, 0, &iface);
  if (rc == 0) *out = static_cast<const T*>(iface);
  return rc;
}

/* Gives one held interface back through its slot 0. */
template <class T>
void release_interface(const T** field) {
  const T* iface = *field;
  if (!iface) return;
  *field = nullptr;
  iface->interface_release(iface);
}

/* The host interfaces, obtained in this order. */
quelt_error_t get_host_interfaces(const quelt_manager_handle* manager) {
  quelt_error_t rc = get_interface(manager, QUELT_IFACE_ERRORINFO, &g_trackfind.errorinfo);
  if (rc == 0) rc = get_interface(manager, QUELT_IFACE_HANDLEMANAGER, &g_trackfind.handles);
  if (rc == 0) rc = get_interface(manager, QUELT_IFACE_USERINFO, &g_trackfind.userinfo);
  if (rc == 0) rc = get_interface(manager, QUELT_IFACE_KOB, &g_trackfind.kob);
  if (rc == 0) rc = get_interface(manager, QUELT_IFACE_LISTMANAGER, &g_trackfind.lists);
  if (rc == 0) rc = get_interface(manager, QUELT_IFACE_SERIALIZATION, &g_trackfind.serial);
  return rc;
}

/* Given back in this order. */
void release_host_interfaces() {
  release_interface(&g_trackfind.serial);
  release_interface(&g_trackfind.lists);
  release_interface(&g_trackfind.kob);
  release_interface(&g_trackfind.handles);
  release_interface(&g_trackfind.userinfo);
  release_interface(&g_trackfind.errorinfo);
}

/* `init_count` is changed only under `init_lock`, but other operations read
 * it without the lock for their not-initialized test, so every access is
 * atomic. */
uint32_t init_count_load() { return __atomic_load_n(&g_trackfind.init_count, __ATOMIC_ACQUIRE); }

/* Writes a line at a level under the module's package and the SDK channel. */
void log_both(uint32_t level, const char* text) {
  trackfind_log_message(level, TRACKFIND_LOG_PACKAGE, "%s", text);
  trackfind_log_message(level, TRACKFIND_SDK_LOG_PACKAGE, "%s", text);
}

/* mode 0: undo of a failed start; 1: normal stop; 2: forced stop. */
quelt_error_t trackfind_stop(int mode) {
  _trackfind_stats_stop();
  if (mode != 2 && g_trackfind.manager) {
    quelt_error_t in_use = g_trackfind.manager->module_in_use(g_trackfind.module_handle);
    if (in_use != 0) {
      log_both(QUELT_LOG_ERROR, "TrackFind Shutdown Failed: services still in use");
      return in_use;
    }
  }
  log_both(QUELT_LOG_INFO, "TrackFind Shutdown");
  release_host_interfaces();
  g_trackfind.module_handle = nullptr;
  g_trackfind.manager = nullptr;
  if (mode != 0) {
    host_stop();
    for (const PackageRow& package : kPackages) package.stop();
  }
  return 0;
}

quelt_error_t trackfind_shutdown_callback(void);

/* Runs the start steps after host_start and the package starts. */
quelt_error_t trackfind_start_registered(const quelt_manager_handle* manager) {
  quelt_error_t rc = manager->module_register(TRACKFIND_MODULE_ID, TRACKFIND_MODULE_NAME,
                                              trackfind_shutdown_callback, 0,
                                              &g_trackfind.module_handle);
  if (rc != 0) return rc;
  rc = get_host_interfaces(manager);
  if (rc != 0) return rc;
  rc = manager->interface_register(g_trackfind.module_handle, QUELT_IFACE_TRACKFIND,
                                   QUELT_IFACE_TRACKFIND, &g_trackfind_interface,
                                   sizeof(g_trackfind_interface), 0, 0);
  if (rc != 0) return rc;
  _trackfind_stats_start();
  rc = manager->interface_register(g_trackfind.module_handle, QUELT_IFACE_LOOKUPMANAGED,
                                   QUELT_IFACE_TRACKFIND_LOOKUPRESPONSE,
                                   &g_trackfind_lookupresponse_interface,
                                   sizeof(g_trackfind_lookupresponse_interface), 0, 0);
  if (rc != 0) {
    trackfind_log_error(__LINE__, kSourceTag, rc);
    return rc;
  }
  return 0;
}

quelt_error_t trackfind_start(const quelt_manager_handle* manager) {
  g_trackfind.manager = manager;
  quelt_error_t rc = host_start(manager);
  bool host_started = rc == 0;
  size_t started = 0;
  for (; rc == 0 && started < kPackageCount; ++started) {
    rc = kPackages[started].start();
    if (rc != 0) break;
  }
  if (rc == 0) rc = trackfind_start_registered(manager);
  if (rc == 0) {
    trackfind_log_message(QUELT_LOG_INFO, TRACKFIND_LOG_PACKAGE,
                          "TrackFind Initialize: Version %s  Built %s", TRACKFIND_VERSION,
                          TRACKFIND_BUILD_DATE);
    trackfind_log_message(QUELT_LOG_INFO, TRACKFIND_SDK_LOG_PACKAGE,
                          "TrackFind Initialize: Version %s  Built %s", TRACKFIND_VERSION,
                          TRACKFIND_BUILD_DATE);
    return 0;
  }
  /* Undo in the documented order: the module's own stop, the host's shared
   * services, then the packages that started, in their start order. */
  trackfind_stop(0);
  if (host_started) host_stop();
  for (size_t i = 0; i < started; ++i) kPackages[i].stop();
  trackfind_log_error(__LINE__, kSourceTag, rc);
  return rc;
}

quelt_error_t trackfind_shutdown_callback(void) {
  CorxSpinGuard guard(&g_trackfind.init_lock);
  if (init_count_load() == 0) return QUELT_NOT_STARTED;
  quelt_error_t rc = trackfind_stop(2);
  if (rc == 0) __atomic_store_n(&g_trackfind.init_count, 0u, __ATOMIC_RELEASE);
  return rc;
}

/* Checks the manager handle; on failure writes the message (or none). */
quelt_error_t check_manager(const quelt_manager_handle* manager, const char** message) {
  *message = nullptr;
  if (!manager) {
    *message = "given manager handle was null";
    return QUELTERR_INVALID_ARG;
  }
  if (manager->tag != QUELT_MANAGER_TAG) return QUELTERR_INVALID_HANDLE;
  if (!manager->version || strcasecmp(manager->version, TRACKFIND_VERSION) != 0) {
    *message = "given manager handle was from a different version SDK";
    return QUELTERR_HANDLE_MISMATCH;
  }
  return 0;
}

}  // namespace

extern "C" quelt_error_t quelt_trackfind_initialize(const quelt_manager_handle* manager) {
  trackfind_trace("quelt_trackfind_initialize( %p )", static_cast<const void*>(manager));
  const char* message = nullptr;
  quelt_error_t code = check_manager(manager, &message);
  quelt_error_t source = code;
  if (code == 0) {
    CorxSpinGuard guard(&g_trackfind.init_lock);
    if (init_count_load() > 0) {
      __atomic_fetch_add(&g_trackfind.init_count, 1u, __ATOMIC_ACQ_REL);
    } else {
      source = trackfind_start(manager);
      if (source == 0) {
        __atomic_store_n(&g_trackfind.init_count, 1u, __ATOMIC_RELEASE);
      } else {
        code = QUELTERR_INIT_FAILED;
      }
    }
  }
  host_errorinfo_set(code, source, kApiInitialize, message);
  if (QUELT_IS_ERROR(code)) trackfind_log_error(__LINE__, kApiInitialize, code);
  return code;
}

extern "C" quelt_error_t quelt_trackfind_shutdown(void) {
  trackfind_trace("quelt_trackfind_shutdown");
  quelt_error_t raw = 0;
  {
    CorxSpinGuard guard(&g_trackfind.init_lock);
    uint32_t count = init_count_load();
    if (count == 0) {
      raw = QUELT_NOT_STARTED;
    } else if (count > 1) {
      __atomic_fetch_sub(&g_trackfind.init_count, 1u, __ATOMIC_ACQ_REL);
    } else {
      raw = trackfind_stop(1);
      if (raw == 0) __atomic_store_n(&g_trackfind.init_count, 0u, __ATOMIC_RELEASE);
    }
  }
  quelt_error_t code = map_result_code(raw);
  if (QUELT_IS_ERROR(code)) trackfind_log_error(__LINE__, kApiShutdown, code);
  return code;
}

/* The version and build-date operations, also slots 1 and 2 of the table. */
const char* _trackfind_get_version(void) { return TRACKFIND_VERSION; }
const char* _trackfind_get_build_date(void) { return TRACKFIND_BUILD_DATE; }
