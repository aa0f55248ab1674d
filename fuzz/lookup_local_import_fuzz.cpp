// Fuzzes the catalog JSON import over arbitrary bytes (cut at the first
// NUL), into a catalog in memory: every import succeeds or fails with a
// message naming a place, the reader alone agrees with the import on
// whether the text is JSON, and nothing leaks.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "json_reader.h"
#include "quelt_lookup_local.h"
#include "quelt_manager_test.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), strnlen(reinterpret_cast<const char*>(data), size));
  uint64_t live = quelt_manager_mem_live_count();
  quelt_error_t parsed = 0;
  {
    JsonDoc doc;
    char where[256];
    parsed = doc.parse(text.data(), text.size(), where, sizeof where);
    if (parsed == 0 && !doc.root()) abort();
  }
  char message[512] = {0};
  quelt_error_t rc = quelt_lookup_local_catalog_import_text(":memory:", text.c_str(), "fuzz.json", message,
                                                            sizeof message);
  if (parsed != 0 && rc == 0) abort();          /* bad JSON imported */
  if (rc != 0 && message[0] == 0) abort();      /* a refusal names its place */
  if (quelt_manager_mem_live_count() != live) abort();
  return 0;
}
