// The direct walk of the text normalizer: the full step set and the one the
// text comparison uses, over short texts, in two walks from UTF-8 to UTF-8.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "corx_mem.h"
#include "corx_textcorr.h"
#include "textcorr_direct.h"
#include "textcorr_normalize_internal.h"

namespace {

using namespace corx_textcorr_detail;

// With every step selected, or every step but the number words and the
// punctuation pass, a short valid text that keeps no space-class unit is
// normalized by two walks instead of the chain of textcorr_normalize.cpp:
// the first reads the UTF-8 input and writes, as UTF-8, the text that the
// first character pass, the elisions, the punctuation pass and the number
// words (when selected) leave, cut into words at its U+0020 units; the
// second does the joining, the plural s, the word pass and the squeeze step
// word by word and writes the result. Both give the chain's result
// exactly; what they do not take is left to the chain. Nothing is
// allocated but the result.

constexpr size_t kDirectMaxInput = 128;
// The steps the text comparison uses: all but the number words and the
// punctuation pass. These and the full set take the direct walk.
constexpr uint32_t kDirectComparison = kKnownFlags & ~(TEXTCORR_NORM_NUMBERS_TO_WORDS | TEXTCORR_NORM_PUNCTUATION);
// One input byte gives at most 9 bytes of the first walk's text ("%"
// becomes " percent "), so 128 bytes fit in this with room for the 16-byte
// stores of letter runs.
constexpr size_t kDirectText = 1184;
constexpr size_t kDirectMaxWords = 128;
constexpr size_t kDirectExtra = 2048;     // joined letters
constexpr size_t kDirectSpelled = 2048;   // number words
constexpr size_t kDirectResult = 2048;
// A word up to this many bytes is copied to the result in one 16-byte move.
constexpr size_t kDirectBlock = 16;

// A word of the direct walk: `length` bytes of UTF-8 holding no U+0020 and
// followed by one, of which `extra` are the second and third bytes of
// non-ASCII characters (so it has length - extra UTF-16 units); `repeat`
// tells whether a unit equals the one before it. `gone` marks a word joined
// into the one before it, which leaves no trace in the text; an empty word
// that is not gone stands for a deleted word, whose spaces stay.
struct DirectWord {
  const char* bytes;
  uint16_t length;
  uint16_t extra;
  bool letter;  // the first unit is of class letter
  bool repeat;
  bool gone;
  uint16_t first;  // the first unit
  size_t units() const { return static_cast<size_t>(length - extra); }
};

// The first walk's output: words separated by single U+0020 units, and
// with the number words, the words of each number in `spelled` in place of
// its digits.
struct DirectText {
  char bytes[kDirectText];
  char spelled[kDirectSpelled + 16];  // sixteen bytes past a word may be read
  DirectWord words[kDirectMaxWords];
  size_t n = 0;
  size_t count = 0;
  size_t start = 0;  // first byte of the open word
  size_t spelled_n = 0;
  uint16_t extra = 0;
  uint16_t last = kSpace;  // the last unit of the open word, U+0020 before the first
  bool repeat = false;
  bool elided = false;  // an elision went

