/*
 * text.c - safe writers for texts from outside; see text.h.
 */
#include "text.h"

#include <string.h>

/* The lead byte selects the length, and the tests run left to right and stop at the first byte
   that is not a continuation. A NUL is not one, so a sequence cut off by the end of the string
   gives 0 without reading past it. */
size_t text_utf8_length(const unsigned char* p) {
  if (p[0] < 0x80) return 1;
  /* Lead bytes C0 and C1 are left out because they could only start overlong forms of ASCII
     characters. */
  if (p[0] >= 0xC2 && p[0] <= 0xDF) return (p[1] & 0xC0) == 0x80 ? 2 : 0;
  if (p[0] >= 0xE0 && p[0] <= 0xEF) {
    if ((p[1] & 0xC0) != 0x80 || (p[2] & 0xC0) != 0x80) return 0;
    if (p[0] == 0xE0 && p[1] < 0xA0) return 0; /* overlong */
    if (p[0] == 0xED && p[1] >= 0xA0) return 0; /* surrogate */
    return 3;
  }
  if (p[0] >= 0xF0 && p[0] <= 0xF4) {
    if ((p[1] & 0xC0) != 0x80 || (p[2] & 0xC0) != 0x80 || (p[3] & 0xC0) != 0x80) return 0;
    if (p[0] == 0xF0 && p[1] < 0x90) return 0; /* overlong */
    if (p[0] == 0xF4 && p[1] >= 0x90) return 0; /* past U+10FFFF */
    return 4;
  }
  return 0;
}

/* Expects a length that text_utf8_length returned. A length of 0 answers 0, so callers test for
   invalid bytes themselves. */
int text_is_control(const unsigned char* p, size_t length) {
  if (length == 1) return p[0] < 0x20 || p[0] == 0x7F;
  return length == 2 && p[0] == 0xC2 && p[1] < 0xA0;
}

void text_cut(const char* text, size_t max_chars, char* out, size_t out_size) {
  const unsigned char* p = (const unsigned char*)(text ? text : "");
  size_t used = 0, shown = 0;
  if (out_size == 0) return;
  /* Room is kept for "..." and the terminator, so a cut always shows. */
  if (out_size < 5) {
    out[0] = '\0';
    return;
  }
  while (*p && shown < max_chars) {
    size_t n = text_utf8_length(p);
    if (n == 0 || text_is_control(p, n)) {
      /* The 4 stands for "..." and the terminator. With out_size 8, "abcdef" stops after four
         characters and becomes "abcd...", which with its NUL fills the buffer exactly. */
      if (used + 1 + 4 > out_size) break;
      /* A line break or tab inside a library's message is a space here. */
      out[used++] = n == 1 && (*p == '\n' || *p == '\t' || *p == '\r') ? ' ' : '?';
      p += n ? n : 1;
    } else {
      if (used + n + 4 > out_size) break;
      memcpy(out + used, p, n);
      used += n;
      p += n;
    }
    ++shown;
  }
  if (*p) {
    memcpy(out + used, "...", 3);
    used += 3;
  }
  out[used] = '\0';
}

void text_quote(const char* text, char* out, size_t out_size) { text_cut(text, 40, out, out_size); }

void text_json(FILE* out, const char* text) {
  const unsigned char* p = (const unsigned char*)(text ? text : "");
  fputc('"', out);
  while (*p) {
    size_t n = text_utf8_length(p);
    if (n == 0) {
      fputs("\\ufffd", out);
      ++p;
      continue;
    }
    if (*p == '"' || *p == '\\') {
      fputc('\\', out);
      fputc(*p, out);
    } else if (*p < 0x20) {
      fprintf(out, "\\u%04x", *p);
    } else {
      fwrite(p, 1, n, out);
    }
    p += n;
  }
  fputc('"', out);
}

void text_print(FILE* out, const char* text, size_t limit, int newlines) {
  const unsigned char* p = (const unsigned char*)(text ? text : "");
  size_t used = 0;
  while (*p) {
    size_t n = text_utf8_length(p);
    /* The limit counts bytes of the input; the "..." comes on top of it. A character that would
       cross the limit is left out whole, never split. */
    if (limit && used + (n ? n : 1) > limit) {
      fputs("...", out);
      return;
    }
    if (n == 0 || (text_is_control(p, n) && !(newlines && *p == '\n'))) {
      fputc('?', out);
      p += n ? n : 1;
      used += n ? n : 1;
      continue;
    }
    fwrite(p, 1, n, out);
    p += n;
    used += n;
  }
}
