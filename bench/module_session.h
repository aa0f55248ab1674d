// The host, the local provider and the module as the benchmarks that time
// finds through the module set them up: started on one catalog, stopped in
// the reverse order, with queries in local lookup mode.
#ifndef QUELT_BENCH_MODULE_SESSION_H
#define QUELT_BENCH_MODULE_SESSION_H

#include <stdio.h>
#include <stdlib.h>

#include <string>

#include "quelt_lookup_local.h"
#include "quelt_manager.h"
#include "quelt_trackfind.h"

namespace bench_module {

// Starts the host, the provider on the catalog at `path` and the module;
// exits with a message when one of them does not start.
inline const quelt_manager_handle* start(const std::string& path) {
  const quelt_manager_handle* manager = nullptr;
  if (quelt_manager_start(&manager) != 0 || quelt_lookup_local_start(manager, path.c_str()) != 0 ||
      quelt_trackfind_initialize(manager) != 0) {
    fprintf(stderr, "cannot start on %s\n", path.c_str());
    exit(1);
  }
  return manager;
}

// Ends the run after a failed step: says which step, and the thread's
// error record's message.
[[noreturn]] inline void fail(const char* what) {
  const quelt_manager_errorinfo* info = quelt_manager_errorinfo_get();
  fprintf(stderr, "%s failed: %s\n", what, info && info->message ? info->message : "(no message)");
  exit(1);
}

// Stops the module, the provider and the host.
inline void stop() {
  quelt_trackfind_shutdown();
  quelt_lookup_local_stop();
  quelt_manager_stop();
}

// A new query of `user` that looks up in the local catalog only.
inline quelt_trackfind_query_handle local_query(quelt_user_handle user) {
  quelt_trackfind_query_handle q = nullptr;
  quelt_trackfind_query_create(user, nullptr, nullptr, &q);
  quelt_trackfind_query_option_set(q, QUELT_QUERYOPT_LOOKUP_MODE, QUELT_LOOKUPMODE_LOCAL);
  return q;
}

// The result count of an album answer, which this releases.
inline uint32_t result_count(quelt_kob_handle response) {
  const char* count = nullptr;
  quelt_manager_kob_value_get(response, "quelt_val_resultcount", 1, &count);
  uint32_t n = count ? static_cast<uint32_t>(atoi(count)) : 0;
  quelt_manager_kob_release(response);
  return n;
}

// An album find on `q` with its input set: the result count, 0 when the
// find failed.
inline uint32_t find_albums(quelt_trackfind_query_handle q) {
  quelt_kob_handle response = nullptr;
  if (quelt_trackfind_query_find_albums(q, &response) != 0) return 0;
  return result_count(response);
}

}  // namespace bench_module

#endif  // QUELT_BENCH_MODULE_SESSION_H
