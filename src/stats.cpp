/*
 * stats.cpp - the optional usage statistics interface. The module holds it
 * while started; without it nothing is recorded.
 */
#include "internal.h"

void _trackfind_stats_start(void) {
  const void* iface = nullptr;
  if (g_trackfind.manager->interface_get(QUELT_IFACE_STATS2, 0, 0, &iface) == 0) {
    g_trackfind.stats = static_cast<const quelt_stats2_interface*>(iface);
  }
}

void _trackfind_stats_stop(void) {
  const quelt_stats2_interface* stats = g_trackfind.stats;
  if (!stats) return;
  g_trackfind.stats = nullptr;
  stats->interface_release(stats);
}

/*
 * The statistics record operations. This build makes no records: without
 * the interface each operation answers QUELTERR_NOT_INITED, as it must;
 * with one, creation for the local lookup mode answers QUELTERR_UNSUPPORTED
 * and hands out nothing, so a batch holds no record and records nothing.
 * Every operation on a record therefore only sees none.
 */
#include <string.h>

#include "stats.h"

namespace {

quelt_error_t stats_check(const trackfind_stats_record* record) {
  if (!g_trackfind.stats) return QUELTERR_NOT_INITED;
  return record ? QUELTERR_UNSUPPORTED : QUELTERR_INVALID_ARG;
}

}  // namespace

quelt_error_t _trackfind_stats_create(quelt_user_handle user, const char* lookup_mode,
                                      trackfind_stats_record** out_record) {
  if (!g_trackfind.stats) return QUELTERR_NOT_INITED;
  if (!user || !out_record || !lookup_mode || !*lookup_mode) return QUELTERR_INVALID_ARG;
  if (strcmp(lookup_mode, QUELT_LOOKUPMODE_LOCAL) != 0) return 0;
  return QUELTERR_UNSUPPORTED;
}

quelt_error_t _trackfind_stats_release(trackfind_stats_record* record) {
  (void)record; /* no record is ever made, so none reaches here */
  return 0;
}

quelt_error_t _trackfind_stats_begin(trackfind_stats_record* record, const char*) {
  return stats_check(record);
}

quelt_error_t _trackfind_stats_kind(trackfind_stats_record* record, const char*) {
  return stats_check(record);
}

quelt_error_t _trackfind_stats_set(trackfind_stats_record* record, const char*, const char*) {
  return stats_check(record);
}

quelt_error_t _trackfind_stats_details(trackfind_stats_record* record, corx_stringmap*,
                                       const trackfind_input_set*, quelt_kob_handle, uint8_t) {
  return stats_check(record);
}

quelt_error_t _trackfind_stats_commit(trackfind_stats_record* record) { return stats_check(record); }

quelt_error_t _trackfind_stats_error(trackfind_stats_record* record, corx_stringmap*, quelt_error_t) {
  return stats_check(record);
}
