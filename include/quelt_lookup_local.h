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
 *  5. Every function here records its outcome in the calling thread's
 *     error record (quelt_manager_errorinfo_get), success included; a
 *     failure's record carries a message that says what failed, why and
 *     what to do, the same text a message buffer receives. A lookup slot
 *     that fails (lookup_create, lookup_execute, lookup_get_response)
 *     records its message the same way.
 *
 * Result codes (each QUELT_ERR(0x82, code)), by what the caller should do:
 *   QUELT_CODE_INVALID_ARG   0x90820001  a null or empty argument, a report
 *                                        whose size is not set: fix the call
 *   QUELT_CODE_NO_MEMORY     0x90820002  the host had no memory
 *   QUELT_CODE_NOT_FOUND     0x90820003  no file at the catalog path (or the
 *                                        JSON path): check the path, or build
 *                                        a catalog first
 *   QUELT_CODE_READ_ONLY     0x90820005  the catalog would have to be written
 *                                        (an import, a create, an older schema
 *                                        to bring up to date) but its file or
 *                                        directory cannot be: use a writable
 *                                        copy
 *   QUELT_CODE_NOT_INITED    0x90820007  lookup_create before a start
 *   QUELT_CODE_INVALID_FORMAT 0x90820009 the JSON file is no catalog document
 *                                        or holds a bad record: fix the file
 *                                        at the place the message names
 *   QUELT_CODE_UNSUPPORTED   0x9082000B  the catalog's schema is newer than
 *                                        this build reads: use a newer build
 *   QUELT_LOOKUP_LOCAL_CODE_NOT_A_CATALOG 0x90820A01  the catalog path names
 *                                        something else (not an SQLite file,
 *                                        another program's database, an empty
 *                                        file, a directory): check the path
 *   QUELT_LOOKUP_LOCAL_CODE_DAMAGED       0x90820A02  the catalog file is
 *                                        damaged or cut short: check it
 *                                        (quelt_lookup_local_catalog_check)
 *                                        and rebuild it from its JSON
 *   QUELT_CODE_SYSTEM_ERROR  0x9082003E  the system refused a read or write
 *                                        (permissions, I/O error, full disk);
 *                                        the message gives its reason
 *   QUELT_CODE_INVALID_TOC   0x908200C4  a lookup's TOC offsets are unusable
 *   QUELT_CODE_RESOURCE_BUSY 0x90820280  another program held the catalog
 *                                        locked for 5 s: try again later
 *   QUELT_CODE_ALREADY_EXISTS 0x90820368 an imported record's identifier is
 *                                        already in the catalog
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
/* Local mode (0x02) with the fingerprint (0), identifier (0x100), TOC
 * (0x800) and text and lyric (0x2000) kinds. */
#define QUELT_LOOKUP_LOCAL_CAPABILITIES 0x2902u

/* The provider's own code numbers (low 16 bits of a result code). */
#define QUELT_LOOKUP_LOCAL_CODE_NOT_A_CATALOG 0x0A01u
#define QUELT_LOOKUP_LOCAL_CODE_DAMAGED 0x0A02u

/* Starts the provider on the catalog file at `catalog_path` (which must
 * exist; see quelt_lookup_local_catalog_create) and registers its lookup
 * interface with the manager. A further start counts and must name the same
 * path. A catalog that cannot be written (a read-only file or directory,
 * read-only media) is opened for reading only, without the write-ahead
 * log; it must then carry the current schema. Missing file: NOT_FOUND;
 * not a catalog (an empty file included): NOT_A_CATALOG; a newer schema:
 * UNSUPPORTED; a file cut short: DAMAGED. Start reads the file's header
 * and schema, not every page: damage elsewhere shows in the finds that
 * meet it, and in quelt_lookup_local_catalog_check. */
QUELT_API quelt_error_t quelt_lookup_local_start(const quelt_manager_handle* manager, const char* catalog_path);
/* Counted stop. Not started: QUELT_WARN(0x82, QUELT_CODE_NOT_INITED). */
QUELT_API quelt_error_t quelt_lookup_local_stop(void);

/* Creates an empty catalog file, or brings an existing catalog's schema up
 * to date and checks every page of it (SQLite's quick check): a damaged
 * catalog gives DAMAGED; an existing catalog that cannot be written gives
 * 0 when its schema is current and READ_ONLY otherwise. */
