/*
 * utf8.cpp - UTF-8 checks and decoding, character-bounded copies and the
 * conversions between UTF-8 and UTF-16.
 */
#include <string.h>

#include "corx_mem.h"
#include "corx_utils.h"
#include "utf8_internal.h"

namespace {

// Lead and continuation byte tests need values 0 to 255; plain char may be signed, which would
// turn 0xC3 into a negative number.
const unsigned char* bytes(const char* s) { return reinterpret_cast<const unsigned char*>(s); }

/* Saturating a * b for the allocation sizes below. */
size_t mul_sat(size_t a, size_t b) {
  size_t r;
  return __builtin_mul_overflow(a, b, &r) ? SIZE_MAX : r;
}
// Keeps a saturated product saturated: SIZE_MAX plus 8 stays SIZE_MAX instead of wrapping to 7, so
// an oversized request cannot turn into a tiny one.
size_t add_sat(size_t a, size_t b) {
  size_t r;
  return __builtin_add_overflow(a, b, &r) ? SIZE_MAX : r;
}

}  // namespace

extern "C" {

// True for null, for a leading NUL and also for text whose first character does not decode, so
// "not empty" implies at least one readable character.
bool corx_string_is_empty(const char* s) {
  if (!s) return true;
  uint32_t cp = 0;
  return corx_utf8::decode(bytes(s), &cp) == 0 || cp == 0;
}

// Null counts as valid. A sequence cut short by the terminator fails too, because the NUL is not a
// continuation byte and the decoder stops there.
bool corx_string_is_valid_utf8(const char* s) {
  if (!s) return true;
  const unsigned char* p = bytes(s);
  for (;;) {
    /* ASCII runs dominate; step over them without decoding. */
    while (*p != 0 && *p < 0x80) ++p;
    if (*p == 0) return true;
    uint32_t cp = 0;
    size_t n = corx_utf8::decode(p, &cp);
    if (n == 0) return false;
    p += n;
  }
}

// Counts characters, not bytes, up to the NUL or the first byte that does not decode: C3 A9 41
// gives 2. Malformed text is not reported, only the count before it.
size_t corx_string_char_count(const char* s) {
  if (!s) return 0;
  const unsigned char* p = bytes(s);
  size_t count = 0;
  while (*p != 0) {
    uint32_t cp = 0;
    size_t n = corx_utf8::decode(p, &cp);
    if (n == 0) break;
    p += n;
    ++count;
  }
  return count;
}

// Byte length of the first `n` characters, less when the text ends or stops decoding sooner. For
// 41 C3 A9 42 and n = 2 the result is 1 + 2 = 3.
size_t corx_string_char_bytes(const char* s, size_t n) {
  if (!s) return 0;
  const unsigned char* p = bytes(s);
  const unsigned char* start = p;
  while (n > 0 && *p != 0) {
    uint32_t cp = 0;
    size_t len = corx_utf8::decode(p, &cp);
    if (len == 0) break;
    p += len;
    --n;
  }
  return static_cast<size_t>(p - start);
}

// On failure neither the position nor the output changes. The NUL decodes as a one-byte character
// and is stepped over, so a caller must stop at code point 0 or it reads past the text.
quelt_error_t corx_utf8_next(const char** position, uint32_t* out_code_point) {
  if (!position || !*position) return CORX_UTILS_ERR_INVALID_ARG;
  uint32_t cp = 0;
  size_t n = corx_utf8::decode(bytes(*position), &cp);
  if (n == 0) return CORX_UTILS_ERR_INVALID_INPUT_TEXT;
  *position += n;
  if (out_code_point) *out_code_point = cp;
  return QUELT_SUCCESS;
}

quelt_error_t corx_utf8_encode(char* dst, size_t dst_size, uint32_t code_point,
                               size_t* out_length) {
  if (!dst) return CORX_UTILS_ERR_INVALID_ARG;
  size_t n = corx_utf8::encoded_length(code_point);
  if (n == 0) return CORX_UTILS_ERR_INVALID_ARG;
  // Equality fails as well, since the NUL needs a byte of its own: U+20AC takes 3 bytes and so a
  // buffer of at least 4. Nothing has been written at this point.
  if (dst_size <= n) return CORX_UTILS_ERR_BUFFER_TOO_SMALL;
  corx_utf8::encode(code_point, dst);
  dst[n] = '\0';
  if (out_length) *out_length = n;
  return QUELT_SUCCESS;
}

bool corx_char_is_digit(uint32_t c) { return c >= '0' && c <= '9'; }

bool corx_char_is_alnum(uint32_t c) {
  return corx_char_is_digit(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

bool corx_char_is_hex(uint32_t c) {
  return corx_char_is_digit(c) || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

bool corx_char_is_space(uint32_t c) { return (c >= 9 && c <= 13) || c == 32; }

// Copies up to `n` characters and terminates `dst` in every case that passes the argument check.
// Running out of room counts as success; malformed input gives an error but leaves the whole
// characters before it in place.
quelt_error_t corx_string_copy_chars(char* dst, size_t dst_size, const char* src, size_t n) {
  if (!dst || dst_size == 0) return CORX_UTILS_ERR_INVALID_ARG;
  size_t used = 0;
  quelt_error_t result = QUELT_SUCCESS;
  if (src) {
    const unsigned char* p = bytes(src);
    size_t copied = 0;
    /* A character is copied only whole and with room left for the NUL. */
    while (copied < n && dst_size - used >= 2 && *p != 0) {
      uint32_t cp = 0;
      size_t len = corx_utf8::decode(p, &cp);
      if (len == 0) {
        result = CORX_UTILS_ERR_INVALID_INPUT_TEXT;
        break;
      }
      // `used` stays below `dst_size`, so the subtraction cannot wrap. With dst_size 4 and "A"
      // followed by U+20AC, used is 1 and 3 > 4 - 1 - 1, so only "A" is kept.
      if (len > dst_size - used - 1) break;
      memcpy(dst + used, p, len);
      used += len;
      p += len;
      ++copied;
    }
  }
  dst[used] = '\0';
  return result;
}

char* corx_string_append_bounded(char* dst, size_t dst_size, const char* src) {
  if (!dst || !src) return dst;
  // The search is limited to `dst_size`; a buffer without a NUL inside it is left untouched. A NUL
  // found there means at least one byte remains for the copy.
  const void* nul = memchr(dst, 0, dst_size);
  if (!nul) return dst;
  size_t len = static_cast<size_t>(static_cast<const char*>(nul) - dst);
  (void)corx_string_copy_chars(dst + len, dst_size - len, src, SIZE_MAX);
  return dst;
}

// Returns null for null input, failed allocation or malformed text within the first `n`
// characters; otherwise the caller owns the copy.
char* corx_string_duplicate_chars(const char* s, size_t n) {
  if (!s) return nullptr;
  // Takes the smaller of 4 bytes per character and the whole text, plus one: for "hello", n = 1
  // gives 4 + 1 and n = 2 gives 6 + 1. A huge `n` saturates and the text length wins.
  size_t size = mul_sat(n, 4);
  size_t whole = strlen(s) + 1;
  if (whole < size) size = whole;
  size = add_sat(size, 1);
  HostBuffer<char> copy(static_cast<char*>(mem_alloc(size)));
  if (!copy) return nullptr;
  if (corx_string_copy_chars(copy.get(), size, s, n) != QUELT_SUCCESS) return nullptr;
  return copy.release();
}

void corx_string_free(void* s) { mem_free(s); }

// Size in bytes with the terminating unit included, so two units before the terminator give 6.
size_t corx_utf16_size(const uint16_t* s) {
  if (!s) return 0;
  size_t units = 0;
  while (s[units] != 0) ++units;
  return (units + 1) * 2;
}

// `size` is in bytes and alone ends the loop: a zero unit inside it becomes a NUL byte and
// conversion goes on.
quelt_error_t corx_utf16_to_utf8(const uint16_t* units, size_t size, char** out_text,
                                 bool big_endian) {
  if (!units || !out_text) return CORX_UTILS_ERR_INVALID_ARG;
  if (size % 2 != 0) return CORX_UTILS_ERR_INVALID_UTF16;
  /* Each 2-byte unit takes at most 3 bytes, so size * 4 + 8 always leaves
   * room; the check below keeps that promise explicit. */
  size_t capacity = add_sat(mul_sat(size, 4), 8);
  HostBuffer<char> text(static_cast<char*>(mem_alloc(capacity)));
  if (!text) return CORX_UTILS_ERR_NO_MEMORY;
  const unsigned char* in = reinterpret_cast<const unsigned char*>(units);
  char* out = text.get();
  size_t used = 0;
  for (size_t i = 0; i < size; i += 2) {
    // Building the unit from single bytes makes the result independent of the machine's byte
    // order: 20 AC read as big endian is 0x20AC.
    uint32_t unit = big_endian ? (static_cast<uint32_t>(in[i]) << 8) | in[i + 1]
                               : (static_cast<uint32_t>(in[i + 1]) << 8) | in[i];
    size_t len = corx_utf8::encoded_length(unit);
    if (used + len + 1 > capacity) return CORX_UTILS_ERR_BUFFER_TOO_SMALL;
    corx_utf8::encode(unit, out + used);
    used += len;
  }
  out[used] = '\0';
  *out_text = text.release();
  return QUELT_SUCCESS;
}

quelt_error_t corx_utf8_to_utf16(const char* s, uint16_t** out_units, bool big_endian) {
  if (!s || !out_units) return CORX_UTILS_ERR_INVALID_ARG;
  // The decoder yields at most one 2-byte unit per source byte, so 4 bytes for each, terminator
  // included, is ample.
  size_t capacity = add_sat(mul_sat(strlen(s) + 1, 4), 8);
  HostBuffer<uint16_t> units(static_cast<uint16_t*>(mem_alloc(capacity)));
  if (!units) return CORX_UTILS_ERR_NO_MEMORY;
  unsigned char* out = reinterpret_cast<unsigned char*>(units.get());
  const unsigned char* p = bytes(s);
  size_t used = 0;
  for (;;) {
    uint32_t cp = 0;
    size_t len = corx_utf8::decode(p, &cp);
    if (len == 0) return CORX_UTILS_ERR_INVALID_INPUT_TEXT;
    unsigned char hi = static_cast<unsigned char>(cp >> 8);
    unsigned char lo = static_cast<unsigned char>(cp);
    out[used] = big_endian ? hi : lo;
    out[used + 1] = big_endian ? lo : hi;
    used += 2;
    // Tested after the store, so the output carries its terminating unit. The byte check matters
    // because C0 80 also decodes to 0 and must not end the text.
    if (cp == 0 && *p == 0) break;
    p += len;
  }
  *out_units = units.release();
  return QUELT_SUCCESS;
}

}  // extern "C"
