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

#include "fold.h"
#include "quelt_lookup_local.h"
#include "quelt_manager.h"
#include "quelt_trackfind.h"
#include "search.h"

namespace {

constexpr int kSamples = 400;
constexpr int kThreadCounts[] = {1, 2, 4, 8};
constexpr int kMaxThreads = 8;

std::string directory_of(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : path.substr(0, slash);
}

std::string exe_path() {
  char buf[4096];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return "./throughput_bench";
  buf[n] = 0;
  return buf;
}

int albums_wanted() {
  const char* v = getenv("QUELT_BENCH_ALBUMS");
  int n = v ? atoi(v) : 0;
  return n > 0 ? n : 100000;
}

std::string generator_path() { return directory_of(__FILE__) + "/catalog_gen.py"; }

// The catalog file: the generator's text is part of its name.
std::string catalog_path(int albums) {
  std::ifstream in(generator_path());
  std::stringstream text;
  text << in.rdbuf();
  char tag[32];
  snprintf(tag, sizeof tag, "%08zx", std::hash<std::string>{}(text.str()) & 0xFFFFFFFFu);
  return directory_of(exe_path()) + "/throughput_bench_" + std::to_string(albums) + "_" + tag + ".db";
}

int64_t scalar(sqlite3* db, const char* sql) {
  sqlite3_stmt* s = nullptr;
  int64_t v = -1;
  if (sqlite3_prepare_v2(db, sql, -1, &s, nullptr) == SQLITE_OK && sqlite3_step(s) == SQLITE_ROW) {
    v = sqlite3_column_int64(s, 0);
  }
  sqlite3_finalize(s);
  return v;
}

bool complete(const std::string& path, int albums) {
  if (access(path.c_str(), R_OK) != 0) return false;
  sqlite3* db = nullptr;
  bool ok = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK &&
            scalar(db, "SELECT count(*) FROM album") == albums;
  sqlite3_close(db);
  return ok;
}

void generate(const std::string& path, int albums) {
  std::string json = path + ".json";
  std::string command =
      "python3 '" + generator_path() + "' --albums " + std::to_string(albums) + " '" + json + "'";
  fprintf(stderr, "generating %d albums: %s\n", albums, command.c_str());
  if (system(command.c_str()) != 0) {
    fprintf(stderr, "generating the catalog failed\n");
    exit(1);
  }
  for (const char* suffix : {"", "-wal", "-shm"}) remove((path + suffix).c_str());
  char message[512] = {0};
  quelt_error_t rc = quelt_lookup_local_catalog_create(path.c_str());
  if (rc == 0) rc = quelt_lookup_local_catalog_import(path.c_str(), json.c_str(), message, sizeof message);
  remove(json.c_str());
  if (rc != 0) {
    fprintf(stderr, "import failed (0x%08X): %s\n", rc, message);
    exit(1);
  }
  sqlite3* db = nullptr;
  sqlite3_open(path.c_str(), &db);
  sqlite3_exec(db, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr);
  sqlite3_close(db);
}

// ---- the queries ---------------------------------------------------------------

struct TextQuery {
  std::string title, artist;
  // What the provider derives from the texts, for the bare statements.
  std::string artist_expr, title_expr, folded_title;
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

void derive(TextQuery* t) {
  TextBuf title, artist;
  uint32_t words = 0;
  local_fts_append(&title, "title", t->title.c_str(), &words);
  local_fts_append(&artist, nullptr, t->artist.c_str(), &words);
  t->title_expr = title.text();
  t->artist_expr = artist.text();
  char* folded = nullptr;
  local_fold(t->title.c_str(), &folded);
  t->folded_title = folded ? folded : "";
  mem_free(folded);
}

// Evenly spread samples, the same on every run.
void sample(sqlite3* db, int albums) {
  int64_t discs = scalar(db, "SELECT count(*) FROM disc");
  sqlite3_stmt* s = nullptr;
  sqlite3_prepare_v2(db,
                     "SELECT d.toc, d.album_id, a.qeuid FROM disc d JOIN album a ON a.id = d.album_id"
                     " WHERE d.id % ?1 = 0 LIMIT ?2",
                     -1, &s, nullptr);
  sqlite3_bind_int64(s, 1, discs / kSamples > 0 ? discs / kSamples : 1);
  sqlite3_bind_int(s, 2, kSamples);
  while (sqlite3_step(s) == SQLITE_ROW) {
    Query q;
    q.toc = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
    q.album = sqlite3_column_int64(s, 1);
    q.qeuid = reinterpret_cast<const char*>(sqlite3_column_text(s, 2));
    g_toc.push_back(q);
  }
  sqlite3_finalize(s);
  sqlite3_prepare_v2(db,
                     "SELECT a.title, c.name, a.id, a.qeuid FROM album a JOIN contributor c ON c.id = a.artist_id"
                     " WHERE a.id % ?1 = 0 LIMIT ?2",
                     -1, &s, nullptr);
  sqlite3_bind_int64(s, 1, albums / kSamples > 0 ? albums / kSamples : 1);
  sqlite3_bind_int(s, 2, kSamples);
  while (sqlite3_step(s) == SQLITE_ROW) {
    Query q;
    q.text.title = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
    q.text.artist = reinterpret_cast<const char*>(sqlite3_column_text(s, 1));
    q.album = sqlite3_column_int64(s, 2);
    q.qeuid = reinterpret_cast<const char*>(sqlite3_column_text(s, 3));
    derive(&q.text);
    g_text.push_back(q);
  }
  sqlite3_finalize(s);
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
    quelt_trackfind_shutdown();
    quelt_lookup_local_stop();
    quelt_manager_stop();
    manager = nullptr;
  }
};

Session g_session;

// A query handle of one thread.
class ModuleQuery {
 public:
  ModuleQuery() {
    quelt_trackfind_query_create(g_session.user, nullptr, nullptr, &q_);
    quelt_trackfind_query_option_set(q_, QUELT_QUERYOPT_LOOKUP_MODE, QUELT_LOOKUPMODE_LOCAL);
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
class BareSql {
 public:
  explicit BareSql(const std::string& path) {
    if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
      fprintf(stderr, "cannot open %s\n", path.c_str());
      exit(1);
    }
    begin_ = prepare("BEGIN");
    commit_ = prepare("COMMIT");
    disc_ = prepare("SELECT album_id, number FROM disc WHERE toc = ?1 ORDER BY album_id, number");
    list_ = prepare(local_artist_albums_sql);
    title_ = prepare("SELECT 1 FROM album_fts WHERE album_fts MATCH ?1 AND rowid = ?2");
    album_ = prepare(
        "SELECT qeuid, tui, tui_tag, mui, media_id, title, sortable_title, artist_id, year, genre, label,"
        " language, compilation, revision, disc_count, track_count FROM album WHERE id = ?1");
    contributor_ = prepare(
        "SELECT artist_id, name, sortable, global_id, qeuid, collaboration FROM contributor WHERE id = ?1");
    tracks_ = prepare(
        "SELECT id, number, disc, disc_position, title, artist_id, composer, duration_ms, tui, tui_tag, qeuid,"
        " album_id FROM track WHERE album_id = ?1 ORDER BY number");
  }
  ~BareSql() {
    for (sqlite3_stmt* s : {begin_, commit_, disc_, list_, title_, album_, contributor_, tracks_}) {
      sqlite3_finalize(s);
    }
    sqlite3_close(db_);
  }
  BareSql(const BareSql&) = delete;
  BareSql& operator=(const BareSql&) = delete;

  // The albums the find shows, in order.
  void find(const Query& q, std::vector<int64_t>* albums) {
    albums->clear();
    run(begin_);
    if (!q.toc.empty()) {
      toc(q.toc, albums);
    } else {
      text(q.text, albums);
    }
    for (int64_t id : *albums) album(id);
    run(commit_);
  }

 private:
  // The discs with these offsets.
  void toc(const std::string& toc, std::vector<int64_t>* albums) {
    sqlite3_bind_text(disc_, 1, toc.c_str(), -1, SQLITE_STATIC);
    while (sqlite3_step(disc_) == SQLITE_ROW && albums->size() < 16) {
      albums->push_back(sqlite3_column_int64(disc_, 0));
    }
    sqlite3_reset(disc_);
  }

  // The text find as the module asks it (the artist both as album and as
  // track artist): rank the albums, counting them on the way; the first ten
  // that pass are shown.
  void text(const TextQuery& q, std::vector<int64_t>* albums) {
    sqlite3_bind_text(list_, 1, q.artist_expr.c_str(), -1, SQLITE_STATIC);
    sqlite3_bind_null(list_, 2);
    sqlite3_bind_int(list_, 5, 1);
    sqlite3_bind_text(list_, 6, q.folded_title.c_str(), -1, SQLITE_STATIC);
    sqlite3_bind_int(list_, 8, 1);
    int found = 0;
    while (sqlite3_step(list_) == SQLITE_ROW) {
      const int64_t id = sqlite3_column_int64(list_, 0);
      const char* indexed = reinterpret_cast<const char*>(sqlite3_column_text(list_, 2));
      int match = local_fts_row_matches(q.title_expr.c_str(), indexed ? indexed : "");
      if (match < 0) {
        sqlite3_bind_text(title_, 1, q.title_expr.c_str(), -1, SQLITE_STATIC);
        sqlite3_bind_int64(title_, 2, id);
        match = sqlite3_step(title_) == SQLITE_ROW ? 1 : 0;
        sqlite3_reset(title_);
      }
      if (match == 0) continue;
      if (albums->size() < 10) albums->push_back(id);
      ++found;
    }
    sink_ += found;
    sqlite3_reset(list_);
  }

  sqlite3_stmt* prepare(const char* sql) {
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &s, nullptr) != SQLITE_OK) {
      fprintf(stderr, "prepare failed: %s\n", sqlite3_errmsg(db_));
      exit(1);
    }
    return s;
  }
  static void run(sqlite3_stmt* s) {
    sqlite3_step(s);
    sqlite3_reset(s);
  }
  // Reads every column of the current row, as an answer builder does.
  static int64_t read_row(sqlite3_stmt* s) {
    int64_t sum = 0;
    for (int i = 0, n = sqlite3_column_count(s); i < n; ++i) {
      const unsigned char* t = sqlite3_column_text(s, i);
      sum += t ? t[0] : 0;
    }
    return sum;
  }
  void contributor(int64_t id) {
    sqlite3_bind_int64(contributor_, 1, id);
    if (sqlite3_step(contributor_) == SQLITE_ROW) sink_ += read_row(contributor_);
    sqlite3_reset(contributor_);
  }
  void album(int64_t id) {
    sqlite3_bind_int64(album_, 1, id);
    int64_t artist = 0;
    if (sqlite3_step(album_) == SQLITE_ROW) {
      sink_ += read_row(album_);
      artist = sqlite3_column_int64(album_, 7);
    }
    sqlite3_reset(album_);
    contributor(artist);
    int64_t last_artist = artist;
    sqlite3_bind_int64(tracks_, 1, id);
    while (sqlite3_step(tracks_) == SQLITE_ROW) {
      sink_ += read_row(tracks_);
      // A track's own artist other than the last one built is read too.
      if (sqlite3_column_type(tracks_, 5) != SQLITE_NULL && sqlite3_column_int64(tracks_, 5) != last_artist) {
        last_artist = sqlite3_column_int64(tracks_, 5);
        contributor(last_artist);
      }
    }
    sqlite3_reset(tracks_);
  }

  sqlite3* db_ = nullptr;
  sqlite3_stmt *begin_, *commit_, *disc_, *list_, *title_, *album_, *contributor_, *tracks_;
  int64_t sink_ = 0;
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
  if (!g_session.manager || !complete(g_path, albums)) {
    g_session.end();
    generate(g_path, albums);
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
