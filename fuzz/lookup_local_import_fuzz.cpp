// Fuzzes the catalog JSON import over arbitrary bytes (cut at the first
// NUL), into a catalog in memory: every import succeeds or fails with a
// message naming a place, the reader alone agrees with the import on
// whether the text is JSON, the same bytes read as a file (through the
// streaming reader's buffer) give the same result and message as the text,
// and nothing leaks.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include "json_reader.h"
#include "quelt_lookup_local.h"
#include "quelt_manager_test.h"

namespace {

// The message without the source name it starts with.
std::string after(const char* message, const std::string& source) {
  std::string m = message;
  return m.compare(0, source.size(), source) == 0 ? m.substr(source.size()) : "(source missing) " + m;
}

}  // namespace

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
  if (parsed != 0 && rc == 0) abort();      /* bad JSON imported */
  if (rc != 0 && message[0] == 0) abort();  /* a refusal names its place */

  int fd = memfd_create("fuzz", 0);
  if (fd >= 0) {
    if (write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size())) {
      std::string name = std::to_string(fd);
      std::string path = "/proc/self/fd/" + name;
      char from_file[512] = {0};
      quelt_error_t file_rc =
          quelt_lookup_local_catalog_import(":memory:", path.c_str(), from_file, sizeof from_file);
      if (file_rc != rc) abort(); /* file and text disagree */
      // The two messages differ in their source names, so a message that
      // filled its buffer is cut at another place: compare what both hold.
      std::string a = after(from_file, name), b = after(message, "fuzz.json");
      size_t common = std::min(a.size(), b.size());
      bool cut = strlen(from_file) + 1 == sizeof from_file || strlen(message) + 1 == sizeof message;
      if (rc != 0 && (cut ? a.compare(0, common, b, 0, common) != 0 : a != b)) abort();
    }
    close(fd);
  }
  if (quelt_manager_mem_live_count() != live) abort();
  return 0;
}
