// ASCII text helpers of the host.
#include "text.h"

#include <string.h>

#include "quelt_host.h"

namespace {

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

bool host_text_equal_nocase(const char* a, const char* b) {
  if (!a || !b) return a == b;
  for (;; ++a, ++b) {
    char x = *a;
    char y = *b;
    if (x == y) {
      if (!x) return true;
      continue;
    }
    if (ascii_lower(x) != ascii_lower(y)) return false;
  }
}

void host_text_copy_bounded(char* dst, size_t cap, const char* src) {
  size_t n = strlen(src);
  if (n >= cap) n = cap - 1;
  memcpy(dst, src, n);
  dst[n] = '\0';
}

char* host_text_dup(const char* text) {
  if (!text) return nullptr;
  size_t n = strlen(text) + 1;
  char* p = static_cast<char*>(mem_alloc(n));
  if (p) memcpy(p, text, n);
  return p;
}
