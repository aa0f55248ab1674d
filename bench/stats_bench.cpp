// The cost of recording statistics beside the cost of the finds they
// describe, in one run, on the generated 10,000-album catalog (skewed like
// real catalogs; local_catalog.h):
//
//   find_module    one TOC album find through the module
//                  (quelt_trackfind_query_find_albums);
//   find_provider  the same request straight through the local provider's
//                  table: the least a batch entry's find can cost;
//   stats_event    one event as a batch fetch records it (kind, "S_BY",
//                  "B_CNT", "MATCH_TYPE", a few option keys, the albums'
//                  items: most answers one album, some none, some several)
//                  and its commit, one record appended to the writer's
//                  journal (with the moves to a new journal its size
//                  bound brings; their folds run on the fold thread);
//   stats_batch    what one 201-entry batch records: a session, 201 such
//                  events, the flush (a flush record and one sync of the
//                  journal) and the end;
//   stats_commits  the 201 events of such a batch alone, without its
//                  session, flush and end (which run untimed);
//   stats_fold     the fold of one such batch's records (its session,
//                  201 events, flush and end) into the file, from a
//                  journal the writer left: what the fold thread pays
//                  (and a report, a start or a stop);
//   stats_flush    a flush with nothing new: a flush record and the one
//                  sync of the writer's journal every batch's statistics end with
//                  (the disk's floor);
//   sql_commit     a bare SQLite transaction inserting one row of an
//                  event's size into a file in WAL mode with
//                  synchronous=NORMAL, prepared once: what a commit cost
//                  when each event was its own transaction.
//
// Repetitions run in random interleaved order (seven by default) and times
// are wall-clock (a commit writes, a flush waits for the disk). After the
// table it prints the find / event ratio (the goal, statistics adding at
// most 10 % to a batch, needs 10 or more) and the share the statistics of
// a whole batch add to 201 finds. The statistics file lives next to the
// benchmark executable (on the same disk as the catalog), made fresh for
// each run.
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <map>
#include <string>
#include <vector>

#include "local_catalog.h"
#include "module_session.h"
#include "quelt_lookup_interface.h"
#include "quelt_lookup_local.h"
#include "quelt_manager.h"
#include "quelt_stats.h"
#include "quelt_stats_interface.h"
#include "quelt_trackfind.h"
#include "ratio_reporter.h"
#include "stats_file.h"
#include "stats_module.h"

