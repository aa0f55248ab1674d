// The text normalizer: UTF-8 in, a chain of steps over UTF-16 code units,
// UTF-8 out. Each step is one linear walk. The first character pass reads
// the UTF-8 input itself and writes UTF-16 units; the punctuation pass
// copies into the second of two alternating buffers, visiting only the
// punctuation the first pass left; elisions and number words are edited in
// place; joining, the plural s, the word pass, the squeeze step and the
// conversion back to UTF-8 are one walk, word by word, that edits the text
// in place as it goes and writes the result text directly. Steps whose
// trigger units were not written by an earlier pass are skipped. Short texts
// with the full or the comparison step set take the direct walk of
// textcorr_direct.cpp instead, which gives the same results.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "corx_mem.h"
#include "corx_textcorr.h"
#include "corx_utils.h"
#include "textcorr_direct.h"
#include "textcorr_normalize_internal.h"

namespace {

using namespace corx_textcorr_detail;

constexpr uint32_t kFallbackFlags = TEXTCORR_NORM_JOIN_LETTERS | TEXTCORR_NORM_PUNCTUATION;
constexpr uint32_t kWordPassFlags =
    TEXTCORR_NORM_ROMAN_NUMERALS | TEXTCORR_NORM_SPECIAL_WORDS | TEXTCORR_NORM_DROP_STOPWORDS;
// Inputs shorter than this are read by the first pass from a padded copy.
constexpr size_t kLocalInput = 128;

constexpr unsigned kCopiedPunct = 1;
constexpr unsigned kCopiedApostrophe = 2;
constexpr unsigned kWroteDigit = 4;

// Copies count units from src to dst, front to back, so dst may overlap src
// when it lies before it. With SSE2 it moves sixteen units at a time (both
// loads before the stores) and may read and write up to fifteen units past
// the count: both ends must lie in buffers with that much padding.
inline void copy_units_forward(uint16_t* dst, const uint16_t* src, size_t count) {
#if defined(__SSE2__)
  for (size_t k = 0; k < count; k += 16) {
    const __m128i v0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + k));
    const __m128i v1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + k + 8));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + k), v0);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + k + 8), v1);
  }
#else
  memmove(dst, src, count * sizeof(uint16_t));
#endif
}

// Growth rule shared by the buffers below: the needed size plus 64, and at
// least half the current capacity so that long expanding texts stay linear.
inline size_t grown_capacity(size_t needed, size_t capacity) { return needed + 64 + capacity / 2; }

// A growable UTF-16 text, NUL-terminated at units[length]. Short texts live
// in the object itself; longer ones move to host memory. A failed growth
// leaves the text as it was. Past its capacity every buffer has kPad more
// units that may be read and written (never as part of the text), so that
// searches can load eight units at a time up to the terminator and copies
// may write whole blocks of eight or sixteen units past their end.
class Text {
 public:
  Text() { inline_[0] = 0; }
  Text(const Text&) = delete;
  Text& operator=(const Text&) = delete;
  ~Text() {
    if (units_ != inline_) mem_free(units_);
  }

  uint16_t* units() { return units_; }
  const uint16_t* units() const { return units_; }
  size_t length() const { return length_; }
  size_t capacity() const { return capacity_; }
  bool empty() const { return length_ == 0; }
  // Unit at i, or the terminator past the end.
  uint16_t at(size_t i) const { return i < length_ ? units_[i] : 0; }

  // Makes room for `extra` more units (and the terminator) after the text.
  [[nodiscard]] bool reserve(size_t extra) {
    size_t needed = length_ + extra + 1;
    if (needed <= capacity_) return true;
    size_t grown = grown_capacity(needed, capacity_);
    void* p;
    if (units_ == inline_) {
      p = mem_alloc((grown + kPad) * sizeof(uint16_t));
      if (p) mem_copy(p, inline_, (length_ + 1) * sizeof(uint16_t));
    } else {
      p = mem_realloc(units_, (grown + kPad) * sizeof(uint16_t));
    }
    if (!p) return false;
    units_ = static_cast<uint16_t*>(p);
    capacity_ = grown;
    return true;
  }

  void clear() { set_length(0); }

  // Sets the length after the units were written through units(); the
  // capacity must already hold length + 1 units.
  void set_length(size_t length) {
    length_ = length;
    units_[length_] = 0;
  }

  void drop_last() {
    if (length_ != 0) set_length(length_ - 1);
  }

  // Deletes n units at pos (pos + n <= length).
  void erase(size_t pos, size_t n) {
    copy_units_forward(units_ + pos, units_ + pos + n, length_ - pos - n + 1);
    length_ -= n;
  }

  // Replaces the n units at pos by `count` ASCII bytes.
  [[nodiscard]] bool replace_ascii(size_t pos, size_t n, const char* ascii, size_t count) {
    if (count > n && !reserve(count - n)) return false;
    mem_move(units_ + pos + count, units_ + pos + n, (length_ - pos - n + 1) * sizeof(uint16_t));
    for (size_t i = 0; i < count; ++i) units_[pos + i] = static_cast<unsigned char>(ascii[i]);
    length_ = length_ - n + count;
    return true;
  }

 private:
  static constexpr size_t kInline = 160;
  static constexpr size_t kPad = 16;
  uint16_t inline_[kInline + kPad];
  uint16_t* units_ = inline_;
  size_t length_ = 0;
  size_t capacity_ = kInline;
};

// A write cursor at the end of a Text for the passes that append: units go
// straight into the buffer, and room() is asked before every write of up to
// k units. finish() stores the length and the terminator.
class TextCursor {
 public:
  explicit TextCursor(Text& text)
      : text_(text), d_(text.units()), n_(text.length()), room_(text.capacity() - 1) {}
  TextCursor(const TextCursor&) = delete;
  TextCursor& operator=(const TextCursor&) = delete;

  [[nodiscard]] bool room(size_t k) {
    if (room_ - n_ >= k) return true;
    text_.set_length(n_);
    if (!text_.reserve(k)) return false;
    d_ = text_.units();
    room_ = text_.capacity() - 1;
    return true;
  }
  void put(uint16_t unit) { d_[n_++] = unit; }
  template <class Unit>
  void put(const Unit* src, size_t count) {
    for (size_t k = 0; k < count; ++k) d_[n_ + k] = static_cast<uint16_t>(src[k]);
    n_ += count;
  }
  // Appends a run of units of a Text, in one copy (which may write up to
  // fifteen units past it, into the room or the padding).
  void put_run(const uint16_t* src, size_t count) {
    copy_units_forward(d_ + n_, src, count);
    n_ += count;
  }
  void finish() { text_.set_length(n_); }
  size_t position() const { return n_; }
  // The next unit to be written, for a caller that writes units directly
  // (within the room it was given) and then calls advance().
  uint16_t* tail() { return d_ + n_; }
  void advance(size_t count) { n_ += count; }

