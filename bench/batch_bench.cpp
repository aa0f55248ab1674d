// Album finds of 201 entries on the local catalog, side by side in one run:
//
//   batch   one batch of 201 entries: the entries made and filled, one
//           quelt_trackfind_batch_find_albums, and each entry's answer
//           fetched and its result count read;
//   single  201 quelt_trackfind_query_find_albums on one query, its input
//           set anew for each, each answer's result count read.
//
// By TOC (discs of the catalog) and by text (an album's title and artist),
// on the demo catalog (data/demo/catalog.json) and on generated catalogs of
// 10,000 and 100,000 albums (bench/catalog_gen.py; the same files as
// lookup_local_bench's, built next to the executable on first use). Both
// ways must find a result for the same number of entries (at least 90% of
// them; some demo texts are too weak to be shown); a run that finds another
// number stops with an error.
//
// After the table: single / batch (goal >= 5x) and the growth of the
// batch's time from 10,000 to 100,000 albums (goal <= 2x).
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdio.h>
#include <stdlib.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "local_catalog.h"
#include "module_session.h"
#include "quelt_lookup_interface.h"
#include "quelt_lookup_local.h"
#include "quelt_manager.h"
#include "quelt_trackfind.h"
#include "ratio_reporter.h"

namespace {

constexpr int kEntries = 201;
constexpr int kDemo = 0; /* the catalog argument of the demo catalog */
constexpr int kSizes[] = {kDemo, 10000, 100000};

// The inputs of 201 entries drawn evenly from a catalog (repeated in turn
// when it has fewer).
struct Catalog {
  std::string path;
  std::vector<std::string> tocs;
  std::vector<std::pair<std::string, std::string>> texts; /* album title, artist name */
};

// The first two columns of up to 201 rows spread evenly over `total`.
std::vector<std::pair<std::string, std::string>> rows(sqlite3* db, const char* sql, int64_t total) {
  std::vector<std::pair<std::string, std::string>> out;
  bench_catalog::each_sample(db, sql, total, kEntries, [&out](sqlite3_stmt* s) {
    out.emplace_back(bench_catalog::text(s, 0), sqlite3_column_count(s) > 1 ? bench_catalog::text(s, 1) : "");
  });
  return out;
}

Catalog load(int albums) {
  Catalog c;
  if (albums == kDemo) {
    c.path = bench_catalog::exe_directory() + "/batch_bench_demo.db";
    if (!bench_catalog::import(c.path, bench_catalog::directory_of(__FILE__) + "/../data/demo/catalog.json")) exit(1);
  } else {
    // The generator's own shape, whatever QUELT_BENCH_SHAPE says: the
    // file's name does not carry a shape.
    c.path = bench_catalog::exe_directory() + "/lookup_local_bench_" + std::to_string(albums) + ".db";
    if (!bench_catalog::complete(c.path, albums)) bench_catalog::generate(c.path, albums, "");
  }
  sqlite3* db = nullptr;
  sqlite3_open_v2(c.path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  int64_t discs = bench_catalog::scalar(db, "SELECT count(*) FROM disc");
  int64_t count = bench_catalog::scalar(db, "SELECT count(*) FROM album");
  for (const auto& row : rows(db, "SELECT toc FROM disc WHERE id % ?1 = 0 LIMIT ?2", discs)) {
    c.tocs.push_back(row.first);
  }
  c.texts = rows(db,
                 "SELECT a.title, c.name FROM album a JOIN contributor c ON c.id = a.artist_id"
                 " WHERE a.id % ?1 = 0 LIMIT ?2",
                 count);
  sqlite3_close(db);
  if (c.tocs.empty() || c.texts.empty()) {
    fprintf(stderr, "no samples in %s\n", c.path.c_str());
    exit(1);
  }
  return c;
}

Catalog& catalog(int albums) { return bench_catalog::loaded<Catalog>(albums, load); }

// The host, the provider on one catalog and the module, with one query in
// local lookup mode. Switching catalogs stops and starts them all.
struct Session {
  int albums = -1;
  const quelt_manager_handle* manager = nullptr;
  quelt_user_handle user = nullptr;
  quelt_trackfind_query_handle query = nullptr;

  void end() {
    if (!manager) return;
    quelt_trackfind_query_release(query);
    quelt_manager_user_release(user);
    bench_module::stop();
    *this = Session();
  }

  void use(int size) {
    if (albums == size) return;
    end();
    Catalog& c = catalog(size);
    manager = bench_module::start(c.path);
    quelt_manager_user_create(&user);
    query = bench_module::local_query(user);
    albums = size;
  }
};

Session& session() {
  static Session s;
  return s;
}

enum Kind { kToc, kText };

// Gives entry `i` its input, on a batch entry or on the query.
void set_input(const Catalog& c, Kind kind, int i, quelt_trackfind_batch_handle b, const char* id,
               quelt_trackfind_query_handle q) {
  if (kind == kToc) {
    const std::string& toc = c.tocs[i % c.tocs.size()];
    if (b) quelt_trackfind_batch_query_set_toc_string(b, id, toc.c_str());
    else quelt_trackfind_query_set_toc_string(q, toc.c_str());
    return;
  }
  const auto& [title, artist] = c.texts[i % c.texts.size()];
  if (b) {
    quelt_trackfind_batch_query_set_text(b, id, QUELT_TRACKFIND_FIELD_ALBUM, title.c_str());
    quelt_trackfind_batch_query_set_text(b, id, QUELT_TRACKFIND_FIELD_ARTIST, artist.c_str());
  } else {
    quelt_trackfind_query_set_text(q, QUELT_TRACKFIND_FIELD_ALBUM, title.c_str());
    quelt_trackfind_query_set_text(q, QUELT_TRACKFIND_FIELD_ARTIST, artist.c_str());
  }
}

// One batch of 201 entries, searched, every answer fetched: how many
// answers held a result.
int batch_round(const Catalog& c, Kind kind, const std::vector<std::string>& ids) {
  Session& s = session();
  quelt_trackfind_batch_handle b = nullptr;
  if (quelt_trackfind_batch_create(s.user, nullptr, nullptr, &b) != 0) return -1;
  quelt_trackfind_batch_option_set(b, QUELT_QUERYOPT_LOOKUP_MODE, QUELT_LOOKUPMODE_LOCAL);
  for (int i = 0; i < kEntries; ++i) {
    quelt_trackfind_batch_query_create(b, ids[i].c_str());
    set_input(c, kind, i, b, ids[i].c_str(), nullptr);
  }
  int found = 0;
  if (quelt_trackfind_batch_find_albums(b) == 0) {
    for (int i = 0; i < kEntries; ++i) {
      quelt_kob_handle response = nullptr;
      if (quelt_trackfind_batch_response_get(b, ids[i].c_str(), &response) == 0) found += bench_module::result_count(response) > 0;
    }
  }
  quelt_trackfind_batch_release(b);
  return found;
}

// 201 single finds: how many answers held a result.
int single_round(const Catalog& c, Kind kind) {
  quelt_trackfind_query_handle q = session().query;
  int found = 0;
  for (int i = 0; i < kEntries; ++i) {
    set_input(c, kind, i, nullptr, nullptr, q);
    quelt_kob_handle response = nullptr;
    if (quelt_trackfind_query_find_albums(q, &response) == 0) found += bench_module::result_count(response) > 0;
  }
  return found;
}

void run(benchmark::State& state, Kind kind, bool batch) {
  int albums = static_cast<int>(state.range(0));
  session().use(albums);
  const Catalog& c = catalog(albums);
  std::vector<std::string> ids;
  for (int i = 0; i < kEntries; ++i) ids.push_back("entry-" + std::to_string(i));
  /* What 201 single finds find is what the batch must find too. */
  static std::map<std::pair<int, int>, int> expected;
  auto key = std::make_pair(albums, static_cast<int>(kind));
  if (!expected.count(key)) expected[key] = single_round(c, kind);
  const int want = expected[key];
  if (want < kEntries * 9 / 10) {
    state.SkipWithError(("single finds found only " + std::to_string(want) + " of 201").c_str());
    return;
  }
  for (auto _ : state) {
    int found = batch ? batch_round(c, kind, ids) : single_round(c, kind);
    if (found != want) {
      state.SkipWithError(("found " + std::to_string(found) + " of 201, not " + std::to_string(want)).c_str());
      break;
    }
  }
  state.counters["per_entry_us"] = benchmark::Counter(kEntries, benchmark::Counter::kIsIterationInvariantRate |
                                                                    benchmark::Counter::kInvert);
}

void BM_batch_toc(benchmark::State& state) { run(state, kToc, true); }
void BM_single_toc(benchmark::State& state) { run(state, kToc, false); }
void BM_batch_text(benchmark::State& state) { run(state, kText, true); }
void BM_single_text(benchmark::State& state) { run(state, kText, false); }

void sizes(benchmark::internal::Benchmark* b) {
  for (int n : kSizes) b->Arg(n);
  b->Unit(benchmark::kMillisecond);
}
BENCHMARK(BM_batch_toc)->Apply(sizes);
BENCHMARK(BM_single_toc)->Apply(sizes);
BENCHMARK(BM_batch_text)->Apply(sizes);
BENCHMARK(BM_single_text)->Apply(sizes);

}  // namespace

int main(int argc, char** argv) {
  std::vector<char*> args = stable_ratio_args(argc, argv);
  int count = static_cast<int>(args.size()) - 1;
  benchmark::Initialize(&count, args.data());
  RatioReporter reporter;
  char own[64];
  char reference[64];
  for (const char* kind : {"toc", "text"}) {
    for (int n : kSizes) {
      snprintf(own, sizeof own, "BM_batch_%s/%d", kind, n);
      snprintf(reference, sizeof reference, "BM_single_%s/%d", kind, n);
      reporter.compare(own, reference);
    }
    /* Printed as time at 100,000 / time at 10,000: the batch's growth. */
    snprintf(own, sizeof own, "BM_batch_%s/10000", kind);
    snprintf(reference, sizeof reference, "BM_batch_%s/100000", kind);
    reporter.compare(own, reference);
  }
  benchmark::RunSpecifiedBenchmarks(&reporter);
  session().end();
  benchmark::Shutdown();
  return 0;
}
