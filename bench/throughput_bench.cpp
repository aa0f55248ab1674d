// Finds per second with 1, 2, 4 and 8 threads on one local catalog, two
// ways side by side in one run:
//
//   module  each thread has a query of its own and runs
//           quelt_trackfind_query_find_albums, as an application does;
//   sql     each thread has an SQLite connection of its own and runs the
//           bare statements the provider runs for the same find, prepared
//           once, then bound, stepped and every column read.
//
// Both by TOC (a disc of the catalog) and by text (an album's title and
// artist). Every find's answer is checked: the module's must hold the
// album the query was drawn from and as many results as a find on one
// thread gave; the bare statements' the same album ids as on one thread.
// A wrong answer stops the benchmark with an error.
//
// After the table it prints, for each thread count, finds/s (the median of
// the repetitions, which run interleaved), the scaling (finds/s at N
// threads / at 1 thread) of both ways, and our scaling / the bare SQL's.
//
// The catalog (QUELT_BENCH_ALBUMS albums, 100,000 by default) is generated
// by bench/catalog_gen.py on first use and kept next to the executable
// under a name that changes with the generator, so a changed generator
// makes a new one. After generating, the program starts itself again, so
// that the run sees SQLite as an application does: first set up by the
// provider's start.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bare_sql.h"
#include "local_catalog.h"
#include "module_session.h"
#include "quelt_lookup_local.h"
#include "quelt_manager.h"
#include "quelt_trackfind.h"

namespace {

constexpr int kSamples = 400;
constexpr int kThreadCounts[] = {1, 2, 4, 8};
constexpr int kMaxThreads = 8;

int albums_wanted() {
  const char* v = getenv("QUELT_BENCH_ALBUMS");
  int n = v ? atoi(v) : 0;
  return n > 0 ? n : 100000;
}

// The catalog file: the generator's text is part of its name.
std::string catalog_path(int albums) {
  std::ifstream in(bench_catalog::generator_path());
  std::stringstream text;
  text << in.rdbuf();
  char tag[32];
  snprintf(tag, sizeof tag, "%08zx", std::hash<std::string>{}(text.str()) & 0xFFFFFFFFu);
  return bench_catalog::exe_directory() + "/throughput_bench_" + std::to_string(albums) + "_" + tag + ".db";
}

// ---- the queries ---------------------------------------------------------------

struct TextQuery {
  std::string title, artist;
  // What the provider derives from the texts, for the bare statements.
  bench_sql::TextExprs exprs;
};

struct Query {
  std::string toc;  // a TOC find when not empty
  TextQuery text;
  int64_t album = 0;  // the album the query was drawn from
  std::string qeuid;  // and its identifier
  // The answers on one thread.
  uint32_t module_results = 0;
  std::vector<int64_t> sql_albums;
};

std::vector<Query> g_toc;
std::vector<Query> g_text;
std::string g_path;

// Evenly spread samples, the same on every run.
void sample(sqlite3* db, int albums) {
  using bench_catalog::text;
  bench_catalog::each_sample(db,
                             "SELECT d.toc, d.album_id, a.qeuid FROM disc d JOIN album a ON a.id = d.album_id"
                             " WHERE d.id % ?1 = 0 LIMIT ?2",
                             bench_catalog::scalar(db, "SELECT count(*) FROM disc"), kSamples, [](sqlite3_stmt* s) {
                               Query q;
                               q.toc = text(s, 0);
                               q.album = sqlite3_column_int64(s, 1);
                               q.qeuid = text(s, 2);
                               g_toc.push_back(q);
                             });
  bench_catalog::each_sample(db,
                             "SELECT a.title, c.name, a.id, a.qeuid FROM album a JOIN contributor c"
                             " ON c.id = a.artist_id WHERE a.id % ?1 = 0 LIMIT ?2",
                             albums, kSamples, [](sqlite3_stmt* s) {
                               Query q;
                               q.text.title = text(s, 0);
                               q.text.artist = text(s, 1);
                               q.album = sqlite3_column_int64(s, 2);
                               q.qeuid = text(s, 3);
                               q.text.exprs = bench_sql::derive(q.text.title, q.text.artist);
                               g_text.push_back(q);
                             });
}

// ---- through the module -------------------------------------------------------------

struct Session {
  const quelt_manager_handle* manager = nullptr;
  quelt_user_handle user = nullptr;

