/*
 * text.cpp - lengths, comparison, copies, trimming and tokenizing of
 * NUL-terminated texts.
 */
#include <string.h>

#include "corx_mem.h"
#include "corx_utils.h"
#include "utf8_internal.h"

namespace {

unsigned char upper(unsigned char c) { return (c >= 'a' && c <= 'z') ? c - ('a' - 'A') : c; }

/* Byte length of the character at `p` as the tokenizer sees it: an invalid
 * byte counts as a character of its own so that tokenizing always moves. */
size_t char_length(const unsigned char* p) {
  uint32_t cp = 0;
  size_t n = corx_utf8::decode(p, &cp);
  return n == 0 ? 1 : n;
}

/* Whether the character of `len` bytes at `p` is one of `delimiters`. */
bool is_delimiter(const unsigned char* p, size_t len, const unsigned char* delimiters) {
  if (len == 1 && *p < 0x80) return strchr(reinterpret_cast<const char*>(delimiters), *p) != nullptr;
  const unsigned char* d = delimiters;
  while (*d != 0) {
    size_t dlen = char_length(d);
    if (dlen == len && memcmp(d, p, len) == 0) return true;
    d += dlen;
  }
  return false;
}

}  // namespace

extern "C" {

size_t corx_string_length(const char* s) { return s ? strlen(s) : 0; }

size_t corx_string_size(const char* s) { return s ? strlen(s) + 1 : 0; }

bool corx_string_equal(const char* a, const char* b, bool ignore_case) {
  if (a == b) return true;
  if (!a || !b) return false;
  if (!ignore_case) return strcmp(a, b) == 0;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(a);
  const unsigned char* q = reinterpret_cast<const unsigned char*>(b);
  for (;; ++p, ++q) {
    if (upper(*p) != upper(*q)) return false;
    if (*p == 0) return true;
  }
}

int corx_string_compare(const char* a, const char* b) {
  if (a == b) return 0;
  if (!a) return -1;
  if (!b) return 1;
  int r = strcmp(a, b); /* strcmp compares as unsigned char */
  return (r > 0) - (r < 0);
}

char* corx_string_duplicate(const char* s) { return corx_strdup(s); }

char* corx_string_trim(char* s) {
  if (!s) return s;
  unsigned char* p = reinterpret_cast<unsigned char*>(s);
  size_t start = 0;
  while (p[start] != 0 && p[start] <= 32) ++start;
  size_t end = start + strlen(s + start);
  while (end > start && p[end - 1] <= 32) --end;
  if (start > 0) memmove(s, s + start, end - start);
  s[end - start] = '\0';
  return s;
}

char* corx_string_tokenize(char* s, const char* delimiters, char** state, char* out_delimiter) {
  if (!state) return nullptr;
  unsigned char* p = reinterpret_cast<unsigned char*>(s ? s : *state);
  if (!p) return nullptr;
  const unsigned char* delims =
      reinterpret_cast<const unsigned char*>(delimiters ? delimiters : "");
  /* Leading delimiters. */
  while (*p != 0) {
    size_t len = char_length(p);
    if (!is_delimiter(p, len, delims)) break;
    p += len;
  }
  if (*p == 0) {
    *state = reinterpret_cast<char*>(p);
    if (out_delimiter) *out_delimiter = 0;
    return nullptr;
  }
  unsigned char* token = p;
  while (*p != 0) {
    size_t len = char_length(p);
    if (is_delimiter(p, len, delims)) {
      if (out_delimiter) *out_delimiter = static_cast<char>(*p);
      *p = 0;
      *state = reinterpret_cast<char*>(p + len);
      return reinterpret_cast<char*>(token);
    }
    p += len;
  }
  if (out_delimiter) *out_delimiter = 0;
  *state = reinterpret_cast<char*>(p);
  return reinterpret_cast<char*>(token);
}

}  // extern "C"