  bool open_empty() const { return n == start; }
  void put_ascii(unsigned char c) {
    bytes[n++] = static_cast<char>(c);
    repeat |= c == last;
    last = c;
  }
  // Writes the unit c given as a UTF-8 cell (bytes from the lowest up,
  // their count in the highest byte); all three low bytes are stored, those
  // past the encoding to be overwritten later or to lie past the text.
  void put_cell(uint32_t cell, uint16_t c) {
    repeat |= c == last;
    last = c;
    bytes[n] = static_cast<char>(cell);
    bytes[n + 1] = static_cast<char>(cell >> 8);
    bytes[n + 2] = static_cast<char>(cell >> 16);
    const size_t len = cell >> 24;
    n += len;
    extra = static_cast<uint16_t>(extra + len - 1);
  }
  // Writes the replacement of e.
  void put_replacement(const corx_textcorr_entry* e) {
    for (size_t k = 0; k < e->length; ++k) put_cell(corx_textcorr_pool_utf8[e->offset + k], corx_textcorr_pool[e->offset + k]);
  }
  // Removes the open word's only unit, an ASCII letter.
  void unput_first() {
    --n;
    last = kSpace;
  }
  // Closes the open word with a U+0020 (an empty one only where an elision
  // emptied it); with kNumbers a number becomes its words. Returns false
  // when the word records or `spelled` are full.
  template <bool kNumbers>
  [[nodiscard]] bool close_word() {
    if (count == kDirectMaxWords) return false;
    // The first unit, decoded without a branch on its length; the two bytes
    // after the U+0020 are set so that a short word is read from written
    // bytes.
    bytes[n] = ' ';
    bytes[n + 1] = 0;
    bytes[n + 2] = 0;
    const uint32_t b0 = static_cast<unsigned char>(bytes[start]);
    const uint32_t b1 = static_cast<unsigned char>(bytes[start + 1]);
    const uint32_t b2 = static_cast<unsigned char>(bytes[start + 2]);
    const uint32_t two = ((b0 & 0x1Fu) << 6) | (b1 & 0x3Fu);
    const uint32_t three = ((b0 & 0x0Fu) << 12) | ((b1 & 0x3Fu) << 6) | (b2 & 0x3Fu);
    const uint32_t multi = 0u - static_cast<uint32_t>(b0 >= 0x80);
    const uint32_t long3 = 0u - static_cast<uint32_t>(b0 >= 0xE0);
    const uint16_t first = static_cast<uint16_t>((b0 & ~multi) | (((two & ~long3) | (three & long3)) & multi));
    words[count++] = {bytes + start, static_cast<uint16_t>(n - start), extra,
                      corx_textcorr_entry_of(first)->char_class == CHAR_LETTER, repeat, false, first};
    ++n;
    start = n;
    extra = 0;
    last = kSpace;
    repeat = false;
    return !kNumbers || static_cast<uint16_t>(first - '0') >= 10 || spell_last();
  }
  [[nodiscard]] bool spell_last();
};

// Decodes the character at s (NUL-terminated UTF-8, as decode_one reads
// it) for the direct walk: returns its length, or 0 when the direct walk
// does not take it (invalid, or an overlong form).
inline size_t direct_decode(const unsigned char* s, uint16_t* unit) {
  const size_t len = decode_one(s, 0, unit);
  if (len < 2) return len;
  return *unit < (len == 2 ? 0x80 : 0x800) ? 0 : len;
}

// The entry for the unit u whose encoding ends just before s: the pair
// entry when u and a half-width voiced mark at s make a pair (*len then
// grows by the mark's three bytes), else u's own.
inline const corx_textcorr_entry* direct_entry(uint16_t u, const unsigned char* s, size_t* len) {
  // Only half-width katakana from U+FF76 to U+FF8E begin a pair.
  if (__builtin_expect(static_cast<uint16_t>(u - 0xFF76) <= 0x18, 0)) {
    if (s[0] == 0xEF && s[1] == 0xBE && (s[2] | 1) == 0x9F) {
      const corx_textcorr_entry* pair = corx_textcorr_pair_of(u, static_cast<uint16_t>(0xFF00 | s[2]));
      if (pair) {
        *len += 3;
        return pair;
      }
    }
  }
  return corx_textcorr_entry_of(u);
}

// The unit the first character pass writes first for the input from s on,
// after a punctuation unit (so with its space state false): 0 at the end.
// Sets *ok to false for input the direct walk does not take.
inline uint16_t direct_next_unit(const unsigned char* s, bool* ok) {
  for (;;) {
    if (*s == 0) return 0;
    uint16_t u;
    size_t len = direct_decode(s, &u);
    if (len == 0) {
      *ok = false;
      return 0;
    }
    const corx_textcorr_entry* e = direct_entry(u, s + len, &len);
    if (e->char_class == CHAR_PUNCT) return u;
    switch (e->action) {
      case ACT_KEEP:
        return u;
      case ACT_DROP:
        break;
      case ACT_SEPARATE:
        return kSpace;
      default:
        if (e->length != 0) return corx_textcorr_replacement(e)[0];
        break;
    }
    s += len;
  }
}

// The first walk: the first character pass, the elisions and, with
// kPunctuation, the punctuation pass and the number words over the
// NUL-terminated `s` of `bytes` bytes, of which sixteen bytes past the
// terminator may be read, into `t`.
// Returns false for input the direct walk does not take.
//
// Without the punctuation pass the text is the first pass's after the
// elisions: punctuation stays in the words, and an elision that leaves a
// word empty leaves its spaces, so the empty word is recorded (`hollow`).
template <bool kPunctuation>
[[nodiscard]] bool direct_first_walk(const unsigned char* s, size_t bytes, DirectText& t) {
  // Letter runs are read sixteen bytes at a time up to the terminator,
  // which `s` has sixteen readable bytes after.
  const size_t load_end = bytes + 1;
  bool space1 = true;  // the first pass's space state
  // The punctuation pass's space state is t.open_empty(): it writes a
  // U+0020 only when it is false and every other unit makes it false.
  uint16_t prev = 0;  // the last unit the first pass wrote, after elisions
  // Units the first pass wrote since its last U+0020 (or the start): an
  // elision is a "d" or an "l" written alone there, then the apostrophe.
  // `gap` is the unit before such a word start: U+0020, or 0 at the start.
  size_t run = 0;
  uint16_t gap = 0;
  bool hollow = false;  // the open word is empty because an elision went
  // The first pass's separator: a U+0020 where its space state is false,
  // which closes the open word (an empty one only when an elision emptied
  // it and no punctuation pass follows). False when the records are full.
  const auto separate = [&]() -> bool {
    if (space1) return true;
    if ((!t.open_empty() || (!kPunctuation && hollow)) && !t.close_word<kPunctuation>()) return false;
    hollow = false;
    space1 = true;
    prev = gap = kSpace;
    run = 0;
    return true;
  };
  for (size_t i = 0; i < bytes;) {
    const unsigned char b = s[i];
    if (b < 0x80) {
      if (is_ascii_letter(b)) {
        // The whole run of ASCII letters, sixteen bytes at a time while
        // they may be read, all sixteen stored folded (the units past the
        // run are overwritten later or lie past the text).
        size_t k = i;
#if defined(__SSE2__)
        while (k < load_end) {
          unsigned letters;
          const __m128i v = fold_letters16(s + k, &letters);
          _mm_storeu_si128(reinterpret_cast<__m128i*>(t.bytes + t.n), v);
          // Repeats inside the stored letters: each byte against the one
          // before it, the first against the last unit written.
          const unsigned same =
              static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_slli_si128(v, 1))));
          const unsigned run = static_cast<unsigned>(__builtin_ctz(~letters));  // 16 when all are letters
          const unsigned in_run = (1u << run) - 1u;
          t.repeat |= ((same & in_run & ~1u) != 0) | (static_cast<uint16_t>(s[k] | 0x20) == t.last);
          t.n += run;
          k += run;
          t.last = static_cast<uint16_t>(s[k - 1] | 0x20);
          if (run != 16) break;
        }
        if (k == i || is_ascii_letter(s[k])) {
#endif
          unsigned char c = s[k];
          do {
            t.put_ascii(c | 0x20);
            c = s[++k];
          } while (is_ascii_letter(c));
#if defined(__SSE2__)
        }
#endif
        run += k - i;
        prev = static_cast<unsigned char>(s[k - 1] | 0x20);
        space1 = false;
        i = k;
        continue;
      }
      if (b == kSpace) {
        if (!separate()) return false;
        ++i;
        continue;
      }
      if (static_cast<unsigned char>(b - '0') < 10) {
        t.put_ascii(b);
        prev = b;
        ++run;
        space1 = false;
        ++i;
        continue;
      }
    }
    if (static_cast<unsigned char>(b - 0xC2) < 0x1E && (s[i + 1] & 0xC0) == 0x80) {
      // A two-byte character (never overlong from these leads, never the
      // start of a pair) that is one unit, kept or replaced, and no
      // punctuation: the common non-ASCII letter, taken without the general
      // decoding.
      const uint32_t b1 = s[i + 1];
      const uint16_t u2 = static_cast<uint16_t>(((b & 0x1Fu) << 6) | (b1 & 0x3Fu));
      const corx_textcorr_entry* e = corx_textcorr_entry_of(u2);
      if ((e->flags & CORX_TEXTCORR_ONE_UNIT) && e->char_class != CHAR_PUNCT) {
        const uint32_t offset = e->offset & (0u - static_cast<uint32_t>(e->length != 0));
        const uint32_t pick = 0u - static_cast<uint32_t>(e->action == ACT_KEEP);
        const uint16_t r = static_cast<uint16_t>((u2 & pick) | (corx_textcorr_pool[offset] & ~pick));
        t.put_cell(((b | (b1 << 8) | 0x02000000u) & pick) | (corx_textcorr_pool_utf8[offset] & ~pick), r);
        prev = r;
        ++run;
        space1 = false;
        i += 2;
        continue;
      }
    }
    uint16_t u = b;
    size_t len = 1;
    uint32_t cell = 0x01000000u | b;  // the character as a UTF-8 cell
    if (b >= 0x80) {
      // Two or three bytes, decoded without a branch on the length; s[i + 2]
      // may be read, as the copy has zeros past the terminator.
      const uint32_t b1 = s[i + 1];
      const uint32_t b2 = s[i + 2];
      const bool three = b >= 0xE0;
      const uint32_t pick = 0u - static_cast<uint32_t>(three);
      // A three-byte lead has the same low five bits as its low four.
      const uint32_t two_unit = ((b & 0x1Fu) << 6) | (b1 & 0x3Fu);
      u = static_cast<uint16_t>((two_unit & ~pick) | (((two_unit << 6) | (b2 & 0x3Fu)) & pick));
      len = 2 + static_cast<size_t>(three);
      const uint32_t word = b | (b1 << 8) | (b2 << 16);
      cell = (word & (0xFFFFu | (0xFF0000u & pick))) | (static_cast<uint32_t>(len) << 24);
      // Lead and continuation bytes checked in one comparison; invalid
      // input and overlong forms go the general way (a kept character is
      // written as its input bytes, which must be the encoding of its unit).
      const uint32_t shape = word & ((0xC0E0u & ~pick) | (0xC0C0F0u & pick));
      const bool valid =
          (shape == ((0x80C0u & ~pick) | (0x8080E0u & pick))) & (u >= 0x80) & (!three | (u >= 0x800));
      if (!valid) return false;
    }
    const corx_textcorr_entry* e = direct_entry(u, s + i + len, &len);
    const uint16_t* repl = corx_textcorr_replacement(e);
    if (e->char_class == CHAR_PUNCT) {
      space1 = false;
      if (u == '\'' && run == 1 && (prev == 'd' || prev == 'l')) {
        // The elision goes: the letter leaves the text again.
        t.unput_first();
        t.elided = true;
        hollow = true;
        prev = gap;
        run = 0;
        i += len;
        continue;
      }
      if (!kPunctuation) {
        // Copied as it is.
        t.put_cell(cell, u);
        prev = u;
        ++run;
        i += len;
        continue;
      }
      const uint8_t action = e->action > ACT_BETWEEN_DIGITS ? static_cast<uint8_t>(ACT_REPLACE) : e->action;
      switch (action) {
        case ACT_KEEP:
          t.put_cell(cell, u);
          break;
        case ACT_DROP:
          break;
        case ACT_SEPARATE:
          if (!t.open_empty() && !t.close_word<kPunctuation>()) return false;
          break;
        case ACT_REPLACE:
          t.put_replacement(e);
          break;
        case ACT_WORD:
          if (!t.open_empty() && !t.close_word<kPunctuation>()) return false;
          t.put_replacement(e);
          if (!t.open_empty() && !t.close_word<kPunctuation>()) return false;
          break;
        default: {
          if (t.open_empty()) break;
          bool ok = true;
          const uint16_t next = direct_next_unit(s + i + len, &ok);
          if (!ok) return false;
          const uint8_t pc = class_of(prev);
          const uint8_t nc = class_of(next);
          if (action == ACT_NEAR_LETTER) {
            if (pc == CHAR_LETTER || nc == CHAR_LETTER) t.put_replacement(e);
          } else if (action == ACT_BETWEEN_LETTERS) {
            if (pc == CHAR_LETTER && nc == CHAR_LETTER) {
              t.put_replacement(e);
            } else if (!t.close_word<kPunctuation>()) {
              return false;
            }
          } else if (!(pc == CHAR_DIGIT && nc == CHAR_DIGIT) && !t.close_word<kPunctuation>()) {
            return false;
          }
          break;
        }
      }
      prev = u;
      ++run;
      i += len;
      continue;
    }
    const uint8_t action = e->action;
    if (e->flags & CORX_TEXTCORR_ONE_UNIT) {
      const bool keep = action == ACT_KEEP;
      // One unit, kept or replaced, chosen without a branch as upper and
      // lower case alternate; a kept unit's empty replacement reads the
      // pool's first unit, masked in. A kept unit here is not ASCII (ASCII
      // letters and digits went above, and no other ASCII unit is kept), so
      // it is no digit.
      const uint32_t offset = e->offset & (0u - static_cast<uint32_t>(e->length != 0));
      const uint32_t pick = 0u - static_cast<uint32_t>(keep);
      const uint16_t r = static_cast<uint16_t>((u & pick) | (corx_textcorr_pool[offset] & ~pick));
      t.put_cell((cell & pick) | (corx_textcorr_pool_utf8[offset] & ~pick), r);
      prev = r;
      ++run;
      space1 = false;
      i += len;
      continue;
    }
    switch (action) {
      case ACT_KEEP:
        // Of class space: kept as a separator the words do not model.
        return false;
      case ACT_DROP:
        break;
      case ACT_SEPARATE:
        if (!separate()) return false;
        break;
      case ACT_WORD:
      case ACT_NEAR_LETTER:
      case ACT_BETWEEN_LETTERS:
      case ACT_BETWEEN_DIGITS:
        return false;  // only punctuation has these
      default:
        // A replacement of more than one unit (one unit went above).
        if (e->length == 0) return false;
        t.put_replacement(e);
        prev = repl[e->length - 1];
        run += e->length;
        space1 = false;
        break;
    }
    i += len;
  }
  // A trailing U+0020 goes; the open word, if any, is the last.
  if (!t.open_empty() && !t.close_word<kPunctuation>()) return false;
  return t.count != 0;
}