 private:
  Text& text_;
  uint16_t* d_;
  size_t n_;
  size_t room_;  // units that may be written before the terminator's slot
};

// A growable UTF-8 text under construction: the result of the last walk.
// Short texts live in the object; longer ones in host memory. It is not
// kept NUL-terminated; the entry point copies it out with its terminator.
class Utf8Text {
 public:
  Utf8Text() = default;
  Utf8Text(const Utf8Text&) = delete;
  Utf8Text& operator=(const Utf8Text&) = delete;
  ~Utf8Text() {
    if (bytes_ != inline_) mem_free(bytes_);
  }

  char* bytes() { return bytes_; }
  const char* bytes() const { return bytes_; }
  size_t length() const { return length_; }
  size_t capacity() const { return capacity_; }
  void set_length(size_t length) { length_ = length; }

  // Makes room for `extra` more bytes after the text (and one for the
  // terminator the copy adds). A failed growth leaves the text as it was.
  [[nodiscard]] bool reserve(size_t extra) {
    size_t needed = length_ + extra + 1;
    if (needed <= capacity_) return true;
    size_t grown = grown_capacity(needed, capacity_);
    void* p;
    if (bytes_ == inline_) {
      p = mem_alloc(grown);
      if (p && length_ != 0) mem_copy(p, inline_, length_);
    } else {
      p = mem_realloc(bytes_, grown);
    }
    if (!p) return false;
    bytes_ = static_cast<char*>(p);
    capacity_ = grown;
    return true;
  }

 private:
  static constexpr size_t kInline = 160;
  char inline_[kInline];
  char* bytes_ = inline_;
  size_t length_ = 0;
  size_t capacity_ = kInline;
};

// The last walk writes through a Utf8Sink: every UTF-16 unit is encoded on
// its own (1 to 3 bytes), and with kSqueeze a unit equal to the one before
// it is left out, so each run of equal units keeps one. last() is the last
// unit kept (0 before the first, as no text holds U+0000).
template <bool kSqueeze>
class Utf8Sink {
 public:
  explicit Utf8Sink(Utf8Text& out) : out_(out), d_(out.bytes()), n_(out.length()), room_(out.capacity() - 1) {}
  Utf8Sink(const Utf8Sink&) = delete;
  Utf8Sink& operator=(const Utf8Sink&) = delete;

  [[nodiscard]] bool put(uint16_t c) {
    if (kSqueeze && c == last_) return true;
    last_ = c;
    if (room_ - n_ < 3 && !grow()) return false;
    if (c < 0x80) {
      d_[n_++] = static_cast<char>(c);
    } else if (c < 0x800) {
      d_[n_++] = static_cast<char>(0xC0 | (c >> 6));
      d_[n_++] = static_cast<char>(0x80 | (c & 0x3F));
    } else {
      d_[n_++] = static_cast<char>(0xE0 | (c >> 12));
      d_[n_++] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      d_[n_++] = static_cast<char>(0x80 | (c & 0x3F));
    }
    return true;
  }
  template <class Unit>
  [[nodiscard]] bool put(const Unit* src, size_t count) {
    for (size_t k = 0; k < count; ++k) {
      if (!put(static_cast<uint16_t>(src[k]))) return false;
    }
    return true;
  }
  // Appends src[0..count) as put() does unit by unit, with one check for
  // room.
  [[nodiscard]] bool put_run(const uint16_t* src, size_t count) {
    if (room_ - n_ < 3 * count && !grow(3 * count)) return false;
    char* d = d_ + n_;
    uint16_t last = last_;
    for (size_t k = 0; k < count; ++k) {
      const uint16_t c = src[k];
      // A squeezed unit is written all the same but not kept: the room
      // reserved above holds it, and the next unit overwrites it.
      const size_t keep = kSqueeze ? static_cast<size_t>(c != last) : 1;
      last = c;
      if (c < 0x80) {
        d[0] = static_cast<char>(c);
        d += keep;
      } else if (c < 0x800) {
        d[0] = static_cast<char>(0xC0 | (c >> 6));
        d[1] = static_cast<char>(0x80 | (c & 0x3F));
        d += 2 * keep;
      } else {
        d[0] = static_cast<char>(0xE0 | (c >> 12));
        d[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        d[2] = static_cast<char>(0x80 | (c & 0x3F));
        d += 3 * keep;
      }
    }
    n_ = static_cast<size_t>(d - d_);
    last_ = last;
    return true;
  }
  uint16_t last() const { return last_; }
  // Stores the length; with drop_space a final U+0020 is left out.
  void finish(bool drop_space) {
    if (drop_space && n_ != 0 && last_ == kSpace) --n_;
    out_.set_length(n_);
  }

 private:
  bool grow(size_t bytes = 3) {
    out_.set_length(n_);
    if (!out_.reserve(bytes)) return false;
    d_ = out_.bytes();
    room_ = out_.capacity() - 1;
    return true;
  }

  Utf8Text& out_;
  char* d_;
  size_t n_;
  size_t room_;  // bytes that may be written before the terminator's slot
  uint16_t last_ = 0;
};

// ---- UTF-8 and UTF-16 ------------------------------------------------------
// The conversions follow the support library's UTF-8 rules (one to three
// bytes per character, every other lead byte invalid, overlong forms and
// surrogates accepted as they decode) but work on the normalizer's own
// buffers, so a short title needs no allocation besides its result.

// Decodes NUL-terminated UTF-8 into `out`. Returns 0,
// CORX_UTILS_ERR_INVALID_INPUT_TEXT or CORXERR_TEXTCORR_NO_MEMORY.
quelt_error_t decode_utf8(const char* input, Text& out) {
  const unsigned char* s = reinterpret_cast<const unsigned char*>(input);
  const size_t bytes = strlen(input);
  if (!out.reserve(bytes)) return CORXERR_TEXTCORR_NO_MEMORY;
  uint16_t* dst = out.units();
  size_t n = 0;
  for (size_t i = 0; i < bytes;) {
    // Eight ASCII bytes at a time: no byte has its high bit set.
    if (i + 8 <= bytes) {
      uint64_t word;
      memcpy(&word, s + i, sizeof(word));
      if ((word & 0x8080808080808080ull) == 0) {
        for (size_t k = 0; k < 8; ++k) dst[n + k] = s[i + k];
        n += 8;
        i += 8;
        continue;
      }
    }
    unsigned char b = s[i];
    uint32_t cp;
    if (b < 0x80) {
      cp = b;
      i += 1;
    } else if ((b & 0xE0) == 0xC0) {
      if ((s[i + 1] & 0xC0) != 0x80) return CORX_UTILS_ERR_INVALID_INPUT_TEXT;
      cp = ((b & 0x1Fu) << 6) | (s[i + 1] & 0x3Fu);
      i += 2;
    } else if ((b & 0xF0) == 0xE0) {
      // s[i + 2] is read only when s[i + 1] is a continuation byte, so never
      // past the terminator.
      if ((s[i + 1] & 0xC0) != 0x80 || (s[i + 2] & 0xC0) != 0x80) return CORX_UTILS_ERR_INVALID_INPUT_TEXT;
      cp = ((b & 0x0Fu) << 12) | ((s[i + 1] & 0x3Fu) << 6) | (s[i + 2] & 0x3Fu);
      i += 3;
    } else {
      return CORX_UTILS_ERR_INVALID_INPUT_TEXT;
    }
    // An overlong NUL ends the text, as the terminator does.
    if (cp == 0) break;
    dst[n++] = static_cast<uint16_t>(cp);
  }
  out.set_length(n);
  return QUELT_SUCCESS;
}

// Encodes a UTF-16 text as a new NUL-terminated UTF-8 text from mem_alloc,
// each unit on its own (1 to 3 bytes, so a surrogate pair becomes two 3-byte
// sequences). Returns null when out of memory.
char* encode_utf8(const Text& text) {
  const uint16_t* u = text.units();
  const size_t n = text.length();
  size_t bytes = 1;
  for (size_t i = 0; i < n; ++i) bytes += u[i] < 0x80 ? 1 : u[i] < 0x800 ? 2 : 3;
  char* out = static_cast<char*>(mem_alloc(bytes));
  if (!out) return nullptr;
  unsigned char* d = reinterpret_cast<unsigned char*>(out);
  for (size_t i = 0; i < n; ++i) {
    const uint16_t c = u[i];
    if (c < 0x80) {
      *d++ = static_cast<unsigned char>(c);
    } else if (c < 0x800) {
      *d++ = static_cast<unsigned char>(0xC0 | (c >> 6));
      *d++ = static_cast<unsigned char>(0x80 | (c & 0x3F));
    } else {
      *d++ = static_cast<unsigned char>(0xE0 | (c >> 12));
      *d++ = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
      *d++ = static_cast<unsigned char>(0x80 | (c & 0x3F));
    }
  }
  *d = 0;
  return out;
}

// ---- character pass ----------------------------------------------------------

// Positions, in the first pass's output, of the punctuation units it copied
// verbatim, so that the punctuation pass can visit only those. Past
// kCapacity positions the list is marked full and the pass walks every unit.
struct PunctMarks {
  static constexpr size_t kCapacity = 64;
  uint32_t at[kCapacity];
  size_t count = 0;
  bool full = false;

