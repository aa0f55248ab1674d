// quelt_stats_start and _stop: the module's counted start on one
// statistics file, its registration with the manager, and the stop that
// writes whatever is still open.
#include <string.h>

#include "quelt_stats.h"
#include "stats_module.h"

namespace {

// Under the module mutex: writes every open and pending event, ends every
// session, frees them all, folds the journal and closes the file. Events
// the journal still refuses are given up and counted.
quelt_error_t close_everything(StatsModuleState& s, StatsMessage* lost) {
  for (StatsSession* session = s.sessions; session; session = session->next) {
    for (StatsEvent* event = session->first; event; event = event->next) {
      if (!event->pending) {
        s.handles->handle_release(event);
        event->tag = 0;
        event->pending = true;
        event->closed_by = StatsClosedBy::Stop;
        event->committed_ms = stats_now_ms();
        ++session->pending;
      }
    }
    if (!session->ended) {
      s.handles->handle_release(session);
      session->tag = 0;
      session->ended = true;
    }
  }
  StatsMessage why;
  quelt_error_t rc = stats_drain_all(s, &why);
  uint64_t given_up = 0;
  while (StatsSession* session = s.sessions) {
    given_up += session->pending;
    stats_session_free(s, session);
  }
  s.lost += given_up;
  if (rc && given_up) {
    lost->set("%llu statistics events could not be written and are lost: %s",
              static_cast<unsigned long long>(given_up), why.text());
  } else {
    rc = 0;
  }
  // This writer's journal is left (the fold thread stopped first), so that
  // it goes into the file now with those of writers that are gone. A fold
  // the file refuses loses nothing: the records stay in their journals for
  // the next start or report; the stop says so.
  stats_store_retire(s.store);
  StatsMessage folding;
  quelt_error_t folded = stats_store_fold(s.store, &folding);
  if (folded && rc == 0) {
    lost->set("%s; the events stay in the journals beside the file and are folded in at the next start or report",
              folding.text());
    rc = folded;
  }
  stats_store_close(s.store);
  s.store = nullptr;
  if (s.handles) s.handles->interface_release(s.handles);
  s.handles = nullptr;
  s.module = nullptr;
  return rc;
}

// The manager's forced stop: forget every start.
quelt_error_t shutdown_callback() {
  StatsModuleState& s = stats_state();
  std::lock_guard<std::mutex> lock(s.mutex);
  StatsMessage lost;
  if (s.starts && close_everything(s, &lost)) stats_finish(STATSERR_SYSTEM, "quelt_stats_stop", &lost);
  s.starts = 0;
  return 0;
}

quelt_error_t start(const quelt_manager_handle* manager, const char* path, StatsMessage* why) {
  if (!manager || manager->tag != QUELT_MANAGER_TAG) {
    why->set("no manager handle given (start the manager first)");
    return STATSERR_INVALID_ARG;
  }
  if (!path || !*path) {
    why->set("no statistics file path given");
    return STATSERR_INVALID_ARG;
  }
  StatsModuleState& s = stats_state();
  std::lock_guard<std::mutex> lock(s.mutex);
  if (s.starts) {
    if (strcmp(stats_store_path(s.store), path) != 0) {
      why->path(path, "the statistics module is already started on %.300s; stop it before starting it on another file",
                stats_store_path(s.store));
      return STATSERR_INVALID_ARG;
    }
    ++s.starts;
    return 0;
  }
  StatsStore* store = nullptr;
  if (quelt_error_t rc = stats_store_open(path, s.busy_ms, &store, why)) return rc;
  const void* handles = nullptr;
  quelt_module* module = nullptr;
  quelt_error_t rc = manager->interface_get(QUELT_IFACE_HANDLEMANAGER, 0, 0, &handles);
  if (rc == 0) rc = manager->module_register(STATS_MODULE_ID, STATS_MODULE_NAME, shutdown_callback, 0, &module);
  if (rc == 0) {
    rc = manager->interface_register(module, QUELT_IFACE_STATS2, STATS_MODULE_NAME, &kStatsInterface,
                                     sizeof kStatsInterface, 0, 0);
  }
  if (rc != 0) {
    if (QUELT_CODE(rc) == QUELT_CODE_NO_MEMORY) {
      why->set("out of memory");
    } else {
      why->set("the manager refused to register the statistics module (0x%08X)", rc);
    }
    if (handles) static_cast<const quelt_handlemanager_interface*>(handles)->interface_release(handles);
    stats_store_close(store);
    return QUELT_CODE(rc) == QUELT_CODE_NO_MEMORY ? STATSERR_NO_MEMORY : rc;
  }
  stats_store_start_folding(store);
  s.store = store;
  s.module = module;
  s.handles = static_cast<const quelt_handlemanager_interface*>(handles);
  s.starts = 1;
  return 0;
}

}  // namespace

extern "C" QUELT_API quelt_error_t quelt_stats_start(const quelt_manager_handle* manager, const char* path) {
  StatsMessage why;
  quelt_error_t rc = start(manager, path, &why);
  return stats_finish(rc, "quelt_stats_start", &why);
}

extern "C" QUELT_API quelt_error_t quelt_stats_stop(void) {
  StatsModuleState& s = stats_state();
  std::lock_guard<std::mutex> lock(s.mutex);
  if (!s.starts) {
    StatsMessage why;
    why.set("the statistics module is not started");
    return stats_finish(QUELT_WARN(STATS_PKG, QUELT_CODE_NOT_INITED), "quelt_stats_stop", &why);
  }
  StatsMessage lost;
  quelt_error_t rc = 0;
  if (--s.starts == 0) rc = close_everything(s, &lost);
  // The module is stopped either way; a failure says what was lost.
  return stats_finish(rc, "quelt_stats_stop", &lost);
}
