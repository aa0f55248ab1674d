/*
 * query.h - the query record behind a query handle, its input set and the
 * operations the rest of the module uses on them.
 */
#ifndef TRACKFIND_QUERY_H
#define TRACKFIND_QUERY_H

#include <stdint.h>

#include "corx_lock.h"
#include "internal.h"
#include "quelt_dsp_interface.h"

struct corx_stringmap;
struct corx_vector;
struct corx_vector2;
struct audio_classifier;

#define TRACKFIND_QUERY_TAG 0x77ADDA77u

/* What a fingerprint session found out about its audio. */
#define TRACKFIND_FP_AUDIO_OK 0u
#define TRACKFIND_FP_AUDIO_UNUSABLE 1u
#define TRACKFIND_FP_AUDIO_INSUFFICIENT 2u

/* Status, percentage and byte counts of the handle that owns a lookup;
 * carried by queries and batches alike so either can run one. */
struct trackfind_callback_header {
  quelt_trackfind_status_fn callback;
  void* callback_data;
  uint8_t in_callback;
  uint32_t percent;
  uint64_t bytes_sent;
  uint64_t bytes_received;
};

/* The lookup inputs of a query or of one batch entry. A kob stands alone,
 * text fields stand alone, a TOC and fingerprint data may stand together;
 * every setter keeps that invariant. */
struct trackfind_input_set {
  quelt_kob_handle kob;       /* one reference held */
  corx_stringmap* text_fields; /* search field name -> text */
  corx_vector* toc;            /* u32 offsets in increasing order */
  char* fp_data;               /* trimmed fingerprint data */
  char* fp_kind;               /* data type name */
  char* fp_algorithm;
  char* fp_algorithm_version;
};

struct trackfind_query {
  uint32_t tag;
  corx_critsec* lock;
  quelt_user_handle user; /* one reference held */
  trackfind_callback_header header;
  uint64_t data_flags;
  const char* lookup_mode; /* one of the module's six constant names, or none */
  quelt_locale_handle locale; /* one reference held */
  corx_stringmap* options;
  trackfind_input_set* inputs;
  /* Fingerprint session over raw audio (fp_session.cpp). */
  const quelt_dsp_fingerprint_interface* dsp_fp_interface; /* kept until release */
  quelt_dsp_fp_session fp_session; /* set exactly while a session is open */
  corx_vector2* fp_blocks;         /* retained blocks, in arrival order */
  char* fp_session_kind;           /* the algorithm name the session began with */
  uint32_t fp_min_blocks;
  uint32_t fp_max_blocks;
  uint32_t fp_audio_state; /* TRACKFIND_FP_AUDIO_* */
  uint8_t fp_complete;     /* enough blocks are held; no more audio is taken */
  uint8_t fp_block_lost;   /* a block could not be kept during the engine call */
  audio_classifier* classifier; /* while suitability processing is on */
};

/* Gives back everything of the query's fingerprint session: the session,
 * its retained blocks and its classifier (the engine interface stays). */
void trackfind_fp_reset(trackfind_query* query);
/* The reset, then the engine interface itself; for the query's release. */
void trackfind_fp_release(trackfind_query* query);

/* Validates a query handle with the handle manager (raw result). */
[[nodiscard]] quelt_error_t trackfind_query_validate(quelt_trackfind_query_handle handle);

/* Status steps of a find; each returns 0 or QUELTWARN_ABORTED. */
[[nodiscard]] quelt_error_t trackfind_query_status_begin(trackfind_query* query);
[[nodiscard]] quelt_error_t trackfind_query_status_progress(trackfind_query* query, uint32_t percent);
[[nodiscard]] quelt_error_t trackfind_query_status_complete(trackfind_query* query);
void trackfind_query_status_aborted(trackfind_query* query);

/* ---- input set ------------------------------------------------------------------- */

[[nodiscard]] quelt_error_t trackfind_input_set_create(trackfind_input_set** out_inputs);
void trackfind_input_set_destroy(trackfind_input_set* inputs); /* null accepted */
/* Releases every input; all fields become none. */
void trackfind_input_set_clear(trackfind_input_set* inputs);

bool trackfind_input_set_has_kob(const trackfind_input_set* inputs);
bool trackfind_input_set_has_text(const trackfind_input_set* inputs);
bool trackfind_input_set_has_toc(const trackfind_input_set* inputs);
bool trackfind_input_set_has_fp_data(const trackfind_input_set* inputs);

/* The text of a search field (one of the eight names, else INVALID_ARG). */
[[nodiscard]] quelt_error_t trackfind_input_set_text_get(const trackfind_input_set* inputs,
                                                         const char* field, const char** out_text);

/* The setters. `out_message` receives a fixed message text, or for a TOC of
 * fewer than two offsets the TOC text itself; it is left alone otherwise. */
[[nodiscard]] quelt_error_t trackfind_input_set_toc_string(trackfind_input_set* inputs, const char* toc,
                                                           const char** out_message);
[[nodiscard]] quelt_error_t trackfind_input_set_add_toc_offset(trackfind_input_set* inputs,
                                                               uint32_t offset);
[[nodiscard]] quelt_error_t trackfind_input_set_text(trackfind_input_set* inputs, const char* field,
                                                     const char* text, const char** out_message,
                                                     const char** out_message_argument);
/* Stores fingerprint data after the caller's argument checks. */
[[nodiscard]] quelt_error_t trackfind_input_set_fp_data(trackfind_input_set* inputs,
                                                        const char* fp_data, const char* data_type);
[[nodiscard]] quelt_error_t trackfind_input_set_kob(trackfind_input_set* inputs, quelt_kob_handle kob);

/* Recognizes the form of fingerprint data and stores it (see fp_recognize.cpp). */
[[nodiscard]] quelt_error_t fp_recognize(trackfind_input_set* inputs, const char* fp_data,
                                         const char* data_type, const char** out_data_type);

#endif /* TRACKFIND_QUERY_H */