  void add(size_t position) {
    if (count == kCapacity) {
      full = true;
      return;
    }
    at[count++] = static_cast<uint32_t>(position);
  }
};

// Treats the entry `e` consumed from s[i] (`used` units) by its action,
// writing into `w`, which has room for the replacement and two spaces.
// prev is the unit before the consumed ones, s[i + used] the one after.
// Always inlined, so that the cursor's position stays in a register in the
// passes' loops.
__attribute__((always_inline)) inline void treat_entry(const corx_textcorr_entry* e, const uint16_t* s, size_t i,
                                                       size_t used, TextCursor& w, bool& space, unsigned& seen,
                                                       uint16_t prev) {
  const uint16_t* repl = corx_textcorr_replacement(e);
  // Without branches, as the kind of entry changes from unit to unit: an
  // empty replacement reads the pool's first unit instead and is then
  // ignored.
  const uint16_t first = corx_textcorr_pool[e->length != 0 ? e->offset : 0];
  const bool digit = (e->char_class == CHAR_DIGIT) | ((e->length != 0) & (static_cast<uint16_t>(first - '0') < 10));
  seen |= digit ? kWroteDigit : 0u;
  switch (e->action) {
    case ACT_KEEP:
      w.put(s + i, used);
      space = e->char_class == CHAR_SPACE;
      break;
    case ACT_DROP:
      break;
    case ACT_SEPARATE:
      if (!space) w.put(kSpace);
      space = true;
      break;
    case ACT_WORD:
      if (!space) w.put(kSpace);
      w.put(repl, e->length);
      w.put(kSpace);
      space = true;
      break;
    case ACT_NEAR_LETTER: {
      if (!space && (class_of(prev) == CHAR_LETTER || class_of(s[i + used]) == CHAR_LETTER)) {
        w.put(repl, e->length);
        space = false;
      }
      break;
    }
    case ACT_BETWEEN_LETTERS: {
      if (space) break;
      if (class_of(prev) == CHAR_LETTER && class_of(s[i + used]) == CHAR_LETTER) {
        w.put(repl, e->length);
        space = false;
      } else {
        w.put(kSpace);
        space = true;
      }
      break;
    }
    case ACT_BETWEEN_DIGITS: {
      if (space) break;
      if (!(class_of(prev) == CHAR_DIGIT && class_of(s[i + used]) == CHAR_DIGIT)) {
        w.put(kSpace);
        space = true;
      }
      break;
    }
    default:  // ACT_REPLACE and every value above the known actions
      w.put(repl, e->length);
      space = false;
      break;
  }
}

// Writes the units of `src` into `dst` entry by entry. With kPunctuation
// false every class but punctuation is treated by its action and punctuation
// is copied; with it true only punctuation is treated. The space state tells
// whether the last unit written was a separator; it starts true so that no
// text begins with one, and a trailing separator is dropped at the end.
// `seen` collects kCopiedPunct and kCopiedApostrophe for the punctuation
// copied verbatim and kWroteDigit when a digit may have been written, so that
// later steps with nothing to do can be skipped. `marks`, when given,
// receives the output positions of the punctuation copied verbatim.
template <bool kPunctuation>
[[nodiscard]] bool character_pass(const Text& src, Text& dst, unsigned& seen, PunctMarks* marks) {
  const uint16_t* s = src.units();
  const size_t n = src.length();
  dst.clear();
  if (!dst.reserve(n)) return false;
  TextCursor w(dst);
  bool space = true;
  for (size_t i = 0; i < n;) {
    const uint16_t u = s[i];
    if (u < 0x80) {
      // ASCII letters and digits are written in both passes (upper case
      // folded in the first), and U+0020 separates in both; no pair starts
      // with them. They never write more units than they consume, so the
      // room kept below for the rest of the input covers them.
      if (static_cast<uint16_t>((u | 0x20) - 'a') < 26) {
        w.put(kPunctuation ? u : static_cast<uint16_t>(u | 0x20));
        space = false;
        ++i;
        continue;
      }
      if (static_cast<uint16_t>(u - '0') < 10) {
        w.put(u);
        seen |= kWroteDigit;
        space = false;
        ++i;
        continue;
      }
      if (u == kSpace) {
        if (!space) w.put(kSpace);
        space = true;
        ++i;
        continue;
      }
    }
    const corx_textcorr_entry* e = nullptr;
    size_t used = 1;
    uint16_t next_unit = s[i + 1];  // the terminator at the end
    if (next_unit >= 0xFF9E && next_unit <= 0xFF9F) {
      e = corx_textcorr_pair_of(u, next_unit);
      if (e) used = 2;
    }
    if (!e) e = corx_textcorr_entry_of(u);
    // Every treatment writes at most the replacement and two spaces, and a
    // verbatim copy at most the two consumed units; room for one unit per
    // remaining input unit is kept on top (the buffer starts with it).
    if (!w.room(e->length + 2u + (n - i))) return false;
    const bool treat = (e->char_class == CHAR_PUNCT) == kPunctuation;
    if (!treat) {
      if (e->char_class == CHAR_PUNCT) {
        seen |= u == '\'' ? kCopiedPunct | kCopiedApostrophe : kCopiedPunct;
        if (marks) marks->add(w.position());
      }
      if (e->char_class == CHAR_DIGIT) seen |= kWroteDigit;
      for (size_t k = 0; k < used; ++k) {
        uint16_t c = s[i + k];
        bool is_space = c == kSpace;
        if (!(is_space && space)) w.put(c);
        space = is_space;
      }
      i += used;
      continue;
    }
    treat_entry(e, s, i, used, w, space, seen, i > 0 ? s[i - 1] : 0);
    i += used;
  }
  w.finish();
  if (space) dst.drop_last();
  return true;
}

// The first character pass (punctuation copied, every other class treated)
// read straight from the NUL-terminated UTF-8 `input` of `bytes` bytes: the
// output of decode_utf8 followed by character_pass<false>, without the
// UTF-16 text in between. Returns 0, CORX_UTILS_ERR_INVALID_INPUT_TEXT for
// input that decode_utf8 refuses, or CORXERR_TEXTCORR_NO_MEMORY.
[[nodiscard]] quelt_error_t first_pass(const char* input, size_t bytes, Text& dst, unsigned& seen,
                                       PunctMarks* marks) {
  const unsigned char* s = reinterpret_cast<const unsigned char*>(input);
  // Bytes from which a 16-byte load may start: a short input is copied
  // with its terminator into `local`, whose 16 bytes past it may be read
  // (their contents never count, as the terminator ends every run first),
  // so that its letter runs are read 16 bytes at a time up to the end.
#if defined(__SSE2__)
  size_t load_end = bytes >= 16 ? bytes - 15 : 0;
  alignas(16) unsigned char local[kLocalInput + 16];
  if (bytes < kLocalInput) {
    memcpy(local, s, bytes + 1);
    s = local;
    load_end = bytes + 1;
  }
#endif
  dst.clear();
  // A UTF-8 text has no more units than bytes.
  if (!dst.reserve(bytes)) return CORXERR_TEXTCORR_NO_MEMORY;
  TextCursor w(dst);
  bool space = true;
  uint16_t prev = 0;  // the input unit before the current one
  for (size_t i = 0; i < bytes;) {
    const unsigned char b = s[i];
    if (b < 0x80) {
      // As in character_pass: ASCII letters and digits are written, U+0020
      // separates, and none writes more units than it consumes bytes.
      if (is_ascii_letter(b)) {
        // The whole run of ASCII letters; the terminator ends it.
        size_t k = i;
#if defined(__SSE2__)
        // Sixteen bytes at a time while they may be read: all sixteen are
        // written folded, and the units past the run are overwritten later
        // or lie past the text. The cursor's room of one unit per input byte
        // left, and past it the text's padding, holds them.
        const __m128i zero = _mm_setzero_si128();
        while (k < load_end) {
          unsigned letters;
          const __m128i v = fold_letters16(s + k, &letters);
          uint16_t* d = w.tail();
          _mm_storeu_si128(reinterpret_cast<__m128i*>(d), _mm_unpacklo_epi8(v, zero));
          _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 8), _mm_unpackhi_epi8(v, zero));
          const unsigned run = static_cast<unsigned>(__builtin_ctz(~letters));  // 16 when all are letters
          w.advance(run);
          k += run;
          if (run != 16) break;
        }
        if (k != i) {
          space = false;
          prev = s[k - 1];
          i = k;
          continue;
        }
#endif
        unsigned char c = b;
        do {
          w.put(static_cast<uint16_t>(c | 0x20));
          c = s[++k];
        } while (is_ascii_letter(c));
        space = false;
        prev = s[k - 1];
        i = k;
        continue;
      }
      if (b == kSpace) {
        if (!space) w.put(kSpace);
        space = true;
        prev = b;
        ++i;
        continue;
      }
      if (static_cast<unsigned char>(b - '0') < 10) {
        w.put(b);
        seen |= kWroteDigit;
        space = false;
        prev = b;
        ++i;
        continue;
      }
    }
    uint16_t u;
    size_t len;
    if ((b & 0xE0) == 0xC0) {
      // Two bytes, the most frequent non-ASCII form, decoded here.
      if ((s[i + 1] & 0xC0) != 0x80) return CORX_UTILS_ERR_INVALID_INPUT_TEXT;
      u = static_cast<uint16_t>(((b & 0x1Fu) << 6) | (s[i + 1] & 0x3Fu));
      len = 2;
    } else {
      len = decode_one(s, i, &u);
      if (len == 0) return CORX_UTILS_ERR_INVALID_INPUT_TEXT;
    }
    if (u == 0) break;  // an overlong NUL ends the text
    // A voiced mark U+FF9E or U+FF9F after it is the bytes EF BE 9E or 9F,
    // and may make a pair: those go the general way below.
    const size_t j = i + len;
    const bool mark_follows = s[j] == 0xEF && s[j + 1] == 0xBE && (s[j + 2] == 0x9E || s[j + 2] == 0x9F);
    const corx_textcorr_entry* e = corx_textcorr_entry_of(u);
    if (!mark_follows) {
      // The actions that do not look at the neighbours, written here
      // directly; the same results as treat_entry. The cursor keeps room
      // for one unit per input byte left, so only a replacement longer
      // than the bytes it consumes asks for more.
      if (e->char_class == CHAR_PUNCT) {
        seen |= u == '\'' ? kCopiedPunct | kCopiedApostrophe : kCopiedPunct;
        if (marks) marks->add(w.position());
        // Punctuation is never U+0020: one unit, written.
        w.put(u);
        space = false;
        prev = u;
        i = j;
        continue;
      }
      const uint8_t action = e->action;
      const bool keep = action == ACT_KEEP;
      const bool replace = action == ACT_REPLACE || action > ACT_BETWEEN_DIGITS;
      if (keep | (replace & (e->length == 1))) {
        // One unit written, kept or replaced (a fold or a simplified
        // ideograph), with the choice between them made without a branch as
        // upper and lower case alternate. A kept unit here is not ASCII, so
        // only its class makes it a digit.
        // An empty replacement reads the pool's first unit, masked in.
        const uint32_t offset = e->offset & (0u - static_cast<uint32_t>(e->length != 0));
        const uint16_t repl = corx_textcorr_pool[offset];
        const uint16_t unit = keep ? u : repl;
        const bool digit = (e->char_class == CHAR_DIGIT) | (static_cast<uint16_t>(unit - '0') < 10);
        seen |= digit ? kWroteDigit : 0u;
        w.put(unit);
        space = keep & (e->char_class == CHAR_SPACE);
        prev = u;
        i = j;
        continue;
      }
      if (replace) {
        if (e->length > len && !w.room(e->length + (bytes - i))) return CORXERR_TEXTCORR_NO_MEMORY;
        const uint16_t* repl = corx_textcorr_replacement(e);
        if (e->char_class == CHAR_DIGIT || (e->length != 0 && static_cast<uint16_t>(repl[0] - '0') < 10)) {
          seen |= kWroteDigit;
        }
        // Most replacements are one unit: a fold or a simplified ideograph.
        if (e->length == 1) {
          w.put(repl[0]);
        } else {
          w.put(repl, e->length);
        }
        space = false;
        prev = u;
        i = j;
        continue;
      }
      if (action == ACT_KEEP) {
        if (e->char_class == CHAR_DIGIT) seen |= kWroteDigit;
        w.put(u);
        space = e->char_class == CHAR_SPACE;
        prev = u;
        i = j;
        continue;
      }
      if (action == ACT_DROP) {
        prev = u;
        i = j;
        continue;
      }
      if (action == ACT_SEPARATE) {
        if (!space) w.put(kSpace);
        space = true;
        prev = u;
        i = j;
        continue;
      }
    }
    // Room as in character_pass, the bytes left bounding the units left.
    if (!w.room(e->length + 2u + (bytes - i))) return CORXERR_TEXTCORR_NO_MEMORY;
    // units[0] is the unit before, then the consumed units, then the one
    // after (read only for the actions that look at it).
    uint16_t units[4] = {prev, u, 0, 0};
    size_t used = 1;
    size_t consumed = len;
    if (mark_follows) {
      const uint16_t mark = s[j + 2] == 0x9E ? 0xFF9E : 0xFF9F;
      const corx_textcorr_entry* pair = corx_textcorr_pair_of(u, mark);
      if (pair) {
        e = pair;
        units[2] = mark;
        used = 2;
        consumed += 3;
        if (!w.room(e->length + 2u + (bytes - i))) return CORXERR_TEXTCORR_NO_MEMORY;
      }
    }
    if (e->char_class == CHAR_PUNCT) {
      seen |= u == '\'' ? kCopiedPunct | kCopiedApostrophe : kCopiedPunct;
      if (marks) marks->add(w.position());
      // Punctuation is no pair and never U+0020: one unit, written.
      w.put(u);
      space = false;
    } else {
      if (e->char_class == CHAR_DIGIT) seen |= kWroteDigit;
      if (e->action >= ACT_NEAR_LETTER && e->action <= ACT_BETWEEN_DIGITS &&
          decode_one(s, i + consumed, &units[1 + used]) == 0) {
        return CORX_UTILS_ERR_INVALID_INPUT_TEXT;
      }
      treat_entry(e, units + 1, 0, used, w, space, seen, prev);
    }
    prev = units[used];
    i += consumed;
  }
  w.finish();
  if (space) dst.drop_last();
  return QUELT_SUCCESS;
}

