/*
 * utf8_internal.h - the inline decoder and encoder shared by the text,
 * buffer and formatting sources.
 */
#ifndef CORX_UTF8_INTERNAL_H
#define CORX_UTF8_INTERNAL_H

#include <stddef.h>
#include <stdint.h>

namespace corx_utf8 {

/* Decodes the character at `p` into `*cp` and returns its byte length (1 for
 * the NUL), or 0 when the lead byte is invalid or a continuation byte is
 * missing. Reads no byte after a NUL. */
inline size_t decode(const unsigned char* p, uint32_t* cp) noexcept {
  unsigned c = p[0];
  if (c < 0x80) {
    *cp = c;
    return 1;
  }
  if ((c & 0xE0) == 0xC0) {
    if ((p[1] & 0xC0) != 0x80) return 0;
    *cp = ((c & 0x1Fu) << 6) | (p[1] & 0x3Fu);
    return 2;
  }
  if ((c & 0xF0) == 0xE0) {
    if ((p[1] & 0xC0) != 0x80 || (p[2] & 0xC0) != 0x80) return 0;
    *cp = ((c & 0x0Fu) << 12) | ((p[1] & 0x3Fu) << 6) | (p[2] & 0x3Fu);
    return 3;
  }
  return 0;
}

/* Byte length of the UTF-8 form of `cp` (4 from U+10000), 0 above
 * U+10FFFF. */
inline size_t encoded_length(uint32_t cp) noexcept {
  if (cp < 0x80) return 1;
  if (cp < 0x800) return 2;
  if (cp < 0x10000) return 3;
  if (cp < 0x110000) return 4;
  return 0;
}

/* Writes the UTF-8 form of `cp` (encoded_length(cp) bytes, which must be
 * non-zero) at `out`. */
inline void encode(uint32_t cp, char* out) noexcept {
  unsigned char* o = reinterpret_cast<unsigned char*>(out);
  if (cp < 0x80) {
    o[0] = static_cast<unsigned char>(cp);
  } else if (cp < 0x800) {
    o[0] = static_cast<unsigned char>(0xC0 | (cp >> 6));
    o[1] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    o[0] = static_cast<unsigned char>(0xE0 | (cp >> 12));
    o[1] = static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F));
    o[2] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
  } else {
    o[0] = static_cast<unsigned char>(0xF0 | (cp >> 18));
    o[1] = static_cast<unsigned char>(0x80 | ((cp >> 12) & 0x3F));
    o[2] = static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F));
    o[3] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
  }
}

}  // namespace corx_utf8

#endif /* CORX_UTF8_INTERNAL_H */
