// local_fold and local_fts_append: folded text and FTS5 expressions.
#include "fold.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "corx_mem.h"
#include "corx_textcorr.h"
#include "local_internal.h"

namespace {

// Scripts written without spaces between words: each character is a word.
bool stands_alone(uint32_t c) {
  return (c >= 0x3040 && c <= 0x30FF) ||  // hiragana, katakana
         (c >= 0x3400 && c <= 0x4DBF) ||  // CJK extension A
         (c >= 0x4E00 && c <= 0x9FFF) ||  // CJK unified ideographs
         (c >= 0xAC00 && c <= 0xD7AF) ||  // hangul syllables
         (c >= 0xF900 && c <= 0xFAFF) ||  // CJK compatibility ideographs
         (c >= 0xFF66 && c <= 0xFF9F) ||  // half-width katakana
         (c >= 0x20000 && c <= 0x2FFFF);
}

// Writes `word` (no spaces in it) with each standing-alone character
// separated by one space.
void split_word(TextBuf* out, const char* word, size_t length) {
  bool need_space = false;
  size_t i = 0;
  while (i < length) {
    size_t n = 0;
    uint32_t c = local_utf8_decode(word + i, length - i, &n);
    bool alone = stands_alone(c);
    if ((alone || need_space) && i > 0) out->append(" ", 1);
    out->append(word + i, n);
    need_space = alone;
    i += n;
  }
}

// True when a word holds something the index tokenizes: a letter or digit
// of ASCII, or any non-ASCII character.
bool searchable(const char* word, size_t length) {
  for (size_t i = 0; i < length; ++i) {
    unsigned char c = static_cast<unsigned char>(word[i]);
    if (c >= 0x80 || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  }
  return false;
}

template <class F>
void each_word(const char* text, F fn) {
  local_each_word(text, fn);
}

// Appends `length` bytes of a word as the inside of an FTS5 string: a
// double quote is written twice; nothing else in it has a meaning.
void append_quoted(TextBuf* out, const char* word, size_t length) {
  for (size_t i = 0; i < length; ++i) {
    if (word[i] == '"') out->append("\"", 1);
    out->append(word + i, 1);
  }
}

// How the index's tokenizer (unicode61, diacritics removed) treats a
// character: part of a token, a separator, or unknown to the test below.
enum TokenClass { kTokenChar, kSeparator, kUnknown };

TokenClass token_class(uint32_t c) {
  if (c < 0x80) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ? kTokenChar : kSeparator;
  }
  // Lower-case letters without diacritics of the scripts the folded text
  // keeps, each of which the tokenizer leaves as it is.
  static const uint32_t kLetters[][2] = {
      {0x03B1, 0x03C9},   // Greek small letters
      {0x0430, 0x0438},   // Cyrillic small letters (without short i)
      {0x043A, 0x044F},   //
      {0x3041, 0x3096},   // hiragana
      {0x309D, 0x309F},   //
      {0x30A1, 0x30FA},   // katakana
      {0x30FC, 0x30FF},   //
      {0x3400, 0x4DBF},   // CJK extension A
      {0x4E00, 0x9FFF},   // CJK unified ideographs
      {0xAC00, 0xD7A3},   // hangul syllables
      {0xF900, 0xFAFF},   // CJK compatibility ideographs
      {0x20000, 0x2FFFF}, // CJK extensions B and later
  };
  for (const auto& range : kLetters) {
    if (c >= range[0] && c <= range[1]) return kTokenChar;
  }
  return kUnknown;
}

// Reads the tokens of a folded text one by one.
class Tokens {
 public:
  explicit Tokens(const char* text) : p_(text) {}
  // The next token into `start`/`length`; false at the end.
  bool next(const char** start, size_t* length) {
    while (*p_ && cls(p_) != kTokenChar) p_ += step(p_);
    if (!*p_) return false;
    *start = p_;
    while (*p_ && cls(p_) == kTokenChar) p_ += step(p_);
    *length = static_cast<size_t>(p_ - *start);
    return true;
  }
  // False when the text holds a character of unknown class.
  static bool known(const char* text) {
    for (const char* p = text; *p; p += step(p)) {
      if (cls(p) == kUnknown) return false;
    }
    return true;
  }

