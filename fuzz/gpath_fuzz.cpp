// Fuzzes gpath evaluation over a fixed tree with arbitrary paths (the first
// byte is the index, the rest the path, cut at its first NUL): every
// evaluation returns a text of the tree or a code, and nothing leaks.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "corx_hdo.h"
#include "corx_package.h"
#include "quelt_host.h"
#include "quelt_manager_test.h"

namespace {

const char* kDocument =
    "<FP a=\"1\"><ALGORITHM><NAME>Philips</NAME><VERSION>1</VERSION></ALGORITHM>"
    "<TRACK id=\"t1\"><TITLE lang=\"en\">One</TITLE><ARTIST>X</ARTIST></TRACK>"
    "<TRACK id=\"t2\"><TITLE>Two</TITLE><SUB><ARTIST>Q</ARTIST></SUB></TRACK>"
    "<EMPTY/><N>2</N><Z>0</Z><STAR>*</STAR><BANG>!</BANG></FP>";

struct Fixture {
  corx_hdo_node* tree = nullptr;
  corx_hdo_node* variables = nullptr;
  Fixture() {
    if (corx_hdo_start() != 0 || corx_hdo_create_from_xml(kDocument, &tree, nullptr) != 0 ||
        corx_hdo_node_create(&variables) != 0 ||
        corx_hdo_value_create_text(variables, "V", "TRACK", 0, nullptr) != 0) {
      abort();
    }
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Fixture fixture;
  if (size < 1) return 0;
  char* path = static_cast<char*>(malloc(size));
  if (!path) return 0;
  memcpy(path, data + 1, size - 1);
  path[size - 1] = 0;
  const uint64_t live = quelt_manager_mem_live_count();
  const char* text = nullptr;
  quelt_error_t rc = corx_hdo_gpath_get_string(fixture.tree, path, fixture.variables, data[0] % 8, &text);
  if (rc == 0 && text) {
    volatile size_t n = strlen(text);
    (void)n;
  }
  if (quelt_manager_mem_live_count() != live) abort();
  free(path);
  return 0;
}
