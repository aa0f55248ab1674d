/*
 * quelt_stats.h - the usage statistics module: receives the sessions,
 * events, keys and items of "_quelt_stats2_interface"
 * (quelt_stats_interface.h) and keeps them in one SQLite file, and reports
 * from such a file. docs/statistics.md describes the file.
 *
 * Conventions:
 *  1. Functions return 0 or a result code (quelt_result.h); the module's
 *     own codes carry package id QUELT_STATS_PKG (0x86).
 *  2. quelt_stats_start and quelt_stats_stop count; the first start opens
 *     (or creates) the statistics file and registers the interface with the
 *     manager, the last stop writes every event still open, ends every
 *     session and closes the file. Session and event handles are invalid
 *     after the last stop (QUELT_CODE_INVALID_HANDLE).
 *  3. A session's begin, each committed event and a session's end are one
 *     record each appended to the file's event journal (PATH-events): once
 *     the call returned 0 the record survives the process being killed.
 *     stats_flush syncs the journal once: every record this process
 *     appended before it then also survives the machine losing power. The
 *     journal is folded into the file (in one transaction on the disk
 *     before the journal is emptied) at a start, when a report is read, at
 *     the last stop and past a size bound; a batch's calls never wait for
 *     the file. Several threads and several processes may write to one
 *     file; a writer waits up to 5 s for another to finish.
 *  4. A record that cannot be written (the journal locked longer than
 *     that, a full disk) keeps its event or session end in memory and is
 *     written at the session's next commit, at stats_flush, at the
 *     session's end and at the next session begin (at most 10000 events
 *     wait per session). What still cannot be written at the last stop is
 *     given up: the stop then answers the error, with a message counting
 *     the events lost. A fold the file refuses at the last stop loses
 *     nothing (the records stay in the journal) and answers the file's
 *     error.
 *  5. Every function here, and every interface slot that fails, records its
 *     outcome in the calling thread's error record
 *     (quelt_manager_errorinfo_get); a failure's record carries a message
 *     that says what failed, why and what to do, the same text a message
 *     buffer receives. Texts are NUL-terminated UTF-8.
 *
 * Result codes (each QUELT_ERR(0x86, code)), by what the caller should do:
 *   QUELT_CODE_INVALID_ARG    0x90860001  a null or empty argument, an item
 *                                         number 0: fix the call
 *   QUELT_CODE_NO_MEMORY      0x90860002  the host had no memory
 *   QUELT_CODE_NOT_FOUND      0x90860003  (report) no file at the path
 *   QUELT_CODE_READ_ONLY      0x90860005  the file or its directory cannot be
 *                                         written: give a writable path
 *   QUELT_CODE_NOT_INITED     0x90860007  a session begun before a start, or
 *                                         after the last stop
 *   QUELT_CODE_UNSUPPORTED    0x9086000B  the file's schema, or a record of
 *                                         its journal, is newer than this
 *                                         build reads
 *   QUELT_CODE_BUFFER_TOO_SMALL 0x90860008 (JSON) the buffer is too small; the
 *                                         size needed is written
 *   QUELT_CODE_INVALID_HANDLE 0x90860320  a session or event handle that is
 *                                         not (or no longer) live: an event
 *                                         used after its commit, a session
 *                                         after its end, a user not created
 *                                         by the manager
 *   QUELT_CODE_RESOURCE_BUSY  0x90860280  another writer held the file for
 *                                         5 s: the event is kept (see 4)
 *   QUELT_CODE_SYSTEM_ERROR   0x9086003E  the system refused a read or write
 *                                         (permissions, I/O, full disk)
 *   QUELT_STATS_CODE_NOT_A_STATS_FILE 0x90860A01  the path names something
 *                                         else (another program's database,
 *                                         not an SQLite file): check the path
 *   QUELT_STATS_CODE_DAMAGED  0x90860A02  the file is damaged: move it aside
 *                                         (a new one is made at the next
 *                                         start)
 */
#ifndef QUELT_STATS_H
#define QUELT_STATS_H

#include <stdint.h>