// Writes the units of w into `units`.
inline void direct_units(const DirectWord& w, uint16_t* units) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(w.bytes);
  if (w.extra == 0) {
#if defined(__SSE2__)
    // Sixteen bytes widened; the units past the word are overwritten or
    // masked out by the caller.
    if (w.length <= CORX_TEXTCORR_KEY_UNITS) {
      const __m128i v = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(units), _mm_unpacklo_epi8(v, _mm_setzero_si128()));
      return;
    }
#endif
    for (size_t k = 0; k < w.length; ++k) units[k] = p[k];
    return;
  }
  size_t at = 0;
  for (size_t k = 0; k < w.length;) {
    uint16_t u = 0;
    k += decode_one(p, k, &u);
    units[at++] = u;
  }
}

// The bytes of the valid UTF-8 character at p as one number (the lowest
// byte first) and its length in *len, read without a branch on the length:
// the two bytes after p are read.
inline uint32_t direct_char_bytes(const char* p, size_t* len) {
  const uint32_t b = static_cast<unsigned char>(p[0]);
  *len = 1 + static_cast<size_t>(b >= 0x80) + static_cast<size_t>(b >= 0xE0);
  const uint32_t word = b | (static_cast<uint32_t>(static_cast<unsigned char>(p[1])) << 8) |
                        (static_cast<uint32_t>(static_cast<unsigned char>(p[2])) << 16);
  return word & (0xFFFFFFu >> (8 * (3 - *len)));
}

