/*
 * api_impl.h - the implementations behind the interface table's slots.
 *
 * Slots 1 to 3, 5 to 15 and 18 to 21 translate their own results, record
 * error information under their API name and log; the exported wrappers
 * pass their results on. The others (query release, option set and get,
 * every batch operation) return raw results, which the exported wrappers
 * translate and record.
 */
#ifndef TRACKFIND_API_IMPL_H
#define TRACKFIND_API_IMPL_H

#include "quelt_trackfind.h"

/* Counted from 1 in the order declared here, these functions fit the slot numbers above: query
   release is 4, option set and get are 16 and 17, and the four find functions are 18 to 21. Both
   getters return text, not a result code, so there is nothing to translate for them. */
const char* _trackfind_get_version(void);
const char* _trackfind_get_build_date(void);

/* Slot 3. It must record its own failure, since the exported wrapper returns its result as it
   stands. */
quelt_error_t _trackfind_query_create(quelt_user_handle user, quelt_trackfind_status_fn callback,
                                      void* callback_data, quelt_trackfind_query_handle* out_query);
/* Slot 4, the first with a raw result. If it began to translate its result itself, the wrapper
   would translate it again. */
quelt_error_t _trackfind_query_release(quelt_trackfind_query_handle query);
/* Slots 5 to 15 start here and run without a gap to the fingerprint info getter. */
quelt_error_t _trackfind_query_set_toc_string(quelt_trackfind_query_handle query, const char* toc);
quelt_error_t _trackfind_query_add_toc_offset(quelt_trackfind_query_handle query, uint32_t offset);
quelt_error_t _trackfind_query_set_text(quelt_trackfind_query_handle query, const char* field,
                                        const char* text);
quelt_error_t _trackfind_query_set_fp_data(quelt_trackfind_query_handle query, const char* fp_data,
                                           const char* data_type);
quelt_error_t _trackfind_query_get_fp_data(quelt_trackfind_query_handle query,
                                           const char** out_fp_data);
quelt_error_t _trackfind_query_set_kob(quelt_trackfind_query_handle query, quelt_kob_handle kob);
quelt_error_t _trackfind_query_set_locale(quelt_trackfind_query_handle query,
                                          quelt_locale_handle locale);
/* The exported wrapper does not validate the algorithm or the audio format, so both arrive here as
   the caller gave them. */
quelt_error_t _trackfind_query_fingerprint_begin(quelt_trackfind_query_handle query,
                                                 const char* algorithm, uint32_t sample_rate,
                                                 uint32_t sample_size, uint32_t channels);
/* byte_count is a size in bytes whatever the sample size is. The completion flag is returned
   through a single byte. */
quelt_error_t _trackfind_query_fingerprint_write(quelt_trackfind_query_handle query,
                                                 const void* audio, uint32_t byte_count,
                                                 uint8_t* out_complete);
quelt_error_t _trackfind_query_fingerprint_end(quelt_trackfind_query_handle query);
/* Last of the unbroken run of slots that record for themselves; the option functions that follow
   do not. */
quelt_error_t _trackfind_query_fingerprint_info_get(quelt_trackfind_query_handle query,
                                                    const char* info_key, const char** out_text);
/* The wrapper tests this raw result for QUELT_CODE_INVALID_ARG to decide whether to name the key.
   Any other refusal text has to be left where trackfind_option_message_take finds it. */
quelt_error_t _trackfind_query_option_set(quelt_trackfind_query_handle query, const char* key,
                                          const char* value);
quelt_error_t _trackfind_query_option_get(quelt_trackfind_query_handle query, const char* key,
                                          const char** out_value);
/* Here the self-recording slots resume, 18 to 21. */
quelt_error_t _trackfind_query_find_albums(quelt_trackfind_query_handle query,
                                           quelt_kob_handle* out_response);
quelt_error_t _trackfind_query_find_tracks(quelt_trackfind_query_handle query,
                                           quelt_kob_handle* out_response);
quelt_error_t _trackfind_query_find_matches(quelt_trackfind_query_handle query,
                                            quelt_kob_handle* out_response);
quelt_error_t _trackfind_query_find_lyrics(quelt_trackfind_query_handle query,
                                           quelt_kob_handle* out_response);

/* The batch functions start here, and all of them leave translation and recording to the wrapper. */
quelt_error_t _trackfind_batch_create(quelt_user_handle user, quelt_trackfind_status_fn callback,
                                      void* callback_data, quelt_trackfind_batch_handle* out_batch);
quelt_error_t _trackfind_batch_option_set(quelt_trackfind_batch_handle batch, const char* key,
                                          const char* value);
quelt_error_t _trackfind_batch_option_get(quelt_trackfind_batch_handle batch, const char* key,
                                          const char** out_value);
quelt_error_t _trackfind_batch_set_locale(quelt_trackfind_batch_handle batch,
                                          quelt_locale_handle locale);
/* Returns one result for the whole batch; responses are collected per query with the response
   getter. */
quelt_error_t _trackfind_batch_find_matches(quelt_trackfind_batch_handle batch);
quelt_error_t _trackfind_batch_find_albums(quelt_trackfind_batch_handle batch);
quelt_error_t _trackfind_batch_response_get(quelt_trackfind_batch_handle batch,
                                            const char* query_id, quelt_kob_handle* out_response);
quelt_error_t _trackfind_batch_clear(quelt_trackfind_batch_handle batch);
quelt_error_t _trackfind_batch_release(quelt_trackfind_batch_handle batch);
/* Gives back no handle, so query_id is the only way to name the new query in the setters below. */
quelt_error_t _trackfind_batch_query_create(quelt_trackfind_batch_handle batch,
                                            const char* query_id);
quelt_error_t _trackfind_batch_query_set_text(quelt_trackfind_batch_handle batch,
                                              const char* query_id, const char* field,
                                              const char* text);
quelt_error_t _trackfind_batch_query_set_toc_string(quelt_trackfind_batch_handle batch,
                                                    const char* query_id, const char* toc);
quelt_error_t _trackfind_batch_query_add_toc_offset(quelt_trackfind_batch_handle batch,
                                                    const char* query_id, uint32_t offset);
quelt_error_t _trackfind_batch_query_set_kob(quelt_trackfind_batch_handle batch,
                                             const char* query_id, quelt_kob_handle kob);
/* Same field and type pair as the single-query version, but its raw result must not be recorded
   here as well, or the outcome would be recorded twice. */
quelt_error_t _trackfind_batch_query_set_fp_data(quelt_trackfind_batch_handle batch,
                                                 const char* query_id, const char* fp_data,
                                                 const char* data_type);

#endif /* TRACKFIND_API_IMPL_H */
