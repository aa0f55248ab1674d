// The statistics file the statistics benchmarks record into: made fresh
// before a run, and after it checked to hold every event the run counted,
// then removed.
#ifndef QUELT_BENCH_STATS_FILE_H
#define QUELT_BENCH_STATS_FILE_H

#include <sqlite3.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>

#include "local_catalog.h"
#include "module_session.h"

namespace bench_stats {

inline void remove_file(const std::string& path) {
  for (const char* suffix : {"", "-wal", "-shm", "-events"}) remove((path + suffix).c_str());
}

// Removes the file at `path` with its companions and the writers' journals
// a run that died left; exits with a message when the journals stay.
inline void fresh(const std::string& path) {
  remove_file(path);
  if (system(("rm -f '" + path + "'-events.*").c_str()) != 0) bench_module::fail("removing old journals");
}

// Prints how many events the run counted (`what`: "committed", "recorded")
// beside how many the file holds, removes the file, and answers whether
// they agree. Call after the statistics module stopped.
inline bool check_and_remove(const std::string& path, const char* what, uint64_t counted) {
  sqlite3* db = nullptr;
  sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  int64_t stored = bench_catalog::scalar(db, "SELECT count(*) FROM events");
  sqlite3_close(db);
  bool same = stored == static_cast<int64_t>(counted);
  printf("  events %s %llu, in the file %lld%s\n", what, static_cast<unsigned long long>(counted),
         static_cast<long long>(stored), same ? "" : "  MISMATCH");
  remove_file(path);
  return same;
}

}  // namespace bench_stats

#endif
