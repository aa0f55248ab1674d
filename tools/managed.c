/*
 * managed.c - `trackfind managed serve SPOOL [--once] [--interval-ms N]`
 * answers the payloads of a spool directory from the local catalog, as a
 * managed service would; `trackfind managed answer ID --spool SPOOL` hands
 * the answer of one payload to the module and prints what it judged.
 * The formats are in docs/managed_lookups.md.
 */
#define _POSIX_C_SOURCE 200809L
#include "managed.h"

#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

#include "args.h"
#include "command.h"
#include "demo_catalog.h"
#include "quelt_lookup_interface.h"
#include "quelt_lookup_local.h"
#include "quelt_lookup_managed.h"
#include "quelt_trackfind.h"
#include "report.h"
#include "text.h"

/* Runs two commands that share a spool directory. The serving side starts the manager and a
   catalog-backed local provider, then passes over the spool again and again, reporting each
   payload through a callback, until a single pass was asked for, a signal sets the stop flag or a
   pass fails. The answering side starts the managed provider and the module instead, has one
   stored answer judged, and prints the response object found inside it. Both track what has
   started, so that one exit path can undo it with the manager stopped last. */
static const char kHelp[] =
    "usage: trackfind managed serve SPOOL [--once] [--interval-ms N]\n"
    "       trackfind managed answer ID --spool SPOOL\n"
    "serve answers every payload in the directory SPOOL that has no answer yet\n"
    "from the catalog (--catalog, else the demo catalog) and writes each answer\n"
    "beside it; with --once it stops when they are answered, otherwise it looks\n"
    "again every N milliseconds (default 1000) until SIGINT or SIGTERM.\n"
    "answer hands the answer of payload ID to the module and prints the judged\n"
    "result as the find commands print theirs.\n";

/* Written by the signal handler and read by the serving loop, hence volatile sig_atomic_t, a type
   that a handler may store to at any moment. */
static volatile sig_atomic_t g_stop = 0;

static void on_signal(int signal_number) {
  (void)signal_number;
  g_stop = 1;
}

/* Files whose names are no payload names get no answer, so every poll
 * meets them again; each is told once (up to this many). */
#define SEEN_MAX 64

/* State that lasts across the passes of one serve run; on_payload receives it as its data pointer. */
typedef struct {
  int json;
  unsigned refused;
  char seen[SEEN_MAX][256];
  unsigned seen_count;
} serve_report;

/* 1 when `name` was told before; otherwise remembers it. */
static int seen_before(serve_report* r, const char* name) {
  /* The comparison stops at 255 bytes, the most a slot can hold, so a longer name still matches
     its own shortened copy; two names that agree in their first 255 bytes count as one. */
  unsigned i;
  for (i = 0; i < r->seen_count; ++i) {
    if (strncmp(r->seen[i], name, sizeof r->seen[i] - 1) == 0) return 1;
  }
  /* With all 64 slots taken the name is not stored and 0 is returned, so a 65th bad name is told
     again on every pass. */
  if (r->seen_count < SEEN_MAX) snprintf(r->seen[r->seen_count++], sizeof r->seen[0], "%s", name);
  return 0;
}

/* One line per payload met: answered ones on standard output, refused ones
 * (or ones the catalog could not answer) on standard error, naming the
 * file. */
static void on_payload(void* data, const char* file_name, quelt_error_t result, const char* message) {
  serve_report* r = (serve_report*)data;
  /* Only INVALID_ARG results are told once. Other failures are printed each time they are met, and
     a success never enters the seen list. */
  if (QUELT_CODE(result) == QUELT_CODE_INVALID_ARG && seen_before(r, file_name)) return;
  /* With JSON on, answered and refused payloads alike get one object per line on standard output;
     a refused one also gets the plain line on standard error below. */
  if (r->json) {
    printf("{\"file\": ");
    text_json(stdout, file_name);
    printf(", \"result\": \"0x%08X\", \"message\": ", (unsigned)result);
    text_json(stdout, result ? message : "");
    printf("}\n");
  } else if (result == 0) {
    printf("answered ");
    text_print(stdout, file_name, 200, 0);
    putchar('\n');
  }
  if (result != 0) {
    ++r->refused;
    fprintf(stderr, "trackfind: managed serve: ");
    text_print(stderr, file_name, 200, 0);
    fprintf(stderr, ": ");
    text_print(stderr, message ? message : "", 400, 0);
    fprintf(stderr, " (0x%08X)\n", (unsigned)result);
  }
  /* Flushed per payload, because output to a pipe or file is block buffered and a reader would
     otherwise see nothing for many passes. */
  fflush(stdout);
}

