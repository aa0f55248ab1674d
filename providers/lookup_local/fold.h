/*
 * fold.h - folded text for the catalog's full-text index and the FTS5
 * expressions built from it.
 *
 * Titles and names are indexed and searched in the normalizer's folded form
 * (case, diacritics, scripts, punctuation), with every ideograph and kana
 * standing as a word of its own so that part of a CJK title can match. A
 * search expression is made only of folded words, each quoted as an FTS5
 * string literal, so no text of a query ever becomes query syntax.
 */
#ifndef QUELT_LOOKUP_LOCAL_FOLD_H
#define QUELT_LOOKUP_LOCAL_FOLD_H

#include <stddef.h>
#include <stdint.h>

#include "quelt_result.h"

/* Writes `value` in decimal into `out` (NUL-terminated) and returns its
 * length; 24 bytes hold any value. Cheaper than printf on the paths that
 * write many numbers. */
size_t local_format_number(int64_t value, char (&out)[24]);

/* A growable NUL-terminated text in host memory. Each growth at least
 * doubles the capacity; a failed growth leaves the text as it was and makes
 * ok() false for good. */
class TextBuf {
 public:
  TextBuf() = default;
  ~TextBuf();
  TextBuf(const TextBuf&) = delete;
  TextBuf& operator=(const TextBuf&) = delete;
  void append(const char* text, size_t length);
  void append(const char* text);
  void appendf(const char* format, ...) __attribute__((format(printf, 2, 3)));
  /* Appends `value` in decimal. */
  void append_number(int64_t value) {
    char digits[24];
    append(digits, local_format_number(value, digits));
  }
  bool ok() const { return ok_; }
  /* Marks the buffer failed, as a failed growth does. */
  void fail() { ok_ = false; }
  const char* text() const { return data_ ? data_ : ""; }
  size_t length() const { return length_; }
  /* Hands the text over (null when empty or failed). */
  char* release();
  void clear() { truncate(0); }
  /* Shortens the text to `length` bytes (no effect when it is shorter). */
  void truncate(size_t length) {
    if (length < length_) {
      length_ = length;
      data_[length_] = 0;
    }
  }

 private:
  char* data_ = nullptr;
  size_t length_ = 0;
  size_t capacity_ = 0;
  bool ok_ = true;
};

/* Folds `text` for the index into a new host text owned by the caller.
 * Empty or missing text gives an empty text. */
quelt_error_t local_fold(const char* text, char** out);

/* Appends to `expr` the expression that matches `text` in `column` (a
 * column name of the provider's own, or null for every column): the
 * folded words of `text`, each quoted, all required. Sets *out_words to
 * the number of words written (0: nothing searchable, nothing appended).
 * When `expr` already holds an expression the new one is joined with AND. */
quelt_error_t local_fts_append(TextBuf* expr, const char* column, const char* text, uint32_t* out_words);
/* Opens one field's group of an expression: " AND " after what `expr`
 * holds, then the column filter "{column} : ( " (or "( " without a
 * column); the caller closes it with " )". */
void local_fts_open_group(TextBuf* expr, const char* column);

/* Writes to `expr` the expression that matches the folded words of `text`
 * as one phrase (in that order, next to each other) in `column`; nothing
 * when `text` has no searchable word. */
quelt_error_t local_fts_phrase(TextBuf* expr, const char* column, const char* text);

/* Whether a row whose indexed column holds the folded text `text` matches
 * `expr`, an expression of local_fts_append for that one column: 1 when
 * each of its quoted words stands in `text` as the index's tokenizer
 * splits both, 0 when one does not, -1 when the test cannot tell (a word
 * or the text holds a character whose tokenizing it does not know:
 * symbols, accented or capital letters outside ASCII, scripts other than
 * Latin, Greek, Cyrillic, kana, CJK ideographs and hangul); the index must
 * decide then. A cheap stand-in for an FTS5 match on one known row, which
 * SQLite answers by reading whole doclists of common words. */
int local_fts_row_matches(const char* expr, const char* text);

/* Calls `fn(word, length)` for each space-separated word of `text`. */
template <class F>
void local_each_word(const char* text, F fn) {
  const char* p = text;
  while (*p) {
    while (*p == ' ') ++p;
    const char* start = p;
    while (*p && *p != ' ') ++p;
    if (p > start) fn(start, static_cast<size_t>(p - start));
  }
}

/* Length of the UTF-8 sequence starting with `lead` (1 for stray bytes, so
 * a scan always moves on). */
size_t local_utf8_length(unsigned char lead);
/* The code point at `p`, of at most `left` bytes; its length in *n (a stray
 * or cut sequence reads as what its bytes give, never past `left`). */
uint32_t local_utf8_decode(const char* p, size_t left, size_t* n);

#endif /* QUELT_LOOKUP_LOCAL_FOLD_H */
