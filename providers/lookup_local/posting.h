/*
 * posting.h - word postings beside the full-text indexes: for each token
 * of an indexed column, the ascending row ids that hold it, without the
 * positions an FTS5 doclist carries.
 *
 * An FTS5 query that requires several words walks every one of their
 * doclists (position lists included) as far as their common rows go, and
 * counting its rows walks them to the end, so a find of common words costs
 * in proportion to the catalog. A posting of a common word is a few
 * kilobytes (four bytes a row, or one bit a row where the word is dense),
 * read in one piece; the rows holding every word of a query, and so their
 * exact number, come from intersecting those, smallest first.
 *
 * Postings are made with the index's own tokenizer (unicode61 with
 * diacritics removed, as the tables are declared) from the index's own
 * rows, so a token's posting holds exactly the rows the index matches it
 * in. They are filled with the rest of the search indexes
 * (local_search_index_fill): inside every import's transaction for the
 * records above their watermarks, and for every record on the first
 * writable open of an older catalog.
 */
#ifndef QUELT_LOOKUP_LOCAL_POSTING_H
#define QUELT_LOOKUP_LOCAL_POSTING_H

#include <sqlite3.h>
#include <stddef.h>
#include <stdint.h>

#include "quelt_result.h"

class StmtCache;
class TextBuf;

/* What a posting's rows are. */
enum {
  LOCAL_POSTING_TITLE = 1,      /* album ids by the tokens of album_fts's title column */
  LOCAL_POSTING_LYRIC = 2,      /* lyric ids by the tokens of lyric_fts's body column */
  LOCAL_POSTING_LYRIC_PAIR = 3, /* lyric ids by two tokens standing next to each other in the body, "a b" */
};

/* The schema step that adds the postings (constant SQL). */
extern const char* const local_posting_schema_sql;

/* Adds to the postings the album and lyric rows above their watermarks, in
 * the caller's transaction. */
quelt_error_t local_posting_fill(sqlite3* db);

/* Ascending row ids in host memory. */
class IdList {
 public:
  IdList() = default;
  ~IdList();
  IdList(const IdList&) = delete;
  IdList& operator=(const IdList&) = delete;
  quelt_error_t add(int64_t id);
  uint32_t count() const { return count_; }
  int64_t operator[](uint32_t i) const { return items_[i]; }
  /* Binary search: the list must be ascending. */
  bool holds(int64_t id) const;
  /* Keeps the first `n` ids. */
  void truncate(uint32_t n) {
    if (n < count_) count_ = n;
  }
  void set(uint32_t i, int64_t id) { items_[i] = id; }

 private:
  int64_t* items_ = nullptr;
  uint32_t count_ = 0;
  uint32_t capacity_ = 0;
};

/* One key's posting, copied out of the catalog. */
class LocalPosting {
 public:
  LocalPosting() = default;
  ~LocalPosting();
  LocalPosting(const LocalPosting&) = delete;
  LocalPosting& operator=(const LocalPosting&) = delete;
  /* How many rows hold the key (0: none, or nothing read yet). */
  int64_t rows() const { return rows_; }
  bool holds(int64_t id) const;
  /* Adds the rows, ascending, to `out`. */
  quelt_error_t decode(IdList* out) const;

 private:
  friend quelt_error_t local_posting_get(StmtCache*, int, const char*, size_t, LocalPosting*, bool*);
  unsigned char* bytes_ = nullptr;
  size_t size_ = 0;
  int64_t rows_ = 0;
};

/* Reads the posting of the key of `length` bytes of `kind` into `out`; a
 * key without one is held by no row (rows 0). *usable is false when the
 * posting is not well formed (a damaged catalog: the index must answer). */
quelt_error_t local_posting_get(StmtCache* db, int kind, const char* key, size_t length, LocalPosting* out,
                                bool* usable);

/* Most tokens one intersection takes. */
#define LOCAL_POSTING_MAX_TOKENS 32u

/* The tokens of the quoted words of `expr` (an expression of
 * local_fts_append over one column) as the index's tokenizer reads them,
 * one line each, into `tokens`, and their number into *count. *usable is
 * false when a quoted word is not exactly one token (the index must then
 * answer: it reads such a word as a phrase) or there are more than
 * LOCAL_POSTING_MAX_TOKENS of them. */
quelt_error_t local_posting_tokens(StmtCache* db, const char* expr, TextBuf* tokens, uint32_t* count, bool* usable);

/* The rows of `kind` holding every key of `keys` (one a line, as
 * local_posting_tokens writes them, or "a b" pairs), ascending, into
 * `out`. *usable is false when a posting found is not well formed (a
 * damaged catalog: the index must answer). A key without a posting is held
 * by no row. */
quelt_error_t local_posting_rows(StmtCache* db, int kind, const char* keys, IdList* out, bool* usable);

/* For each lyric of `candidates`, into `out` in the same order: the number
 * of tokens of its body when the tokens of `tokens` (one a line) stand in
 * the body one right after the other, in that order, else -1. Read from
 * the lyric index's own row text with the index's tokenizer, so it says
 * what a phrase match of the index would, at the cost of the row's words. */
quelt_error_t local_posting_phrases(StmtCache* db, const char* tokens, const IdList& candidates, IdList* out);

#endif /* QUELT_LOOKUP_LOCAL_POSTING_H */