// The punctuation pass over the first pass's unchanged output `src`, whose
// verbatim punctuation sits at `marks`: the same result as
// character_pass<true>, but the runs between the marks are copied whole.
// That holds because the first pass never writes a leading or a doubled
// U+0020 (it writes one only after a unit that is not one, and no
// replacement it writes is empty or holds a space), so in a run only its
// first unit can be a space that the space state skips; every digit in
// `src` was already reported in `seen` by the first pass (only the first
// unit of a replacement is ever a digit); and a pair, whose entry is no
// punctuation, would be copied whole by either pass.
[[nodiscard]] bool punctuation_pass_marked(const Text& src, const PunctMarks& marks, Text& dst, unsigned& seen) {
  const uint16_t* s = src.units();
  const size_t n = src.length();
  dst.clear();
  if (!dst.reserve(n)) return false;
  TextCursor w(dst);
  bool space = true;
  size_t pos = 0;
  for (size_t k = 0;; ++k) {
    const size_t end = k < marks.count ? marks.at[k] : n;
    size_t from = pos;
    if (from < end && space && s[from] == kSpace) ++from;
    if (from < end) {
      w.put_run(s + from, end - from);
      space = s[end - 1] == kSpace;
    }
    if (k == marks.count) break;
    const corx_textcorr_entry* e = corx_textcorr_entry_of(s[end]);
    // The rest of the input stays reserved, as in character_pass.
    if (!w.room(e->length + 2u + (n - end))) return false;
    treat_entry(e, s, end, 1, w, space, seen, end > 0 ? s[end - 1] : 0);
    pos = end + 1;
  }
  w.finish();
  if (space) dst.drop_last();
  return true;
}

