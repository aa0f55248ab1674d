/*
 * problem.h - messages for the person behind a failed call of the
 * provider: what failed, why, and what to do, recorded in the calling
 * thread's error record (host_errorinfo_set) and copied into a caller's
 * message buffer where a function has one.
 */
#ifndef QUELT_LOOKUP_LOCAL_PROBLEM_H
#define QUELT_LOOKUP_LOCAL_PROBLEM_H

#include <stddef.h>
#include <stdint.h>

#include "quelt_result.h"

/* One message, kept in the object itself (no allocation, so it can be
 * written when memory has run out). The first set() counts: it names the
 * failure closest to its cause. */
class LocalMessage {
 public:
  LocalMessage() { text_[0] = 0; }
  void set(const char* format, ...) __attribute__((format(printf, 2, 3)));
  /* Like set, with `path` first ("<path>: ..."), cut in the middle when
   * it is long. */
  void path(const char* path, const char* format, ...) __attribute__((format(printf, 3, 4)));
  const char* text() const { return text_; }
  bool empty() const { return text_[0] == 0; }
  void clear() { text_[0] = 0; }

 private:
  char text_[1024];
};

/* `path` as messages show it: paths longer than about 160 bytes keep their
 * start and their end around "...", cut between characters. */
const char* local_show_path(const char* path, char* buffer, size_t size);

/* Records `code` (0 included) with `api` and the message (none when
 * empty) in the calling thread's error record and returns `code`. */
quelt_error_t local_record(quelt_error_t code, const char* api, const LocalMessage* message);

/* Ends an exported call: a failure without a message gets one from its
 * code, the message goes to the caller's buffer (when given) and the
 * outcome to the thread's error record. Returns `code`. */
quelt_error_t local_finish(quelt_error_t code, const char* api, LocalMessage* message, char* out, uint32_t out_size);

/* Copies the message into a caller's buffer (always terminated when it has
 * a byte). */
void local_copy_message(const LocalMessage& message, char* out, uint32_t out_size);

/* The message of a failed read or write of the catalog at `path` that
 * SQLite answered with `sqlite_rc` (its extended code) and `sqlite_text`
 * (may be null): a damaged file, a lock held elsewhere, a read-only file
 * and so on, each with what to do. Returns the provider's code for it. */
quelt_error_t local_catalog_failure(const char* path, int sqlite_rc, const char* sqlite_text, LocalMessage* message);

#endif /* QUELT_LOOKUP_LOCAL_PROBLEM_H */
