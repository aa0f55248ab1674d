// Shared by the normalizer's sources: lookup aids over its word lists
// (built with the lists in textcorr_words.cpp) and the unit helpers and
// number words both walks of textcorr_normalize.cpp and textcorr_direct.cpp
// use.
#ifndef CORX_TEXTCORR_NORMALIZE_INTERNAL_H
#define CORX_TEXTCORR_NORMALIZE_INTERNAL_H

#include <stddef.h>
#include <stdint.h>

#include "corx_textcorr.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// Words longer than this share the last slot of a length mask.
#define CORX_TEXTCORR_LENGTH_SLOTS 16

// Every list word is at most this long, so that it is compared with the
// text in one masked comparison of this many units.
#define CORX_TEXTCORR_KEY_UNITS 8

// A list word as a comparison key: its units, zero-filled, and a mask of
// 0xFFFF for each unit it holds and 0 for the rest.
struct corx_textcorr_word_key {
  uint16_t units[CORX_TEXTCORR_KEY_UNITS];
  uint16_t mask[CORX_TEXTCORR_KEY_UNITS];
};

// by_length[l] has bit w set when words[w] of the list can match a word of
// l units (l counted up to the first space-class unit, the last slot taking
// every longer word): its length is l, or it holds a space, so that its
// match runs on past the first word.
// `spaced` has bit w set when words[w] holds a space, and longest_spaced is
// the length of the longest such word (0 when there is none). keys[w] is
// words[w] as a comparison key.
struct corx_textcorr_length_masks {
  uint64_t by_length[CORX_TEXTCORR_LENGTH_SLOTS];
  uint64_t spaced;
  uint32_t longest_spaced;
  corx_textcorr_word_key keys[64];
};

// The ASCII words of the lists, found by a word's bytes: `key` is the
// word's bytes from the lowest byte up (a word holds no U+0000, so the key
// also tells its length) in slot (key * multiplier) >> 56. `kind` says what
// the word is, in the order the lists are tried: a roman numeral or special
// word (`entry` is its replacement), a stop word, or, with `spaced_start`,
// only the first word of a special word that holds a space, which is then
// looked up in full. Entries that are not ASCII start with a unit above
// U+007F, and every ASCII entry is at most eight units long.
enum : uint8_t { CORX_TEXTCORR_HASH_NONE = 0, CORX_TEXTCORR_HASH_REPLACE = 1, CORX_TEXTCORR_HASH_STOP = 2 };
struct corx_textcorr_hash_slot {
  uint64_t key;
  const struct corx_textcorr_word* entry;
  uint8_t kind;
  bool spaced_start;
};
struct corx_textcorr_word_hash {
  uint64_t multiplier;
  corx_textcorr_hash_slot slots[256];
};
extern const corx_textcorr_word_hash corx_textcorr_ascii_words;

extern const corx_textcorr_length_masks corx_textcorr_stopword_lengths;
extern const corx_textcorr_length_masks corx_textcorr_roman_lengths;
extern const corx_textcorr_length_masks corx_textcorr_special_lengths;

namespace corx_textcorr_detail {

constexpr uint16_t kSpace = 0x0020;
constexpr uint32_t kKnownFlags = 0x1FFu;
// Number words are built in a fixed buffer; a group that does not fit ends
// the words there (66 digits need about 1,000 bytes, so the bound holds).
constexpr size_t kNumberWordsCapacity = 1024;
constexpr size_t kMaxNumberDigits = 66;

// Whether byte c is an ASCII letter.
inline bool is_ascii_letter(unsigned char c) { return static_cast<unsigned char>((c | 0x20) - 'a') < 26; }

#if defined(__SSE2__)
// The sixteen bytes at p with bit 0x20 set (so ASCII letters are folded to
// lower case), and in *letters one bit per byte that is an ASCII letter.
// The letter runs of the first character pass and of the direct walk are
// read with it, sixteen bytes at a time.
inline __m128i fold_letters16(const unsigned char* p, unsigned* letters) {
  const __m128i v = _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), _mm_set1_epi8(0x20));
  const __m128i x = _mm_sub_epi8(v, _mm_set1_epi8('a'));
  *letters = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(x, _mm_set1_epi8(25)), x)));
  return v;
}
#endif

