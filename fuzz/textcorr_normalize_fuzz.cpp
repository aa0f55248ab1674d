// Fuzzes corx_textcorr_normalize_utf8 over arbitrary bytes and flags: the
// first four bytes are the flags, the rest is the text (cut at its first
// NUL). Every call must return a text or a failure code, leak nothing, and
// give the same text when repeated.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "corx_textcorr.h"
#include "quelt_host.h"
#include "quelt_manager_test.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  uint32_t flags;
  memcpy(&flags, data, 4);
  char* text = static_cast<char*>(malloc(size - 4 + 1));
  if (!text) return 0;
  memcpy(text, data + 4, size - 4);
  text[size - 4] = 0;
  const uint64_t live = quelt_manager_mem_live_count();
  char* out = nullptr;
  quelt_error_t rc = corx_textcorr_normalize_utf8(text, flags, &out);
  if (rc == QUELT_SUCCESS) {
    if (!out) abort();
    char* again = nullptr;
    if (corx_textcorr_normalize_utf8(text, flags, &again) != QUELT_SUCCESS || strcmp(out, again) != 0) abort();
    mem_free(again);
    mem_free(out);
  } else if (out != nullptr) {
    abort();
  }
  if (quelt_manager_mem_live_count() != live) abort();
  free(text);
  return 0;
}
