/*
 * answer.h - the native data objects the provider answers with: response
 * objects with their code and range values, and albums, tracks,
 * contributors and lyrics read from the catalog. Every builder writes its
 * out kob (one reference for the caller) only on success.
 */
#ifndef QUELT_LOOKUP_LOCAL_ANSWER_H
#define QUELT_LOOKUP_LOCAL_ANSWER_H

#include <sqlite3.h>
#include <stdint.h>

#include "catalog.h"
#include "local_internal.h"
#include "reads.h"

/* Response codes. */
#define LOCAL_RESULT_NONE "quelt_result_no_matches"
#define LOCAL_RESULT_SINGLE "quelt_result_single_match"
#define LOCAL_RESULT_FUZZY "quelt_result_fuzzy_matches"
#define LOCAL_RESULT_MULTI "quelt_result_multiexact_matches"
#define LOCAL_RESULT_NO_NEW_REV "quelt_result_no_new_rev"

/* A response object of `context` carrying `code` as
 * "_sdkmgr_val_response_code". */
quelt_error_t local_answer_response(const char* context, const char* code, quelt_kob_handle* out);
/* Adds the range values: first and last position shown (0 and 0 when
 * nothing is shown) and the number of results there are. */
quelt_error_t local_answer_range(quelt_kob_handle response, uint32_t start, uint32_t shown, uint32_t total);
/* Appends `child` under `key` and drops the caller's reference on it. */
quelt_error_t local_answer_attach(quelt_kob_handle parent, const char* key, quelt_kob_handle child);
/* Adds a value given as a number. */
quelt_error_t local_answer_number(quelt_kob_handle kob, const char* key, int64_t value);

/* The album `album_id`. With `full` every track is a child; otherwise only
 * the matched track is. A matched track (`matched_track` not 0) is also
 * the child "quelt_ctx_track!matching" and named by
 * "quelt_val_track_matched". */
quelt_error_t local_answer_album(StmtCache* db, const local_query* q, int64_t album_id, int64_t matched_track, bool full,
                                 quelt_kob_handle* out);
/* The track `track_id` with its album's identifier and title. */
quelt_error_t local_answer_track(StmtCache* db, const local_query* q, int64_t track_id, quelt_kob_handle* out);
quelt_error_t local_answer_contributor(StmtCache* db, const local_query* q, int64_t contributor_id,
                                       quelt_kob_handle* out);
quelt_error_t local_answer_lyric(StmtCache* db, const local_query* q, int64_t lyric_id, quelt_kob_handle* out);

/* The same four from any store of the catalog's rows (reads.h). */
quelt_error_t local_answer_album(local_reads* db, const local_query* q, int64_t album_id, int64_t matched_track,
                                 bool full, quelt_kob_handle* out);
quelt_error_t local_answer_track(local_reads* db, const local_query* q, int64_t track_id, quelt_kob_handle* out);
quelt_error_t local_answer_contributor(local_reads* db, const local_query* q, int64_t contributor_id,
                                       quelt_kob_handle* out);
quelt_error_t local_answer_lyric(local_reads* db, const local_query* q, int64_t lyric_id, quelt_kob_handle* out);

#endif /* QUELT_LOOKUP_LOCAL_ANSWER_H */
