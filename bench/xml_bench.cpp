// The XML reader and the tree builder side by side with their references,
// on generated fingerprint-like XML of 1 KB, 64 KB and 4 MB: the event
// reader against expat's event parser, and tree building against pugixml's
// document parse.
#include <benchmark/benchmark.h>
#include <stdio.h>

#include <string>

#include "corx_hdo.h"
#include "corx_package.h"
#include "corx_xml.h"
#include "ratio_reporter.h"

#if __has_include(<expat.h>)
#include <expat.h>
// Defined only when the header is found; otherwise the expat benchmark and its comparison are both
// left out, and the rest still builds.
#define XML_BENCH_EXPAT 1
#endif
#if __has_include(<pugixml.hpp>)
#include <pugixml.hpp>
#define XML_BENCH_PUGIXML 1
#endif

namespace {

// Fingerprint data: an algorithm header and blocks of encoded data with
// attributes and references, repeated up to `size` bytes.
const std::string& document(size_t size) {
  static std::string docs[3];
  // Each document is built once and kept in one of three slots: 1024 goes to 0, 65536 to 1,
  // 4194304 to 2. The first size to reach a slot fixes its text, so sizes sharing a slot would
  // share a document.
  std::string& doc = docs[size <= 1024 ? 0 : size <= 65536 ? 1 : 2];
  if (!doc.empty()) return doc;
  doc = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<FINGERPRINT version=\"2\">\n"
        "  <ALGORITHM><NAME>Philips</NAME><VERSION>1.1</VERSION></ALGORITHM>\n  <BLOCKS>\n";
  const std::string tail = "  </BLOCKS>\n</FINGERPRINT>\n";
  const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (unsigned i = 0; doc.size() + tail.size() + 200 < size; ++i) {
    std::string data;
    // 13 is odd, so its multiples modulo 64 hit every index once, and each block holds all 64
    // characters. The block number shifts the start: block 0 begins A, N, a and block 1 begins at
    // index 7, H.
    for (unsigned k = 0; k < 64; ++k) data += alphabet[(i * 7 + k * 13) % 64];
    doc += "    <BLOCK id=\"" + std::to_string(i) + "\" offset=\"" + std::to_string(i * 4096) +
           "\">\n      <DATA encoding=\"base64\">" + data + "</DATA>\n      <TIME unit=\"ms\">" +
           std::to_string(i * 93) + "</TIME>\n      <NOTE>a &amp; b &#x41;</NOTE>\n    </BLOCK>\n";
  }
  doc += tail;
  return doc;
}

// Ignores the event's content and just adds to the caller's counter, which keeps the callback's
// share of the measured time small.
quelt_error_t count_event(void* data, uint32_t, const char*, size_t, const char*, size_t) {
  ++*static_cast<uint64_t*>(data);
  return 0;
}

void BM_CorxEvents(benchmark::State& state) {
  // Fetched before the loop, so generating the text is not timed.
  const std::string& doc = document(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    uint64_t events = 0;
    if (corx_xml_parse_string(doc.c_str(), count_event, &events) != 0) state.SkipWithError("parse failed");
    benchmark::DoNotOptimize(events);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc.size()));
}

void BM_CorxTree(benchmark::State& state) {
  const std::string& doc = document(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    corx_hdo_node* tree = nullptr;
    if (corx_hdo_create_from_xml(doc.c_str(), &tree, nullptr) != 0) state.SkipWithError("build failed");
    benchmark::DoNotOptimize(tree);
    // Releasing inside the loop makes the time cover building and freeing, as in BM_PugiParse,
    // where the document is destroyed at the end of each iteration.
    corx_hdo_release(tree);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc.size()));
}

#if XML_BENCH_EXPAT
void XMLCALL expat_start(void* data, const XML_Char*, const XML_Char** attributes) {
  auto* n = static_cast<uint64_t*>(data);
  ++*n;
  // Expat passes attributes as a null-terminated array of alternating names and values, hence the
  // step of 2. A BLOCK tag with id and offset adds 1 + 2 = 3.
  for (const XML_Char** a = attributes; *a; a += 2) ++*n;
}
void XMLCALL expat_end(void* data, const XML_Char*) { ++*static_cast<uint64_t*>(data); }
// Expat may deliver one run of text in several calls, so the total depends on how it splits the
// text.
void XMLCALL expat_text(void* data, const XML_Char*, int) { ++*static_cast<uint64_t*>(data); }

void BM_ExpatEvents(benchmark::State& state) {
  const std::string& doc = document(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    uint64_t events = 0;
    // A parser that has been given its final buffer cannot take another document without a reset,
    // so each iteration creates and frees its own, and that cost is timed.
    XML_Parser parser = XML_ParserCreate("UTF-8");
    XML_SetUserData(parser, &events);
    XML_SetElementHandler(parser, expat_start, expat_end);
    XML_SetCharacterDataHandler(parser, expat_text);
    // The closing 1 marks this buffer as the last, which makes expat report a document that ends
    // too early.
    if (XML_Parse(parser, doc.data(), static_cast<int>(doc.size()), 1) != XML_STATUS_OK) {
      state.SkipWithError("expat failed");
    }
    XML_ParserFree(parser);
    benchmark::DoNotOptimize(events);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc.size()));
}
#endif

#if XML_BENCH_PUGIXML
void BM_PugiParse(benchmark::State& state) {
  const std::string& doc = document(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    pugi::xml_document d;
    // load_buffer parses a private copy, so the shared document stays unchanged for later
    // iterations.
    if (!d.load_buffer(doc.data(), doc.size())) state.SkipWithError("pugixml failed");
    benchmark::DoNotOptimize(d.first_child());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc.size()));
}
#endif

constexpr int64_t kSizes[] = {1024, 65536, 4 << 20};

}  // namespace

int main(int argc, char** argv) {
  std::vector<char*> args = stable_ratio_args(argc, argv);
  // The vector ends with a null pointer that is not an argument, so it is left out of the count.
  int count = static_cast<int>(args.size()) - 1;
  benchmark::Initialize(&count, args.data());
  if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;
  // Started before the benchmarks run and stopped after them, so neither step falls inside a
  // measured loop.
  if (corx_hdo_start() != 0) {
    fprintf(stderr, "corx_hdo_start failed\n");
    return 1;
  }
  RatioReporter reporter;
  for (int64_t size : kSizes) {
    char suffix[32];
    // The library appends the argument to a benchmark's name, as in BM_CorxTree/1024. The suffix
    // rebuilds that form so the reporter can find both times of a pair.
    snprintf(suffix, sizeof(suffix), "/%lld", static_cast<long long>(size));
    const std::string s = suffix;
    benchmark::RegisterBenchmark("BM_CorxEvents", BM_CorxEvents)->Arg(size);
    benchmark::RegisterBenchmark("BM_CorxTree", BM_CorxTree)->Arg(size);
#if XML_BENCH_EXPAT
    benchmark::RegisterBenchmark("BM_ExpatEvents", BM_ExpatEvents)->Arg(size);
    reporter.compare("BM_CorxEvents" + s, "BM_ExpatEvents" + s);
#endif
#if XML_BENCH_PUGIXML
    benchmark::RegisterBenchmark("BM_PugiParse", BM_PugiParse)->Arg(size);
    reporter.compare("BM_CorxTree" + s, "BM_PugiParse" + s);
#endif
  }
  benchmark::RunSpecifiedBenchmarks(&reporter);
  corx_hdo_stop();
  benchmark::Shutdown();
  return 0;
}
