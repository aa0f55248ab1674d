// Fuzzes the XML reader and the tree builder over arbitrary bytes (cut at
// the first NUL): every build returns a tree or a failure code, the stream
// mode agrees with the string mode, a tree answers a path read, and nothing
// leaks.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "corx_hdo.h"
#include "corx_package.h"
#include "corx_xml.h"
#include "quelt_host.h"
#include "quelt_manager_test.h"

namespace {

struct Source {
  const char* text;
  size_t size;
  size_t at;
};

quelt_error_t read_some(void* data, char* buffer, size_t capacity, size_t* out_count) {
  auto* s = static_cast<Source*>(data);
  size_t n = s->size - s->at;
  if (n > 7) n = 7;
  if (n > capacity) n = capacity;
  memcpy(buffer, s->text + s->at, n);
  s->at += n;
  *out_count = n;
  return 0;
}

quelt_error_t count_events(void* data, uint32_t, const char*, size_t, const char*, size_t) {
  ++*static_cast<uint64_t*>(data);
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool started = corx_hdo_start() == 0;
  if (!started) abort();
  char* text = static_cast<char*>(malloc(size + 1));
  if (!text) return 0;
  memcpy(text, data, size);
  text[size] = 0;
  const uint64_t live = quelt_manager_mem_live_count();
  corx_hdo_node* tree = nullptr;
  char* root = nullptr;
  quelt_error_t rc = corx_hdo_create_from_xml(text, &tree, &root);
  if (rc == 0) {
    if (!tree) abort();
    const char* out = nullptr;
    corx_hdo_gpath_get_string(tree, "ALGORITHM/$NAME", nullptr, 0, &out);
    corx_hdo_node* copy = nullptr;
    if (corx_hdo_node_copy(tree, &copy, 1) == 0) corx_hdo_release(copy);
    mem_free(root);
    corx_hdo_release(tree);
  } else if (tree || root) {
    abort();
  }
  uint64_t string_events = 0;
  uint64_t stream_events = 0;
  const quelt_error_t string_rc = corx_xml_parse_string(text, count_events, &string_events);
  const size_t length = strlen(text);
  if (length > 0) {
    Source source{text, length, 0};
    corx_xml_stream stream{read_some, &source};
    const quelt_error_t stream_rc = corx_xml_parse_stream(&stream, count_events, &stream_events);
    if (stream_rc != string_rc || stream_events != string_events) abort();
  }
  if (quelt_manager_mem_live_count() != live) abort();
  free(text);
  return 0;
}
