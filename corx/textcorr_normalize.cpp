// The text normalizer: UTF-8 in, a chain of passes over UTF-16 code units,
// UTF-8 out. Each pass is one linear walk; passes that copy write into the
// second of two alternating buffers, passes that only delete or insert work
// in place.
#include <stddef.h>
#include <stdint.h>

#include "corx_mem.h"
#include "corx_textcorr.h"
#include "corx_utils.h"

namespace {

constexpr uint16_t kSpace = 0x0020;
constexpr uint32_t kKnownFlags = 0x1FFu;
constexpr uint32_t kFallbackFlags = TEXTCORR_NORM_JOIN_LETTERS | TEXTCORR_NORM_PUNCTUATION;
constexpr uint32_t kWordPassFlags =
    TEXTCORR_NORM_ROMAN_NUMERALS | TEXTCORR_NORM_SPECIAL_WORDS | TEXTCORR_NORM_DROP_STOPWORDS;
// Number words are built in a fixed buffer; a group that does not fit ends
// the words there (66 digits need about 1,000 bytes, so the bound holds).
constexpr size_t kNumberWordsCapacity = 1024;
constexpr size_t kMaxNumberDigits = 66;

constexpr unsigned kCopiedPunct = 1;
constexpr unsigned kCopiedApostrophe = 2;
constexpr unsigned kWroteDigit = 4;

inline uint8_t class_of(uint16_t unit) { return corx_textcorr_entry_of(unit)->char_class; }

// A growable UTF-16 text, NUL-terminated at units[length]. Short texts live
// in the object itself; longer ones move to host memory. Growth adds the
// needed units plus 64, and at least half the current capacity so that long
// expanding texts stay linear. A failed growth leaves the text as it was.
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
  bool empty() const { return length_ == 0; }
  // Unit at i, or the terminator past the end.
  uint16_t at(size_t i) const { return i < length_ ? units_[i] : 0; }