// Appends the UTF-8 text p[0..n) to d with each run of equal characters
// kept once; returns the end. Two bytes past the text may be read, and
// written at d past the end.
inline char* direct_squeeze(char* d, const char* p, size_t n, bool ascii) {
  if (ascii) {
    char last = 0;
    for (size_t k = 0; k < n; ++k) {
      const char c = p[k];
      *d = c;
      d += c != last;
      last = c;
    }
    return d;
  }
  // Character by character, three bytes read and written each time (the
  // text is followed by a U+0020 and one more readable byte, and d has
  // room past the text); a character equal to the one before is written
  // but not kept.
  uint32_t last = 0;
  for (size_t k = 0; k < n;) {
    size_t len;
    const uint32_t cur = direct_char_bytes(p + k, &len);
    d[0] = p[k];
    d[1] = p[k + 1];
    d[2] = p[k + 2];
    d += len & (0u - static_cast<size_t>(cur != last));
    last = cur;
    k += len;
  }
  return d;
}

// Whether a unit of the UTF-8 text p[0..n) equals the one before it; bytes
// past the text may be read as said below.
inline bool direct_has_repeat(const char* p, size_t n) {
#if defined(__SSE2__)
  // An ASCII text of up to sixteen bytes (the usual number word) in one
  // comparison of each byte with the one before; sixteen bytes may be read
  // there (the buffers of the words have that much room).
  if (n <= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const unsigned in_text = (1u << n) - 1u;
    if ((static_cast<unsigned>(_mm_movemask_epi8(v)) & in_text) == 0) {
      const unsigned same = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_slli_si128(v, 1))));
      return (same & in_text & ~1u) != 0;
    }
  }
