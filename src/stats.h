/*
 * stats.h - the statistics record of a batch search: one session per
 * search and one event per fetched answer, reported to the optional
 * statistics interface. Statistics are best effort: callers never let a
 * result of these operations change their own.
 *
 * Without a statistics interface every operation but release answers
 * QUELTERR_NOT_INITED at once. A record that is none or not a record
 * answers QUELTERR_INVALID_ARG (end and release accept none). Every
 * operation that touches the session or the event holds the record's
 * lock while it calls the interface; the batch calls them under its own
 * lock, so the record lock always comes second.
 */
#ifndef TRACKFIND_STATS_H
#define TRACKFIND_STATS_H

#include <stdint.h>

#include "query.h"

struct trackfind_stats_record;

/* A lookup mode other than "quelt_lookupmode_local" (compared exactly)
 * makes no record and succeeds, leaving `out_record` alone. The record
 * holds a reference on the user and keeps `lookup_mode` uncopied. */
[[nodiscard]] quelt_error_t _trackfind_stats_create(quelt_user_handle user, const char* lookup_mode,
                                                    trackfind_stats_record** out_record);
/* Ends the session and frees the record; none is accepted. */
quelt_error_t _trackfind_stats_release(trackfind_stats_record* record);
/* Opens the session; `find_type` ("FIND_ALBUMS", "FIND_MATCHES") is kept
 * uncopied and must outlive the record. */
[[nodiscard]] quelt_error_t _trackfind_stats_begin(trackfind_stats_record* record, const char* find_type);
/* Opens an event of `kind` ("TOC" or "TEXT", kept uncopied) unless one is
 * open; with one open nothing changes. */
[[nodiscard]] quelt_error_t _trackfind_stats_kind(trackfind_stats_record* record, const char* kind);
[[nodiscard]] quelt_error_t _trackfind_stats_set(trackfind_stats_record* record, const char* key,
                                                 const char* value);
/* Describes the search input, the results of `response` and, for a TOC
 * event, the options in force on the open event. `batch` leaves out the
 * options a batch answer never honours. */
[[nodiscard]] quelt_error_t _trackfind_stats_details(trackfind_stats_record* record, corx_stringmap* options,
                                                     const trackfind_input_set* inputs,
                                                     quelt_kob_handle response, uint8_t batch);
/* Commits the open event (0 without one); afterwards none is open. */
[[nodiscard]] quelt_error_t _trackfind_stats_commit(trackfind_stats_record* record);
/* Sets "ERROR" to `code` in decimal on the open event (nothing without). */
[[nodiscard]] quelt_error_t _trackfind_stats_error(trackfind_stats_record* record, corx_stringmap* options,
                                                   quelt_error_t code);
/* Flushes and ends the session; an open event is left to the statistics
 * module. Without a session: 0. */
quelt_error_t _trackfind_stats_end(trackfind_stats_record* record);

#endif /* TRACKFIND_STATS_H */
