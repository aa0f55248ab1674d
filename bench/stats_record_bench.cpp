// What usage statistics add to a whole batch search, end to end through
// the module, on the generated 10,000-album catalog (skewed like real
// catalogs; local_catalog.h):
//
//   batch_plain  a 201-entry TOC batch in the local lookup mode: one
//                find_albums and 201 fetches, with the module holding no
//                statistics interface (nothing recorded);
//   batch_stats  the same batch with the statistics module's interface:
//                a session per search, an event per fetch committed to
//                the statistics file's journal, flush (one sync of the
//                journal) and end at the next search.
//   batch_null   the same batch with a statistics table that does nothing:
//                the record's own cost (reading the answers, building the
//                keys and items) without the statistics module's.
//
// All run in random interleaved order (seven repetitions by default),
// wall-clock, on one batch; each iteration checks that the fetches found
// albums. After the table it prints the share the statistics add
// (goal: 10 % or less) and checks that the file holds one event per
// recorded fetch.
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <stdlib.h>

#include <map>
#include <string>
#include <vector>

#include "internal.h"
#include "local_catalog.h"
#include "quelt_lookup_local.h"
#include "quelt_manager.h"
#include "quelt_stats.h"
#include "quelt_stats_interface.h"
#include "quelt_trackfind.h"
#include "module_session.h"
#include "ratio_reporter.h"
#include "stats_file.h"

namespace {

constexpr int kAlbums = 10000;
constexpr int kBatch = 201;

struct Bench {
  const quelt_manager_handle* manager = nullptr;
  const quelt_stats2_interface* stats = nullptr; /* what the module obtained */
  quelt_user_handle user = nullptr;
  quelt_trackfind_batch_handle batch = nullptr;
  std::vector<std::string> ids, tocs;
  std::string stats_path;
  uint64_t recorded = 0; /* fetches made while statistics were held */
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
  int64_t discs = bench_catalog::scalar(db, "SELECT count(*) FROM disc");
  std::vector<std::string> tocs;
  sqlite3_stmt* s = nullptr;
  sqlite3_prepare_v2(db, "SELECT toc FROM disc WHERE id % ?1 = 0 LIMIT ?2", -1, &s, nullptr);
  sqlite3_bind_int64(s, 1, discs / kBatch > 0 ? discs / kBatch : 1);
  sqlite3_bind_int(s, 2, kBatch);
  while (sqlite3_step(s) == SQLITE_ROW) tocs.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(s, 0)));
  sqlite3_finalize(s);
  sqlite3_close(db);
  if (tocs.size() != static_cast<size_t>(kBatch)) bench_module::fail("sampling the catalog's discs");

  b.stats_path = bench_catalog::exe_directory() + "/stats_record_bench.db";
  bench_stats::fresh(b.stats_path);
  if (quelt_manager_start(&b.manager)) bench_module::fail("manager start");
  if (quelt_lookup_local_start(b.manager, catalog.c_str())) bench_module::fail("provider start");
  if (quelt_stats_start(b.manager, b.stats_path.c_str())) bench_module::fail("statistics start");
  if (quelt_trackfind_initialize(b.manager)) bench_module::fail("module start");
  b.stats = g_trackfind.stats;
  if (!b.stats) bench_module::fail("statistics interface");
  quelt_manager_user_create(&b.user);
  for (int i = 0; i < kBatch; ++i) {
    char id[16];
    snprintf(id, sizeof id, "D%d", i);
    b.ids.emplace_back(id);
  }
  b.tocs = tocs;
}

/* A batch of the sampled discs. Each benchmark makes its own and releases
 * it, so that the session a batch holds always ends through the table
 * that began it. */
void make_batch() {
  Bench& b = bench();
  if (quelt_trackfind_batch_create(b.user, nullptr, nullptr, &b.batch)) bench_module::fail("batch create");
  quelt_trackfind_batch_option_set(b.batch, QUELT_QUERYOPT_LOOKUP_MODE, QUELT_LOOKUPMODE_LOCAL);
  for (int i = 0; i < kBatch; ++i) {
    if (quelt_trackfind_batch_query_create(b.batch, b.ids[i].c_str()) ||
        quelt_trackfind_batch_query_set_toc_string(b.batch, b.ids[i].c_str(), b.tocs[i].c_str())) {
      bench_module::fail("batch entry");
    }
  }
}