  // Leaves `manager` null when the catalog cannot be started on.
  void start(const std::string& path) {
    if (quelt_manager_start(&manager) != 0) exit(1);
    if (quelt_lookup_local_start(manager, path.c_str()) != 0) {
      quelt_manager_stop();
      manager = nullptr;
      return;
    }
    if (quelt_trackfind_initialize(manager) != 0 || quelt_manager_user_create(&user) != 0) {
      fprintf(stderr, "cannot start the module\n");
      exit(1);
    }
  }
  void end() {
    if (!manager) return;
    quelt_manager_user_release(user);
    bench_module::stop();
    manager = nullptr;
  }
};

Session g_session;

// A query handle of one thread.
class ModuleQuery {
 public:
  ModuleQuery() {
    q_ = bench_module::local_query(g_session.user);
  }
  ~ModuleQuery() { quelt_trackfind_query_release(q_); }
  ModuleQuery(const ModuleQuery&) = delete;
  ModuleQuery& operator=(const ModuleQuery&) = delete;

  // Runs the find; the result count, or -1 when the find failed or its
  // answer lacks the album of the query.
  int find(const Query& query) {
    if (!query.toc.empty()) {
      quelt_trackfind_query_set_toc_string(q_, query.toc.c_str());
    } else {
      quelt_trackfind_query_set_text(q_, QUELT_TRACKFIND_FIELD_ALBUM, query.text.title.c_str());
      quelt_trackfind_query_set_text(q_, QUELT_TRACKFIND_FIELD_ARTIST, query.text.artist.c_str());
    }
    quelt_kob_handle response = nullptr;
    if (quelt_trackfind_query_find_albums(q_, &response) != 0) return -1;
    const char* count = nullptr;
    quelt_manager_kob_value_get(response, "quelt_val_resultcount", 1, &count);
    int n = count ? atoi(count) : 0;
    uint32_t shown = 0;
    quelt_manager_kob_child_count(response, "quelt_ctx_album!", &shown);
    bool found = false;
    for (uint32_t i = 1; i <= shown && !found; ++i) {
      quelt_kob_handle album = nullptr;
      if (quelt_manager_kob_child_get(response, "quelt_ctx_album!", i, 0, &album) != 0) continue;
      const char* id = nullptr;
      found = quelt_manager_kob_value_get(album, "quelt_val_qeuid", 1, &id) == 0 && id && query.qeuid == id;
      quelt_manager_kob_release(album);
    }
    quelt_manager_kob_release(response);
    return found ? n : -1;
  }

 private:
  quelt_trackfind_query_handle q_ = nullptr;
};

// ---- the bare statements ------------------------------------------------------------------

// The statements a full-album answer runs, prepared once on a connection
// of its own.
class BareSql : public bench_sql::AlbumFinds {
 public:
  explicit BareSql(const std::string& path) : AlbumFinds(path) {}

