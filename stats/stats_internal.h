/*
 * stats_internal.h - the statistics module's inside: its codes, messages,
 * the in-memory sessions and events, and the SQLite store they are written
 * to. The store is usable on its own (the tests and the benchmark open
 * several on one file to play several processes).
 */
#ifndef QUELT_STATS_INTERNAL_H
#define QUELT_STATS_INTERNAL_H

#include <stddef.h>
#include <stdint.h>

#include "quelt_host.h"
#include "quelt_result.h"
#include "quelt_stats.h"
#include "quelt_stats_interface.h"

#define STATS_PKG QUELT_STATS_PKG
#define STATS_MODULE_ID 0x86u
#define STATS_MODULE_NAME "quelt_stats"

#define STATSERR_INVALID_ARG QUELT_ERR(STATS_PKG, QUELT_CODE_INVALID_ARG)
#define STATSERR_NO_MEMORY QUELT_ERR(STATS_PKG, QUELT_CODE_NO_MEMORY)
#define STATSERR_NOT_FOUND QUELT_ERR(STATS_PKG, QUELT_CODE_NOT_FOUND)
#define STATSERR_READ_ONLY QUELT_ERR(STATS_PKG, QUELT_CODE_READ_ONLY)
#define STATSERR_NOT_INITED QUELT_ERR(STATS_PKG, QUELT_CODE_NOT_INITED)
#define STATSERR_BUFFER_TOO_SMALL QUELT_ERR(STATS_PKG, QUELT_CODE_BUFFER_TOO_SMALL)
#define STATSERR_UNSUPPORTED QUELT_ERR(STATS_PKG, QUELT_CODE_UNSUPPORTED)
#define STATSERR_INVALID_HANDLE QUELT_ERR(STATS_PKG, QUELT_CODE_INVALID_HANDLE)
#define STATSERR_BUSY QUELT_ERR(STATS_PKG, QUELT_CODE_RESOURCE_BUSY)
#define STATSERR_SYSTEM QUELT_ERR(STATS_PKG, QUELT_CODE_SYSTEM_ERROR)
#define STATSERR_NOT_A_STATS_FILE QUELT_ERR(STATS_PKG, QUELT_STATS_CODE_NOT_A_STATS_FILE)
#define STATSERR_DAMAGED QUELT_ERR(STATS_PKG, QUELT_STATS_CODE_DAMAGED)

/* One message, kept in the object itself (no allocation, so it can be
 * written when memory has run out). The first set() counts: it names the
 * failure closest to its cause. */
class StatsMessage {
 public:
  StatsMessage() { text_[0] = 0; }
  void set(const char* format, ...) __attribute__((format(printf, 2, 3)));
  /* Like set, with "<path>: " first. */
  void path(const char* path, const char* format, ...) __attribute__((format(printf, 3, 4)));
  const char* text() const { return text_; }
  bool empty() const { return text_[0] == 0; }

 private:
  char text_[768];
};

/* Records `code` (0 included) with `api` and the message (a failure without
 * one gets one from its code) in the calling thread's error record, copies
 * the message into `out` when given, and returns `code`. */
quelt_error_t stats_finish(quelt_error_t code, const char* api, StatsMessage* message, char* out = nullptr,
                           uint32_t out_size = 0);

/* ---- events in memory ----------------------------------------------------- */

/* A key (item_number 0) or an item of an event; texts are offsets into the
 * event's text arena, kNoText for a missing matched track. */
struct StatsEntry {
  uint32_t item_number;
  uint32_t key;
  uint32_t value; /* the key's value or the item's identifier */
  uint32_t matched;
};
constexpr uint32_t kNoText = UINT32_MAX;

/* How an event came to be written. */
enum class StatsClosedBy : uint32_t { Commit = 0, SessionEnd = 1, Stop = 2 };

struct StatsSession;

struct StatsEvent {
  uint32_t tag; /* kStatsEventTag while live */
  StatsSession* session;
  StatsEvent* prev;
  StatsEvent* next;
  bool pending; /* committed by its caller, not yet written */
  StatsClosedBy closed_by;
  int64_t committed_ms;
  char* text; /* lookup place, kind, then the entries' texts, each NUL-ended */
  uint32_t text_size;
  uint32_t text_capacity;
  StatsEntry* entries;
  uint32_t entry_count;
  uint32_t entry_capacity;
  uint32_t kind; /* offset of the kind text (the place is at 0) */
  uint64_t record_seq; /* its journal record's number, 0 before its first write */
};

