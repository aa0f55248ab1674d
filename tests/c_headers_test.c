/* Every public header is usable from C: this unit includes them all, fills
 * the tables' types and calls the libraries through them. */
#include <stdio.h>
#include <string.h>

#include "quelt_dsp.h"
#include "quelt_dsp_interface.h"
#include "quelt_export.h"
#include "quelt_host.h"
#include "quelt_host_interfaces.h"
#include "quelt_lookup_interface.h"
#include "quelt_lookup_local.h"
#include "quelt_lookup_managed.h"
#include "quelt_lookup_online.h"
#include "quelt_manager.h"
#include "quelt_manager_test.h"
#include "quelt_result.h"
#include "quelt_stats.h"
#include "quelt_stats_interface.h"
#include "quelt_trackfind.h"

/* Compares a few facts and results, counts the mismatches and goes on, so one run reports them
   all; only a manager that won't start ends it early. The query creation must stay ahead of the
   start, since it expects the not-initialized error. Users and the interface are released before
   the library shuts down, and the manager stops last. */
int main(void) {
  const quelt_manager_handle* manager = NULL;
  quelt_trackfind_query_handle query = NULL;
  quelt_user_handle user = NULL;
  const void* iface = NULL;
  const quelt_trackfind_interface* table;
  int failures = 0;

  /* The table must be exactly 37 pointers wide, so adding or removing an entry means changing this
     number too. */
  if (sizeof(quelt_trackfind_interface) != 37 * sizeof(void*)) failures++;
  if (strcmp(quelt_trackfind_get_version(), "3.18.12") != 0) failures++;
  if (quelt_trackfind_query_create(NULL, NULL, NULL, &query) != QUELTERR_NOT_INITED) failures++;
  if (quelt_manager_start(&manager) != 0) return 1;
  if (quelt_trackfind_initialize(manager) != 0) failures++;
  if (manager->interface_get(QUELT_IFACE_TRACKFIND, 0, 0, &iface) != 0) failures++;
  table = (const quelt_trackfind_interface*)iface;
  /* Equal build dates show that the table and the directly linked functions agree. */
  if (table && strcmp(table->get_build_date(), quelt_trackfind_get_build_date()) != 0) failures++;
  if (table) table->interface_release(table);
  if (quelt_manager_user_create(&user) == 0) quelt_manager_user_release(user);
  if (quelt_trackfind_shutdown() != 0) failures++;
  quelt_manager_stop();
  if (failures) fprintf(stderr, "%d C header checks failed\n", failures);
  return failures ? 1 : 0;
}