namespace {

constexpr int kAlbums = 10000;
constexpr int kSamples = 500;
constexpr int kBatch = 201;

struct Bench {
  const quelt_manager_handle* manager = nullptr;
  const quelt_lookup_interface* lookup = nullptr;
  const quelt_stats2_interface* stats = nullptr;
  quelt_user_handle user = nullptr;
  quelt_trackfind_query_handle query = nullptr;
  std::vector<std::string> tocs;
  std::vector<std::string> qeuids; /* an identifier per sampled disc's album */
  std::string stats_path;
  uint64_t committed = 0;
};

Bench& bench() {
  static Bench b;
  return b;
}

void setup() {
  Bench& b = bench();
  std::string catalog = bench_catalog::ensure(kAlbums);
  sqlite3* db = nullptr;
  sqlite3_open_v2(catalog.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  bench_catalog::each_sample(db,
                             "SELECT d.toc, a.qeuid FROM disc d JOIN album a ON a.id = d.album_id WHERE d.id % ?1 = 0"
                             " LIMIT ?2",
                             bench_catalog::scalar(db, "SELECT count(*) FROM disc"), kSamples, [&b](sqlite3_stmt* s) {
                               b.tocs.push_back(bench_catalog::text(s, 0));
                               b.qeuids.push_back(bench_catalog::text(s, 1));
                             });
  sqlite3_close(db);

  b.stats_path = bench_catalog::exe_directory() + "/stats_bench.db";
  bench_stats::fresh(b.stats_path);
  if (quelt_manager_start(&b.manager)) bench_module::fail("manager start");
  if (quelt_lookup_local_start(b.manager, catalog.c_str())) bench_module::fail("provider start");
  if (quelt_stats_start(b.manager, b.stats_path.c_str())) bench_module::fail("statistics start");
  if (quelt_trackfind_initialize(b.manager)) bench_module::fail("module start");
  const void* table = nullptr;
  b.manager->interface_get(QUELT_IFACE_LOOKUP, QUELT_LOOKUP_CAP_LOCAL | QUELT_LOOKUP_CAP_TOC, 0, &table);
  b.lookup = static_cast<const quelt_lookup_interface*>(table);
  if (b.manager->interface_get(QUELT_IFACE_STATS2, 0, 0, &table)) bench_module::fail("statistics interface");
  b.stats = static_cast<const quelt_stats2_interface*>(table);
  quelt_manager_user_create(&b.user);
  b.query = bench_module::local_query(b.user);
}

void teardown() {
  Bench& b = bench();
  quelt_trackfind_query_release(b.query);
  quelt_manager_user_release(b.user);
  b.lookup->interface_release(b.lookup);
  b.stats->interface_release(b.stats);
  quelt_trackfind_shutdown();
  quelt_stats_stop();
  quelt_lookup_local_stop();
  quelt_manager_stop();
}

// The size of the file at `path`, -1 when there is none.
int64_t file_size(const char* path) {
  struct stat st;
  return stat(path, &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
}

uint32_t module_find(const std::string& toc) {
  quelt_trackfind_query_set_toc_string(bench().query, toc.c_str());
  return bench_module::find_albums(bench().query);
}

uint32_t provider_find(const std::string& toc) {
  const quelt_lookup_interface* i = bench().lookup;
  quelt_lookup_handle h = nullptr;
  i->lookup_create(i, nullptr, nullptr, &h);
  i->lookup_add_request(h, "quelt_lookup_type_album", "TFD_1", "tfd", 0);
  i->lookup_add_data(h, "TFD_1", "quelt_lookup_data_toc", toc.c_str(), 1);
  i->lookup_set_request_option(h, "TFD_1", "quelt_lookup_option_full_result", "1");
  i->lookup_execute(h, nullptr, nullptr);
  quelt_kob_handle r = nullptr;
  uint32_t n = 0;
  if (i->lookup_get_response(h, "TFD_1", &r) == 0) quelt_manager_kob_child_count(r, "quelt_ctx_album!", &n);
  quelt_manager_kob_release(r);
  i->lookup_release(h);
  return n;
}

// One event as a batch fetch records it for the k-th sampled disc: 80 %
// answered with its one album, 12 % with none, 8 % with three.
bool record_event(quelt_stats_session session, size_t k) {
  const quelt_stats2_interface* s = bench().stats;
  const std::string& qeuid = bench().qeuids[k % bench().qeuids.size()];
  uint32_t albums = k % 25 < 20 ? 1 : k % 25 < 23 ? 0 : 3;
  quelt_stats_event e = nullptr;
  if (s->stats_event_create(session, "LOCAL", "TOC", &e)) return false;
  bool ok = s->stats_event_set(e, "B_CNT", "201") == 0 && s->stats_event_set(e, "S_BY", "FIND_ALBUMS") == 0;
  for (uint32_t i = 1; ok && i <= albums; ++i) ok = s->stats_event_add_item(e, i, "ALB_ID", qeuid.c_str(), nullptr) == 0;
  ok = ok && s->stats_event_set(e, "MATCH_TYPE", albums == 0 ? "NO_MATCH" : albums == 1 ? "EXACT_MATCH" : "MULTI_MATCH") == 0;
  ok = ok && s->stats_event_set(e, "CLASSICAL_DATA", "1") == 0 && s->stats_event_set(e, "IMAGE_SIZE", "300") == 0 &&
       s->stats_event_set(e, "PREFERRED_LANG", "eng") == 0 && s->stats_event_set(e, "RESULT_RANGE_START", "1") == 0;
  if (s->stats_event_commit(e) != 0) return false;
  ++bench().committed;
  return ok;
}

void BM_find_module(benchmark::State& state) {
  size_t k = 0;
  for (auto _ : state) {
    if (module_find(bench().tocs[k++ % bench().tocs.size()]) == 0) {
      state.SkipWithError("a module find found nothing");
      break;
    }
  }
}

void BM_find_provider(benchmark::State& state) {
  size_t k = 0;
  for (auto _ : state) {
    if (provider_find(bench().tocs[k++ % bench().tocs.size()]) == 0) {
      state.SkipWithError("a provider find found nothing");
      break;
    }
  }
}

void BM_stats_event(benchmark::State& state) {
  quelt_stats_session session = nullptr;
  if (bench().stats->stats_session_begin(bench().user, "quelt_trackfind", &session)) bench_module::fail("session begin");
  size_t k = 0;
  for (auto _ : state) {
    if (!record_event(session, k++)) {
      state.SkipWithError("an event was refused");
      break;
    }
  }
  bench().stats->stats_session_end(session);
}

void BM_stats_batch(benchmark::State& state) {
  const quelt_stats2_interface* s = bench().stats;
  size_t k = 0;
  for (auto _ : state) {
    quelt_stats_session session = nullptr;
    bool ok = s->stats_session_begin(bench().user, "quelt_trackfind", &session) == 0;
    for (int i = 0; ok && i < kBatch; ++i) ok = record_event(session, k++);
    ok = ok && s->stats_flush(bench().user) == 0 && s->stats_session_end(session) == 0;
    if (!ok) {
      state.SkipWithError("the batch's statistics were refused");
      break;
    }
  }
}

void BM_stats_commits(benchmark::State& state) {
  const quelt_stats2_interface* s = bench().stats;
  size_t k = 0;
  for (auto _ : state) {
    state.PauseTiming();
    quelt_stats_session session = nullptr;
    bool ok = s->stats_session_begin(bench().user, "quelt_trackfind", &session) == 0;
    state.ResumeTiming();
    for (int i = 0; ok && i < kBatch; ++i) ok = record_event(session, k++);
    state.PauseTiming();
    ok = ok && s->stats_flush(bench().user) == 0 && s->stats_session_end(session) == 0;
    state.ResumeTiming();
    if (!ok) {
      state.SkipWithError("the batch's statistics were refused");
      break;
    }
  }
}

void BM_stats_fold(benchmark::State& state) {
  const quelt_stats2_interface* s = bench().stats;
  StatsModuleState& module = stats_state();
  size_t k = 0;
  for (auto _ : state) {
    state.PauseTiming();
    StatsMessage why;
    bool ok = stats_store_fold(module.store, &why) == 0;
    // The batch's records alone in a journal of their own, which the
    // writer then leaves.
    ok = ok && stats_store_rotate(module.store, &why) == 0;
    quelt_stats_session session = nullptr;
    ok = ok && s->stats_session_begin(bench().user, "quelt_trackfind", &session) == 0;
    for (int i = 0; ok && i < kBatch; ++i) ok = record_event(session, k++);
    ok = ok && s->stats_flush(bench().user) == 0 && s->stats_session_end(session) == 0;
    std::string left = stats_store_journal_path(module.store);
    int64_t before = file_size(left.c_str());
    ok = ok && stats_store_rotate(module.store, &why) == 0;
    state.ResumeTiming();
    ok = ok && before > 0 && stats_store_fold(module.store, &why) == 0;
    if (!ok || file_size(left.c_str()) != -1) {
      state.SkipWithError("a fold was refused, or left the journal in place");
      break;
    }
  }
}

void BM_stats_flush(benchmark::State& state) {
  for (auto _ : state) {
    if (bench().stats->stats_flush(bench().user) != 0) {
      state.SkipWithError("a flush was refused");
      break;
    }
  }
}

// The bare transaction, on a file of its own beside the statistics file.
void BM_sql_commit(benchmark::State& state) {
  std::string path = bench_catalog::exe_directory() + "/stats_bench_bare.db";
  for (const char* suffix : {"", "-wal", "-shm"}) remove((path + suffix).c_str());
  sqlite3* db = nullptr;
  sqlite3_open(path.c_str(), &db);
  sqlite3_exec(db,
               "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;"
               "CREATE TABLE events(id INTEGER PRIMARY KEY, session_id, lookup_place, kind, find_type, match_kind,"
               " error_code, item_count, committed_ms, closed_by, keys, items)",
               nullptr, nullptr, nullptr);
  sqlite3_stmt *begin = nullptr, *insert = nullptr, *commit = nullptr;
  sqlite3_prepare_v2(db, "BEGIN IMMEDIATE", -1, &begin, nullptr);
  sqlite3_prepare_v2(db, "COMMIT", -1, &commit, nullptr);
  sqlite3_prepare_v2(db,
                     "INSERT INTO events VALUES(NULL, 1, 'LOCAL', 'TOC', 'FIND_ALBUMS', ?1, NULL, 1, ?2, 'commit', ?3,"
                     " ?4)",
                     -1, &insert, nullptr);
  const char* keys =
      "[[\"B_CNT\",\"201\"],[\"S_BY\",\"FIND_ALBUMS\"],[\"MATCH_TYPE\",\"EXACT_MATCH\"],[\"CLASSICAL_DATA\",\"1\"],"
      "[\"IMAGE_SIZE\",\"300\"],[\"PREFERRED_LANG\",\"eng\"],[\"RESULT_RANGE_START\",\"1\"]]";
  size_t k = 0;
  int64_t rows = 0;
  for (auto _ : state) {
    std::string items = "[[2,1,\"ALB_ID\",\"" + bench().qeuids[k++ % bench().qeuids.size()] + "\",null]]";
    bool ok = sqlite3_step(begin) == SQLITE_DONE;
    sqlite3_reset(begin);
    sqlite3_bind_text(insert, 1, "EXACT_MATCH", -1, SQLITE_STATIC);
    sqlite3_bind_int64(insert, 2, static_cast<int64_t>(k));
    sqlite3_bind_text(insert, 3, keys, -1, SQLITE_STATIC);
    sqlite3_bind_text(insert, 4, items.c_str(), -1, SQLITE_TRANSIENT);
    ok = ok && sqlite3_step(insert) == SQLITE_DONE;
    sqlite3_reset(insert);
    ok = ok && sqlite3_step(commit) == SQLITE_DONE;
    sqlite3_reset(commit);
    if (!ok) {
      state.SkipWithError("a bare commit failed");
      break;
    }
    ++rows;
  }
  sqlite3_finalize(begin);
  sqlite3_finalize(insert);
  sqlite3_finalize(commit);
  if (bench_catalog::scalar(db, "SELECT count(*) FROM events") != rows) state.SkipWithError("bare rows lost");
  sqlite3_close(db);
  for (const char* suffix : {"", "-wal", "-shm"}) remove((path + suffix).c_str());
}

BENCHMARK(BM_find_module)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_find_provider)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_stats_event)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_stats_batch)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_stats_commits)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_stats_fold)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_stats_flush)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_sql_commit)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  std::vector<char*> args = stable_ratio_args(argc, argv);
  int count = static_cast<int>(args.size()) - 1;
  benchmark::Initialize(&count, args.data());
  setup();
  MedianReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  auto time = [&](const char* name) {
    auto it = reporter.medians.find(name);
    return it == reporter.medians.end() ? 0.0 : it->second;
  };
  double module = time("BM_find_module/real_time"), provider = time("BM_find_provider/real_time");
  double event = time("BM_stats_event/real_time"), batch = time("BM_stats_batch/real_time");
  double bare = time("BM_sql_commit/real_time"), flush = time("BM_stats_flush/real_time");
  double commits = time("BM_stats_commits/real_time"), folded = time("BM_stats_fold/real_time");
  printf("\nPer find and per event (medians, microseconds):\n");
  printf("  module TOC find %8.2f   provider TOC find %8.2f   event and commit %8.2f\n", module, provider, event);
  if (event > 0) {
    printf("  module find / event   %6.2fx (goal: 10 or more)\n", module / event);
    printf("  provider find / event %6.2fx (goal: 10 or more)\n", provider / event);
    printf("  bare SQLite one-row transaction %.2f; bare / event %.2fx (a transaction per event)\n", bare,
           bare / event);
  }
  if (batch > 0 && module > 0 && provider > 0) {
    printf("  a 201-entry batch's statistics (session, 201 events, flush, end): %.0f us\n", batch);
    printf("  share added to 201 module finds:   %5.1f %% (goal: 10 %% or less)\n", 100.0 * batch / (kBatch * module));
    printf("  share added to 201 provider finds: %5.1f %%\n", 100.0 * batch / (kBatch * provider));
    printf("  of which the 201 commits %.0f us (%.1f %%); the session, flush and end %.0f us (%.1f %%)\n",
           commits, 100.0 * commits / (kBatch * module), batch - commits, 100.0 * (batch - commits) / (kBatch * module));
    if (folded > 0) {
      printf("  the fold of one batch's records %.0f us (%.2f us an event), paid on the fold thread:"
             " %.1f %% of 201 module finds\n",
             folded, folded / kBatch, 100.0 * folded / (kBatch * module));
    }
    printf("  of which the flush's disk flush alone (an empty flush, %.0f us): %5.1f %% of 201 module finds\n", flush,
           100.0 * flush / (kBatch * module));
  }
  // Every commit the benchmarks counted is in the file.
  uint64_t committed = bench().committed;
  teardown();
  bool same = bench_stats::check_and_remove(bench().stats_path, "committed", committed);
  benchmark::Shutdown();
  return same ? 0 : 1;
}
