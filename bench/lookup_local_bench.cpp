// The local catalog provider's TOC lookups beside the bare indexed SQLite
// query they start from, on a generated catalog of 5,000 albums: the
// reference finds the disc row only, the provider also builds the full
// album answer, and the fuzzy lookup scans the discs of the same shape.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdio.h>
#include <unistd.h>

#include <random>
#include <string>
#include <vector>

#include "quelt_lookup_interface.h"
#include "quelt_lookup_local.h"
#include "quelt_manager.h"
#include "ratio_reporter.h"

namespace {

constexpr int kAlbums = 5000;

struct Catalog {
  std::string path;
  std::vector<std::string> tocs;    /* exact TOCs of catalog discs */
  std::vector<std::string> drifted; /* the same with a shifted pregap and drift */
  const quelt_manager_handle* manager = nullptr;
  const quelt_lookup_interface* iface = nullptr;
};

// Offsets joined by `separator`: a TOC text with " ", a JSON array body with ",".
std::string join(const std::vector<long>& offsets, const char* separator) {
  std::string s;
  for (long o : offsets) s += (s.empty() ? "" : separator) + std::to_string(o);
  return s;
}

Catalog& catalog() {
  static Catalog c = [] {
    Catalog k;
    k.path = "/tmp/quelt_lookup_local_bench_" + std::to_string(getpid()) + ".db";
    std::mt19937 rng(3);
    std::string json = "{\"format\": \"quelt-local-catalog\", \"version\": 1, \"contributors\": [{\"id\": \"A\", "
                       "\"name\": \"Bench Artist\"}], \"albums\": [";
    for (int a = 0; a < kAlbums; ++a) {
      int tracks = 4 + static_cast<int>(rng() % 13);
      std::vector<long> offsets{150};
      for (int t = 0; t < tracks; ++t) offsets.push_back(offsets.back() + 9000 + static_cast<long>(rng() % 22500));
      std::vector<long> drifted = offsets;
      for (size_t i = 0; i < drifted.size(); ++i) drifted[i] += 32 + (i ? static_cast<long>(rng() % 41) - 20 : 0);
      k.tocs.push_back(join(offsets, " "));
      k.drifted.push_back(join(drifted, " "));
      char qeuid[17];
      snprintf(qeuid, sizeof qeuid, "01000000%08X", a + 1);
      json += std::string(a ? "," : "") + "{\"qeuid\": \"" + qeuid + "\", \"title\": \"Album " + std::to_string(a) +
              "\", \"artist\": \"A\", \"discs\": [{\"toc\": [" + join(offsets, ",") + "], \"tracks\": [";
      for (size_t i = 0; i < offsets.size() - 1; ++i) json += std::string(i ? "," : "") + "{\"title\": \"Track\"}";
      json += "]}]}";
    }
    json += "]}";
    quelt_manager_start(&k.manager);
    remove(k.path.c_str());
    char message[256] = {0};
    if (quelt_lookup_local_catalog_import_text(k.path.c_str(), json.c_str(), "bench", message, sizeof message)) {
      fprintf(stderr, "import failed: %s\n", message);
      abort();
    }
    quelt_lookup_local_start(k.manager, k.path.c_str());
    const void* table = nullptr;
    k.manager->interface_get(QUELT_IFACE_LOOKUP, QUELT_LOOKUP_CAP_LOCAL | QUELT_LOOKUP_CAP_TOC, 0, &table);
    k.iface = static_cast<const quelt_lookup_interface*>(table);
    return k;
  }();
  return c;
}

// One TOC request through the provider table; the number of albums found.
uint32_t provider_lookup(const Catalog& c, const std::string& toc) {
  const quelt_lookup_interface* i = c.iface;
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

void BM_sqlite_exact_toc(benchmark::State& state) {
  Catalog& c = catalog();
  sqlite3* db = nullptr;
  sqlite3_open_v2(c.path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  sqlite3_stmt* s = nullptr;
  sqlite3_prepare_v2(db, "SELECT album_id, number FROM disc WHERE toc = ?1", -1, &s, nullptr);
  size_t k = 0;
  for (auto _ : state) {
    sqlite3_bind_text(s, 1, c.tocs[k++ % c.tocs.size()].c_str(), -1, SQLITE_TRANSIENT);
    int found = 0;
    while (sqlite3_step(s) == SQLITE_ROW) ++found;
    sqlite3_reset(s);
    benchmark::DoNotOptimize(found);
  }
  sqlite3_finalize(s);
  sqlite3_close(db);
}
BENCHMARK(BM_sqlite_exact_toc);

void BM_provider_exact_toc(benchmark::State& state) {
  Catalog& c = catalog();
  size_t k = 0;
  for (auto _ : state) benchmark::DoNotOptimize(provider_lookup(c, c.tocs[k++ % c.tocs.size()]));
}
BENCHMARK(BM_provider_exact_toc);

void BM_provider_fuzzy_toc(benchmark::State& state) {
  Catalog& c = catalog();
  size_t k = 0;
  for (auto _ : state) benchmark::DoNotOptimize(provider_lookup(c, c.drifted[k++ % c.drifted.size()]));
}
BENCHMARK(BM_provider_fuzzy_toc);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  reporter.compare("BM_provider_exact_toc", "BM_sqlite_exact_toc");
  reporter.compare("BM_provider_fuzzy_toc", "BM_sqlite_exact_toc");
  benchmark::RunSpecifiedBenchmarks(&reporter);
  Catalog& c = catalog();
  c.iface->interface_release(c.iface);
  quelt_lookup_local_stop();
  quelt_manager_stop();
  remove(c.path.c_str());
  remove((c.path + "-wal").c_str());
  remove((c.path + "-shm").c_str());
  benchmark::Shutdown();
  return 0;
}
