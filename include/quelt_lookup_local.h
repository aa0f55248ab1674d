/*
 * quelt_lookup_local.h - the local catalog lookup provider: answers album,
 * track, text-match, lyric and identifier lookups from one SQLite catalog
 * file, with no network, behind "_quelt_lookup_interface" in the local
 * lookup mode.
 *
 * Conventions:
 *  1. Functions return 0 or a result code (quelt_result.h); the provider's
 *     own codes carry package id QUELT_LOOKUP_LOCAL_PKG (0x82).
 *  2. quelt_lookup_local_start and quelt_lookup_local_stop count; the first
 *     start opens the catalog and registers the provider's interface with
 *     capability mask QUELT_LOOKUP_LOCAL_CAPABILITIES, the last stop closes
 *     it. Lookups created before a stop keep working until released.
 *  3. The catalog functions work on a file, started or not. An import runs
 *     in one transaction: on any error nothing of the file is imported and
 *     the message names the place of the bad record.
 *  4. Texts are NUL-terminated UTF-8; a message buffer is always
 *     NUL-terminated when it has room for one byte.
 */
#ifndef QUELT_LOOKUP_LOCAL_H
#define QUELT_LOOKUP_LOCAL_H

#include <stdint.h>

#include "quelt_export.h"
#include "quelt_host.h"
#include "quelt_result.h"

#ifdef __cplusplus
extern "C" {
#endif

#define QUELT_LOOKUP_LOCAL_PKG 0x82u
/* Local mode (0x02) with the identifier (0x100), TOC (0x800) and text and
 * lyric (0x2000) kinds. */
#define QUELT_LOOKUP_LOCAL_CAPABILITIES 0x2902u

/* Starts the provider on the catalog file at `catalog_path` (which must
 * exist; see quelt_lookup_local_catalog_create) and registers its lookup
 * interface with the manager. A further start counts and must name the same
 * path. Missing file: QUELT_ERR(0x82, QUELT_CODE_NOT_FOUND); a file that is
 * not a catalog or has a newer schema: QUELT_ERR(0x82,
 * QUELT_CODE_UNSUPPORTED). */
QUELT_API quelt_error_t quelt_lookup_local_start(const quelt_manager_handle* manager, const char* catalog_path);
/* Counted stop. Not started: QUELT_WARN(0x82, QUELT_CODE_NOT_INITED). */
QUELT_API quelt_error_t quelt_lookup_local_stop(void);

/* Creates an empty catalog file, or brings an existing catalog's schema up
 * to date. */
QUELT_API quelt_error_t quelt_lookup_local_catalog_create(const char* catalog_path);

/* Imports the catalog JSON file at `json_path` (format in
 * docs/local_catalog.md) into the catalog. A malformed or inconsistent
 * file gives QUELT_ERR(0x82, QUELT_CODE_INVALID_FORMAT) and a message such
 * as "catalog.json:12: $.albums[3].discs[0].toc[2]: offsets must ascend";
 * a record whose identifier the catalog already holds gives
 * QUELT_ERR(0x82, QUELT_CODE_ALREADY_EXISTS). */
QUELT_API quelt_error_t quelt_lookup_local_catalog_import(const char* catalog_path, const char* json_path,
                                                          char* message, uint32_t message_size);
/* The same from JSON text in memory; `source_name` names it in messages. */
QUELT_API quelt_error_t quelt_lookup_local_catalog_import_text(const char* catalog_path, const char* json_text,
                                                               const char* source_name, char* message,
                                                               uint32_t message_size);

/* Stages of an import, as a progress callback sees them. */
#define QUELT_LOOKUP_LOCAL_IMPORT_READING 1u /* reading the file: done and total count bytes */
#define QUELT_LOOKUP_LOCAL_IMPORT_STORING 2u /* storing records: done and total count records */
#define QUELT_LOOKUP_LOCAL_IMPORT_COMMITTING 3u /* every record stored, the transaction commits */

/* How far an import has come. Records are the contributors, albums and
 * lyrics of the file (an album counts once with its discs and tracks). */
typedef struct quelt_lookup_local_import_progress {
  uint32_t size;  /* sizeof(quelt_lookup_local_import_progress) */
  uint32_t stage; /* QUELT_LOOKUP_LOCAL_IMPORT_* */
  uint64_t done;
  uint64_t total;
} quelt_lookup_local_import_progress;

/* Called on the importing thread; `progress` lives for the call only. */
typedef void (*quelt_lookup_local_import_progress_fn)(void* data, const quelt_lookup_local_import_progress* progress);

/* quelt_lookup_local_catalog_import that reports its progress to
 * `progress` (may be null): while reading, after every chunk of the file;
 * while storing, at least every thousandth of the records and after the
 * last; once before the commit. Done never decreases within a stage and
 * ends at total. A failed import reports nothing after its failure. */
QUELT_API quelt_error_t quelt_lookup_local_catalog_import_progress(const char* catalog_path, const char* json_path,
                                                                   quelt_lookup_local_import_progress_fn progress,
                                                                   void* progress_data, char* message,
                                                                   uint32_t message_size);

#ifdef __cplusplus
}
#endif

#endif /* QUELT_LOOKUP_LOCAL_H */
