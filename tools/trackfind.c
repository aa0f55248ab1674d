/*
 * trackfind - the identification tool and sample application.
 *
 * It uses only the public headers: start the manager, initialize the
 * module with the manager handle, work, shut the module down, stop the
 * manager. Errors print the thread's error record and exit non-zero.
 */
#include <stdio.h>
#include <string.h>

#include "quelt_manager.h"
#include "quelt_trackfind.h"

static int fail(const char* what, quelt_error_t code) {
  const quelt_manager_errorinfo* info = quelt_manager_errorinfo_get();
  fprintf(stderr, "trackfind: %s failed: 0x%08X", what, (unsigned)code);
  if (info && info->message) fprintf(stderr, " (%s)", info->message);
  fputc('\n', stderr);
  return 1;
}

static void usage(FILE* out) {
  fputs("usage: trackfind [--help] [--verbose]\n"
        "Starts the module against the host runtime and prints its version and\n"
        "build date.\n"
        "  --verbose  print the module's log lines (information and errors)\n",
        out);
}

int main(int argc, char** argv) {
  const quelt_manager_handle* manager = NULL;
  quelt_error_t rc;
  int verbose = 0;
  int i;

  for (i = 1; i < argc; i++) {
    if (strcmp(argv[i], "--help") == 0 || strcmp(argv[i], "-h") == 0) {
      usage(stdout);
      return 0;
    }
    if (strcmp(argv[i], "--verbose") == 0) {
      verbose = 1;
      continue;
    }
    fprintf(stderr, "trackfind: unknown argument '%s'\n", argv[i]);
    usage(stderr);
    return 2;
  }

  rc = quelt_manager_start(&manager);
  if (rc != 0) return fail("starting the manager", rc);
  if (verbose) {
    quelt_manager_log_sink_set(quelt_manager_log_sink_stderr, NULL);
    quelt_manager_log_enable(QUELT_PKG_TRACKFIND, QUELT_LOG_ERROR | QUELT_LOG_INFO);
  }
  rc = quelt_trackfind_initialize(manager);
  if (rc != 0) {
    quelt_manager_stop();
    return fail("quelt_trackfind_initialize", rc);
  }
  printf("quelt_trackfind %s (built %s)\n", quelt_trackfind_get_version(),
         quelt_trackfind_get_build_date());
  rc = quelt_trackfind_shutdown();
  quelt_manager_stop();
  if (rc != 0) return fail("quelt_trackfind_shutdown", rc);
  return 0;
}