  // The albums the find shows, in order.
  void find(const Query& q, std::vector<int64_t>* albums) {
    albums->clear();
    run(begin_);
    if (!q.toc.empty()) {
      toc_albums(q.toc, albums);
    } else {
      text_albums(q.text.exprs, nullptr, albums);
    }
    for (int64_t id : *albums) album(id);
    run(commit_);
  }
};

// One connection per thread slot, kept warm across repetitions; a slot is
// used by one thread at a time.
BareSql& connection(int slot) {
  static std::unique_ptr<BareSql> slots[kMaxThreads];
  if (!slots[slot]) slots[slot] = std::make_unique<BareSql>(g_path);
  return *slots[slot];
}

// ---- setup: the answers on one thread, then every thread warmed -------------------------

// Keeps the queries whose one-thread module answer holds their album and
// records both ways' answers.
void settle(std::vector<Query>* queries, const char* kind) {
  ModuleQuery module;
  std::vector<Query> kept;
  for (Query& q : *queries) {
    int n = module.find(q);
    if (n <= 0) continue;
    q.module_results = static_cast<uint32_t>(n);
    connection(0).find(q, &q.sql_albums);
    if (std::find(q.sql_albums.begin(), q.sql_albums.end(), q.album) == q.sql_albums.end()) continue;
    kept.push_back(q);
  }
  fprintf(stderr, "%s: %zu of %zu sampled finds answer with their album; those are timed\n", kind, kept.size(),
          queries->size());
  if (kept.empty()) exit(1);
  *queries = std::move(kept);
}

bool module_right(ModuleQuery& m, const Query& q) { return m.find(q) == static_cast<int>(q.module_results); }

bool sql_right(BareSql& s, const Query& q, std::vector<int64_t>* albums) {
  s.find(q, albums);
  return *albums == q.sql_albums;
}

// Every slot runs every query once on its own thread, all at once: the
// provider's pool opens its connections and every page cache fills.
void warm() {
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kMaxThreads; ++t) {
    connection(t);
    threads.emplace_back([t, &wrong] {
      ModuleQuery m;
      std::vector<int64_t> albums;
      for (const std::vector<Query>* qs : {&g_toc, &g_text}) {
        for (const Query& q : *qs) {
          if (!module_right(m, q)) ++wrong;
          if (!sql_right(connection(t), q, &albums)) ++wrong;
        }
      }
    });
  }
  for (std::thread& th : threads) th.join();
  if (wrong) {
    fprintf(stderr, "%d finds on %d threads answered otherwise than on one\n", wrong.load(), kMaxThreads);
    exit(1);
  }
}

// ---- the benchmarks --------------------------------------------------------------------------

// Each thread starts at its own place in the list.
size_t first_of(const benchmark::State& state, size_t count) {
  return count * static_cast<size_t>(state.thread_index()) / static_cast<size_t>(state.threads());
}

void run_module(benchmark::State& state, const std::vector<Query>& queries) {
  ModuleQuery m;
  size_t k = first_of(state, queries.size());
  int64_t wrong = 0;
  for (auto _ : state) {
    if (!module_right(m, queries[k])) ++wrong;
    if (++k == queries.size()) k = 0;
  }
  if (wrong) state.SkipWithError("a find answered otherwise than on one thread");
}

void run_sql(benchmark::State& state, const std::vector<Query>& queries) {
  BareSql& s = connection(state.thread_index());
  std::vector<int64_t> albums;
  size_t k = first_of(state, queries.size());
  int64_t wrong = 0;
  for (auto _ : state) {
    if (!sql_right(s, queries[k], &albums)) ++wrong;
    if (++k == queries.size()) k = 0;
  }
  if (wrong) state.SkipWithError("a find answered otherwise than on one thread");
}

void BM_module_toc(benchmark::State& state) { run_module(state, g_toc); }
void BM_sql_toc(benchmark::State& state) { run_sql(state, g_toc); }
void BM_module_text(benchmark::State& state) { run_module(state, g_text); }
void BM_sql_text(benchmark::State& state) { run_sql(state, g_text); }

void threads(benchmark::internal::Benchmark* b) {
  for (int n : kThreadCounts) b->Threads(n);
  b->UseRealTime()->Unit(benchmark::kMicrosecond);
}
BENCHMARK(BM_module_toc)->Apply(threads);
BENCHMARK(BM_sql_toc)->Apply(threads);
BENCHMARK(BM_module_text)->Apply(threads);
BENCHMARK(BM_sql_text)->Apply(threads);

