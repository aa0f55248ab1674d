// Album finds on the local catalog, three ways side by side in one run, on
// generated catalogs of 10,000 and 100,000 albums (bench/catalog_gen.py,
// skewed like real catalogs; local_catalog.h):
//
//   module   quelt_trackfind_query_find_albums: the module builds the
//            request, runs it through the provider and judges and scores
//            the answer;
//   provider the same request straight through the provider's table;
//   sql      the bare SQLite statements the provider runs for that request,
//            prepared once, then bound, stepped and every column read.
//
// A fuzzy TOC find (a shifted, slightly drifting pressing) and text finds
// with one word of the title or artist misspelt by one edit (answered, if
// at all, by the search that forgives misspellings) run through the
// provider beside them. The misspelt queries are first sorted by whether
// the album meant is on the answer's first page; the answered and the
// unanswered are timed apart, and the share answered is printed.
//
// Both by TOC (a disc of the catalog) and by text (an album's title and
// artist). Repetitions run in random interleaved order (seven by default).
// After the table it prints bare SQL / full find for each (above 1 =
// faster), the growth of each median from 10,000 to 100,000 albums and the
// catalogs' sizes on disk. bench/find_growth_bench.cpp measures every kind
// of find by its percentiles.
//
// The catalogs are built on first use next to the benchmark executable and
// kept for later runs (generating and importing the larger takes about a
// minute). QUELT_BENCH_SHAPE=uniform runs on the older even shape;
// QUELT_BENCH_NUMBERED_ARTISTS=1 on catalogs whose artist names all end in
// numbers (catalog_gen.py --numbered-artists), whose folded words most
// names share: the worst case for text. QUELT_BENCH_TRACE=1 instead prints
// the statements the provider runs for one find of each kind, to check the
// bare SQL against.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "bare_sql.h"
#include "catalog.h"
#include "local_catalog.h"
#include "lookup.h"
#include "misspell.h"
#include "module_session.h"
#include "quelt_lookup_interface.h"
#include "quelt_lookup_local.h"
#include "quelt_manager.h"
#include "quelt_trackfind.h"
#include "ratio_reporter.h"