#include "quelt_export.h"
#include "quelt_host.h"
#include "quelt_result.h"

#ifdef __cplusplus
extern "C" {
#endif

#define QUELT_STATS_PKG 0x86u

#define QUELT_STATS_CODE_NOT_A_STATS_FILE 0x0A01u
#define QUELT_STATS_CODE_DAMAGED 0x0A02u

/* Starts the module on the statistics file at `path` (created with its
 * schema when missing or empty) and registers "_quelt_stats2_interface"
 * with the manager. A further start counts and must name the same path. */
QUELT_API quelt_error_t quelt_stats_start(const quelt_manager_handle* manager, const char* path);
/* Counted stop. Not started: QUELT_WARN(0x86, QUELT_CODE_NOT_INITED). */
QUELT_API quelt_error_t quelt_stats_stop(void);

/* One row of a count: a name and how many events carry it, and of those,
 * how many found something. */
typedef struct quelt_stats_count {
  const char* name;
  uint64_t events;
  uint64_t hits;
} quelt_stats_count;

/* A searched text or a found identifier, and how often it came. */
typedef struct quelt_stats_text {
  const char* key;   /* "ALBUM", "ARTIST", "TRACK"; or "TRK_ID", "ALB_ID", ... */
  const char* value; /* the text or identifier */
  uint64_t events;
} quelt_stats_text;

/* One day (UTC) of events. */
typedef struct quelt_stats_day {
  char day[12]; /* "YYYY-MM-DD" */
  uint64_t events;
  uint64_t hits;
  uint64_t errors;
} quelt_stats_day;

/* What a statistics file holds, as quelt_stats_report reads it. An event
 * is a hit when its match kind is "EXACT_MATCH" or "MULTI_MATCH"
 * (docs/statistics.md says how the match kind of an event is found). */
typedef struct quelt_stats_report {
  uint64_t sessions;
  uint64_t events;
  uint64_t hits;
  uint64_t errors;   /* events that carry an "ERROR" key */
  double hit_rate;   /* hits / events; 0 without events */
  uint32_t kind_count; /* by event kind ("TOC", "TEXT"), most events first */
  const quelt_stats_count* kinds;
  uint32_t find_type_count; /* by "S_BY" ("FIND_ALBUMS", ...; "" when unset) */
  const quelt_stats_count* find_types;
  uint32_t match_kind_count; /* "NO_MATCH", "EXACT_MATCH", "MULTI_MATCH", "ERROR" */
  const quelt_stats_count* match_kinds;
  uint32_t input_count; /* the most searched texts, most first */
  const quelt_stats_text* inputs;
  uint32_t identifier_count; /* the most found identifiers, most first */
  const quelt_stats_text* identifiers;
  uint32_t day_count; /* every day with events, oldest first */
  const quelt_stats_day* days;
} quelt_stats_report;

/* Reads the statistics file at `path`, after folding the events still in
 * its journal into it (works whether the module is started or not, also on
 * a read-only file whose journal is empty) and writes a report
 * with at most `top` inputs and `top` identifiers (1 to 10000), freed with
 * quelt_stats_report_free. Missing file: NOT_FOUND; the codes of a start
 * for a file that is not a statistics file, newer or damaged. `message`
 * (may be null) receives the failure's message. */
QUELT_API quelt_error_t quelt_stats_report_read(const char* path, uint32_t top,
                                                quelt_stats_report** out_report, char* message,
                                                uint32_t message_size);
/* null accepted. */
QUELT_API void quelt_stats_report_free(quelt_stats_report* report);

/* Writes the report as one JSON object (docs/statistics.md) into `buffer`
 * of `size` bytes, NUL-terminated, and the bytes it needs (with the NUL)
 * into `out_needed` (may be null). Too small (a null buffer with size 0
 * included): BUFFER_TOO_SMALL, and the buffer holds an empty text when it
 * has a byte. */
QUELT_API quelt_error_t quelt_stats_report_json(const quelt_stats_report* report, char* buffer,
                                                uint32_t size, uint32_t* out_needed);

#ifdef __cplusplus
}
#endif

#endif /* QUELT_STATS_H */