static void sleep_ms(unsigned ms) {
  struct timespec t;
  t.tv_sec = (time_t)(ms / 1000);
  /* The remainder keeps tv_nsec under the one billion that nanosleep requires: 1250 ms becomes 1 s
     and 250000000 ns. */
  t.tv_nsec = (long)(ms % 1000) * 1000000L;
  /* A signal ends the sleep early and the rest is not slept, which lets the caller look at g_stop
     at once. */
  nanosleep(&t, NULL);
}

static int serve(int argc, char** argv, char** positional, const managed_globals* g) {
  enum { kOnce, kInterval };
  /* The enum values index both this table and parsed.given, so an option added here needs its enum
     entry and a new count in the command_parse call. */
  static const args_option table[] = {[kOnce] = {"--once", NULL}, [kInterval] = {"--interval-ms", "N"}};
  const quelt_manager_handle* manager = NULL;
  quelt_user_handle user = NULL;
  args_parsed parsed;
  char demo[4200];
  char error[ARGS_ERROR_SIZE];
  const char* catalog = g->catalog;
  const char* spool;
  uint64_t interval = 1000;
  /* Static because the name table takes 16 KB, which stays off the stack this way. */
  static serve_report report;
  struct sigaction action;
  int done, rc, provider = 0;
  quelt_error_t qrc;
  memset(&report, 0, sizeof report);
  report.json = g->json;
  rc = command_parse("managed serve", kHelp, argc, argv, table, 2, positional, &parsed, &done);
  if (done) return rc;
  if (parsed.positional_count != 1) {
    return report_usage("managed serve", "trackfind managed --help", "give exactly one SPOOL directory");
  }
  spool = parsed.positional[0];
  /* Without the option the interval stays at 1000. The upper limit of 3600000, one hour, also
     keeps the unsigned wait counter below far from overflow. */
  if (parsed.given[kInterval] &&
      args_number("--interval-ms", parsed.given[kInterval], 10, 3600000, &interval, error, sizeof error) != 0) {
    return report_usage("managed serve", "trackfind managed --help", error);
  }
  if (!catalog) {
    /* The path is written into this function's own buffer, which stays valid until the provider
       has been stopped. */
    if ((rc = demo_catalog_ready(demo, sizeof demo)) != 0) return rc;
    catalog = demo;
  }
  /* Installed only once the arguments are accepted. From here on SIGINT and SIGTERM merely set the
     flag, so the process leaves through the teardown below instead of dying midway. */
  memset(&action, 0, sizeof action);
  action.sa_handler = on_signal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, NULL);
  sigaction(SIGTERM, &action, NULL);
  qrc = quelt_manager_start(&manager);
  if (qrc != 0) return report_failure("starting the host runtime", qrc, NULL, NULL);
  qrc = quelt_lookup_local_start(manager, catalog);
  if (qrc != 0) {
    rc = report_failure("opening the catalog", qrc, NULL, NULL);
  } else {
    provider = 1;
    qrc = quelt_manager_user_create(&user);
    rc = qrc ? report_failure("creating a user", qrc, NULL, NULL) : 0;
  }
  while (rc == 0) {
    uint32_t answered = 0;
    unsigned waited;
    /* A signal that arrives during a pass is acted on after the call returns, since g_stop is read
       only between passes and between sleeps. */
    qrc = quelt_lookup_managed_serve(manager, spool, QUELT_LOOKUP_CAP_LOCAL, user, on_payload, &report, &answered);
    if (qrc != 0) {
      rc = report_failure("serving the spool", qrc, NULL, NULL);
      break;
    }
    if (parsed.given[kOnce] || g_stop) break;
    /* Waits in 50 ms slices so that a stop request is noticed soon even with a long interval. The
       wait rounds up to whole slices: 1000 takes 20 of them, 120 takes three (150 ms), and 10
       takes one. */
    for (waited = 0; waited < interval && !g_stop; waited += 50) sleep_ms(50);
    if (g_stop) break;
  }
  /* Undone in reverse order of starting: the user and the provider were both made with the
     manager, so it stops last. */
  if (user) quelt_manager_user_release(user);
  if (provider) quelt_lookup_local_stop();
  quelt_manager_stop();
  return rc;
}