namespace {

constexpr int kSizes[] = {10000, 100000};
constexpr int kSamples = 500;

// A misspelt title and artist and the qeuid of the album meant.
struct Misspelt {
  std::pair<std::string, std::string> text;
  std::string qeuid;
};

// A generated catalog and the queries drawn from it.
struct Catalog {
  int albums = 0;
  std::string path;
  uint64_t bytes = 0;
  std::vector<std::string> tocs;
  std::vector<std::string> drifted; /* the same discs, pregap shifted and boundaries moved */
  std::vector<std::pair<std::string, std::string>> texts; /* album title, artist name */
  /* The same with one word of the title or artist misspelt by one edit:
   * found only by the search that forgives misspellings. */
  std::vector<Misspelt> misspelt;
  /* Those the provider answers with the album meant on the first page, and
   * the others (sorted on first use). */
  std::vector<Misspelt> answered, unanswered;
  bool sorted = false;
};

Catalog load(int albums) {
  Catalog c;
  c.albums = albums;
  c.path = bench_catalog::ensure(albums);
  c.bytes = bench_catalog::file_size(c.path) + bench_catalog::file_size(c.path + "-wal");
  sqlite3* db = nullptr;
  sqlite3_open_v2(c.path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  using bench_catalog::text;
  bench_catalog::each_sample(db, "SELECT toc FROM disc WHERE id % ?1 = 0 LIMIT ?2",
                             bench_catalog::scalar(db, "SELECT count(*) FROM disc"), kSamples,
                             [&c](sqlite3_stmt* s) { c.tocs.push_back(text(s, 0)); });
  // A pressing with a longer pregap and boundaries moved by up to 20
  // frames: found only by the fuzzy match.
  for (const std::string& toc : c.tocs) {
    std::string out;
    long i = 0;
    for (const char* p = toc.c_str(); *p;) {
      char* end = nullptr;
      long offset = strtol(p, &end, 10) + 32 + (i ? (i * 7) % 41 - 20 : 0);
      if (!out.empty()) out += ' ';
      out += std::to_string(offset);
      p = *end ? end + 1 : end;
      ++i;
    }
    c.drifted.push_back(out);
  }
  bench_misspell::Rng rng{0x5EED};
  bench_catalog::each_sample(db,
                             "SELECT a.title, c.name, a.qeuid FROM album a JOIN contributor c ON c.id = a.artist_id"
                             " WHERE a.id % ?1 = 0 LIMIT ?2",
                             albums, kSamples, [&c, &rng](sqlite3_stmt* s) {
                               c.texts.emplace_back(text(s, 0), text(s, 1));
                               Misspelt m{c.texts.back(), text(s, 2)};
                               if (bench_misspell::misspell(rng, &m.text.first, &m.text.second)) {
                                 c.misspelt.push_back(std::move(m));
                               }
                             });
  sqlite3_close(db);
  return c;
}

Catalog& catalog(int albums) { return bench_catalog::loaded<Catalog>(albums, load); }

// The host, the provider on one catalog and the module, with a query for
// each kind of find. Switching catalogs stops and starts them all.
struct Session {
  int albums = 0;
  const quelt_manager_handle* manager = nullptr;
  const quelt_lookup_interface* iface = nullptr;
  quelt_user_handle user = nullptr;
  quelt_trackfind_query_handle toc_query = nullptr;
  quelt_trackfind_query_handle text_query = nullptr;

  void end() {
    if (!manager) return;
    quelt_trackfind_query_release(toc_query);
    quelt_trackfind_query_release(text_query);
    quelt_manager_user_release(user);
    iface->interface_release(iface);
    bench_module::stop();
    *this = Session();
  }

  void use(int size) {
    if (albums == size) return;
    end();
    Catalog& c = catalog(size);
    manager = bench_module::start(c.path);
    const void* table = nullptr;
    manager->interface_get(QUELT_IFACE_LOOKUP, QUELT_LOOKUP_CAP_LOCAL | QUELT_LOOKUP_CAP_TOC, 0, &table);
    iface = static_cast<const quelt_lookup_interface*>(table);
    quelt_manager_user_create(&user);
    toc_query = bench_module::local_query(user);
    text_query = bench_module::local_query(user);
    albums = size;
  }
};

Session& session() {
  static Session s;
  return s;
}

// ---- through the module ------------------------------------------------------

uint32_t module_toc(const std::string& toc) {
  quelt_trackfind_query_handle q = session().toc_query;
  quelt_trackfind_query_set_toc_string(q, toc.c_str());
  return bench_module::find_albums(q);
}

uint32_t module_text(const std::pair<std::string, std::string>& text) {
  quelt_trackfind_query_handle q = session().text_query;
  quelt_trackfind_query_set_text(q, QUELT_TRACKFIND_FIELD_ALBUM, text.first.c_str());
  quelt_trackfind_query_set_text(q, QUELT_TRACKFIND_FIELD_ARTIST, text.second.c_str());
  return bench_module::find_albums(q);
}

// ---- straight through the provider ---------------------------------------------

// One album find through the provider: the number of albums shown, and
// with `qeuids` their identifiers.
uint32_t provider_find(const std::vector<std::pair<const char*, const char*>>& data,
                       std::vector<std::string>* qeuids = nullptr) {
  const quelt_lookup_interface* i = session().iface;
  quelt_lookup_handle h = nullptr;
  i->lookup_create(i, nullptr, nullptr, &h);
  i->lookup_add_request(h, "quelt_lookup_type_album", "TFD_1", "tfd", 0);
  for (const auto& [key, value] : data) i->lookup_add_data(h, "TFD_1", key, value, 1);
  i->lookup_set_request_option(h, "TFD_1", "quelt_lookup_option_full_result", "1");
  i->lookup_execute(h, nullptr, nullptr);
  quelt_kob_handle r = nullptr;
  uint32_t n = 0;
  if (i->lookup_get_response(h, "TFD_1", &r) == 0) quelt_manager_kob_child_count(r, "quelt_ctx_album!", &n);
  for (uint32_t k = 1; qeuids && k <= n; ++k) {
    quelt_kob_handle album = nullptr;
    const char* qeuid = nullptr;
    if (quelt_manager_kob_child_get(r, "quelt_ctx_album!", k, 0, &album) == 0 &&
        quelt_manager_kob_value_get(album, "quelt_val_qeuid", 1, &qeuid) == 0 && qeuid) {
      qeuids->emplace_back(qeuid);
    }
    quelt_manager_kob_release(album);
  }
  quelt_manager_kob_release(r);
  i->lookup_release(h);
  return n;
}

// ---- the bare statements ----------------------------------------------------------

// The statements a full-album answer runs, prepared once on a connection
// of its own.
class BareSql : public bench_sql::AlbumFinds {
 public:
  explicit BareSql(const std::string& path) : AlbumFinds(path) {
    language_ = prepare("SELECT language = ?2 FROM album WHERE id = ?1");
  }
  ~BareSql() { sqlite3_finalize(language_); }

  // The TOC find: the discs with these offsets, then each album in full.
  int toc(const std::string& toc) {
    run(begin_);
    shown_.clear();
    toc_albums(toc, &shown_);
    for (int64_t id : shown_) album(id);
    run(commit_);
    return static_cast<int>(shown_.size());
  }

  // The text find as the module asks it, then each shown album in full,
  // with its language check when a language is asked.
  int text(const bench_sql::TextExprs& q, const char* language) {
    run(begin_);
    shown_.clear();
    text_albums(q, language, &shown_);
    for (int64_t id : shown_) {
      album(id);
      if (language) checked_language(id, language);
    }
    run(commit_);
    return static_cast<int>(shown_.size());
  }

 private:
  void checked_language(int64_t id, const char* language) {
    sqlite3_bind_int64(language_, 1, id);
    sqlite3_bind_text(language_, 2, language, -1, SQLITE_STATIC);
    if (sqlite3_step(language_) == SQLITE_ROW) sink_ += sqlite3_column_int64(language_, 0);
    sqlite3_reset(language_);
  }

  sqlite3_stmt* language_;
  std::vector<int64_t> shown_;  // reused, so a find allocates nothing once warm
};

// The language the module asks for: none, as the host here has no music
// locale (QUELT_BENCH_TRACE shows the request).
const char* const kLanguage = nullptr;

// ---- the benchmarks -----------------------------------------------------------------

// Finds run and finds that showed an album, by benchmark and size: every
// TOC of the catalog must be found; a text find may miss (the share is
// printed at the end).
struct Found {
  uint64_t finds = 0;
  uint64_t answered = 0;
};

std::map<std::string, Found>& found() {
  static std::map<std::string, Found> f;
  return f;
}

// Counts one find that showed `n` albums; false (and the benchmark stops
// with an error) when it showed none and `must` says it has to.
bool check(benchmark::State& state, const char* name, uint32_t n, bool must) {
  Found& f = found()[std::string(name) + "/" + std::to_string(state.range(0))];
  ++f.finds;
  f.answered += n > 0;
  if (must && n == 0) {
    state.SkipWithError("a disc of the catalog was not found");
    return false;
  }
  return true;
}

void BM_module_toc(benchmark::State& state) {
  session().use(static_cast<int>(state.range(0)));
  const Catalog& c = catalog(static_cast<int>(state.range(0)));
  size_t k = 0;
  for (auto _ : state) {
    if (!check(state, "module toc", module_toc(c.tocs[k++ % c.tocs.size()]), true)) break;
  }
}

void BM_provider_toc(benchmark::State& state) {
  session().use(static_cast<int>(state.range(0)));
  const Catalog& c = catalog(static_cast<int>(state.range(0)));
  size_t k = 0;
  for (auto _ : state) {
    uint32_t n = provider_find({{"quelt_lookup_data_toc", c.tocs[k++ % c.tocs.size()].c_str()}});
    if (!check(state, "provider toc", n, true)) break;
  }
}

void BM_provider_fuzzy_toc(benchmark::State& state) {
  session().use(static_cast<int>(state.range(0)));
  const Catalog& c = catalog(static_cast<int>(state.range(0)));
  size_t k = 0;
  for (auto _ : state) {
    uint32_t n = provider_find({{"quelt_lookup_data_toc", c.drifted[k++ % c.drifted.size()].c_str()}});
    if (!check(state, "provider fuzzy toc", n, true)) break;
  }
}

void BM_sql_toc(benchmark::State& state) {
  const Catalog& c = catalog(static_cast<int>(state.range(0)));
  BareSql sql(c.path);
  size_t k = 0;
  for (auto _ : state) {
    int n = sql.toc(c.tocs[k++ % c.tocs.size()]);
    if (!check(state, "sql toc", static_cast<uint32_t>(n), true)) break;
  }
}

void BM_module_text(benchmark::State& state) {
  session().use(static_cast<int>(state.range(0)));
  const Catalog& c = catalog(static_cast<int>(state.range(0)));
  size_t k = 0;
  for (auto _ : state) check(state, "module text", module_text(c.texts[k++ % c.texts.size()]), false);
}

void BM_provider_text(benchmark::State& state) {
  session().use(static_cast<int>(state.range(0)));
  const Catalog& c = catalog(static_cast<int>(state.range(0)));
  size_t k = 0;
  for (auto _ : state) {
    const auto& t = c.texts[k++ % c.texts.size()];
    uint32_t n = provider_find({{"quelt_lookup_data_album_title", t.first.c_str()},
                                {"quelt_lookup_data_album_artist", t.second.c_str()},
                                {"quelt_lookup_data_track_artist", t.second.c_str()}});
    check(state, "provider text", n, false);
  }
}

// A title + artist find with one word misspelt, through the provider: the
// exact search finds nothing and the one that forgives misspellings
// answers.
std::vector<std::pair<const char*, const char*>> misspelt_request(const Misspelt& m) {
  return {{"quelt_lookup_data_album_title", m.text.first.c_str()},
          {"quelt_lookup_data_album_artist", m.text.second.c_str()},
          {"quelt_lookup_data_track_artist", m.text.second.c_str()}};
}

bool shows(const std::vector<std::string>& qeuids, const std::string& meant) {
  return std::find(qeuids.begin(), qeuids.end(), meant) != qeuids.end();
}

// Sorts the misspelt queries of the session's catalog by whether the album
// meant is on the first page of the answer.
Catalog& sorted_misspelt(int albums) {
  session().use(albums);
  Catalog& c = catalog(albums);
  if (!c.sorted) {
    for (const Misspelt& m : c.misspelt) {
      std::vector<std::string> qeuids;
      provider_find(misspelt_request(m), &qeuids);
      (shows(qeuids, m.qeuid) ? c.answered : c.unanswered).push_back(m);
    }
    c.sorted = true;
  }
  return c;
}

// Times the answered or the unanswered misspellings apart, each answer
// checked again outside the timed part.
void misspelt_find(benchmark::State& state, bool answered) {
  Catalog& c = sorted_misspelt(static_cast<int>(state.range(0)));
  const std::vector<Misspelt>& queries = answered ? c.answered : c.unanswered;
  if (queries.empty()) {
    state.SkipWithError("no query of this kind");
    return;
  }
  size_t k = 0;
  std::vector<std::string> qeuids;
  for (auto _ : state) {
    const Misspelt& m = queries[k++ % queries.size()];
    qeuids.clear();
    provider_find(misspelt_request(m), &qeuids);
    state.PauseTiming();
    if (shows(qeuids, m.qeuid) != answered) {
      state.SkipWithError("an answer changed between runs");
      break;
    }
    state.ResumeTiming();
  }
}

void BM_provider_misspelt_answered(benchmark::State& state) { misspelt_find(state, true); }
void BM_provider_misspelt_unanswered(benchmark::State& state) { misspelt_find(state, false); }

void BM_sql_text(benchmark::State& state) {
  const Catalog& c = catalog(static_cast<int>(state.range(0)));
  std::vector<bench_sql::TextExprs> queries;
  for (const auto& t : c.texts) queries.push_back(bench_sql::derive(t.first, t.second));
  BareSql sql(c.path);
  size_t k = 0;
  for (auto _ : state) {
    int n = sql.text(queries[k++ % queries.size()], kLanguage);
    check(state, "sql text", static_cast<uint32_t>(n), false);
  }
}

void sizes(benchmark::internal::Benchmark* b) {
  for (int n : kSizes) b->Arg(n);
  b->Unit(benchmark::kMicrosecond);
}
BENCHMARK(BM_sql_toc)->Apply(sizes);
BENCHMARK(BM_provider_toc)->Apply(sizes);
BENCHMARK(BM_module_toc)->Apply(sizes);
BENCHMARK(BM_provider_fuzzy_toc)->Apply(sizes);
BENCHMARK(BM_sql_text)->Apply(sizes);
BENCHMARK(BM_provider_text)->Apply(sizes);
BENCHMARK(BM_module_text)->Apply(sizes);
BENCHMARK(BM_provider_misspelt_answered)->Apply(sizes);
BENCHMARK(BM_provider_misspelt_unanswered)->Apply(sizes);

// Console output plus the ratios this benchmark is about, from the medians.
class Reporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
        medians_[run.run_name.str()] = run.GetAdjustedCPUTime();
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
    printf("\nBare SQL / full find (median CPU time; above 1 = faster than the bare statements; goal >= 0.67x,"
           " that is within 1.5x of them):\n");
    for (const char* kind : {"toc", "text"}) {
      for (int n : kSizes) {
        for (const char* way : {"provider", "module"}) {
          double own = median(way, kind, n), ref = median("sql", kind, n);
          if (own > 0 && ref > 0) {
            printf("  %-8s %-4s %6d albums: %7.1f us / %8.1f us = %6.2fx\n", way, kind, n, ref, own, ref / own);
          }
        }
      }
    }
    for (int n : kSizes) {
      double own = median("provider_fuzzy", "toc", n), ref = median("sql", "toc", n);
      if (own > 0 && ref > 0) {
        printf("  fuzzy provider toc %6d albums: %8.1f us (exact bare SQL / fuzzy find %.2fx)\n", n, own, ref / own);
      }
    }
    printf("\nGrowth of the median from %d to %d albums (goal <= 2x):\n", kSizes[0], kSizes[1]);
    for (const char* kind : {"toc", "text", "answered", "unanswered"}) {
      for (const char* way : {"sql", "provider", "module", "provider_fuzzy", "provider_misspelt"}) {
        double small = median(way, kind, kSizes[0]), large = median(way, kind, kSizes[1]);
        if (small > 0 && large > 0) {
          printf("  %-17s %-10s %8.1f us -> %8.1f us = %5.2fx\n", way, kind, small, large, large / small);
        }
      }
    }
    printf("\nMisspellings (one edit in one word of the title or artist) answered with the album meant on the"
           " first page:\n");
    for (int n : kSizes) {
      const Catalog& c = catalog(n);
      if (!c.sorted || c.misspelt.empty()) continue;
      printf("  %6d albums: %zu of %zu = %.1f %%\n", n, c.answered.size(), c.misspelt.size(),
             100.0 * static_cast<double>(c.answered.size()) / static_cast<double>(c.misspelt.size()));
    }
    printf("\nFinds that showed an album:\n");
    for (const auto& [name, f] : found()) {
      printf("  %-26s %5.1f %% of %llu\n", name.c_str(), 100.0 * static_cast<double>(f.answered) / static_cast<double>(f.finds),
             static_cast<unsigned long long>(f.finds));
    }
    printf("\nCatalogs on disk:\n");
    for (int n : kSizes) {
      const Catalog& c = catalog(n);
      printf("  %6d albums: %.1f MB  %s\n", n, static_cast<double>(c.bytes) / 1e6, c.path.c_str());
    }
  }

