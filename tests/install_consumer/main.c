/* Starts the installed host, initializes the installed module and prints
 * its version. */
#include <stdio.h>

#include "quelt_manager.h"
#include "quelt_trackfind.h"

int main(void) {
  const quelt_manager_handle* manager = NULL;
  if (quelt_manager_start(&manager) != 0) return 1;
  if (quelt_trackfind_initialize(manager) != 0) return 2;
  printf("%s\n", quelt_trackfind_get_version());
  if (quelt_trackfind_shutdown() != 0) return 3;
  return quelt_manager_stop() == 0 ? 0 : 4;
}
