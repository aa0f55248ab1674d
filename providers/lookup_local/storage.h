/*
 * storage.h - what lies at a catalog path, found from the system and the
 * file's first 100 bytes before SQLite opens it, and how to open it for
 * reading on storage that cannot be written.
 *
 * SQLite in write-ahead-log mode makes a "-shm" file beside the catalog
 * even to read it, which a read-only directory or medium refuses. On such
 * storage a catalog in WAL mode is opened immutable (no locks, no log:
 * nothing can change it there), and one in rollback-journal mode read-only
 * with ordinary locks.
 */
#ifndef QUELT_LOOKUP_LOCAL_STORAGE_H
#define QUELT_LOOKUP_LOCAL_STORAGE_H

#include <stdint.h>

#include "problem.h"
#include "quelt_result.h"

struct LocalProbe {
  bool exists;
  bool empty;               /* a file of 0 bytes */
  bool writable;            /* the file and its directory can be written */
  bool wal;                 /* the header asks for the write-ahead log */
  bool wal_pending;         /* a -wal file with content lies beside it */
  uint32_t schema_version;  /* the header's user version */
  uint64_t size;
};

/* Probes `path`. Returns 0 with *out filled (exists false when nothing is
 * there), or the code with a message for a path that cannot hold a
 * catalog: a directory or device (NOT_A_CATALOG), unreadable or too long
 * (SYSTEM_ERROR), a file that is not SQLite (NOT_A_CATALOG), an SQLite
 * file cut short (DAMAGED). */
quelt_error_t local_probe(const char* path, LocalProbe* out, LocalMessage* why);

/* The file name (a host text owned by the caller) and sqlite3_open_v2
 * flags that open the probed catalog at `path` for reading. */
quelt_error_t local_read_name(const char* path, const LocalProbe& probe, char** out_name, int* out_flags,
                              LocalMessage* why);

#endif /* QUELT_LOOKUP_LOCAL_STORAGE_H */