void teardown() {
  Bench& b = bench();
  quelt_manager_user_release(b.user);
  quelt_trackfind_shutdown();
  quelt_stats_stop();
  quelt_lookup_local_stop();
  quelt_manager_stop();
}

// One search and every fetch; the albums found, or 0 on a failure.
uint64_t run_batch() {
  Bench& b = bench();
  if (quelt_trackfind_batch_find_albums(b.batch) != 0) return 0;
  uint64_t found = 0;
  for (const std::string& id : b.ids) {
    quelt_kob_handle kob = nullptr;
    if (quelt_trackfind_batch_response_get(b.batch, id.c_str(), &kob) != 0) return 0;
    const char* count = nullptr;
    quelt_manager_kob_value_get(kob, "quelt_val_resultcount", 1, &count);
    found += count ? static_cast<uint64_t>(atoi(count)) : 0;
    quelt_manager_kob_release(kob);
  }
  return found;
}

/* A statistics table that accepts everything and keeps nothing. */
quelt_error_t null_begin(quelt_user_handle, const char*, quelt_stats_session* out) {
  *out = reinterpret_cast<quelt_stats_session>(uintptr_t{1});
  return 0;
}
quelt_error_t null_session(quelt_stats_session) { return 0; }
quelt_error_t null_event(quelt_stats_session, const char*, const char*, quelt_stats_event* out) {
  *out = reinterpret_cast<quelt_stats_event>(uintptr_t{1});
  return 0;
}
quelt_error_t null_set(quelt_stats_event, const char* key, const char* value) {
  benchmark::DoNotOptimize(key);
  benchmark::DoNotOptimize(value);
  return 0;
}
quelt_error_t null_item(quelt_stats_event, uint32_t, const char* key, const char* id, const char*) {
  benchmark::DoNotOptimize(key);
  benchmark::DoNotOptimize(id);
  return 0;
}
quelt_error_t null_commit(quelt_stats_event) { return 0; }
quelt_error_t null_flush(quelt_user_handle) { return 0; }
const quelt_stats2_interface kNullStats = {nullptr, null_begin, nullptr, null_session, null_event,
                                           null_set, null_item, null_commit, null_flush};

enum class Mode { Plain, Null, Stats };

void run(benchmark::State& state, Mode mode) {
  /* The module reads the interface variable at each search and fetch; the
   * benchmark switches it between iterations only, never during one. */
  bool with_stats = mode == Mode::Stats;
  g_trackfind.stats = with_stats ? bench().stats : mode == Mode::Null ? &kNullStats : nullptr;
  make_batch();
  for (auto _ : state) {
    uint64_t found = run_batch();
    if (found < static_cast<uint64_t>(kBatch) / 2) {
      state.SkipWithError("the batch found too few albums");
      break;
    }
    if (with_stats) bench().recorded += kBatch;
    benchmark::DoNotOptimize(found);
  }
  quelt_trackfind_batch_release(bench().batch);
  bench().batch = nullptr;
  g_trackfind.stats = bench().stats;
}

void BM_batch_plain(benchmark::State& state) { run(state, Mode::Plain); }
void BM_batch_null(benchmark::State& state) { run(state, Mode::Null); }
void BM_batch_stats(benchmark::State& state) { run(state, Mode::Stats); }
BENCHMARK(BM_batch_plain)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_batch_null)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_batch_stats)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  std::vector<char*> args = stable_ratio_args(argc, argv);
  int count = static_cast<int>(args.size()) - 1;
  benchmark::Initialize(&count, args.data());
  setup();
  MedianReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  double plain = reporter.medians["BM_batch_plain/real_time"];
  double stats = reporter.medians["BM_batch_stats/real_time"];
  double null = reporter.medians["BM_batch_null/real_time"];
  if (plain > 0 && stats > 0 && null > 0) {
    printf("\n201-entry batch (medians, ms): plain %.2f, with statistics %.2f, with a table doing nothing %.2f\n",
           plain, stats, null);
    printf("  the record's own share %.1f %%, the statistics module's %.1f %%\n", 100.0 * (null - plain) / plain,
           100.0 * (stats - null) / plain);
    printf("  plain / with statistics %.3fx; statistics add %.1f %% (goal: 10 %% or less)\n", plain / stats,
           100.0 * (stats - plain) / plain);
  }
  uint64_t recorded = bench().recorded;
  teardown();
  bool same = bench_stats::check_and_remove(bench().stats_path, "recorded", recorded);
  benchmark::Shutdown();
  return same ? 0 : 1;
}
