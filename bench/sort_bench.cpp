// corx_array_sort beside qsort and std::sort on 1,000,000 records of 16
// bytes in random order, all sorting the same input.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <random>
#include <vector>

#include "corx_utils.h"
#include "ratio_reporter.h"

namespace {

// Times three sorts through one template: each benchmark passes run() a lambda that sorts a raw
// array in place. Before every timed sort, run() refills its work buffer from the shared input(),
// and after the loop it checks the order. The two sorts that take a comparison callback share
// compare_qsort, while std::sort gets its own lambda on the same key.
struct Record {
  uint64_t key;
  uint64_t payload;
};
static_assert(sizeof(Record) == 16);

constexpr size_t kRecords = 1000000;

const std::vector<Record>& input() {
  // Built once, on the first call, which run() makes while timing is paused. The fixed seed
  // repeats the same keys in every run.
  static const std::vector<Record> records = [] {
    std::vector<Record> r(kRecords);
    std::mt19937_64 rng(12345);
    for (size_t i = 0; i < kRecords; ++i) r[i] = {rng(), i};
    return r;
  }();
  return records;
}

int compare_qsort(const void* a, const void* b) {
  uint64_t x = static_cast<const Record*>(a)->key, y = static_cast<const Record*>(b)->key;
  // Subtracting the 64-bit keys and narrowing to int could lose the sign. Keys 5 and 9 give 0 - 1
  // = -1, equal keys 0.
  return (x > y) - (x < y);
}

int compare_corx(const void* a, const void* b, void*) { return compare_qsort(a, b); }

template <class Sort>
void run(benchmark::State& state, Sort sort) {
  std::vector<Record> work(kRecords);
  for (auto _ : state) {
    state.PauseTiming();
    // Without this copy, every iteration after the first would sort already sorted records.
    memcpy(work.data(), input().data(), kRecords * sizeof(Record));
    state.ResumeTiming();
    sort(work.data());
    benchmark::ClobberMemory();
  }
  // Sees only the last iteration's result, since each refill overwrites the one before.
  if (!std::is_sorted(work.begin(), work.end(),
                      [](const Record& a, const Record& b) { return a.key < b.key; })) {
    state.SkipWithError("not sorted");
  }
  state.SetItemsProcessed(state.iterations() * kRecords);
}

void BM_qsort(benchmark::State& state) {
  run(state, [](Record* r) { qsort(r, kRecords, sizeof(Record), compare_qsort); });
}

void BM_std_sort(benchmark::State& state) {
  run(state, [](Record* r) {
    std::sort(r, r + kRecords, [](const Record& a, const Record& b) { return a.key < b.key; });
  });
}

void BM_corx_array_sort(benchmark::State& state) {
  run(state, [](Record* r) {
    corx_array_sort(r, kRecords, sizeof(Record), compare_corx, nullptr);
  });
}

BENCHMARK(BM_qsort)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_std_sort)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_corx_array_sort)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  std::vector<char*> args = stable_ratio_args(argc, argv);
  // Leaves out the last element of args; Initialize then lowers count as it consumes the flags it
  // knows.
  int count = static_cast<int>(args.size()) - 1;
  benchmark::Initialize(&count, args.data());
  if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;
  RatioReporter reporter;
  reporter.compare("BM_corx_array_sort", "BM_qsort");
  reporter.compare("BM_corx_array_sort", "BM_std_sort");
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