// ---- in-place steps ------------------------------------------------------------

inline bool at_word_start(const uint16_t* s, size_t i) { return i == 0 || s[i - 1] == kSpace; }

// The index of the first U+0020 or terminator at or after s[i], in a Text
// (whose only U+0000 is its terminator). With SSE2 it loads eight units at a
// time, at most seven past the terminator, which the padding covers.
inline size_t next_space_or_end(const uint16_t* s, size_t i) {
#if defined(__SSE2__)
  const __m128i space = _mm_set1_epi16(kSpace);
  const __m128i zero = _mm_setzero_si128();
  for (;; i += 8) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
    const unsigned m = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi16(v, space), _mm_cmpeq_epi16(v, zero))));
    if (m != 0) return i + (__builtin_ctz(m) >> 1);
  }
#else
  while (s[i] != kSpace && s[i] != 0) ++i;
  return i;
#endif
}

// Deletes the elisions found at word starts; two in a row both go. Returns
// whether anything was deleted.
bool drop_elisions(Text& text) {
  bool deleted = false;
  const corx_textcorr_word_list& list = corx_textcorr_elisions;
  for (size_t i = 0; i < text.length(); ++i) {
    if (!at_word_start(text.units(), i)) continue;
    for (uint32_t w = 0; w < list.count;) {
      const corx_textcorr_word& e = list.words[w];
      bool match = i + e.length <= text.length();
      for (size_t k = 0; match && k < e.length; ++k) match = text.units()[i + k] == e.text[k];
      if (match) {
        text.erase(i, e.length);
        deleted = true;
        w = 0;
      } else {
        ++w;
      }
    }
  }
  return deleted;
}

