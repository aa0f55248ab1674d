/*
 * batch.h - the batch record behind a batch handle: many input sets under
 * identifiers the application chose, answered by one lookup that carries
 * one request per entry, and the operations the rest of the module uses on
 * it.
 */
#ifndef TRACKFIND_BATCH_H
#define TRACKFIND_BATCH_H

#include <stdint.h>

#include "corx_hashtable.h"
#include "corx_lock.h"
#include "query.h"
#include "requests.h"

#define TRACKFIND_BATCH_TAG 0xAABAABAAu

/* Entries a batch holds at most: a new entry is refused only when more
 * than TRACKFIND_BATCH_FULL_AT are held already. */
#define TRACKFIND_BATCH_FULL_AT 200u

/* The fixed options of every batch: each entry is answered with its single
 * best result. */
#define TRACKFIND_BATCH_SINGLE_RESULT "true"
#define TRACKFIND_BATCH_RANGE_START "1"
#define TRACKFIND_BATCH_RANGE_SIZE "1"

struct trackfind_stats_record;

/*
 * `lock` guards options, locale, lookup and responses, and is held for a
 * whole search or fetch, status callbacks included. `entries_lock` guards
 * the entries' input sets: entry creation and inputs take only it, so they
 * may run on other threads during a search, and a search or fetch takes it
 * only while it reads one entry, never across a status callback. The order
 * is always `lock`, then `entries_lock`.
 */
struct trackfind_batch {
  uint32_t tag;
  corx_critsec* lock;
  quelt_user_handle user; /* one reference held */
  trackfind_callback_header header; /* the percent field stays 0 */
  uint8_t lookup_done;    /* the last search executed its lookup */
  uint64_t data_flags;
  const char* lookup_mode; /* one of the module's six constants, or none */
  const char* lookup_type; /* the lookup type of the last search */
  quelt_locale_handle locale; /* one reference held */
  corx_stringmap* options;
  corx_hashtable* queries; /* identifier -> trackfind_input_set (owned) */
  trackfind_lookup lookup; /* of the last search, until the next or release */
  trackfind_stats_record* stats;
  corx_critsec* entries_lock;
};

/* Validates a batch handle with the handle manager (raw result). */
[[nodiscard]] quelt_error_t trackfind_batch_validate(quelt_trackfind_batch_handle handle);

/* The request builders: one request `id` for one entry's inputs, with the
 * batch's options; the batch's lookup must be acquired. */
[[nodiscard]] quelt_error_t _trackfind_batch_request_fp(trackfind_batch* batch, const char* id,
                                                        const trackfind_input_set* inputs,
                                                        const char* lookup_type);
[[nodiscard]] quelt_error_t _trackfind_batch_request_tui(trackfind_batch* batch, const char* id,
                                                         const trackfind_input_set* inputs,
                                                         const char* lookup_type);
[[nodiscard]] quelt_error_t _trackfind_batch_request_text_preset(trackfind_batch* batch, const char* id,
                                                                 const trackfind_input_set* inputs,
                                                                 const char* lookup_type,
                                                                 const char* preset);
[[nodiscard]] quelt_error_t _trackfind_batch_request_text(trackfind_batch* batch, const char* id,
                                                          const trackfind_input_set* inputs,
                                                          const char* lookup_type);
[[nodiscard]] quelt_error_t _trackfind_batch_request_toc(trackfind_batch* batch, const char* id,
                                                         const trackfind_input_set* inputs,
                                                         const char* lookup_type);

#endif /* TRACKFIND_BATCH_H */
