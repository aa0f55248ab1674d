// ASCII text helpers of the host.
#include "text.h"

#include <stdint.h>
#include <string.h>

#include "quelt_host.h"

namespace {

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

bool host_text_equal_nocase(const char* a, const char* b) {
  // Two null pointers compare equal; null and a text, even an empty one, do not.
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

bool host_text_equal_nocase_n(const char* a, const char* b, size_t length) {
  size_t i = 0;
  for (; i + 8 <= length; i += 8) {
    uint64_t x;
    uint64_t y;
    memcpy(&x, a + i, 8);
    memcpy(&y, b + i, 8);
    // Differing blocks may still match apart from case. i stays at the start of this block, so the
    // loop below compares it and the whole remainder byte by byte.
    if (x != y) break;
  }
  for (; i < length; ++i) {
    if (a[i] != b[i] && ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

void host_text_copy_bounded(char* dst, size_t cap, const char* src) {
  size_t n = strlen(src);
  // Leaves room for the terminator: "abcdef" with cap 4 is cut to "abc".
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
