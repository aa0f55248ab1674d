// The XML reader and the tree builder side by side with their references,
// on generated fingerprint-like XML of 1 KB, 64 KB and 4 MB: the event
// reader, decoding every value it reports, against expat's event parser,
// which hands out every value decoded; and tree building against pugixml's
// document parse.
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <string.h>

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

// What an event reader hands its user: every attribute value and text
// decoded (entity and character references replaced), as expat hands them
// out. Both sides count start tags and attributes and sum the decoded bytes
// that are not white space (the reader leaves out a text's leading white
// space, expat reports it), so every run checks that it read what its
// reference read.
struct Tally {
  uint64_t elements = 0;
  uint64_t attributes = 0;
  uint64_t bytes = 0;
  bool operator==(const Tally& o) const {
    return elements == o.elements && attributes == o.attributes && bytes == o.bytes;
  }
};

inline uint64_t visible_bytes(const char* p, size_t n) {
  uint64_t v = 0;
  for (size_t i = 0; i < n; ++i) v += p[i] != ' ' && p[i] != '\n' && p[i] != '\t' && p[i] != '\r';
  return v;
}

struct CorxTally {
  Tally tally;
  char buffer[4096];
};

quelt_error_t corx_event(void* data, uint32_t event, const char* first, size_t first_length, const char* second,
                         size_t second_length) {
  auto* t = static_cast<CorxTally*>(data);
  const char* raw = nullptr;
  size_t length = 0;
  if (event == CORX_XML_EVENT_ELEMENT_START) {
    ++t->tally.elements;
    return 0;
  }
  if (event == CORX_XML_EVENT_ATTRIBUTE) {
    ++t->tally.attributes;
    raw = second;
    length = second_length;
  } else if (event == CORX_XML_EVENT_TEXT) {
    raw = first;
    length = first_length;
  } else {
    return 0;
  }
  char* out = t->buffer;
  size_t decoded = sizeof t->buffer;
  if (quelt_error_t rc = corx_xml_unescape(raw, length, &out, &decoded)) return rc;
  t->tally.bytes += visible_bytes(out, decoded);
  return 0;
}

// The tally of a parse by the reader; all zero when it failed.
Tally corx_tally(const std::string& doc) {
  CorxTally t;
  if (corx_xml_parse_string(doc.c_str(), corx_event, &t) != 0) return Tally();
  return t.tally;
}

#if XML_BENCH_EXPAT
void XMLCALL expat_start(void* data, const XML_Char*, const XML_Char** attributes) {
  auto* t = static_cast<Tally*>(data);
  ++t->elements;
  for (const XML_Char** a = attributes; *a; a += 2) {
    ++t->attributes;
    t->bytes += visible_bytes(a[1], strlen(a[1]));
  }
}
void XMLCALL expat_end(void*, const XML_Char*) {}
void XMLCALL expat_text(void* data, const XML_Char* s, int n) {
  static_cast<Tally*>(data)->bytes += visible_bytes(s, static_cast<size_t>(n));
}

// The tally of a parse by expat; all zero when it failed.
Tally expat_tally(const std::string& doc) {
  Tally t;
  XML_Parser parser = XML_ParserCreate("UTF-8");
  XML_SetUserData(parser, &t);
  XML_SetElementHandler(parser, expat_start, expat_end);
  XML_SetCharacterDataHandler(parser, expat_text);
  if (XML_Parse(parser, doc.data(), static_cast<int>(doc.size()), 1) != XML_STATUS_OK) t = Tally();
  XML_ParserFree(parser);
  return t;
}
#endif

// What both sides must read from `doc`: expat's tally where expat is built
// in, else the reader's own.
Tally expected(const std::string& doc) {
#if XML_BENCH_EXPAT
  return expat_tally(doc);
#else
  return corx_tally(doc);
#endif
}

void BM_CorxEvents(benchmark::State& state) {
  const std::string& doc = document(static_cast<size_t>(state.range(0)));
  const Tally want = expected(doc);
  for (auto _ : state) {
    if (!(corx_tally(doc) == want) || want.elements == 0) {
      state.SkipWithError("the reader did not read what expat read");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc.size()));
}

#if XML_BENCH_EXPAT
void BM_ExpatEvents(benchmark::State& state) {
  const std::string& doc = document(static_cast<size_t>(state.range(0)));
  const Tally want = expected(doc);
  for (auto _ : state) {
    if (!(expat_tally(doc) == want) || want.elements == 0) {
      state.SkipWithError("expat failed");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc.size()));
}
#endif

void BM_CorxTree(benchmark::State& state) {
  const std::string& doc = document(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    corx_hdo_node* tree = nullptr;
    if (corx_hdo_create_from_xml(doc.c_str(), &tree, nullptr) != 0) state.SkipWithError("build failed");
    benchmark::DoNotOptimize(tree);
    corx_hdo_release(tree);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc.size()));
}

#if XML_BENCH_PUGIXML
void BM_PugiParse(benchmark::State& state) {
  const std::string& doc = document(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    pugi::xml_document d;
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