#endif
  uint32_t last = 0;
  bool repeat = false;
  for (size_t k = 0; k < n;) {
    size_t len;
    const uint32_t cur = direct_char_bytes(p + k, &len);
    repeat |= cur == last;
    last = cur;
    k += len;
  }
  return repeat;
}

// The entry of `list` that the units `view` start with, followed by a
// space-class unit, among the candidates `m`; or null. `view` holds at
// least CORX_TEXTCORR_KEY_UNITS units, and past the text a terminator.
inline const corx_textcorr_word* direct_match(const corx_textcorr_word_list& list,
                                              const corx_textcorr_length_masks& lengths, const uint16_t* view,
                                              uint64_t m) {
  for (; m != 0; m &= m - 1) {
    const unsigned w = static_cast<unsigned>(__builtin_ctzll(m));
    const corx_textcorr_word_key& key = lengths.keys[w];
#if defined(__SSE2__)
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(view));
    const __m128i same =
        _mm_cmpeq_epi16(_mm_and_si128(v, _mm_loadu_si128(reinterpret_cast<const __m128i*>(key.mask))),
                        _mm_loadu_si128(reinterpret_cast<const __m128i*>(key.units)));
    const bool match = _mm_movemask_epi8(same) == 0xFFFF;
#else
    bool match = true;
    for (size_t k = 0; k < CORX_TEXTCORR_KEY_UNITS; ++k) match &= (view[k] & key.mask[k]) == key.units[k];
#endif
    const corx_textcorr_word& e = list.words[w];
    if (match && written_space(view[e.length])) return &e;
  }
  return nullptr;
}

// Adds the words of the text p[0..n) (ASCII, single spaces, one U+0020
// after it) to `words`. Returns false when the records are full.
[[nodiscard]] bool direct_add_ascii_words(const char* p, size_t n, DirectWord* words, size_t& count) {
  for (size_t from = 0; from < n;) {
    size_t to = from;
    while (to < n && p[to] != ' ') ++to;
    if (count == kDirectMaxWords) return false;
    words[count++] = {p + from, static_cast<uint16_t>(to - from), 0, true, direct_has_repeat(p + from, to - from),
                      false, static_cast<uint16_t>(p[from])};
    from = to + 1;
  }
  return true;
}