// Console output plus finds/s, the scaling and its ratio to the bare
// statements' scaling.
class Reporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    std::vector<Run> shown;
    for (const Run& run : runs) {
      if (run.run_type == Run::RT_Iteration && !run.error_occurred && run.real_accumulated_time > 0) {
        // Iterations of all threads over the wall time of the run.
        rates_[{run.run_name.function_name, static_cast<int>(run.threads)}].push_back(
            static_cast<double>(run.iterations) / run.real_accumulated_time);
      }
      if (run.run_type == Run::RT_Aggregate || runs.size() == 1 || run.error_occurred) shown.push_back(run);
    }
    ConsoleReporter::ReportRuns(shown);
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
    printf("\nFinds per second (median of the repetitions), scaling = finds/s at N threads / at 1:\n");
    for (const char* kind : {"toc", "text"}) {
      printf("  %-4s threads  module finds/s  scaling   bare SQL finds/s  scaling   module scaling / SQL scaling\n",
             kind);
      double module1 = rate("module", kind, 1), sql1 = rate("sql", kind, 1);
      for (int n : kThreadCounts) {
        double module = rate("module", kind, n), sql = rate("sql", kind, n);
        if (module <= 0 || sql <= 0 || module1 <= 0 || sql1 <= 0) continue;
        double ms = module / module1, ss = sql / sql1;
        printf("       %7d  %14.0f  %6.2fx   %16.0f  %6.2fx   %6.2f\n", n, module, ms, sql, ss, ms / ss);
      }
    }
    printf("  (spread of the module's and the SQL's finds/s over the repetitions, min-max:)\n");
    for (const auto& [key, v] : rates_) {
      auto [lo, hi] = std::minmax_element(v.begin(), v.end());
      printf("    %-16s %d threads: %8.0f - %8.0f (%zu)\n", key.first.c_str(), key.second, *lo, *hi, v.size());
    }
  }

 private:
  double rate(const char* way, const char* kind, int threads) const {
    auto it = rates_.find({std::string("BM_") + way + "_" + kind, threads});
    if (it == rates_.end() || it->second.empty()) return 0;
    std::vector<double> v = it->second;
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
  }
  std::map<std::pair<std::string, int>, std::vector<double>> rates_;
};

}  // namespace

int main(int argc, char** argv) {
  const int albums = albums_wanted();
  g_path = catalog_path(albums);
  // The provider starts before anything else touches SQLite, as in an
  // application; a missing or partial catalog is made first, and the
  // program then starts afresh.
  if (access(g_path.c_str(), R_OK) == 0) g_session.start(g_path);
  if (!g_session.manager || !bench_catalog::complete(g_path, albums)) {
    g_session.end();
    // The generator's own shape, whatever QUELT_BENCH_SHAPE says: the
    // file's name does not carry a shape.
    bench_catalog::generate(g_path, albums, "");
    execv("/proc/self/exe", argv);
    perror("execv");
    return 1;
  }
  {
    sqlite3* db = nullptr;
    sqlite3_open_v2(g_path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    sample(db, albums);
    sqlite3_close(db);
  }
  settle(&g_toc, "toc");
  settle(&g_text, "text");
  warm();
  fprintf(stderr, "catalog %s (%d albums), %u cores\n", g_path.c_str(), albums, std::thread::hardware_concurrency());

  // Interleaved repetitions by default; flags given on the command line win.
  static char repetitions[] = "--benchmark_repetitions=5";
  static char interleave[] = "--benchmark_enable_random_interleaving=true";
  static char min_time[] = "--benchmark_min_time=0.3";
  std::vector<char*> args = {argv[0], repetitions, interleave, min_time};
  for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
  int count = static_cast<int>(args.size());
  args.push_back(nullptr);
  benchmark::Initialize(&count, args.data());
  Reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  g_session.end();
  return 0;
}
