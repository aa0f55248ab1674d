// corx_textcorr_normalize_utf8 side by side with ICU on one corpus of song
// titles and names in mixed scripts: the normalizer with all steps, with
// the comparison steps (0xDF) and with none (0), ICU's NFKC_Casefold
// normalizer, and ICU's transliterator
// "NFD; [:Nonspacing Mark:] Remove; Lower; NFC". Every
// benchmark reads and writes UTF-8. The corpus comes from
// scripts/gen_title_corpus.py (generated on first use into the working
// directory, or named by TEXTCORR_CORPUS). After the run the throughput of
// each is printed relative to NFKC_Casefold (reference time / own time, the
// median with --benchmark_repetitions).
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "corx_textcorr.h"
#include "quelt_host.h"
#include "ratio_reporter.h"
#include "title_corpus.h"

#if QUELT_HAVE_ICU || __has_include(<unicode/normalizer2.h>)
#include <unicode/bytestream.h>
#include <unicode/normalizer2.h>
#include <unicode/translit.h>
#include <unicode/unistr.h>
#define TEXTCORR_BENCH_ICU 1
#endif

namespace {

struct Corpus {
  std::vector<std::string> lines;
  size_t bytes = 0;
};

const Corpus& corpus() {
  static Corpus c = [] {
    Corpus k;
    k.lines = load_title_corpus();
    for (const std::string& line : k.lines) k.bytes += line.size();
    return k;
  }();
  return c;
}

void run_textcorr(benchmark::State& state, uint32_t flags) {
  const Corpus& c = corpus();
  if (c.lines.empty()) {
    state.SkipWithError("no corpus");
    return;
  }
  for (auto _ : state) {
    size_t out_bytes = 0;
    for (const std::string& line : c.lines) {
      char* out = nullptr;
      if (corx_textcorr_normalize_utf8(line.c_str(), flags, &out) == QUELT_SUCCESS) {
        out_bytes += strlen(out);
        mem_free(out);
      }
    }
    benchmark::DoNotOptimize(out_bytes);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * c.bytes));
}

void BM_Textcorr_All(benchmark::State& state) { run_textcorr(state, TEXTCORR_NORM_ALL); }
void BM_Textcorr_0xDF(benchmark::State& state) { run_textcorr(state, 0xDF); }
void BM_Textcorr_None(benchmark::State& state) { run_textcorr(state, 0); }
BENCHMARK(BM_Textcorr_All)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Textcorr_0xDF)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Textcorr_None)->Unit(benchmark::kMillisecond);

#if TEXTCORR_BENCH_ICU

void BM_Icu_NFKC_Casefold(benchmark::State& state) {
  const Corpus& c = corpus();
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* n = icu::Normalizer2::getNFKCCasefoldInstance(status);
  if (U_FAILURE(status) || c.lines.empty()) {
    state.SkipWithError("no ICU normalizer or corpus");
    return;
  }
  for (auto _ : state) {
    size_t out_bytes = 0;
    for (const std::string& line : c.lines) {
      std::string out;
      icu::StringByteSink<std::string> sink(&out);
      n->normalizeUTF8(0, line, sink, nullptr, status);
      out_bytes += out.size();
    }
    benchmark::DoNotOptimize(out_bytes);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * c.bytes));
}
BENCHMARK(BM_Icu_NFKC_Casefold)->Unit(benchmark::kMillisecond);

void BM_Icu_Transliterator(benchmark::State& state) {
  const Corpus& c = corpus();
  UErrorCode status = U_ZERO_ERROR;
  icu::Transliterator* t = icu::Transliterator::createInstance("NFD; [:Nonspacing Mark:] Remove; Lower; NFC",
                                                               UTRANS_FORWARD, status);
  if (U_FAILURE(status) || !t || c.lines.empty()) {
    state.SkipWithError("no ICU transliterator or corpus");
    delete t;
    return;
  }
  for (auto _ : state) {
    size_t out_bytes = 0;
    for (const std::string& line : c.lines) {
      icu::UnicodeString s = icu::UnicodeString::fromUTF8(line);
      t->transliterate(s);
      std::string out;
      s.toUTF8String(out);
      out_bytes += out.size();
    }
    benchmark::DoNotOptimize(out_bytes);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * c.bytes));
  delete t;
}
BENCHMARK(BM_Icu_Transliterator)->Unit(benchmark::kMillisecond);

#endif

}  // namespace

int main(int argc, char** argv) {
  std::vector<char*> args = stable_ratio_args(argc, argv);
  int count = static_cast<int>(args.size()) - 1;
  benchmark::Initialize(&count, args.data());
  if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;
  printf("corpus: %zu lines, %zu bytes\n", corpus().lines.size(), corpus().bytes);
  RatioReporter reporter;
  reporter.compare("BM_Textcorr_All", "BM_Icu_NFKC_Casefold");
  reporter.compare("BM_Textcorr_0xDF", "BM_Icu_NFKC_Casefold");
  reporter.compare("BM_Textcorr_None", "BM_Icu_NFKC_Casefold");
  reporter.compare("BM_Icu_Transliterator", "BM_Icu_NFKC_Casefold");
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