// Replaces the last word, when it is a run of ASCII digits of a number
// (not too many digits), by the words of the number, written in `spelled`.
// Returns false when they do not fit.
bool DirectText::spell_last() {
  const DirectWord& w = words[count - 1];
  if (w.extra != 0) return true;
  for (size_t q = 0; q < w.length; ++q) {
    if (static_cast<unsigned char>(w.bytes[q] - '0') >= 10) return true;
  }
  if (spelled_n + kNumberWordsCapacity + 1 > kDirectSpelled) return false;
  char* at = spelled + spelled_n;
  const size_t len = number_words(w.bytes, w.length, at);
  if (len == 0) return true;
  at[len] = ' ';
  spelled_n += len + 1;
  --count;
  return direct_add_ascii_words(at, len, words, count);
}

// Buffers of the joined words and whether a word was edited.
struct DirectEdit {
  char* extra;
  size_t extra_n;
  bool edited;
};

// Joins single letters at word k of `words` (not gone) and drops its plural
// s, when its first unit is a letter; the joined words are marked gone.
// Returns false when the joined text does not fit `ed`'s buffer.
[[nodiscard]] inline bool direct_edit(DirectWord* words, size_t count, size_t k, DirectEdit& ed) {
  DirectWord& w = words[k];
  if (w.length == 0 || !w.letter) return true;
  if (w.units() == 1 && k + 1 < count && words[k + 1].units() == 1 && words[k + 1].letter) {
    size_t j = k + 2;
    while (j < count && words[j].units() == 1 && words[j].letter) ++j;
    size_t len = 0;
    for (size_t q = k; q < j; ++q) len += words[q].length;
    if (ed.extra_n + len + 1 > kDirectExtra) return false;
    char* at = ed.extra + ed.extra_n;
    size_t pos = 0;
    size_t more = 0;
    for (size_t q = k; q < j; ++q) {
      memcpy(at + pos, words[q].bytes, words[q].length);
      pos += words[q].length;
      more += words[q].extra;
      if (q > k) words[q].gone = true;
    }
    at[len] = ' ';
    ed.extra_n += len + 1;
    w.bytes = at;
    w.length = static_cast<uint16_t>(len);
    w.extra = static_cast<uint16_t>(more);
    w.repeat = direct_has_repeat(at, len);
    ed.edited = true;
  }
  if (w.bytes[w.length - 1] == 's') {
    const size_t units = w.units();
    if (units == 1 || (units >= 4 && w.bytes[w.length - 2] != 's')) {
      --w.length;
      ed.edited = true;
    }
  }
  return true;
}

// The list entry the text at word k of `words` starts with, tried as the
// word pass does: a roman numeral or special word is returned, a stop word
// sets *stop, and otherwise null is returned. Word k is not empty, is at
// most CORX_TEXTCORR_KEY_UNITS units long and starts with a letter whose
// first-unit slot is `slot`.
const corx_textcorr_word* direct_lookup(const DirectWord* words, size_t count, size_t k, unsigned slot,
                                        bool* stop) {
  const DirectWord& w = words[k];
  const size_t units = w.units();
  const uint64_t roman_m = corx_textcorr_roman_numerals.by_first_unit[slot] & corx_textcorr_roman_lengths.by_length[units];
  const uint64_t special_m =
      corx_textcorr_special_words.by_first_unit[slot] & corx_textcorr_special_lengths.by_length[units];
  const uint64_t stop_m = corx_textcorr_stopwords.by_first_unit[slot] & corx_textcorr_stopword_lengths.by_length[units];
  if ((roman_m | special_m | stop_m) == 0) return nullptr;
  // The text from this word on, as far as an entry reaches, then a
  // terminator.
  uint16_t view[3 * CORX_TEXTCORR_KEY_UNITS] = {};
  direct_units(w, view);
  size_t at = units;
  size_t q = k + 1;
  while (q < count && words[q].gone) ++q;
  if (q < count) view[at++] = kSpace;
  if ((special_m & corx_textcorr_special_lengths.spaced) != 0) {
    // Entries that hold a space read on into the words after it.
    while (q < count && at <= CORX_TEXTCORR_KEY_UNITS && words[q].units() <= CORX_TEXTCORR_KEY_UNITS) {
      direct_units(words[q], view + at);
      at += words[q].units();
      ++q;
      while (q < count && words[q].gone) ++q;
      if (q < count) view[at++] = kSpace;
    }
  }
  // Units past `at` may hold bytes of the text after a word: the
  // comparison stops at this terminator, which no entry holds.
  view[at] = 0;
  const corx_textcorr_word* e = nullptr;
  if (roman_m != 0) e = direct_match(corx_textcorr_roman_numerals, corx_textcorr_roman_lengths, view, roman_m);
  if (!e && special_m != 0) e = direct_match(corx_textcorr_special_words, corx_textcorr_special_lengths, view, special_m);
  if (!e && stop_m != 0) *stop = direct_match(corx_textcorr_stopwords, corx_textcorr_stopword_lengths, view, stop_m) != nullptr;
  return e;
}

