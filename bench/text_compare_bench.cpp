// _trackfind_text_compare per pair of titles side by side with two plain
// references in one run: corx_text_similarity alone, and ICU's
// NFKC_Casefold of both texts followed by the same similarity. The pairs
// come from the title corpus of scripts/gen_title_corpus.py (generated on
// first use into the working directory, or named by TEXTCORR_CORPUS) in
// three kinds: near-identical (a title against a re-cased, re-punctuated
// copy), related (titles sharing their first words) and unrelated (two
// random titles). Each benchmark reports the time per pair; after the run the
// speed of the comparison relative to each reference is printed.
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <stdlib.h>

#include <random>
#include <string>
#include <utility>
#include <vector>

#include "corx_text_similarity.h"
#include "quelt_host.h"
#include "ratio_reporter.h"
#include "text_score.h"
#include "title_corpus.h"

#if QUELT_HAVE_ICU || __has_include(<unicode/normalizer2.h>)
#include <unicode/bytestream.h>
#include <unicode/normalizer2.h>
#define TEXT_COMPARE_BENCH_ICU 1
#endif

namespace {

constexpr size_t kPairsPerKind = 20000;

struct Pair {
  std::string q;
  std::string r;
};

enum Kind { kNear = 0, kRelated = 1, kUnrelated = 2 };
const char* const kKindNames[] = {"near", "related", "unrelated"};

// The corpus's titles, empty lines left out.
std::vector<std::string> load_titles() {
  std::vector<std::string> titles;
  for (std::string& line : load_title_corpus()) {
    if (!line.empty()) titles.push_back(std::move(line));
  }
  return titles;
}

// A copy of t as another catalogue might spell it: ASCII case flipped,
// the first space written as " - " and a trailing "!".
std::string respelled(const std::string& t) {
  std::string v;
  bool dashed = false;
  for (char c : t) {
    if (c >= 'a' && c <= 'z') {
      v += static_cast<char>(c - 32);
    } else if (c >= 'A' && c <= 'Z') {
      v += static_cast<char>(c + 32);
    } else if (c == ' ' && !dashed) {
      v += " - ";
      dashed = true;
    } else {
      v += c;
    }
  }
  v.push_back('!');
  return v;
}

// The first `words` space-separated words of t.
std::string first_words(const std::string& t, size_t words) {
  size_t at = 0;
  for (size_t w = 0; w < words && at != std::string::npos; ++w) {
    at = t.find(' ', at + 1);
  }
  return at == std::string::npos ? t : t.substr(0, at);
}

const std::vector<Pair>& pairs(Kind kind) {
  static const std::vector<Pair>* all = [] {
    auto* p = new std::vector<Pair>[3];
    std::vector<std::string> titles = load_titles();
    if (titles.size() < 2) return p;
    std::mt19937_64 rng(20261222);
    auto pick = [&]() -> const std::string& { return titles[rng() % titles.size()]; };
    for (size_t i = 0; i < kPairsPerKind; ++i) {
      const std::string& a = pick();
      p[kNear].push_back({a, respelled(a)});
      const std::string& b = pick();
      // Both start with the first two words of a, then go their own way.
      std::string q = first_words(a, 2);
      std::string r = q;
      q.append(1, ' ').append(pick());
      r.append(1, ' ').append(b);
      p[kRelated].push_back({std::move(q), std::move(r)});
      p[kUnrelated].push_back({a, b});
    }
    return p;
  }();
  return all[kind];
}

void finish(benchmark::State& state, size_t n) {
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * n));
  // Shown as time per pair (the counter is a rate, inverted).
  state.counters["per_pair"] = benchmark::Counter(static_cast<double>(state.iterations() * n),
                                                  benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_TextCompare(benchmark::State& state) {
  const std::vector<Pair>& ps = pairs(static_cast<Kind>(state.range(0)));
  if (ps.empty()) return state.SkipWithError("no corpus");
  for (auto _ : state) {
    uint64_t sum = 0;
    for (const Pair& p : ps) sum += _trackfind_text_compare(p.q.c_str(), p.r.c_str(), false);
    benchmark::DoNotOptimize(sum);
  }
  finish(state, ps.size());
}

void BM_Similarity(benchmark::State& state) {
  const std::vector<Pair>& ps = pairs(static_cast<Kind>(state.range(0)));
  if (ps.empty()) return state.SkipWithError("no corpus");
  for (auto _ : state) {
    uint64_t sum = 0;
    for (const Pair& p : ps) {
      uint32_t s = 0, cq = 0, cr = 0;
      corx_text_similarity(p.q.c_str(), p.r.c_str(), 0, &s, &cq, &cr);
      sum += s + cq + cr;
    }
    benchmark::DoNotOptimize(sum);
  }
  finish(state, ps.size());
}

#if TEXT_COMPARE_BENCH_ICU
void BM_IcuCasefoldSimilarity(benchmark::State& state) {
  const std::vector<Pair>& ps = pairs(static_cast<Kind>(state.range(0)));
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* n = icu::Normalizer2::getNFKCCasefoldInstance(status);
  if (U_FAILURE(status) || ps.empty()) return state.SkipWithError("no ICU normalizer or corpus");
  for (auto _ : state) {
    uint64_t sum = 0;
    for (const Pair& p : ps) {
      std::string nq, nr;
      icu::StringByteSink<std::string> sq(&nq);
      icu::StringByteSink<std::string> sr(&nr);
      n->normalizeUTF8(0, p.q, sq, nullptr, status);
      n->normalizeUTF8(0, p.r, sr, nullptr, status);
      uint32_t s = 0, cq = 0, cr = 0;
      corx_text_similarity(nq.c_str(), nr.c_str(), 0, &s, &cq, &cr);
      sum += s + cq + cr;
    }
    benchmark::DoNotOptimize(sum);
  }
  finish(state, ps.size());
}
BENCHMARK(BM_IcuCasefoldSimilarity)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
#endif

BENCHMARK(BM_TextCompare)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Similarity)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

// The share of pairs whose raw similarity is between 1 and 99, the ones that
// are compared a second time on their normalized forms.
void print_retry_shares() {
  for (int k = 0; k < 3; ++k) {
    const std::vector<Pair>& ps = pairs(static_cast<Kind>(k));
    size_t retried = 0;
    for (const Pair& p : ps) {
      uint32_t s = 0;
      corx_text_similarity(p.q.c_str(), p.r.c_str(), 0, &s, nullptr, nullptr);
      retried += s >= 1 && s <= 99;
    }
    printf("%-10s %zu pairs, %.0f%% normalized and compared again\n", kKindNames[k], ps.size(),
           ps.empty() ? 0.0 : 100.0 * static_cast<double>(retried) / static_cast<double>(ps.size()));
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<char*> args = stable_ratio_args(argc, argv);
  int count = static_cast<int>(args.size()) - 1;
  benchmark::Initialize(&count, args.data());
  if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;
  print_retry_shares();
  RatioReporter reporter;
  for (int k = 0; k < 3; ++k) {
    char own[64], plain[64], icu[64];
    snprintf(own, sizeof(own), "BM_TextCompare/%d", k);
    snprintf(plain, sizeof(plain), "BM_Similarity/%d", k);
    snprintf(icu, sizeof(icu), "BM_IcuCasefoldSimilarity/%d", k);
    reporter.compare(own, plain);
#if TEXT_COMPARE_BENCH_ICU
    reporter.compare(own, icu);
#endif
  }
  benchmark::RunSpecifiedBenchmarks(&reporter);
  printf("(arguments: 0 near-identical, 1 related, 2 unrelated pairs)\n");
  benchmark::Shutdown();
  return 0;
}
