// stats_writer PATH COUNT [PAUSE_US [HOW]]: a separate process that
// writes COUNT events to the statistics file at PATH through the module's
// interface, as the identification module would (a session, the events,
// a flush, the session's end, the stop), and prints "committed N" on its
// standard output after each commit returned 0. The tests run several at
// once, and kill one midway, to see that no committed event is lost. HOW
// makes it kill itself (SIGKILL): die-after-flush after the flush,
// die-after-end after the session's end, die-in-fold in the stop's fold,
// after the fold's transaction committed and before the journal is
// emptied.
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "quelt_manager.h"
#include "quelt_stats.h"
#include "quelt_stats_interface.h"
#include "stats_internal.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: stats_writer PATH COUNT [PAUSE_US [die-after-flush|die-after-end|die-in-fold]]\n");
    return 2;
  }
  const char* path = argv[1];
  long count = strtol(argv[2], nullptr, 10);
  long pause_us = argc > 3 ? strtol(argv[3], nullptr, 10) : 0;
  const quelt_manager_handle* manager = nullptr;
  quelt_user_handle user = nullptr;
  const void* table = nullptr;
  if (quelt_manager_start(&manager) || quelt_stats_start(manager, path) ||
      manager->interface_get(QUELT_IFACE_STATS2, 0, 0, &table) || quelt_manager_user_create(&user)) {
    const quelt_manager_errorinfo* info = quelt_manager_errorinfo_get();
    fprintf(stderr, "stats_writer: %s\n", info->message ? info->message : "start failed");
    return 1;
  }
  auto* stats = static_cast<const quelt_stats2_interface*>(table);
  quelt_stats_session session = nullptr;
  if (stats->stats_session_begin(user, "quelt_trackfind", &session)) return 1;
  char text[64];
  for (long i = 1; i <= count; ++i) {
    quelt_stats_event event = nullptr;
    if (stats->stats_event_create(session, "LOCAL", "TOC", &event)) return 1;
    snprintf(text, sizeof text, "%d-%ld", static_cast<int>(getpid()), i);
    bool ok = stats->stats_event_set(event, "S_BY", "FIND_ALBUMS") == 0 &&
              stats->stats_event_set(event, "B_CNT", "201") == 0 &&
              stats->stats_event_add_item(event, 1, "TRK_ID", text, "matched") == 0 &&
              stats->stats_event_add_item(event, 2, "ALB_ID", text, nullptr) == 0 &&
              stats->stats_event_set(event, "MATCH_TYPE", "MULTI_MATCH") == 0;
    if (!ok) return 1;
    quelt_error_t rc = stats->stats_event_commit(event);
    if (rc) {
      const quelt_manager_errorinfo* info = quelt_manager_errorinfo_get();
      fprintf(stderr, "stats_writer: commit failed 0x%08X: %s\n", rc, info->message ? info->message : "");
      return 1;
    }
    printf("committed %ld\n", i);
    fflush(stdout);
    if (pause_us) usleep(static_cast<useconds_t>(pause_us));
  }
  const char* how = argc > 4 ? argv[4] : "";
  if (stats->stats_flush(user)) return 1;
  if (strcmp(how, "die-after-flush") == 0) raise(SIGKILL);
  if (stats->stats_session_end(session)) return 1;
  if (strcmp(how, "die-after-end") == 0) raise(SIGKILL);
  if (strcmp(how, "die-in-fold") == 0) g_stats_fold_committed_hook = [] { raise(SIGKILL); };
  stats->interface_release(table);
  quelt_manager_user_release(user);
  quelt_stats_stop();
  quelt_manager_stop();
  return 0;
}