static int answer(int argc, char** argv, char** positional, const managed_globals* g) {
  enum { kSpool };
  static const args_option table[] = {[kSpool] = {"--spool", "SPOOL"}};
  static const char advice_missing[] = "run `trackfind managed serve SPOOL --once`, or wait for the managed service";
  const quelt_manager_handle* manager = NULL;
  quelt_user_handle user = NULL;
  quelt_kob_handle judged = NULL, data = NULL, response = NULL;
  args_parsed parsed;
  const char* type = NULL;
  int done, rc = 0, module = 0, provider = 0;
  quelt_error_t qrc;
  quelt_lookup_managed_settings settings;
  rc = command_parse("managed answer", kHelp, argc, argv, table, 1, positional, &parsed, &done);
  if (done) return rc;
  if (parsed.positional_count != 1) {
    return report_usage("managed answer", "trackfind managed --help", "give exactly one payload ID");
  }
  if (!parsed.given[kSpool] || !*parsed.given[kSpool]) {
    return report_usage("managed answer", "trackfind managed --help", "give the spool directory: --spool SPOOL");
  }
  (void)g->catalog;
  qrc = quelt_manager_start(&manager);
  if (qrc != 0) return report_failure("starting the host runtime", qrc, NULL, NULL);
  memset(&settings, 0, sizeof settings);
  /* The structure is zeroed first and carries its own size, leaving every setting not named here
     at zero. */
  settings.size = sizeof settings;
  settings.spool_dir = parsed.given[kSpool];
  qrc = quelt_lookup_managed_start(manager, &settings);
  if (qrc != 0) rc = report_failure("starting the managed provider", qrc, NULL, NULL);
  /* These flags record what really started. Each later step runs only while rc is 0, so after a
     failure control falls through to the releases and stops just the parts that are up. */
  provider = rc == 0;
  if (rc == 0) {
    qrc = quelt_trackfind_initialize(manager);
    if (qrc != 0) rc = report_failure("starting the module", qrc, NULL, NULL);
    module = rc == 0;
  }
  if (rc == 0 && (qrc = quelt_manager_user_create(&user)) != 0) rc = report_failure("creating a user", qrc, NULL, NULL);
  if (rc == 0) {
    qrc = quelt_lookup_managed_answer(parsed.given[kSpool], parsed.positional[0], user, &judged);
    if (qrc != 0) {
      /* Only a missing answer gets advice about serving the spool; for other codes the null lets
         report_failure choose its own words. */
      rc = report_failure("managed answer", qrc, NULL,
                          QUELT_CODE(qrc) == QUELT_CODE_NOT_FOUND ? advice_missing : NULL);
    }
  }
  if (rc == 0) {
    int match;
    quelt_manager_kob_value_get(judged, "quelt_val_response_type", 1, &type);
    /* If no type could be read, type is still null and the answer is treated as an album response. */
    match = type && strcmp(type, "quelt_ctx_response_match") == 0;
    /* The lookup goes two levels down, from the judged answer to its response data and then to the
       match or album response. The second step runs only if the first succeeded, as it reads from
       data. */
    if (quelt_manager_kob_child_get(judged, "quelt_ctx_qe_response_data!", 1, 0, &data) != 0 ||
        quelt_manager_kob_child_get(data, match ? "quelt_ctx_response_match!" : "quelt_ctx_response_album!", 1, 0,
                                    &response) != 0) {
      rc = report_plain("managed answer", "the judged answer holds no response", "serve the payload again");
    } else {
      g->print(response, match ? "quelt_ctx_response_match!" : "quelt_ctx_album!", g->json);
    }
  }
  /* Released after printing, and before the module and provider stop. */
  quelt_manager_kob_release(response);
  quelt_manager_kob_release(data);
  quelt_manager_kob_release(judged);
  if (user) quelt_manager_user_release(user);
  if (module) quelt_trackfind_shutdown();
  if (provider) quelt_lookup_managed_stop();
  quelt_manager_stop();
  return rc;
}

int managed_command(int argc, char** argv, char** positional, const managed_globals* g) {
  char quoted[200];
  char message[400];
  /* The count is tested first, so argv[0] is not read when there are no arguments. That case is a
     usage error, while an explicit help request prints the text and returns 0. */
  if (argc < 1 || strcmp(argv[0], "--help") == 0 || strcmp(argv[0], "-h") == 0) {
    if (argc < 1) return report_usage("managed", "trackfind managed --help", "give serve SPOOL or answer ID --spool SPOOL");
    fputs(kHelp, stdout);
    return 0;
  }
  /* The subcommand's name is dropped, so each handler parses only its own options and positionals. */
  if (strcmp(argv[0], "serve") == 0) return serve(argc - 1, argv + 1, positional, g);
  if (strcmp(argv[0], "answer") == 0) return answer(argc - 1, argv + 1, positional, g);
  text_quote(argv[0], quoted, sizeof quoted);
  /* The quoted word is held to 199 characters, so the whole sentence fits the 400-byte buffer
     however long the argument was. */
  snprintf(message, sizeof message, "'%s' is not a managed command; give serve SPOOL or answer ID --spool SPOOL", quoted);
  return report_usage("managed", "trackfind managed --help", message);
}