// The bytes of an ASCII word of one to eight bytes as a key of
// corx_textcorr_ascii_words; eight bytes may be read at p.
inline uint64_t direct_key(const char* p, size_t length) {
  uint64_t key;
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  memcpy(&key, p, sizeof(key));
#else
  key = 0;
  for (size_t k = 0; k < 8; ++k) key |= static_cast<uint64_t>(static_cast<unsigned char>(p[k])) << (8 * k);
#endif
  return length == 8 ? key : key & ((uint64_t{1} << (8 * length)) - 1);
}

// The second walk over the words of `t` (kNumbers when its numbers are
// spelled, which comes with the punctuation pass): joining and plural s,
// the word pass and the squeeze step, written into `out` (room for
// kDirectResult bytes and kDirectBlock more) with a U+0020 before each
// word. Returns the length written, or -1 for text the direct walk does not take (one whose words
// outgrow the buffers, or that is left empty where the rerun of the steps
// cannot be had from `t`).
template <bool kNumbers>
ptrdiff_t direct_second_walk(DirectText& t, char* out) {
  char extra[kDirectExtra + kDirectBlock];
  DirectWord* words = t.words;
  const size_t count = t.count;
  // Each word writes a U+0020 and at most its bytes or a replacement of
  // 36 bytes; a text that might outgrow the result is left to the chain.
  if (t.n + t.spelled_n + 37 * count > kDirectResult) return -1;
  DirectEdit edit{extra, 0, false};
  size_t edited_upto = 0;  // the words before this one are edited
  // The word pass and the squeeze step. An ASCII word is looked up by its
  // bytes; the general lookup takes the words that may start a special word
  // holding a space and those that start above U+007F.
  char* d = out;
  for (size_t k = 0; k < count; ++k) {
    const DirectWord& w = words[k];
    if (w.gone) continue;
    // Each word is edited (joined, its plural s dropped) before the word
    // pass reads it; the edits of a word depend only on it and the words
    // after it.
    if (k >= edited_upto) {
      if (!direct_edit(words, count, k, edit)) return -1;
      edited_upto = k + 1;
    }
    if (w.length == 0) continue;
    const corx_textcorr_word* replaced = nullptr;
    if (w.letter) {
      // Every word is looked up by its bytes; a word that is not ASCII or
      // longer than eight bytes gets a key no slot holds (an empty slot's
      // key is 0).
      const bool ascii_key = (w.extra == 0) & (w.length <= 8);
      const uint64_t key = ascii_key ? direct_key(w.bytes, w.length) : ~uint64_t{0};
      const corx_textcorr_hash_slot& slot =
          corx_textcorr_ascii_words.slots[(key * corx_textcorr_ascii_words.multiplier) >> 56];
      const size_t units = w.units();
      // A word from above U+007F goes to the general lookup only when an
      // entry of its length starts above U+007F.
      bool general = (w.first >= 0x80) & (units <= CORX_TEXTCORR_KEY_UNITS) &&
                     ((corx_textcorr_special_words.by_first_unit[128] & corx_textcorr_special_lengths.by_length[units]) |
                      (corx_textcorr_roman_numerals.by_first_unit[128] & corx_textcorr_roman_lengths.by_length[units]) |
                      (corx_textcorr_stopwords.by_first_unit[128] & corx_textcorr_stopword_lengths.by_length[units])) != 0;
      if (slot.key == key) {
        if (slot.spaced_start) {
          general = true;
        } else if (slot.kind == CORX_TEXTCORR_HASH_REPLACE) {
          replaced = slot.entry;
        } else if (slot.kind == CORX_TEXTCORR_HASH_STOP) {
          continue;  // a stop word: dropped
        }
      }
      if (general) {
        // The words an entry holding a space reaches (each adds a unit to
        // the eight compared at most) are edited first.
        const unsigned first_slot = w.first < 0x80 ? w.first : 128;
        if ((corx_textcorr_special_words.by_first_unit[first_slot] & corx_textcorr_special_lengths.spaced) != 0) {
          for (size_t q = edited_upto, seen = 0; q < count && seen < CORX_TEXTCORR_KEY_UNITS; ++q) {
            if (words[q].gone) continue;
            if (!direct_edit(words, count, q, edit)) return -1;
            edited_upto = q + 1;
            ++seen;
          }
        }
        bool stop = false;
        replaced = direct_lookup(words, count, k, first_slot, &stop);
        if (stop) continue;
      }
    }
    *d++ = ' ';
    if (replaced) {
      char encoded[3 * 16 + 2] = {};
      char* e = encoded;
      for (size_t q = 0; q < replaced->replacement_length; ++q) {
        const uint16_t c = replaced->replacement[q];
        if (c < 0x80) {
          *e++ = static_cast<char>(c);
        } else if (c < 0x800) {
          *e++ = static_cast<char>(0xC0 | (c >> 6));
          *e++ = static_cast<char>(0x80 | (c & 0x3F));
        } else {
          *e++ = static_cast<char>(0xE0 | (c >> 12));
          *e++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
          *e++ = static_cast<char>(0x80 | (c & 0x3F));
        }
      }
      d = direct_squeeze(d, encoded, static_cast<size_t>(e - encoded), false);
      // The matched text covers the words up to the last space it holds.
      for (size_t q = 0; q < replaced->length; ++q) {
        if (replaced->text[q] != u' ') continue;
        ++k;
        while (words[k].gone) ++k;
      }
    } else if (!w.repeat && w.length <= kDirectBlock) {
      memcpy(d, w.bytes, kDirectBlock);
      d += w.length;
    } else {
      d = direct_squeeze(d, w.bytes, w.length, w.extra == 0);
    }
  }
  // Each word was written after a U+0020; the first one goes.
  if (d != out) return d - out;
  // Nothing is left: the steps run again over the input with only the
  // punctuation pass and the joining. Their text is the first walk's, but
  // for the elisions and the number words, and its single letters joined
  // (the words above may have been edited in place).
  if (!kNumbers || t.elided || t.spelled_n != 0 || edit.edited) return -1;
  for (size_t k = 0; k < t.count; ++k) {
    *d++ = ' ';
    memcpy(d, t.words[k].bytes, t.words[k].length);
    d += t.words[k].length;
    if (!t.words[k].letter || t.words[k].units() != 1) continue;
    while (k + 1 < t.count && t.words[k + 1].units() == 1 && t.words[k + 1].letter) {
      ++k;
      memcpy(d, t.words[k].bytes, t.words[k].length);
      d += t.words[k].length;
    }
  }
  return d - out;
}