// Replaces every digit run that starts a word and ends before a space-class
// unit by its number words.
[[nodiscard]] bool numbers_to_words(Text& text) {
  char words[kNumberWordsCapacity];
  for (size_t i = 0; i < text.length();) {
    const uint16_t* s = text.units();
    if (!at_word_start(s, i) || class_of(s[i]) != CHAR_DIGIT) {
      // The next run can only start after the next U+0020 at or after i.
      i = next_space_or_end(s, i) + 1;
      continue;
    }
    size_t end = i;
    bool ascii = true;
    while (end < text.length() && class_of(s[end]) == CHAR_DIGIT) {
      ascii = ascii && s[end] >= '0' && s[end] <= '9';
      ++end;
    }
    if (!ascii || !written_space(text.at(end))) {
      i = end;
      continue;
    }
    size_t count = number_words(s + i, end - i, words);
    if (count == 0) {
      i = end;
      continue;
    }
    if (!text.replace_ascii(i, end - i, words, count)) return false;
    i += count;
  }
  return true;
}

// The number of units from s[i] to the first unit after it that
// written_space() takes for a space; the terminator is one, so the count
// stops there.
inline size_t word_extent(const uint16_t* s, size_t i) {
  const uint16_t* p = s + i + 1;
#if defined(__SSE2__)
  // Eight units at a time, most words needing one load: a unit up to U+0020
  // saturates to zero under the subtraction of 0x20, one of U+202A to
  // U+202E under that of 4 after moving U+202A to zero. The loads stop at
  // the one holding the terminator, at most seven units past it, which the
  // buffer's padding covers.
  const __m128i zero = _mm_setzero_si128();
  const __m128i low = _mm_set1_epi16(kSpace);
  const __m128i shift = _mm_set1_epi16(static_cast<short>(-0x202A));
  const __m128i four = _mm_set1_epi16(4);
  for (;; p += 8) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i spaces = _mm_or_si128(_mm_cmpeq_epi16(_mm_subs_epu16(v, low), zero),
                                        _mm_cmpeq_epi16(_mm_subs_epu16(_mm_add_epi16(v, shift), four), zero));
    const unsigned m = static_cast<unsigned>(_mm_movemask_epi8(spaces));
    if (m != 0) return static_cast<size_t>(p - (s + i)) + (__builtin_ctz(m) >> 1);
  }
#else
  for (;; ++p) {
    // U+0021 to U+2029, the usual case, in one test.
    if (static_cast<uint16_t>(*p - 0x21) < 0x2009) continue;
    if (written_space(*p)) break;
  }
  return static_cast<size_t>(p - (s + i));
#endif
}

// Joins single letters ('r e m' to 'rem') and drops a plural s at the word
// start i, whose unit is a letter. Units move only at i + 1 and after (at i
// for a lone "s"), so the text before i stays as it was, and the text up to
// the next word start is final once this ran. Returns the number of units
// from i to the first space-class unit after the edits, 0 when a lone "s"
// went.
inline size_t edit_word(Text& text, size_t i, bool join, bool plural) {
  uint16_t* s = text.units();  // deletions move units but never the buffer
  size_t w = word_extent(s, i);
  // A join needs a one-letter word followed by a space-class unit that is
  // not the terminator, so other words skip the table lookups.
  if (join && w == 1 && s[i + 1] != 0) {
    size_t p = i;
    while (written_space(text.at(p + 1)) && text.at(p + 1) != 0 && class_of(text.at(p)) == CHAR_LETTER &&
           class_of(text.at(p + 2)) == CHAR_LETTER && written_space(text.at(p + 3))) {
      text.erase(p + 1, 1);
      ++p;
    }
    w = word_extent(s, i);
  }
  // One branch on the outcome rather than one per test: s[i + w - 1] is the
  // last unit of the word, `before` the one ahead of it (itself for w == 1).
  const uint16_t before = s[i + w - 1 - (w > 1)];
  const bool last_s = s[i + w - 1] == 's';
  if (plural & last_s & (((w >= 4) & (before != 's')) | (w == 1))) {
    text.erase(i + w - 1, 1);
    --w;
  }
  return w;
}

// ---- the last walk ---------------------------------------------------------------

// The entry of `list` found at s[i] and followed by a space-class unit, or
// null. Only the entries whose bits are set in `m` (the list's
// by_first_unit mask for s[i] and by_length mask for the word there) are
// compared, in list order.
inline const corx_textcorr_word* match_word(const corx_textcorr_word_list& list,
                                            const corx_textcorr_length_masks& lengths, const Text& src, size_t i,
                                            uint64_t m) {
  const uint16_t* s = src.units();
  const size_t left = src.length() - i;
  for (; m != 0; m &= m - 1) {
    const unsigned w = static_cast<unsigned>(__builtin_ctzll(m));
    const corx_textcorr_word& e = list.words[w];
    if (e.length > left) continue;
    const corx_textcorr_word_key& key = lengths.keys[w];
#if defined(__SSE2__)
    // All of the entry's units in one comparison; the load reaches at most
    // seven units past the terminator, into the padding.
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
    const __m128i same =
        _mm_cmpeq_epi16(_mm_and_si128(v, _mm_loadu_si128(reinterpret_cast<const __m128i*>(key.mask))),
                        _mm_loadu_si128(reinterpret_cast<const __m128i*>(key.units)));
    const bool match = _mm_movemask_epi8(same) == 0xFFFF;
#else
    bool match = true;
    for (size_t k = 0; match && k < e.length; ++k) match = s[i + k] == key.units[k];
#endif
    // e.length <= left, so s[i + e.length] is at most the terminator.
    if (match && written_space(s[i + e.length])) return &e;
  }
  return nullptr;
}

