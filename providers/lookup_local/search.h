/*
 * search.h - the four kinds of answer the provider gives, each from one
 * request's query on one catalog connection, and the list of hits they
 * share. Each writes a response kob (one reference for the caller) only on
 * success; finding nothing is a response with the no-match code.
 */
#ifndef QUELT_LOOKUP_LOCAL_SEARCH_H
#define QUELT_LOOKUP_LOCAL_SEARCH_H

#include <sqlite3.h>
#include <stdint.h>

#include "catalog.h"
#include "local_internal.h"
#include "reads.h"

/* The statement of an album search by artist (text_search.cpp says what
 * it binds); the benchmark runs it bare beside the provider. */
extern const char* const local_artist_albums_sql;

/* Largest number of results one request shows. */
#define LOCAL_MAX_RANGE 1000u

/* Largest deviation, in CD frames (1/75 s), of any track start from the
 * catalog disc's once both TOCs are aligned on their first track. */
#define LOCAL_TOC_TOLERANCE 75

/* One result: a catalog row id, the track that matched (0 none) and a
 * number whose meaning is the search's (disc number, distance, kind). */
struct local_hit {
  int64_t id;
  int64_t track;
  int64_t aux;
  int64_t rank;
};

/* A growable list of hits in host memory. */
class HitList {
 public:
  HitList() = default;
  ~HitList();
  HitList(const HitList&) = delete;
  HitList& operator=(const HitList&) = delete;
  quelt_error_t add(const local_hit& hit);
  uint32_t count() const { return count_; }
  local_hit& operator[](uint32_t i) { return items_[i]; }
  const local_hit& operator[](uint32_t i) const { return items_[i]; }
  void clear() { count_ = 0; }
  /* Orders by rank, then id, then aux (all ascending). */
  void sort();

 private:
  local_hit* items_ = nullptr;
  uint32_t count_ = 0;
  uint32_t capacity_ = 0;
};

/* The answer to a track or lyric find: a response with `code` holding the
 * track or lyric of every hit (by its id), in order, and the range they
 * show of `total` results. */
quelt_error_t local_answer_track_hits(local_reads* db, const local_query* q, const HitList& hits, uint32_t total,
                                      const char* code, quelt_kob_handle* out);
quelt_error_t local_answer_lyric_hits(local_reads* db, const local_query* q, const HitList& hits, uint32_t total,
                                      const char* code, quelt_kob_handle* out);

/* Response contexts and child keys by lookup type. */
struct local_shape {
  const char* type;
  const char* response_context;
  const char* child_key;
};
const local_shape* local_shape_of(const char* lookup_type);

/* Offset of the first shown result (from 0) and how many are shown. */
uint32_t local_range_offset(const local_query* q);
uint32_t local_range_size(const local_query* q);

quelt_error_t local_search_toc(StmtCache* db, const local_query* q, quelt_kob_handle* out);
quelt_error_t local_search_text(StmtCache* db, const local_query* q, quelt_kob_handle* out);
quelt_error_t local_search_identifier(StmtCache* db, const local_query* q, quelt_kob_handle* out);
/* The TOC and identifier searches from any store of the catalog's rows. */
quelt_error_t local_search_toc(local_reads* db, const local_query* q, quelt_kob_handle* out);
quelt_error_t local_search_identifier(local_reads* db, const local_query* q, quelt_kob_handle* out);
quelt_error_t local_search_lyrics(StmtCache* db, const local_query* q, quelt_kob_handle* out);
/* Adds to a read connection the index functions the lyric search uses;
 * without them it searches in two passes instead of one. */
void local_lyric_functions_register(sqlite3* db);
/* Texts of a text search, each possibly null or empty. */
struct local_text_fields {
  const char* album_title;
  const char* album_artist;
  const char* track_title;
  const char* track_artist;
  const char* composer;
};

/* Most candidates a search that forgives misspellings weighs; the index
 * gives them best first. */
#define LOCAL_FUZZY_CANDIDATES 200u
/* Least score (0 to 100) a candidate needs to be an answer: the mean, over
 * the folded words of the query, of each word's best similarity to a word
 * of the candidate's same field. */
#define LOCAL_FUZZY_MIN_SCORE 70

/* The searches used when the exact one found nothing: candidates holding,
 * for each query word, the word or a catalog word one edit from it
 * (local_spell_append), scored by the
 * similarity of their folded words to the query's, kept from
 * LOCAL_FUZZY_MIN_SCORE up, best first (then albums in the preferred
 * language, then index rank). Each fills `hits` with every result kept.
 * Albums: id = album, track = its best-scored matched track when track
 * fields were given (else 0). Tracks: id = track; with album fields alone
 * the tracks of the kept albums in album order. Contributors: id =
 * contributor, by `artist` over their names. */
quelt_error_t local_fuzzy_albums(StmtCache* db, const local_query* q, const local_text_fields& f, HitList* hits);
quelt_error_t local_fuzzy_tracks(StmtCache* db, const local_query* q, const local_text_fields& f, HitList* hits);
quelt_error_t local_fuzzy_contributors(StmtCache* db, const char* artist, HitList* hits);

/* The no-match answer of the query's lookup type. */
quelt_error_t local_search_none(const local_query* q, quelt_kob_handle* out);

#endif /* QUELT_LOOKUP_LOCAL_SEARCH_H */
