/*
 * search_index.h - the catalog's indexes for searches that forgive: a
 * spelling index of every word the full-text indexes hold, and names and
 * titles of non-Latin scripts made findable under their romanization.
 *
 * Spelling index: each distinct token of the album, track and contributor
 * indexes is a row of spell_word; each of those of four or more characters
 * also has keys in spell_key, the word itself and each form of it with one
 * character deleted (a symmetric-delete index). Two words one edit apart
 * (insertion, deletion, substitution or transposition of neighbours) share
 * a key, so the words within one edit of a query word are found with as
 * many index seeks as the word has characters, whatever the catalog's size.
 *
 * Romanization: a contributor, album or track whose name or title holds
 * Cyrillic, Greek, kana, Han or hangul has the folded words of its
 * catalog sortable form (when that is written in Latin) and of ICU's
 * "Any-Latin; Latin-ASCII" transliteration added to its full-text row, so
 * that "nochnoy gorod" finds Ночной Город. Albums and tracks get their
 * artist's romanized words in their artist column too.
 */
#ifndef QUELT_LOOKUP_LOCAL_SEARCH_INDEX_H
#define QUELT_LOOKUP_LOCAL_SEARCH_INDEX_H

#include <sqlite3.h>
#include <stddef.h>
#include <stdint.h>

#include "quelt_result.h"

class StmtCache;
class TextBuf;

/* The schema step that adds the tables of this file (constant SQL). */
extern const char* const local_search_index_schema_sql;

/* Brings the indexes of this file up to date with the records added since
 * the last fill (all of them on a catalog that never had one). Runs in the
 * caller's transaction when there is one, so an import and its index
 * commit together; otherwise in one of its own. Cheap when nothing was
 * added: a few lookups of the largest row ids. */
quelt_error_t local_search_index_fill(sqlite3* db);

/* Fewest characters a catalog word needs for a misspelling of it to be
 * forgiven. */
#define LOCAL_SPELL_MIN_WORD 4
/* Most words one query word may stand for. */
#define LOCAL_SPELL_MAX_VARIANTS 24

/* Appends to `expr` the expression over `column` (null: every column) that
 * forgives one edit in each word of `text` that is long enough: each
 * folded word becomes the OR of itself (when the catalog has it) and of
 * the catalog words within one edit of it, and the groups are joined with
 * AND. A word that stands for no catalog word is left out, since no record
 * could hold it. Sets *out_words to the number of searchable words of
 * `text` and *out_terms to the number of groups written (0: no record can
 * match; nothing appended). */
quelt_error_t local_spell_append(StmtCache* db, TextBuf* expr, const char* column, const char* text,
                                 uint32_t* out_words, uint32_t* out_terms);

/* True when the UTF-8 words `a` and `b` are at most one edit apart,
 * counted in characters (transposition of neighbours counts as one). */
bool local_within_one_edit(const char* a, size_t an, const char* b, size_t bn);

/* Number of characters in `length` bytes of UTF-8. */
size_t local_utf8_chars(const char* text, size_t length);

/* True when `text` holds a character of the scripts romanized here. */
bool local_needs_romanization(const char* text);

#endif /* QUELT_LOOKUP_LOCAL_SEARCH_INDEX_H */
