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

#include "local_internal.h"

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
  /* Orders by rank, then id, then aux (all ascending). */
  void sort();

 private:
  local_hit* items_ = nullptr;
  uint32_t count_ = 0;
  uint32_t capacity_ = 0;
};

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

quelt_error_t local_search_toc(sqlite3* db, const local_query* q, quelt_kob_handle* out);
quelt_error_t local_search_text(sqlite3* db, const local_query* q, quelt_kob_handle* out);
quelt_error_t local_search_identifier(sqlite3* db, const local_query* q, quelt_kob_handle* out);
quelt_error_t local_search_lyrics(sqlite3* db, const local_query* q, quelt_kob_handle* out);
/* The no-match answer of the query's lookup type. */
quelt_error_t local_search_none(const local_query* q, quelt_kob_handle* out);

#endif /* QUELT_LOOKUP_LOCAL_SEARCH_H */