  // Makes room for `extra` more units (and the terminator) after the text.
  [[nodiscard]] bool reserve(size_t extra) {
    size_t needed = length_ + extra + 1;
    if (needed <= capacity_) return true;
    size_t grown = needed + 64 + capacity_ / 2;
    void* p;
    if (units_ == inline_) {
      p = mem_alloc(grown * sizeof(uint16_t));
      if (p) mem_copy(p, inline_, (length_ + 1) * sizeof(uint16_t));
    } else {
      p = mem_realloc(units_, grown * sizeof(uint16_t));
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

  // Appends one unit without writing the terminator; a pass that pushes
  // ends with terminate().
  [[nodiscard]] bool push(uint16_t unit) {
    if (length_ + 1 >= capacity_ && !reserve(1)) return false;
    units_[length_++] = unit;
    return true;
  }

  void terminate() { units_[length_] = 0; }

  template <class Unit>
  [[nodiscard]] bool append(const Unit* src, size_t n) {
    if (!reserve(n)) return false;
    for (size_t i = 0; i < n; ++i) units_[length_ + i] = static_cast<uint16_t>(src[i]);
    set_length(length_ + n);
    return true;
  }

  void drop_last() {
    if (length_ != 0) set_length(length_ - 1);
  }

  // Deletes n units at pos (pos + n <= length).
  void erase(size_t pos, size_t n) {
    mem_move(units_ + pos, units_ + pos + n, (length_ - pos - n + 1) * sizeof(uint16_t));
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
  uint16_t inline_[kInline];
  uint16_t* units_ = inline_;
  size_t length_ = 0;
  size_t capacity_ = kInline;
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
  size_t bytes = 0;
  while (s[bytes]) ++bytes;
  if (!out.reserve(bytes)) return CORXERR_TEXTCORR_NO_MEMORY;
  uint16_t* dst = out.units();
  size_t n = 0;
  for (size_t i = 0; i < bytes;) {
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

// Writes the units of `src` into `dst` entry by entry. With `punctuation`
// false every class but punctuation is treated by its action and punctuation
// is copied; with it true only punctuation is treated. The space state tells
// whether the last unit written was a separator; it starts true so that no
// text begins with one, and a trailing separator is dropped at the end.
// `seen` collects kCopiedPunct and kCopiedApostrophe for the punctuation
// copied verbatim and kWroteDigit when a digit may have been written, so that
// later steps with nothing to do can be skipped.
[[nodiscard]] bool character_pass(const Text& src, bool punctuation, Text& dst, unsigned& seen) {
  const uint16_t* s = src.units();
  const size_t n = src.length();
  dst.clear();
  if (!dst.reserve(n)) return false;
  bool space = true;
  for (size_t i = 0; i < n;) {
    // ASCII letters and digits are written in both passes (upper case folded
    // in the first); no pair starts with them.
    const uint16_t u = s[i];
    if (static_cast<uint16_t>((u | 0x20) - 'a') < 26 || static_cast<uint16_t>(u - '0') < 10) {
      if (!dst.push(punctuation || u <= '9' ? u : static_cast<uint16_t>(u | 0x20))) return false;
      if (u <= '9') seen |= kWroteDigit;
      space = false;
      ++i;
      continue;
    }
    const corx_textcorr_entry* e = nullptr;
    size_t used = 1;
    uint16_t next_unit = s[i + 1];  // the terminator at the end
    if (next_unit >= 0xFF9E && next_unit <= 0xFF9F) {
      e = corx_textcorr_pair_of(s[i], next_unit);
      if (e) used = 2;
    }
    if (!e) e = corx_textcorr_entry_of(s[i]);
    const bool treat = (e->char_class == CHAR_PUNCT) == punctuation;
    if (!treat) {
      if (e->char_class == CHAR_PUNCT) seen |= u == '\'' ? kCopiedPunct | kCopiedApostrophe : kCopiedPunct;
      if (e->char_class == CHAR_DIGIT) seen |= kWroteDigit;
      for (size_t k = 0; k < used; ++k) {
        uint16_t c = s[i + k];
        bool is_space = c == kSpace;
        if (!(is_space && space) && !dst.push(c)) return false;
        space = is_space;
      }
      i += used;
      continue;
    }
    const uint16_t* repl = corx_textcorr_replacement(e);
    if (e->char_class == CHAR_DIGIT || (e->length != 0 && repl[0] >= '0' && repl[0] <= '9')) seen |= kWroteDigit;
    const uint16_t prev = i > 0 ? s[i - 1] : 0;
    const uint16_t next = s[i + used];
    bool ok = true;
    switch (e->action) {
      case ACT_KEEP:
        ok = dst.append(s + i, used);
        space = e->char_class == CHAR_SPACE;
        break;
      case ACT_DROP:
        break;
      case ACT_SEPARATE:
        if (!space) ok = dst.push(kSpace);
        space = true;
        break;
      case ACT_WORD:
        if (!space) ok = dst.push(kSpace);
        ok = ok && dst.append(repl, e->length) && dst.push(kSpace);
        space = true;
        break;
      case ACT_NEAR_LETTER:
        if (!space && (class_of(prev) == CHAR_LETTER || class_of(next) == CHAR_LETTER)) {
          ok = dst.append(repl, e->length);
          space = false;
        }
        break;
      case ACT_BETWEEN_LETTERS:
        if (space) break;
        if (class_of(prev) == CHAR_LETTER && class_of(next) == CHAR_LETTER) {
          ok = dst.append(repl, e->length);
          space = false;
        } else {
          ok = dst.push(kSpace);
          space = true;
        }
        break;
      case ACT_BETWEEN_DIGITS:
        if (space) break;
        if (!(class_of(prev) == CHAR_DIGIT && class_of(next) == CHAR_DIGIT)) {
          ok = dst.push(kSpace);
          space = true;
        }
        break;
      default:  // ACT_REPLACE and every value above the known actions
        ok = dst.append(repl, e->length);
        space = false;
        break;
    }
    if (!ok) return false;
    i += used;
  }
  dst.terminate();
  if (space) dst.drop_last();
  return true;
}

// ---- in-place steps ------------------------------------------------------------

inline bool at_word_start(const uint16_t* s, size_t i) { return i == 0 || s[i - 1] == kSpace; }

// Deletes the elisions found at word starts; two in a row both go.
void drop_elisions(Text& text) {
  const corx_textcorr_word_list& list = corx_textcorr_elisions;
  for (size_t i = 0; i < text.length(); ++i) {
    if (!at_word_start(text.units(), i)) continue;
    for (uint32_t w = 0; w < list.count;) {
      const corx_textcorr_word& e = list.words[w];
      bool match = i + e.length <= text.length();
      for (size_t k = 0; match && k < e.length; ++k) match = text.units()[i + k] == e.text[k];
      if (match) {
        text.erase(i, e.length);
        w = 0;
      } else {
        ++w;
      }
    }
  }
}

// Writes the English words of the digit run d[0..n) into `out` (capacity
// kNumberWordsCapacity, NUL-terminated). Returns the length, or 0 when the
// run has more than kMaxNumberDigits significant digits.
size_t number_words(const uint16_t* d, size_t n, char* out) {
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

// Replaces every digit run that starts a word and ends before a space-class
// unit by its number words.
[[nodiscard]] bool numbers_to_words(Text& text) {
  char words[kNumberWordsCapacity];
  for (size_t i = 0; i < text.length();) {
    const uint16_t* s = text.units();
    if (!at_word_start(s, i) || class_of(s[i]) != CHAR_DIGIT) {
      ++i;
      continue;
    }
    size_t end = i;
    bool ascii = true;
    while (end < text.length() && class_of(s[end]) == CHAR_DIGIT) {
      ascii = ascii && s[end] >= '0' && s[end] <= '9';
      ++end;
    }
    if (!ascii || class_of(text.at(end)) != CHAR_SPACE) {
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

// Joins single letters ('r e m' to 'rem') and drops plural s, both at word
// starts whose unit is a letter.
void join_letters_and_plural(Text& text, bool join, bool plural) {
  for (size_t i = 0; i < text.length(); ++i) {
    if (text.units()[i] == kSpace) continue;
    if (!at_word_start(text.units(), i)) {
      // Inside a word: go on at the next space, after which a word starts.
      while (i + 1 < text.length() && text.units()[i + 1] != kSpace) ++i;
      continue;
    }
    if (class_of(text.units()[i]) != CHAR_LETTER) continue;
    if (join) {
      size_t p = i;
      while (class_of(text.at(p)) == CHAR_LETTER && text.at(p + 1) != 0 &&
             class_of(text.at(p + 1)) == CHAR_SPACE && class_of(text.at(p + 2)) == CHAR_LETTER &&
             class_of(text.at(p + 3)) == CHAR_SPACE) {
        text.erase(p + 1, 1);
        ++p;
      }
    }
    if (plural) {
      size_t w = 0;
      while (class_of(text.at(i + w)) != CHAR_SPACE) ++w;
      const uint16_t* s = text.units();
      if ((w >= 4 && s[i + w - 1] == 's' && s[i + w - 2] != 's') || (w == 1 && s[i] == 's')) {
        text.erase(i + w - 1, 1);
      }
    }
  }
}

// ---- copying steps ---------------------------------------------------------------

// The entry of `list` found at s[i] and followed by a space-class unit, or
// null.
inline const corx_textcorr_word* match_word(const corx_textcorr_word_list& list, const Text& src, size_t i) {
  const uint16_t* s = src.units();
  uint64_t m = list.by_first_unit[s[i] < 128 ? s[i] : 128];
  if (m == 0) return nullptr;
  const size_t left = src.length() - i;
  for (; m != 0; m &= m - 1) {
    const corx_textcorr_word& e = list.words[__builtin_ctzll(m)];
    if (e.length > left || s[i] != e.text[0]) continue;
    bool match = true;
    for (size_t k = 1; match && k < e.length; ++k) match = s[i + k] == e.text[k];
    if (match && class_of(src.at(i + e.length)) == CHAR_SPACE) return &e;
  }
  return nullptr;
}

// Copies `src` into `dst` replacing roman numerals and special words and
// dropping stop words, and collapsing the spaces left behind.
[[nodiscard]] bool word_pass(const Text& src, uint32_t flags, Text& dst) {
  const uint16_t* s = src.units();
  const size_t n = src.length();
  dst.clear();
  if (!dst.reserve(n)) return false;
  bool space = true;
  for (size_t i = 0; i < n;) {
    if (at_word_start(s, i) && class_of(s[i]) == CHAR_LETTER) {
      const corx_textcorr_word* e = nullptr;
      if (flags & TEXTCORR_NORM_ROMAN_NUMERALS) e = match_word(corx_textcorr_roman_numerals, src, i);
      if (!e && (flags & TEXTCORR_NORM_SPECIAL_WORDS)) e = match_word(corx_textcorr_special_words, src, i);
      if (e) {
        if (!dst.append(e->replacement, e->replacement_length)) return false;
        i += e->length;
        space = false;
        continue;
      }
      if (flags & TEXTCORR_NORM_DROP_STOPWORDS) e = match_word(corx_textcorr_stopwords, src, i);
      if (e) {
        i += e->length;
        space = true;
        continue;
      }
    }
    if (s[i] == kSpace) {
      if (!space && !dst.push(kSpace)) return false;
      space = true;
      ++i;
      continue;
    }
    // The rest of the word holds no word start: copy it whole.
    size_t end = i + 1;
    while (end < n && s[end] != kSpace) ++end;
    if (!dst.append(s + i, end - i)) return false;
    space = false;
    i = end;
  }
  dst.terminate();
  return true;
}

// Copies `src` into `dst` keeping one unit of every run of equal units.
[[nodiscard]] bool squeeze_repeats(const Text& src, Text& dst) {
  const uint16_t* s = src.units();
  const size_t n = src.length();
  dst.clear();
  if (!dst.reserve(n)) return false;
  size_t out = 0;
  uint16_t* d = dst.units();
  for (size_t i = 0; i < n; ++i) {
    if (s[i] != s[i + 1]) d[out++] = s[i];
  }
  dst.set_length(out);
  return true;
}

// ---- core ----------------------------------------------------------------------------

// Runs the steps selected by `flags` over `input`; the result is left in
// *result (one of a and b). Returns 0, CORXWARN_TEXTCORR_EMPTY when nothing
// is left even after the fallback run, CORXERR_TEXTCORR_NO_MEMORY or
// CORXERR_TEXTCORR_NO_CHANGE.
quelt_error_t core(const Text& input, uint32_t flags, Text& a, Text& b, const Text** result) {
  flags &= kKnownFlags;
  Text* cur = &a;
  Text* other = &b;
  unsigned copied = 0;
  if (!character_pass(input, false, *cur, copied)) return CORXERR_TEXTCORR_NO_MEMORY;
  bool edited = false;  // one of the steps between the passes ran
  if (flags & TEXTCORR_NORM_DROP_ELISIONS) {
    // Every elision holds the apostrophe, which the first pass copies.
    if (copied & kCopiedApostrophe) drop_elisions(*cur);
    edited = true;
  }
  if (flags & TEXTCORR_NORM_PUNCTUATION) {
    // Without punctuation the second pass would copy the first pass's
    // output unchanged (that output has no leading, doubled or trailing
    // space, and its replacements hold no punctuation).
    if (copied & kCopiedPunct) {
      if (!character_pass(*cur, true, *other, copied)) return CORXERR_TEXTCORR_NO_MEMORY;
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
  if (flags & (TEXTCORR_NORM_JOIN_LETTERS | TEXTCORR_NORM_DROP_PLURAL_S)) {
    join_letters_and_plural(*cur, flags & TEXTCORR_NORM_JOIN_LETTERS, flags & TEXTCORR_NORM_DROP_PLURAL_S);
    edited = true;
  }
  if (flags & kWordPassFlags) {
    if (!word_pass(*cur, flags, *other)) return CORXERR_TEXTCORR_NO_CHANGE;
    Text* t = cur;
    cur = other;
    other = t;
    edited = true;
  }
  if (flags & TEXTCORR_NORM_SQUEEZE_REPEATS) {
    if (!squeeze_repeats(*cur, *other)) return CORXERR_TEXTCORR_NO_CHANGE;
    Text* t = cur;
    cur = other;
    other = t;
  }
  // Deleted words can leave one trailing space behind.
  if (edited && !cur->empty() && cur->units()[cur->length() - 1] == kSpace) cur->drop_last();
  if (!cur->empty()) {
    *result = cur;
    return QUELT_SUCCESS;
  }
  if (flags & ~kFallbackFlags) return core(input, kFallbackFlags, a, b, result);
  return CORXWARN_TEXTCORR_EMPTY;
}

}  // namespace

const corx_textcorr_entry corx_textcorr_default_entry = {CHAR_OTHER, ACT_KEEP, 0, 0, 0};

const corx_textcorr_entry* corx_textcorr_pair_of(uint16_t first, uint16_t second) {
  for (const corx_textcorr_pair& row : corx_textcorr_pairs) {
    if (row.first == first && row.second == second) return &row.entry;
  }
  return nullptr;
}

quelt_error_t corx_textcorr_normalize_utf8(const char* input, uint32_t flags, char** out) {
  if (!input || !out) return CORXERR_TEXTCORR_INVALID_ARG;
  Text source;
  quelt_error_t rc = decode_utf8(input, source);
  if (rc != QUELT_SUCCESS) return rc;
  Text a;
  Text b;
  const Text* result = nullptr;
  rc = core(source, flags, a, b, &result);
  if (rc == CORXWARN_TEXTCORR_EMPTY) {
    result = &source;
  } else if (rc != QUELT_SUCCESS) {
    return rc;
  }
  char* text = encode_utf8(*result);
  if (!text) return CORXERR_TEXTCORR_NO_MEMORY;
  *out = text;
  return QUELT_SUCCESS;
}