// One walk over `text` doing, word by word, the joining of single letters
// and the plural s (in place, when set), the word pass (when one of its
// flags is set: roman numerals and special words replaced, stop words
// dropped, the spaces left behind collapsed) and the writing into `sink`.
// The edits at a word start are made just before the word pass reads that
// word, which gives the text the word pass would read after a separate
// editing walk: an edit changes nothing before its word start, and every
// word start is edited before any unit after it is read. Only an entry
// holding a space reads past the next word start; the words it reaches are
// edited first. Returns false when the sink could not grow.
template <bool kSqueeze>
[[nodiscard]] bool word_walk(Text& text, uint32_t flags, Utf8Sink<kSqueeze>& sink) {
  const uint16_t* s = text.units();  // deletions move units but never the buffer
  const bool join = flags & TEXTCORR_NORM_JOIN_LETTERS;
  const bool plural = flags & TEXTCORR_NORM_DROP_PLURAL_S;
  const bool edit = join || plural;
  const bool roman = flags & TEXTCORR_NORM_ROMAN_NUMERALS;
  const bool special = flags & TEXTCORR_NORM_SPECIAL_WORDS;
  const bool stop = flags & TEXTCORR_NORM_DROP_STOPWORDS;
  const bool lists = roman || special || stop;
  // The first-unit masks of the lists in use; a list not in use reads
  // masks that are all zero.
  static constexpr uint64_t kNoMasks[129] = {};
  const uint64_t* const roman_masks = roman ? corx_textcorr_roman_numerals.by_first_unit : kNoMasks;
  const uint64_t* const special_masks = special ? corx_textcorr_special_words.by_first_unit : kNoMasks;
  const uint64_t* const stop_masks = stop ? corx_textcorr_stopwords.by_first_unit : kNoMasks;
  size_t unedited = 0;  // word starts from here on are not edited yet
  // Units from `pending` on are written as they stand, in one run, when
  // something else is to be written or skipped; edits lie after it.
  size_t pending = 0;
  // The word pass's space state; without it spaces are copied as they are.
  bool space = true;
  for (size_t i = 0; i < text.length();) {
    if (s[i] == kSpace) {
      if (lists && space) {
        if (!sink.put_run(s + pending, i - pending)) return false;
        pending = i + 1;
      }
      space = true;
      ++i;
      continue;
    }
    const bool start = i == 0 || s[i - 1] == kSpace;
    const bool letter = start && class_of(s[i]) == CHAR_LETTER;
    size_t measured = 0;  // units to the first space-class unit, when known
    if (letter && edit && i >= unedited) {
      measured = edit_word(text, i, join, plural);
      unedited = i + 1;
      if (measured == 0) continue;  // a lone "s" went
    }
    if (letter && lists) {
      // Only a word start whose first unit begins an entry of a list in use
      // is measured and looked up.
      const unsigned slot = s[i] < 128 ? s[i] : 128;
      const uint64_t roman_first = roman_masks[slot];
      const uint64_t special_first = special_masks[slot];
      const uint64_t stop_first = stop_masks[slot];
      // A word already measured goes straight to the candidate masks below
      // (all zero when no list has its first unit).
      if (measured != 0 || (roman_first | special_first | stop_first) != 0) {
        size_t word = measured;
        if (word == 0) {
          word = 1;
          while (word < CORX_TEXTCORR_LENGTH_SLOTS - 1 && !written_space(s[i + word])) ++word;
        }
        word = word < CORX_TEXTCORR_LENGTH_SLOTS - 1 ? word : CORX_TEXTCORR_LENGTH_SLOTS - 1;
        // An entry holding a space can match only when this word ends at a
        // U+0020 before the entry does; the words it then reaches are
        // edited first. The edits lie past this word, so `word` holds.
        const size_t reach = corx_textcorr_special_lengths.longest_spaced;
        if (edit && (special_first & corx_textcorr_special_lengths.spaced) != 0 && word < reach &&
            s[i + word] == kSpace) {
          for (size_t k = i + word + 1; k <= i + reach && k < text.length(); ++k) {
            if (s[k - 1] == kSpace && s[k] != kSpace && k >= unedited && class_of(s[k]) == CHAR_LETTER) {
              edit_word(text, k, join, plural);
              unedited = k + 1;
            }
          }
        }
        // The candidates of each list by first unit and length; most words
        // have none in any list and leave here.
        const uint64_t roman_m = roman_first & corx_textcorr_roman_lengths.by_length[word];
        const uint64_t special_m = special_first & corx_textcorr_special_lengths.by_length[word];
        const uint64_t stop_m = stop_first & corx_textcorr_stopword_lengths.by_length[word];
        if ((roman_m | special_m | stop_m) != 0) {
          const corx_textcorr_word* e = nullptr;
          if (roman_m != 0) {
            e = match_word(corx_textcorr_roman_numerals, corx_textcorr_roman_lengths, text, i, roman_m);
          }
          if (!e && special_m != 0) {
            e = match_word(corx_textcorr_special_words, corx_textcorr_special_lengths, text, i, special_m);
          }
          if (e) {
            if (!sink.put_run(s + pending, i - pending) || !sink.put(e->replacement, e->replacement_length)) {
              return false;
            }
            i += e->length;
            pending = i;
            space = false;
            continue;
          }
          if (stop_m != 0) e = match_word(corx_textcorr_stopwords, corx_textcorr_stopword_lengths, text, i, stop_m);
          if (e) {
            if (!sink.put_run(s + pending, i - pending)) return false;
            i += e->length;
            pending = i;
            space = true;
            continue;
          }
        }
      }
    }
    // The rest of the word holds no word start: it stays as it is. A
    // measured word ends at a space-class unit, usually a U+0020 or the
    // terminator.
    // s[i + measured] is of space class: U+0020, the terminator or one of
    // U+202A to U+202E, after which the search goes on.
    i += measured != 0 ? measured : 1;
    if (measured == 0 || s[i] > kSpace) i = next_space_or_end(s, i);
    // A U+0020 after a word is copied; the space state then holds.
    space = s[i] == kSpace;
    i += space;
  }
  return sink.put_run(s + pending, text.length() - pending);
}