QUELT_API quelt_error_t quelt_lookup_local_catalog_create(const char* catalog_path);

/* Imports the catalog JSON file at `json_path` (format in
 * docs/local_catalog.md) into the catalog, creating the catalog file when
 * there is none. The file is read as a stream, twice: once to check its
 * syntax and count its records, once to store them (a pipe or device is
 * copied to a temporary file on the way). Memory holds one record at a
 * time, whatever the size of the file; a record that needs more than
 * 8 MiB to read is refused. Reading stops at the first byte that cannot
 * start or continue a catalog document. A malformed or inconsistent file
 * gives QUELT_ERR(0x82, QUELT_CODE_INVALID_FORMAT) and a message such as
 * "catalog.json:12: $.albums[3].discs[0].toc[2]: offsets must ascend"; a
 * record whose identifier the catalog already holds gives
 * QUELT_ERR(0x82, QUELT_CODE_ALREADY_EXISTS). Every failure writes a
 * message. */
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

/* Sets *out_held to 1 when the catalog at `catalog_path` holds an album,
 * track, contributor or lyric whose qeuid is `qeuid` (compared exactly),
 * else to 0; reads the file as it is (no migration, read-only storage
 * served). An empty database holds nothing. Missing file: NOT_FOUND; the
 * other failures as for quelt_lookup_local_start. */
QUELT_API quelt_error_t quelt_lookup_local_catalog_holds(const char* catalog_path, const char* qeuid, int* out_held,
                                                         char* message, uint32_t message_size);

/* One track's fingerprints for quelt_lookup_local_catalog_add_prints. The
 * track is named by its qeuid, or, when that is null or empty, by its
 * album's qeuid and its number on the album (from 1). Either print may be
 * null; a print given replaces the one of its kind the track held, and
 * one not given removes it. */
typedef struct quelt_lookup_local_print {
  const char* track_qeuid;
  const char* album_qeuid;
  uint32_t track_number;
  const char* file_print;   /* Chromaprint's compressed base64, as fpcalc prints it */
  const char* stream_print; /* a QLMK stream print (docs/fingerprint_format.md) */
} quelt_lookup_local_print;

/* Stores the fingerprints of `count` tracks in the catalog, in one
 * transaction: on any error nothing is stored and the message names the
 * entry (its index from 0) and what is wrong with it. A track the catalog
 * does not hold: NOT_FOUND; a print that cannot be read: INVALID_FORMAT;
 * a stream print of a newer version: UNSUPPORTED. Storing the same prints
 * again changes nothing. A started provider sees the prints at its next
 * lookup. */
QUELT_API quelt_error_t quelt_lookup_local_catalog_add_prints(const char* catalog_path,
                                                              const quelt_lookup_local_print* prints, uint32_t count,
                                                              char* message, uint32_t message_size);

/* What quelt_lookup_local_catalog_check found. */
typedef struct quelt_lookup_local_catalog_report {
  uint32_t size;           /* set by the caller: sizeof(quelt_lookup_local_catalog_report) */
  uint32_t schema_version; /* the file's schema version */
  uint64_t albums;
  uint64_t tracks;
  uint64_t contributors;
  uint64_t lyrics;
  uint64_t problems; /* integrity problems found; 0 when the catalog is sound */
} quelt_lookup_local_catalog_report;

/* Checks the catalog at `catalog_path` without changing it: SQLite's
 * integrity check of every page and index, the full-text indexes against
 * their records, and the catalog's own rules (every album has its discs
 * and tracks, every record its index row, every reference a target).
 * `report` (may be null; its size must be set) is written whenever the
 * file could be read as a catalog, sound or damaged; otherwise it is left
 * as it was. Returns 0 when the catalog is sound; DAMAGED with a message
 * naming the first problems when it is not; the codes of a start for a
 * file that is not a catalog, missing or newer. Reads the whole file:
 * seconds for a catalog of hundreds of megabytes. */
QUELT_API quelt_error_t quelt_lookup_local_catalog_check(const char* catalog_path,
                                                         quelt_lookup_local_catalog_report* report, char* message,
                                                         uint32_t message_size);

#ifdef __cplusplus
}
#endif

#endif /* QUELT_LOOKUP_LOCAL_H */
