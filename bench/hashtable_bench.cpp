// corx_hashtable against std::unordered_map on 10,000 keys, both hashing
// with the same djb2-style x33 hash over ASCII upper-cased bytes and
// comparing keys the same way. Value get: every key looked up once (in a
// shuffled order, from separate key texts). Value add: a fresh table filled
// with every key (copied key and an 8-byte copied value), then destroyed.
// Short keys fit std::string's inline buffer; long keys (typical option
// names) do not. The run ends with std time / corx time for each (above
// 1: corx faster), from medians of interleaved repetitions.
#include <stdint.h>
#include <stdio.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <benchmark/benchmark.h>

#include "corx_hashtable.h"
#include "corx_package.h"
#include "ratio_reporter.h"

namespace {

constexpr int kKeys = 10000;
// Values are 1 to kKeys: the sum every full round of gets must give.
constexpr uint64_t kValueSum = static_cast<uint64_t>(kKeys) * (kKeys + 1) / 2;

inline unsigned char fold(unsigned char c) { return c >= 'a' && c <= 'z' ? c - 32 : c; }

struct FoldHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const noexcept {
    uint32_t h = 5381;
    for (unsigned char c : s) h = h * 33 + fold(c);
    return h;
  }
};

struct FoldEqual {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const noexcept {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
      if (fold(static_cast<unsigned char>(a[i])) != fold(static_cast<unsigned char>(b[i]))) return false;
    }
    return true;
  }
};

using StdMap = std::unordered_map<std::string, uint64_t, FoldHash, FoldEqual>;

struct KeySet {
  std::vector<std::string> keys;     // inserted, in this order
  std::vector<std::string> lookups;  // the same keys, other texts, shuffled
};

const KeySet& key_set(bool long_keys) {
  static KeySet sets[2];
  KeySet& set = sets[long_keys];
  if (set.keys.empty()) {
    std::mt19937 rng(12345);
    for (int i = 0; i < kKeys; ++i) {
      std::string key = (long_keys ? "quelt_trackfind_option_" : "k") + std::to_string(rng() % 1000000) +
                        "_" + std::to_string(i);
      set.keys.push_back(key);
    }
    set.lookups = set.keys;
    // Other letter case on half the lookups: both sides fold it.
    for (size_t i = 0; i < set.lookups.size(); i += 2) {
      for (char& c : set.lookups[i]) c = static_cast<char>(fold(static_cast<unsigned char>(c)));
    }
    std::shuffle(set.lookups.begin(), set.lookups.end(), rng);
  }
  return set;
}

corx_hashtable* filled_table(const KeySet& set) {
  corx_hashtable* t = nullptr;
  if (corx_hashtable_create(&t, 0, nullptr) != 0) return nullptr;
  uint64_t v = 0;
  for (const std::string& key : set.keys) {
    ++v;
    corx_hashtable_value_add(t, key.c_str(), &v, sizeof v, 1);
  }
  return t;
}

void BM_CorxGet(benchmark::State& state) {
  const KeySet& set = key_set(state.range(0) != 0);
  corx_hashtable* t = filled_table(set);
  for (auto _ : state) {
    uint64_t sum = 0;
    for (const std::string& key : set.lookups) {
      void* data = nullptr;
      corx_hashtable_value_get(t, key.c_str(), 0, &data, nullptr);
      sum += data ? *static_cast<uint64_t*>(data) : 0;
    }
    if (sum != kValueSum) {
      state.SkipWithError("a key was not found");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * kKeys);
  corx_hashtable_delete(t);
}

void BM_StdGet(benchmark::State& state) {
  const KeySet& set = key_set(state.range(0) != 0);
  StdMap map;
  uint64_t v = 0;
  for (const std::string& key : set.keys) map.emplace(key, ++v);
  for (auto _ : state) {
    uint64_t sum = 0;
    for (const std::string& key : set.lookups) {
      // Heterogeneous lookup: no std::string is built for the query.
      auto it = map.find(std::string_view(key));
      sum += it == map.end() ? 0 : it->second;
    }
    if (sum != kValueSum) {
      state.SkipWithError("a key was not found");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * kKeys);
}

void BM_CorxAdd(benchmark::State& state) {
  const KeySet& set = key_set(state.range(0) != 0);
  for (auto _ : state) {
    corx_hashtable* t = filled_table(set);
    uint32_t n = 0;
    if (!t || corx_hashtable_count(t, &n) != 0 || n != kKeys) state.SkipWithError("the table is not full");
    corx_hashtable_delete(t);
  }
  state.SetItemsProcessed(state.iterations() * kKeys);
}

void BM_StdAdd(benchmark::State& state) {
  const KeySet& set = key_set(state.range(0) != 0);
  for (auto _ : state) {
    StdMap map;
    uint64_t v = 0;
    for (const std::string& key : set.keys) map.emplace(key.c_str(), ++v);
    if (map.size() != kKeys) state.SkipWithError("the map is not full");
  }
  state.SetItemsProcessed(state.iterations() * kKeys);
}

BENCHMARK(BM_CorxGet)->ArgName("long")->Arg(0)->Arg(1);
BENCHMARK(BM_StdGet)->ArgName("long")->Arg(0)->Arg(1);
BENCHMARK(BM_CorxAdd)->ArgName("long")->Arg(0)->Arg(1);
BENCHMARK(BM_StdAdd)->ArgName("long")->Arg(0)->Arg(1);

}  // namespace

int main(int argc, char** argv) {
  std::vector<char*> args = stable_ratio_args(argc, argv);
  int count = static_cast<int>(args.size()) - 1;
  benchmark::Initialize(&count, args.data());
  if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;
  if (corx_datatypes_start() != 0) {
    fprintf(stderr, "corx_datatypes_start failed\n");
    return 1;
  }
  RatioReporter reporter;
  for (const char* op : {"Get", "Add"}) {
    for (const char* arg : {"/long:0", "/long:1"}) {
      reporter.compare(std::string("BM_Corx") + op + arg, std::string("BM_Std") + op + arg);
    }
  }
  benchmark::RunSpecifiedBenchmarks(&reporter);
  corx_datatypes_stop();
  benchmark::Shutdown();
  return 0;
}
