// local_fold and local_fts_append: folded text and FTS5 expressions.
#include "fold.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "corx_mem.h"
#include "corx_textcorr.h"
#include "local_internal.h"

namespace {

// Length of the UTF-8 sequence starting with `lead` (1 for stray bytes, so
// a scan always moves on).
size_t utf8_length(unsigned char lead) {
  if (lead >= 0xF0) return 4;
  if (lead >= 0xE0) return 3;
  if (lead >= 0xC0) return 2;
  return 1;
}

uint32_t utf8_decode(const unsigned char* p, size_t n) {
  switch (n) {
    case 2:
      return ((p[0] & 0x1Fu) << 6) | (p[1] & 0x3Fu);
    case 3:
      return ((p[0] & 0x0Fu) << 12) | ((p[1] & 0x3Fu) << 6) | (p[2] & 0x3Fu);
    case 4:
      return ((p[0] & 0x07u) << 18) | ((p[1] & 0x3Fu) << 12) | ((p[2] & 0x3Fu) << 6) | (p[3] & 0x3Fu);
    default:
      return p[0];
  }
}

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
    size_t n = utf8_length(static_cast<unsigned char>(word[i]));
    if (i + n > length) n = length - i;
    uint32_t c = utf8_decode(reinterpret_cast<const unsigned char*>(word + i), n);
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

// Calls `fn(word, length)` for each space-separated word of `text`.
template <class F>
void each_word(const char* text, F fn) {
  const char* p = text;
  while (*p) {
    while (*p == ' ') ++p;
    const char* start = p;
    while (*p && *p != ' ') ++p;
    if (p > start) fn(start, static_cast<size_t>(p - start));
  }
}

}  // namespace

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
    // Inside an FTS5 string a double quote is written twice; nothing else
    // in it has a meaning.
    for (const char* p = split.text(); *p; ++p) {
      if (*p == '"') words.append("\"", 1);
      words.append(p, 1);
    }
    words.append("\"");
    if (!split.ok()) failed = true;
    ++count;
  });
  if (!words.ok() || failed) return LOCALERR_NO_MEMORY;
  if (count == 0) return 0;
  if (expr->length()) expr->append(" AND ");
  if (column) {
    expr->append("{");
    expr->append(column);
    expr->append("} : ( ");
  } else {
    expr->append("( ");
  }
  expr->append(words.text(), words.length());
  expr->append(" )");
  if (!expr->ok()) return LOCALERR_NO_MEMORY;
  *out_words = count;
  return 0;
}