 private:
  static size_t step(const char* p) {
    size_t n = local_utf8_length(static_cast<unsigned char>(*p));
    for (size_t i = 1; i < n; ++i) {
      if (!p[i]) return i;
    }
    return n;
  }
  static TokenClass cls(const char* p) {
    size_t n = 0;
    return token_class(local_utf8_decode(p, step(p), &n));
  }
  const char* p_;
};

bool same_token(const char* a, size_t an, const char* b, size_t bn) {
  if (an != bn) return false;
  for (size_t i = 0; i < an; ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// Whether the tokens of `phrase` follow each other in `text`.
bool phrase_in(const char* phrase, const char* text) {
  const char* first = nullptr;
  size_t first_length = 0;
  Tokens words(phrase);
  if (!words.next(&first, &first_length)) return true; /* nothing to find */
  Tokens row(text);
  const char* at = nullptr;
  size_t at_length = 0;
  while (row.next(&at, &at_length)) {
    if (!same_token(first, first_length, at, at_length)) continue;
    Tokens rest_words = words;
    Tokens rest_row = row;
    const char *pw = nullptr, *rw = nullptr;
    size_t pn = 0, rn = 0;
    bool all = true;
    while (rest_words.next(&pw, &pn)) {
      if (!rest_row.next(&rw, &rn) || !same_token(pw, pn, rw, rn)) {
        all = false;
        break;
      }
    }
    if (all) return true;
  }
  return false;
}

}  // namespace

int local_fts_row_matches(const char* expr, const char* text) {
  if (!expr || !text || !Tokens::known(text)) return -1;
  // The quoted words of the expression, an inner quote written twice.
  const char* p = expr;
  char phrase[256];
  while ((p = strchr(p, '"')) != nullptr) {
    ++p;
    size_t n = 0;
    while (*p && !(p[0] == '"' && p[1] != '"')) {
      if (p[0] == '"') ++p; /* the first of a doubled quote */
      if (n + 1 >= sizeof phrase) return -1;
      phrase[n++] = *p++;
    }
    if (!*p) return -1; /* not an expression of local_fts_append */
    ++p;
    phrase[n] = 0;
    if (!Tokens::known(phrase)) return -1;
    if (!phrase_in(phrase, text)) return 0;
  }
  return 1;
}

size_t local_format_number(int64_t value, char (&out)[24]) {
  char reversed[24];
  size_t n = 0;
  // Works on the magnitude as unsigned, so the smallest value has one too.
  uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  do {
    reversed[n++] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude);
  size_t length = 0;
  if (value < 0) out[length++] = '-';
  while (n) out[length++] = reversed[--n];
  out[length] = 0;
  return length;
}

TextBuf::~TextBuf() { mem_free(data_); }

void TextBuf::append(const char* text, size_t length) {
  if (!ok_) return;
  if (length_ + length + 1 > capacity_) {
    size_t want = capacity_ ? capacity_ * 2 : 64;
    while (want < length_ + length + 1) want *= 2;
    char* grown = static_cast<char*>(mem_realloc(data_, want));
    if (!grown) {
      ok_ = false;
      return;
    }
    data_ = grown;
    capacity_ = want;
  }
  memcpy(data_ + length_, text, length);
  length_ += length;
  data_[length_] = 0;
}

void TextBuf::append(const char* text) { append(text, strlen(text)); }

void TextBuf::appendf(const char* format, ...) {
  char small[256];
  va_list args;
  va_start(args, format);
  int n = vsnprintf(small, sizeof small, format, args);
  va_end(args);
  if (n < 0) {
    ok_ = false;
    return;
  }
  if (static_cast<size_t>(n) < sizeof small) {
    append(small, static_cast<size_t>(n));
    return;
  }
  HostBuffer<char> big(static_cast<char*>(mem_alloc(static_cast<size_t>(n) + 1)));
  if (!big) {
    ok_ = false;
    return;
  }
  va_start(args, format);
  vsnprintf(big.get(), static_cast<size_t>(n) + 1, format, args);
  va_end(args);
  append(big.get(), static_cast<size_t>(n));
}

char* TextBuf::release() {
  if (!ok_) return nullptr;
  if (!data_) {
    append("", 0);
    if (!ok_) return nullptr;
  }
  char* d = data_;
  data_ = nullptr;
  length_ = capacity_ = 0;
  return d;
}

quelt_error_t local_fold(const char* text, char** out) {
  if (!out) return LOCALERR_INVALID_ARG;
  TextBuf result;
  if (text && *text) {
    char* normalized = nullptr;
    quelt_error_t rc = corx_textcorr_normalize_utf8(text, TEXTCORR_NORM_ALL, &normalized);
    if (QUELT_CODE(rc) == QUELT_CODE_NO_MEMORY || rc == CORXERR_TEXTCORR_NO_CHANGE) return LOCALERR_NO_MEMORY;
    if (rc != 0) return LOCALERR_BAD_VALUE; /* not valid UTF-8 */
    HostBuffer<char> owned(normalized);
    bool first = true;
    each_word(normalized, [&](const char* w, size_t n) {
      if (!first) result.append(" ", 1);
      first = false;
      split_word(&result, w, n);
    });
  }
  char* folded = result.release();
  if (!folded) return LOCALERR_NO_MEMORY;
  *out = folded;
  return 0;
}

quelt_error_t local_fts_append(TextBuf* expr, const char* column, const char* text, uint32_t* out_words) {
  if (!expr || !out_words) return LOCALERR_INVALID_ARG;
  *out_words = 0;
  if (!text || !*text) return 0;
  char* normalized = nullptr;
  quelt_error_t rc = corx_textcorr_normalize_utf8(text, TEXTCORR_NORM_ALL, &normalized);
  if (QUELT_CODE(rc) == QUELT_CODE_NO_MEMORY || rc == CORXERR_TEXTCORR_NO_CHANGE) return LOCALERR_NO_MEMORY;
  if (rc != 0) return 0; /* text that is not UTF-8 matches nothing */
  HostBuffer<char> owned(normalized);
  TextBuf words;
  uint32_t count = 0;
  bool failed = false;
  each_word(normalized, [&](const char* w, size_t n) {
    if (!searchable(w, n)) return;
    TextBuf split;
    split_word(&split, w, n);
    words.append(count ? " \"" : "\"");
    append_quoted(&words, split.text(), split.length());
    words.append("\"");
    if (!split.ok()) failed = true;
    ++count;
  });
  if (!words.ok() || failed) return LOCALERR_NO_MEMORY;
  if (count == 0) return 0;
  local_fts_open_group(expr, column);
  expr->append(words.text(), words.length());
  expr->append(" )");
  if (!expr->ok()) return LOCALERR_NO_MEMORY;
  *out_words = count;
  return 0;
}

quelt_error_t local_fts_phrase(TextBuf* expr, const char* column, const char* text) {
  if (!expr || !column) return LOCALERR_INVALID_ARG;
  if (!text || !*text) return 0;
  char* raw = nullptr;
  quelt_error_t rc = local_fold(text, &raw);
  if (rc == LOCALERR_NO_MEMORY) return rc;
  if (rc != 0) return 0;
  HostBuffer<char> folded(raw);
  TextBuf words;
  each_word(folded.get(), [&](const char* w, size_t n) {
    if (!searchable(w, n)) return;
    if (words.length()) words.append(" ", 1);
    append_quoted(&words, w, n);
  });
  if (!words.ok()) return LOCALERR_NO_MEMORY;
  if (!words.length()) return 0;
  expr->append("{");
  expr->append(column);
  expr->append("} : \"");
  expr->append(words.text(), words.length());
  expr->append("\"");
  return expr->ok() ? 0 : LOCALERR_NO_MEMORY;
}

size_t local_utf8_length(unsigned char lead) {
  if (lead >= 0xF0) return 4;
  if (lead >= 0xE0) return 3;
  if (lead >= 0xC0) return 2;
  return 1;
}

uint32_t local_utf8_decode(const char* p, size_t left, size_t* n) {
  const auto* u = reinterpret_cast<const unsigned char*>(p);
  size_t len = local_utf8_length(u[0]);
  if (len > left) len = left;
  *n = len;
  switch (len) {
    case 2:
      return ((u[0] & 0x1Fu) << 6) | (u[1] & 0x3Fu);
    case 3:
      return ((u[0] & 0x0Fu) << 12) | ((u[1] & 0x3Fu) << 6) | (u[2] & 0x3Fu);
    case 4:
      return ((u[0] & 0x07u) << 18) | ((u[1] & 0x3Fu) << 12) | ((u[2] & 0x3Fu) << 6) | (u[3] & 0x3Fu);
    default:
      return u[0];
  }
}

void local_fts_open_group(TextBuf* expr, const char* column) {
  if (expr->length()) expr->append(" AND ");
  if (column) {
    expr->append("{");
    expr->append(column);
    expr->append("} : ( ");
  } else {
    expr->append("( ");
  }
}
