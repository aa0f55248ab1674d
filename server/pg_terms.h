/*
 * pg_terms.h - searches over the catalog's index columns as the index
 * tokenizer reads them (tables of "<column>" texts of tokens joined by
 * spaces, with "<column>_tokens" arrays in GIN indexes): the fields of a
 * query read as the index reads them, and rows ranked by the bm25() the
 * catalog file's index ranks them by.
 */
#ifndef QUELT_SERVER_PG_TERMS_H
#define QUELT_SERVER_PG_TERMS_H

#include <stdint.h>

#include <string>
#include <vector>

#include "pg_reads.h"
#include "pg_tokens.h"
#include "search.h"

namespace trackfind_server {

/* One field of a query: every token of its quoted words (as
 * local_fts_append writes them), its words of several tokens, the phrase
 * its words make and each word with tokens as its tokens; whether a word
 * of it has none, and whether nothing can hold it. */
struct PgAsked {
  bool given = false;
  bool impossible = false;
  bool empty_word = false;
  uint32_t words = 0;
  std::string tokens;   // space-separated
  std::string several;  // '|'-separated (no token holds one)
  std::string run;      // the words' tokens in order, space-separated
  std::vector<std::vector<std::string>> phrases;
};

/* The quoted words of an expression of local_fts_append or
 * local_fts_phrase, an inner quote written twice. */
std::vector<std::string> pg_quoted_words(const char* expr);

/* Reads `text`, asked of index column `column`, into *out. */
quelt_error_t pg_read_field(PgTokenizer* tok, const char* column, const char* text, PgAsked* out);

/* A table of index tokens: its name, the row key, the table of its totals
 * (rows, tokens), its columns (null-terminated), how many of the first
 * are searched, and the first of the 1 + searched + 2^searched - 1
 * statement slots it uses. */
struct PgTermIndex {
  const char* table;
  const char* key;
  const char* totals;
  const char* columns[4];
  int searched;
  uint32_t slot;
};

/* 0 when the catalog holds the index tokens; else UNSUPPORTED with the
 * reason (naming the `kind` of lookup) in `why`. */
quelt_error_t pg_terms_held(PgReads* reads, const char* kind, std::string* why);

/* The rows holding every field given of `fields` (one per searched column),
 * ranked by bm25() as the file's index computes it (then by key), from
 * `offset`, at most `size`, into `hits`; their number into *total. */
quelt_error_t pg_ranked_hits(PgReads* reads, const PgTermIndex& index, const PgAsked* fields, uint32_t offset,
                             uint32_t size, HitList* hits, uint32_t* total);

}  // namespace trackfind_server

#endif
