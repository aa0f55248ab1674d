/*
 * responses.h - the module's own result list behind a response data object,
 * the match decision, and the processors that judge provider answers.
 */
#ifndef TRACKFIND_RESPONSES_H
#define TRACKFIND_RESPONSES_H

#include <stdint.h>

#include "query.h"

#define TRACKFIND_CTX_RESPONSE_ALBUM "quelt_ctx_response_album"
#define TRACKFIND_CTX_RESPONSE_TRACK "quelt_ctx_response_track"
#define TRACKFIND_CTX_RESPONSE_LYRIC "quelt_ctx_response_lyric"
#define TRACKFIND_CTX_RESPONSE_MATCH "quelt_ctx_response_match"
#define TRACKFIND_CTX_RESPONSE_CONTRIBUTOR "quelt_ctx_response_contributor"

#define TRACKFIND_VAL_MATCH_TYPE "_sdkmgr_val_match_type"
#define TRACKFIND_VAL_LOOKUP_TYPE "_sdkmgr_val_lookup_type"
#define TRACKFIND_VAL_LOOKUP_LANG "_sdkmgr_val_lookup_lang"
#define TRACKFIND_VAL_RESPONSE_CODE "_sdkmgr_val_response_code"
#define TRACKFIND_VAL_TOC_ALBUM "_sdkmgr_val_toc_album"
#define TRACKFIND_VAL_TXTMATCHSCORE "quelt_val_txtmatchscore"

/* One result kept from a provider's answer. */
struct trackfind_response_entry {
  quelt_kob_handle kob;       /* one reference held */
  corx_stringmap* values;     /* extra values shown on the result, or none */
  uint32_t primary_score;     /* language score of a text result */
  uint32_t secondary_score;   /* text match score */
  uint32_t ordinal;           /* position among the results kept, from 1 */
};

/* One counted block holds the object, its entries and its context text;
 * the four decimal texts, once set, sit in `texts`. */
struct trackfind_response {
  char* context;
  uint32_t result_count;
  trackfind_response_entry* entries; /* capacity fixed at creation */
  uint32_t capacity;
  char* result_count_text; /* made on first request unless set here */
  char* range_start;
  char* range_end;
  char* range_count;
  uint8_t decision;
  char texts[4][24]; /* storage of the four texts above, in their order */
};

/* Creates a response object with `capacity` entries, all zero; the result
 * count equals the capacity. */
[[nodiscard]] quelt_error_t trackfind_response_create(const char* context, uint32_t capacity,
                                                      trackfind_response** out_response);
/* Releases the object with every entry's kob and value map. Null accepted. */
void trackfind_response_release(trackfind_response* response);

/* Response code text to match label ("NONE", "SINGLE", "FUZZY", "MULTI");
 * writes null for any other code. Always succeeds. */
quelt_error_t _trackfind_match_label(const char* response_code, const char** out_label);

/* Order of results: higher primary score, then higher secondary score,
 * then lower ordinal. */
int _trackfind_result_compare(const trackfind_response_entry* a, const trackfind_response_entry* b);
/* Sorts the first result_count entries. */
[[nodiscard]] quelt_error_t trackfind_response_sort(trackfind_response* response);

/* Replaces `*response` by a one-result object holding entry `chosen`. */
[[nodiscard]] quelt_error_t _trackfind_response_reduce(uint32_t chosen, const char* context,
                                                       trackfind_response** response);
/* The entry to keep when an external identifier source is preferred. */
uint32_t _trackfind_prefer_xid_choice(uint32_t result_count, const trackfind_response* response,
                                      corx_stringmap* options, const char* lookup_mode, bool window);

/* The full album behind a partial one, through an identifier lookup. */
[[nodiscard]] quelt_error_t _trackfind_full_album(trackfind_query* query, quelt_kob_handle album,
                                                  quelt_kob_handle* out_full);

/* Processors of provider answers. */
[[nodiscard]] quelt_error_t _trackfind_response_albums(trackfind_query* query, quelt_kob_handle answer,
                                                       corx_stringmap* lookup_values,
                                                       trackfind_response** out_response);
[[nodiscard]] quelt_error_t _trackfind_response_tracks(trackfind_query* query, quelt_kob_handle answer,
                                                       corx_stringmap* lookup_values,
                                                       trackfind_response** out_response);
[[nodiscard]] quelt_error_t _trackfind_response_lyrics(trackfind_query* query, quelt_kob_handle answer,
                                                       corx_stringmap* lookup_values,
                                                       trackfind_response** out_response);
/* Batch entries: always reduced to one result, never completed by a
 * second lookup; options and lookup mode are the batch's. */
struct trackfind_batch;
[[nodiscard]] quelt_error_t _trackfind_batch_response_albums(trackfind_batch* batch, quelt_kob_handle answer,
                                                             corx_stringmap* lookup_values,
                                                             trackfind_response** out_response);
/* Scores against the entry's `inputs`. */
[[nodiscard]] quelt_error_t _trackfind_batch_response_text(trackfind_batch* batch, const trackfind_input_set* inputs,
                                                           quelt_kob_handle answer, corx_stringmap* lookup_values,
                                                           const char* context, trackfind_response** out_response);
[[nodiscard]] quelt_error_t _trackfind_response_text(trackfind_query* query, quelt_kob_handle answer,
                                                     corx_stringmap* lookup_values, const char* context,
                                                     trackfind_response** out_response);

/* ---- building blocks shared by the processors -------------------------------- */

/* Counts the results under `child_key`, creates the object, and sets the
 * decision and the range texts. */
[[nodiscard]] quelt_error_t trackfind_response_start(quelt_kob_handle answer, const char* child_key,
                                                     const char* context, corx_stringmap* lookup_values,
                                                     trackfind_response** out_response,
                                                     uint32_t* out_count);
/* Sets an entry's values to a copy of `lookup_values`, or a new map. */
[[nodiscard]] quelt_error_t trackfind_entry_values(trackfind_response_entry* entry,
                                                   corx_stringmap* lookup_values, bool create_empty);
/* Sets a decimal value on an entry's map. */
[[nodiscard]] quelt_error_t trackfind_entry_set_number(trackfind_response_entry* entry, const char* key,
                                                       uint32_t value);
/* Sets one of the four texts of `response` (`slot` is the address of its
 * field) to `value` in decimal, replacing what it held. Always succeeds: the
 * text has its storage in the object. */
[[nodiscard]] quelt_error_t trackfind_response_set_text(trackfind_response* response, char** slot, int64_t value);
/* Reads a boolean option; absent means false. */
bool trackfind_option_true(corx_stringmap* options, const char* key);
/* Copies the values an earlier answer's data object carries on to a new
 * lookup (lookup type, match type, language, ...) into `values`, skipping
 * those it lacks. */
[[nodiscard]] quelt_error_t trackfind_copy_input_values(corx_stringmap* values, quelt_kob_handle kob);

#endif /* TRACKFIND_RESPONSES_H */