// Normalizes `input` (`bytes` long, at most kDirectMaxInput) with every
// step by the direct walk into a new text in *out. Returns 0 or
// CORXERR_TEXTCORR_NO_MEMORY, or CORXWARN_TEXTCORR_EMPTY for input the
// direct walk does not take (nothing is written then).
template <bool kPunctuation>
quelt_error_t direct_normalize(const char* input, size_t bytes, char** out) {
  // A copy with sixteen bytes of room past the terminator, so that letter
  // runs are read sixteen bytes at a time up to the end (the bytes past the
  // terminator are zeros and never count, as the terminator ends every run
  // first). The copy moves sixteen bytes at a time, the last block
  // overlapping.
  alignas(16) unsigned char local[kDirectMaxInput + 1 + 16];
  const size_t total = bytes + 1;
  memset(local + total, 0, 16);
  if (total >= 16) {
    for (size_t k = 0; k + 16 <= total; k += 16) memcpy(local + k, input + k, 16);
    memcpy(local + total - 16, input + total - 16, 16);
  } else if (total >= 8) {
    memcpy(local, input, 8);
    memcpy(local + total - 8, input + total - 8, 8);
  } else {
    for (size_t k = 0; k < total; ++k) local[k] = static_cast<unsigned char>(input[k]);
  }
  DirectText t;
  if (!direct_first_walk<kPunctuation>(local, bytes, t)) return CORXWARN_TEXTCORR_EMPTY;
  char result[kDirectResult + kDirectBlock];
  const ptrdiff_t n = direct_second_walk<kPunctuation>(t, result);
  if (n < 0) return CORXWARN_TEXTCORR_EMPTY;
  // The text is result[1..n) and its terminator; it is copied sixteen
  // bytes at a time into a block rounded up to that.
  // Most texts fit the smallest block, moved in three stores.
  result[n] = 0;
  constexpr size_t kSmallest = 48;
  const size_t size = (static_cast<size_t>(n) + 15) & ~static_cast<size_t>(15);
  char* text = static_cast<char*>(mem_alloc(size < kSmallest ? kSmallest : size));
  if (!text) return CORXERR_TEXTCORR_NO_MEMORY;
  if (size <= kSmallest) {
    memcpy(text, result + 1, kSmallest);
  } else {
    for (size_t k = 0; k < size; k += 16) memcpy(text + k, result + 1 + k, 16);
  }
  *out = text;
  return QUELT_SUCCESS;
}

}  // namespace

quelt_error_t corx_textcorr_direct_normalize(const char* input, size_t bytes, uint32_t flags, char** out) {
  if (bytes > kDirectMaxInput) return CORXWARN_TEXTCORR_EMPTY;
  flags &= kKnownFlags;
  if (flags == kKnownFlags) return direct_normalize<true>(input, bytes, out);
  if (flags == kDirectComparison) return direct_normalize<false>(input, bytes, out);
  return CORXWARN_TEXTCORR_EMPTY;
}