// The joining, plural, word pass and squeeze steps (each when set) over
// `text`, written as UTF-8 into `out`; with drop_space a final space left by
// deleted words goes. `text` is edited on the way. Returns false when `out`
// could not grow.
template <bool kSqueeze>
[[nodiscard]] bool last_walk(Text& text, uint32_t flags, bool drop_space, Utf8Text& out) {
  out.set_length(0);
  if (!out.reserve(text.length())) return false;
  Utf8Sink<kSqueeze> sink(out);
  if (flags & (kWordPassFlags | TEXTCORR_NORM_JOIN_LETTERS | TEXTCORR_NORM_DROP_PLURAL_S)) {
    if (!word_walk(text, flags, sink)) return false;
  } else if (!sink.put_run(text.units(), text.length())) {
    return false;
  }
  sink.finish(drop_space);
  return true;
}

// ---- core ----------------------------------------------------------------------------

// Runs the steps selected by `flags` over the UTF-8 `input` (`bytes` long)
// and leaves the result, as UTF-8, in `out`; a and b are the working
// buffers. Returns 0, CORX_UTILS_ERR_INVALID_INPUT_TEXT,
// CORXWARN_TEXTCORR_EMPTY when nothing is left even after the fallback run,
// CORXERR_TEXTCORR_NO_MEMORY or CORXERR_TEXTCORR_NO_CHANGE.
quelt_error_t core(const char* input, size_t bytes, uint32_t flags, Text& a, Text& b, Utf8Text& out) {
  flags &= kKnownFlags;
  Text* cur = &a;
  Text* other = &b;
  unsigned copied = 0;
  PunctMarks marks;
  const quelt_error_t rc = first_pass(input, bytes, *cur, copied, &marks);
  if (rc != QUELT_SUCCESS) return rc;
  bool edited = false;  // one of the steps between the passes ran
  bool moved = false;   // units moved since the first pass: the marks are stale
  if (flags & TEXTCORR_NORM_DROP_ELISIONS) {
    // Every elision holds the apostrophe, which the first pass copies.
    if (copied & kCopiedApostrophe) moved = drop_elisions(*cur);
    edited = true;
  }
  if (flags & TEXTCORR_NORM_PUNCTUATION) {
    // Without punctuation the second pass would copy the first pass's
    // output unchanged (that output has no leading, doubled or trailing
    // space, and its replacements hold no punctuation).
    if (copied & kCopiedPunct) {
      const bool ok = moved || marks.full ? character_pass<true>(*cur, *other, copied, nullptr)
                                          : punctuation_pass_marked(*cur, marks, *other, copied);
      if (!ok) return CORXERR_TEXTCORR_NO_MEMORY;
      Text* t = cur;
      cur = other;
      other = t;
    }
    edited = true;
  }
  if (flags & TEXTCORR_NORM_NUMBERS_TO_WORDS) {
    if ((copied & kWroteDigit) && !numbers_to_words(*cur)) return CORXERR_TEXTCORR_NO_CHANGE;
    edited = true;
  }
  // Joining, plural s, the word pass and squeeze run in the last walk.
  if (flags & (TEXTCORR_NORM_JOIN_LETTERS | TEXTCORR_NORM_DROP_PLURAL_S | kWordPassFlags)) edited = true;
  const bool ok = (flags & TEXTCORR_NORM_SQUEEZE_REPEATS) ? last_walk<true>(*cur, flags, edited, out)
                                                          : last_walk<false>(*cur, flags, edited, out);
  // Only the word pass and the squeeze step report their growth as
  // NO_CHANGE; without them the walk is the conversion to UTF-8.
  if (!ok) {
    return (flags & (kWordPassFlags | TEXTCORR_NORM_SQUEEZE_REPEATS)) ? CORXERR_TEXTCORR_NO_CHANGE
                                                                      : CORXERR_TEXTCORR_NO_MEMORY;
  }
  if (out.length() != 0) return QUELT_SUCCESS;
  if (flags & ~kFallbackFlags) return core(input, bytes, kFallbackFlags, a, b, out);
  return CORXWARN_TEXTCORR_EMPTY;
}

}  // namespace

const corx_textcorr_entry corx_textcorr_default_entry = {CHAR_OTHER, ACT_KEEP, 0, CORX_TEXTCORR_ONE_UNIT, 0};

const corx_textcorr_entry* corx_textcorr_pair_of(uint16_t first, uint16_t second) {
  for (const corx_textcorr_pair& row : corx_textcorr_pairs) {
    if (row.first == first && row.second == second) return &row.entry;
  }
  return nullptr;
}

namespace {

// Normalizes the NUL-terminated `input` (`bytes` long) with `flags` by the
// chain of steps into a new text in *out, written only on success. Kept
// out of line so that the direct walk's callers do not pay for its frame.
[[gnu::noinline]] quelt_error_t chain_normalize(const char* input, size_t bytes, uint32_t flags, char** out) {
  Text a;
  Text b;
  Utf8Text result;
  quelt_error_t rc = core(input, bytes, flags, a, b, result);
  if (rc == CORXWARN_TEXTCORR_EMPTY) {
    // The input comes back as its units encode, which also drops whatever
    // followed an overlong NUL.
    Text source;
    rc = decode_utf8(input, source);
    if (rc != QUELT_SUCCESS) return rc;
    char* text = encode_utf8(source);
    if (!text) return CORXERR_TEXTCORR_NO_MEMORY;
    *out = text;
    return QUELT_SUCCESS;
  }
  if (rc != QUELT_SUCCESS) return rc;
  char* text = static_cast<char*>(mem_alloc(result.length() + 1));
  if (!text) return CORXERR_TEXTCORR_NO_MEMORY;
  mem_copy(text, result.bytes(), result.length());
  text[result.length()] = 0;
  *out = text;
  return QUELT_SUCCESS;
}

}  // namespace

quelt_error_t corx_textcorr_normalize_utf8(const char* input, uint32_t flags, char** out) {
  if (!input || !out) return CORXERR_TEXTCORR_INVALID_ARG;
  const size_t bytes = strlen(input);
  // The usual step sets over short texts take the direct walk; what it
  // does not take goes the chain of steps.
  const quelt_error_t direct = corx_textcorr_direct_normalize(input, bytes, flags, out);
  if (direct != CORXWARN_TEXTCORR_EMPTY) return direct;
  return chain_normalize(input, bytes, flags, out);
}
