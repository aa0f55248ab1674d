/*
 * fp_index.h - audio fingerprints in the catalog: the tables that hold
 * both print kinds per track, storing prints against tracks, and the
 * search that answers a fingerprint request.
 *
 * A track holds at most one print of each kind:
 *  - the file print: Chromaprint's items of the track's first 120 s,
 *    indexed by their top bits (print_item);
 *  - the stream print: the landmark hashes (pairs and triplets) of the
 *    whole track, indexed by hash, the postings of each hash packed in one
 *    row (print_post; fp_print.h gives the packing).
 */
#ifndef QUELT_LOOKUP_LOCAL_FP_INDEX_H
#define QUELT_LOOKUP_LOCAL_FP_INDEX_H

#include <sqlite3.h>

#include "catalog.h"
#include "local_internal.h"

/* The migration that adds the print tables to a catalog. */
extern const char* const local_fp_schema_sql;

/* The schema version whose migration packs the stream postings per key,
 * and that migration: the SQL that adds the tables, then the step that
 * moves the postings of a catalog made before it (an SQLite result). */
#define LOCAL_FP_PACKED_SCHEMA 7
extern const char* const local_fp_packed_schema_sql;
int local_fp_pack_migrate(sqlite3* db);

/* True when the request carries a fingerprint the search below reads. */
bool local_query_has_print(const local_query* q);

/* Answers a fingerprint request: the stream kind when "fpx" data is
 * present, else the file kind. An unknown recording answers no match; a
 * print that cannot be read answers LOCALERR_INVALID_FORMAT, an algorithm
 * the catalog does not hold LOCALERR_UNSUPPORTED. */
quelt_error_t local_search_fingerprint(StmtCache* db, const local_query* q, quelt_kob_handle* out);
/* The same over any store of the catalog's rows (reads.h). */
class local_reads;
quelt_error_t local_search_fingerprint(local_reads* db, const local_query* q, quelt_kob_handle* out);

/* Stores one track's prints on an open write connection inside the
 * caller's transaction, replacing what the track held. `track_id` must
 * name a track. Either print may be null. A print that cannot be read:
 * LOCALERR_INVALID_FORMAT with its reason in `why`. */
quelt_error_t local_fp_store(sqlite3* db, int64_t track_id, const char* file_print, const char* stream_print,
                             LocalMessage* why);

#endif /* QUELT_LOOKUP_LOCAL_FP_INDEX_H */
