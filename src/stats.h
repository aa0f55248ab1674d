/*
 * stats.h - the statistics record of a batch search: one session per
 * search and one event per fetched answer, reported to the optional
 * statistics interface. Statistics are best effort: callers never let a
 * result of these operations change their own.
 */
#ifndef TRACKFIND_STATS_H
#define TRACKFIND_STATS_H

#include <stdint.h>

#include "query.h"

struct trackfind_stats_record;

/* Without a statistics interface every operation but release answers
 * QUELTERR_NOT_INITED at once. A lookup mode other than
 * "quelt_lookupmode_local" makes no record and succeeds. */
[[nodiscard]] quelt_error_t _trackfind_stats_create(quelt_user_handle user, const char* lookup_mode,
                                                    trackfind_stats_record** out_record);
/* Ends the session and frees the record; none is accepted. */
quelt_error_t _trackfind_stats_release(trackfind_stats_record* record);
[[nodiscard]] quelt_error_t _trackfind_stats_begin(trackfind_stats_record* record, const char* find_type);
[[nodiscard]] quelt_error_t _trackfind_stats_kind(trackfind_stats_record* record, const char* kind);
[[nodiscard]] quelt_error_t _trackfind_stats_set(trackfind_stats_record* record, const char* key,
                                                 const char* value);
[[nodiscard]] quelt_error_t _trackfind_stats_details(trackfind_stats_record* record, corx_stringmap* options,
                                                     const trackfind_input_set* inputs,
                                                     quelt_kob_handle response, uint8_t batch);
[[nodiscard]] quelt_error_t _trackfind_stats_commit(trackfind_stats_record* record);
[[nodiscard]] quelt_error_t _trackfind_stats_error(trackfind_stats_record* record, corx_stringmap* options,
                                                   quelt_error_t code);

#endif /* TRACKFIND_STATS_H */