inline uint8_t class_of(uint16_t unit) { return corx_textcorr_entry_of(unit)->char_class; }

// Whether a unit of a text the first pass wrote (or a later step built from
// it) is of space class, without the table: every other space-class unit is
// separated or dropped by the first pass, and no replacement holds one, so
// only U+0020, the kept U+202A to U+202E and the terminator remain. No such
// text holds U+0001 to U+001F either (the first pass drops or separates
// them all), so a unit up to U+0020 is one of the first two.
inline bool written_space(uint16_t unit) { return (unit <= kSpace) | (static_cast<uint16_t>(unit - 0x202A) < 5); }

// Decodes the character at s[i] of NUL-terminated UTF-8 under the support
// library's UTF-8 rules (one to three bytes per character, overlong forms
// and surrogates accepted as they decode) into *unit. Returns its length in bytes (1 to 3), or 0 when
// it is not valid. The terminator gives the unit 0, as an overlong NUL
// does, which ends the text as well.
inline size_t decode_one(const unsigned char* s, size_t i, uint16_t* unit) {
  const unsigned char b = s[i];
  if (b < 0x80) {
    *unit = b;
    return 1;
  }
  if ((b & 0xE0) == 0xC0) {
    if ((s[i + 1] & 0xC0) != 0x80) return 0;
    *unit = static_cast<uint16_t>(((b & 0x1Fu) << 6) | (s[i + 1] & 0x3Fu));
    return 2;
  }
  if ((b & 0xF0) == 0xE0) {
    if ((s[i + 1] & 0xC0) != 0x80 || (s[i + 2] & 0xC0) != 0x80) return 0;
    *unit = static_cast<uint16_t>(((b & 0x0Fu) << 12) | ((s[i + 1] & 0x3Fu) << 6) | (s[i + 2] & 0x3Fu));
    return 3;
  }
  return 0;
}

// Writes the English words of the digit run d[0..n) into `out` (capacity
// kNumberWordsCapacity, NUL-terminated). Returns the length, or 0 when the
// run has more than kMaxNumberDigits significant digits.
template <class Digit>
inline size_t number_words(const Digit* d, size_t n, char* out) {
  size_t len = 0;
  auto put = [&](char* buf, size_t& at, const char* word) {
    while (*word) buf[at++] = *word++;
  };
  while (n > 0 && *d == '0') {
    ++d;
    --n;
  }
  if (n == 0) {
    put(out, len, "zero");
    out[len] = 0;
    return len;
  }
  if (n > kMaxNumberDigits) return 0;
  const size_t groups = (n + 2) / 3;
  size_t first = n - 3 * (groups - 1);
  size_t at = 0;
  for (size_t g = 0; g < groups; ++g) {
    int digit[3] = {0, 0, 0};
    size_t width = g == 0 ? first : 3;
    for (size_t k = 0; k < width; ++k) digit[3 - width + k] = d[at + k] - '0';
    at += width;
    const int h = digit[0], t = digit[1], o = digit[2];
    if (h == 0 && t == 0 && o == 0) continue;
    char piece[64];
    size_t p = 0;
    if (len != 0) piece[p++] = ' ';
    if (t == 1) {
      if (h != 0) {
        put(piece, p, corx_textcorr_ones[h]);
        put(piece, p, " hundred ");
      }
      put(piece, p, corx_textcorr_teens[o]);
    } else {
      if (h != 0) {
        put(piece, p, corx_textcorr_ones[h]);
        put(piece, p, " hundred");
      }
      if (h != 0 && (t != 0 || o != 0)) piece[p++] = ' ';
      put(piece, p, corx_textcorr_tens[t]);
      if (t != 0 && o != 0) piece[p++] = ' ';
      put(piece, p, corx_textcorr_ones[o]);
    }
    const size_t index = groups - g;
    if (index > 1) {
      piece[p++] = ' ';
      put(piece, p, corx_textcorr_scales[index]);
    }
    if (len + p >= kNumberWordsCapacity) break;
    for (size_t k = 0; k < p; ++k) out[len++] = piece[k];
  }
  out[len] = 0;
  return len;
}

}  // namespace corx_textcorr_detail

#endif  // CORX_TEXTCORR_NORMALIZE_INTERNAL_H
