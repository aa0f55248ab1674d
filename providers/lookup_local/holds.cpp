// holds.cpp - quelt_lookup_local_catalog_holds: whether a catalog already
// holds a record, asked before the costly work of adding it again.
#include <sqlite3.h>
#include <string.h>

#include <memory>

#include "catalog.h"
#include "local_internal.h"
#include "quelt_lookup_local.h"

namespace {

// The tables whose records carry a qeuid, in the order they are asked.
constexpr const char* kHolders[] = {
    "SELECT 1 FROM album WHERE qeuid = ?1",
    "SELECT 1 FROM track WHERE qeuid = ?1",
    "SELECT 1 FROM contributor WHERE qeuid = ?1",
    "SELECT 1 FROM lyric WHERE qeuid = ?1",
};

// Asks one table after another and stops at the first that has a row. *out_held is cleared before
// the later checks, so a failure past that point leaves it at 0.
quelt_error_t holds(const char* catalog_path, const char* qeuid, int* out_held, LocalMessage* why) {
  if (!out_held) {
    why->set("no place for the answer given");
    return LOCALERR_INVALID_ARG;
  }
  *out_held = 0;
  if (!qeuid || !*qeuid) {
    why->set("no qeuid given");
    return LOCALERR_INVALID_ARG;
  }
  sqlite3* raw = nullptr;
  int version = 0;
  quelt_error_t rc = local_db_open_read(catalog_path, &raw, &version, why);
  // Takes the handle before rc is looked at, so one left behind by a failed open is closed as
  // well.
  std::unique_ptr<sqlite3, LocalDbCloser> db(raw);
  if (rc) return rc;
  if (version == 0) return 0;  // an empty database holds nothing yet
  for (const char* sql : kHolders) {
    sqlite3_stmt* raw_stmt = nullptr;
    int step = sqlite3_prepare_v2(db.get(), sql, -1, &raw_stmt, nullptr);
    std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> stmt(raw_stmt, sqlite3_finalize);
    // `step` carries the result from call to call, so a failed prepare or bind skips what follows
    // and reaches the error test below. SQLITE_STATIC makes no copy, which works because qeuid
    // outlives the statement.
    if (step == SQLITE_OK) step = sqlite3_bind_text(stmt.get(), 1, qeuid, -1, SQLITE_STATIC);
    if (step == SQLITE_OK) step = sqlite3_step(stmt.get());
    if (step == SQLITE_ROW) {
      *out_held = 1;
      return 0;
    }
    // SQLITE_DONE means this table has no such record and the next one is asked. The code and
    // message are read while the connection is still open.
    if (step != SQLITE_DONE) {
      return local_catalog_failure(catalog_path, sqlite3_extended_errcode(db.get()), sqlite3_errmsg(db.get()), why);
    }
  }
  return 0;
}

}  // namespace

extern "C" QUELT_API quelt_error_t quelt_lookup_local_catalog_holds(const char* catalog_path, const char* qeuid,
                                                                    int* out_held, char* message,
                                                                    uint32_t message_size) {
  LocalMessage why;
  quelt_error_t rc = holds(catalog_path, qeuid, out_held, &why);
  return local_finish(rc, "quelt_lookup_local_catalog_holds", &why, message, message_size);
}
