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
