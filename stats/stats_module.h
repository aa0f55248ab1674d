/*
 * stats_module.h - the module state the interface slots and the start and
 * stop share, and the sessions it keeps.
 */
#ifndef QUELT_STATS_MODULE_H
#define QUELT_STATS_MODULE_H

#include <mutex>

#include "quelt_host_interfaces.h"
#include "stats_internal.h"

/* A session: registered with the manager's handle manager while live.
 * After its end it stays in the list, without a handle, only while events
 * of it wait to be written. */
struct StatsSession {
  uint32_t tag; /* kStatsSessionTag while live */
  uint64_t number; /* its begin record's number: its key in the journal */
  StatsSession* prev;
  StatsSession* next;
  StatsEvent* first; /* open and pending events, oldest first */
  StatsEvent* last;
  uint32_t pending;
  bool ended;
  bool end_written;
};

struct StatsModuleState {
  std::mutex mutex;
  uint32_t starts = 0;
  StatsStore* store = nullptr; /* null while stopped */
  quelt_module* module = nullptr;
  const quelt_handlemanager_interface* handles = nullptr;
  StatsSession* sessions = nullptr;
  uint64_t lost = 0; /* events given up at a stop */
  uint32_t busy_ms = kStatsBusyMs; /* taken by the next first start */
};

StatsModuleState& stats_state();

/* Writes the session's pending events, oldest first, and its end once
 * ended; stops at the first failure, whose code it returns. */
quelt_error_t stats_session_drain(StatsModuleState& s, StatsSession* session, StatsMessage* why);
/* Frees the session and every event it holds, releasing live handles. */
void stats_session_free(StatsModuleState& s, StatsSession* session);
/* Drains every session and frees the ended ones that are done. */
quelt_error_t stats_drain_all(StatsModuleState& s, StatsMessage* why);

#endif /* QUELT_STATS_MODULE_H */