 private:
  double median(const char* way, const char* kind, int n) const {
    auto it = medians_.find(std::string("BM_") + way + "_" + kind + "/" + std::to_string(n));
    return it == medians_.end() ? 0 : it->second;
  }
  std::map<std::string, double> medians_;
};

// Prints the statements the provider runs for one find of each kind.
int trace() {
  session().use(kSizes[0]);
  const Catalog& c = catalog(kSizes[0]);
  local_catalog* cat = local_module_catalog();
  local_conn* conn = nullptr;
  local_catalog_acquire(cat, &conn);
  sqlite3_trace_v2(
      conn->db, SQLITE_TRACE_STMT,
      [](unsigned, void*, void* stmt, void*) -> int {
        char* sql = sqlite3_expanded_sql(static_cast<sqlite3_stmt*>(stmt));
        printf("  %s\n", sql ? sql : "?");
        sqlite3_free(sql);
        return 0;
      },
      nullptr);
  local_catalog_give_back(cat, conn);
  local_catalog_release(cat);
  printf("module TOC find:\n");
  uint32_t n = module_toc(c.tocs[0]);
  printf("-> %u results\nmodule text find:\n", n);
  n = module_text(c.texts[0]);
  printf("-> %u results\n", n);
  session().end();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const char* tracing = getenv("QUELT_BENCH_TRACE");
  if (tracing && *tracing == '1') return trace();
  std::vector<char*> args = stable_ratio_args(argc, argv);
  int count = static_cast<int>(args.size()) - 1;
  benchmark::Initialize(&count, args.data());
  if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;
  Reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  session().end();
  benchmark::Shutdown();
  return 0;
}
