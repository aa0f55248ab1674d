// corx_string_format and corx_string_format_buffer beside the C library's
// snprintf on the same mix of conversions and values.
#include <benchmark/benchmark.h>
#include <stdio.h>

#include "corx_utils.h"
#include "ratio_reporter.h"

namespace {

// The members stand in the order of the conversions in kFormat, and their types have to fit them,
// because variadic calls convert nothing to the type the format names.
struct Values {
  int number;
  const char* text;
  double real;
  unsigned hex;
};

const Values kValues[] = {
    {42, "track", 3.14159, 0xBEEFu},
    {-1234567, "album title", -0.5, 0x1u},
    {0, "", 12345.678, 0xFFFFFFFFu},
    {987654321, "artist", 1e-3, 0x80u},
    {7, "a somewhat longer piece of text", 99.9995, 0x12345u},
    {-3, "x", 271828.18, 0u},
    {65535, "lyric", 0.0, 0xABCDEFu},
    {1000000, "composer name", -42.125, 0x7FFFFFFFu},
};
constexpr size_t kCount = sizeof kValues / sizeof kValues[0];
const char kFormat[] = "%d %s %08.3f %x";

// Each iteration formats the next row and wraps round after the last. The longest row, the one
// with 7, makes 48 characters, so the 128-byte buffer cuts nothing off and all three functions do
// the whole work.
void BM_snprintf(benchmark::State& state) {
  size_t i = 0;
  char buffer[128];
  for (auto _ : state) {
    const Values& v = kValues[i++ % kCount];
    benchmark::DoNotOptimize(snprintf(buffer, sizeof buffer, kFormat, v.number, v.text, v.real, v.hex));
    benchmark::ClobberMemory();
  }
}

// The time covers the allocation and its release: the returned text belongs to the caller and goes
// back through corx_string_free in the same iteration.
void BM_corx_string_format(benchmark::State& state) {
  size_t i = 0;
  for (auto _ : state) {
    const Values& v = kValues[i++ % kCount];
    char* text = corx_string_format(kFormat, v.number, v.text, v.real, v.hex);
    benchmark::DoNotOptimize(text);
    corx_string_free(text);
  }
}

void BM_corx_string_format_buffer(benchmark::State& state) {
  size_t i = 0;
  char buffer[128];
  for (auto _ : state) {
    const Values& v = kValues[i++ % kCount];
    benchmark::DoNotOptimize(
        corx_string_format_buffer(buffer, sizeof buffer, kFormat, v.number, v.text, v.real, v.hex));
    benchmark::ClobberMemory();
  }
}

BENCHMARK(BM_snprintf);
BENCHMARK(BM_corx_string_format);
BENCHMARK(BM_corx_string_format_buffer);

}  // namespace

int main(int argc, char** argv) {
  std::vector<char*> args = stable_ratio_args(argc, argv);
  int count = static_cast<int>(args.size()) - 1;
  benchmark::Initialize(&count, args.data());
  if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;
  RatioReporter reporter;
  // Both names must be spelled as the functions handed to BENCHMARK, since registration takes the
  // benchmark's name from there.
  reporter.compare("BM_corx_string_format", "BM_snprintf");
  reporter.compare("BM_corx_string_format_buffer", "BM_snprintf");
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