constexpr uint32_t kStatsSessionTag = 0x57A75E55u;
constexpr uint32_t kStatsEventTag = 0x57A7E7E7u;

/* ---- the store --------------------------------------------------------------- */

struct StatsStore;

/* How long a writer waits for another before its write fails with BUSY. */
constexpr uint32_t kStatsBusyMs = 5000;

/* The event journals beside a statistics file: its path with this
 * appended, then ".<writer>.<n>" for each writer's journal (the path with
 * the suffix alone is the shared journal of earlier builds, still folded).
 * Writes the journals' common prefix of the statistics file `path`; false
 * when it does not fit. */
constexpr char kStatsJournalSuffix[] = "-events";
bool stats_journal_path(const char* path, char* out, size_t size);
/* Whether any journal beside the statistics file `path` holds bytes. */
bool stats_journal_pending(const char* path);

/* Whether the directory of the file at `path` can be written. */
bool stats_directory_writable(const char* path);

/* Opens the statistics file at `path` for writing, creating it (and its
 * schema) when missing or empty, in WAL mode, and folds the journals of
 * writers that are gone. A `writer` store also makes a journal of its own
 * (held for its life) for the appends below; only a writer appends. */
quelt_error_t stats_store_open(const char* path, uint32_t busy_ms, StatsStore** out_store, StatsMessage* why,
                               bool writer = true);
void stats_store_close(StatsStore* store);
const char* stats_store_path(const StatsStore* store);
/* The writer's current journal. */
const char* stats_store_journal_path(const StatsStore* store);

/* Starts the store's fold thread, which folds the journals the writer
 * leaves at its size bound (without it, the writer folds them itself). */
void stats_store_start_folding(StatsStore* store);
/* Stops the fold thread and closes the writer's journal, which any fold
 * may then take (the last stop's fold does). */
void stats_store_retire(StatsStore* store);

/* Appends the session's begin record (module, process, start time) to the
 * writer's journal and hands out the session's number (unique to this
 * store). */
quelt_error_t stats_store_session_begin(StatsStore* store, const char* module_name, uint64_t* out_number,
                                        StatsMessage* why);
/* Appends the session's end record (its end time). */
quelt_error_t stats_store_session_end(StatsStore* store, uint64_t session_number, StatsMessage* why);
/* Appends one event with its keys and items as one record (one write);
 * once it returned 0 the event survives the process. */
quelt_error_t stats_store_append_event(StatsStore* store, uint64_t session_number, StatsEvent* event,
                                       StatsMessage* why);
/* Folds every journal no live writer holds into the file, each in one
 * transaction synced to the disk, then removes it; with `live`, also the
 * whole records of live writers' journals (left in place), as a report
 * does. Safe beside the fold thread and the writer's appends. */
quelt_error_t stats_store_fold(StatsStore* store, StatsMessage* why, bool live = false);
/* The writer moves on to a new journal now (the size bound does this by
 * itself); the old one is synced first, and left to the next fold. */
quelt_error_t stats_store_rotate(StatsStore* store, StatsMessage* why);
/* Appends a flush record and syncs the writer's journal once (and its
 * directory when the journal is new): every record this store appended
 * before it is then on the disk. */
quelt_error_t stats_store_sync(StatsStore* store, StatsMessage* why);

/* For tests: called after a fold's transaction committed, before the
 * folded journal is removed (or emptied). */
extern void (*g_stats_fold_committed_hook)();

/* The provider's code and message for an SQLite failure on the file. */
quelt_error_t stats_sqlite_failure(const char* path, int sqlite_rc, const char* sqlite_text, StatsMessage* why);

/* Milliseconds since 1970 (UTC). */
int64_t stats_now_ms();

/* ---- the interface ----------------------------------------------------------- */

/* The interface table the module registers (slot 0 empty). */
extern const quelt_stats2_interface kStatsInterface;

#endif /* QUELT_STATS_INTERNAL_H */
