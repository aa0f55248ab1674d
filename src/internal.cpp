/*
 * internal.cpp - logging and error recording shared by the module's
 * operations.
 */
#include "internal.h"

#include <stdarg.h>
#include <stdio.h>

#include "quelt_manager.h"

// Passes a null format, so the line carries the result code, source line and tag but no message
// text.
void trackfind_log_error(uint32_t line, const char* source_tag, quelt_error_t code) {
  if (!QUELT_LOG_ENABLED(code, QUELT_LOG_ERROR)) return;
  log_write(line, source_tag, QUELT_LOG_ERROR, code, nullptr);
}

void trackfind_log_message(uint32_t level, uint32_t package_value, const char* format, ...) {
  if (!QUELT_LOG_ENABLED(package_value, level)) return;
  va_list args;
  va_start(args, format);
  log_write_v(0, nullptr, level, package_value, format, args);
  va_end(args);
}

void trackfind_trace(const char* format, ...) {
  if (!QUELT_LOG_ENABLED(TRACKFIND_LOG_PACKAGE, QUELT_LOG_TRACE)) return;
  va_list args;
  va_start(args, format);
  log_write_v(0, "[api_trace]", QUELT_LOG_TRACE, TRACKFIND_LOG_PACKAGE, format, args);
  va_end(args);
}

namespace {

/* The message an inner step of the current operation recorded with its
 * code; the operation's final record reuses it when it ends with that same
 * code, so a message set deep inside is not lost by the final record. */
struct PendingMessage {
  // Compared with the translated code in trackfind_finish, so a message is reused only if it was
  // stored under that same value.
  quelt_error_t code;
  bool set;
  char text[512];
};
// One slot per thread, so operations running at once on different threads cannot pick up each
// other's message, and no lock is needed.
thread_local PendingMessage t_pending = {};

}  // namespace

// Dropping the flag is enough: the old text stays in the buffer, but it is read only while the
// flag is set.
void trackfind_errorinfo_pending_clear(void) { t_pending.set = false; }

void trackfind_errorinfo_set(quelt_error_t code, quelt_error_t source_code, const char* api_name,
                             const char* message) {
  const quelt_errorinfo_interface* info = g_trackfind.errorinfo;
  if (info) info->errorinfo_set(code, source_code, api_name, message);
  // A null message leaves an earlier pending one in place. This step runs even when no error-info
  // interface is held.
  if (message) {
    t_pending.code = code;
    t_pending.set = true;
    // Longer text is cut to fit: a 600-byte message keeps its first 511 bytes plus the terminator.
    snprintf(t_pending.text, sizeof t_pending.text, "%s", message);
  }
}

void trackfind_errorinfo_mark(void) { host_errorinfo_set(0, 0, nullptr, nullptr); }

void trackfind_errorinfo_adopt_message(quelt_error_t raw, const char* message) {
  if (!QUELT_IS_ERROR(raw) || !message || !*message) return;
  quelt_error_t code = map_result_code(raw);
  // The first message for a code wins, while one pending under a different code is replaced.
  if (t_pending.set && t_pending.code == code) return;
  t_pending.code = code;
  t_pending.set = true;
  snprintf(t_pending.text, sizeof t_pending.text, "%s", message);
}

void trackfind_errorinfo_adopt(quelt_error_t raw) {
  if (!QUELT_IS_ERROR(raw)) return;
  const quelt_manager_errorinfo* record = quelt_manager_errorinfo_get();
  // Either field may match, since the record may hold a translated code with `raw` kept as its
  // source.
  if (!record || (record->code != raw && record->source_code != raw)) return;
  trackfind_errorinfo_adopt_message(raw, record->message);
}

// Leaves the pending message untouched, so a later trackfind_finish cannot reuse the formatted
// text.
void trackfind_errorinfo_set_formatted(quelt_error_t code, quelt_error_t source_code,
                                       const char* api_name, const char* format,
                                       const char* argument) {
  const quelt_errorinfo_interface* info = g_trackfind.errorinfo;
  if (info) info->errorinfo_set_formatted(code, source_code, api_name, format, argument);
}

quelt_error_t trackfind_finish(quelt_error_t raw, const char* api_name, const char* message,
                               uint32_t line, const char* source_tag) {
  quelt_error_t code = map_result_code(raw);
  // A message from the caller takes precedence, and a zero result never picks up a pending one.
  if (!message && code != 0 && t_pending.set && t_pending.code == code) message = t_pending.text;
  const quelt_errorinfo_interface* info = g_trackfind.errorinfo;
  if (info) info->errorinfo_set(code, raw, api_name, message);
  t_pending.set = false;
  if (QUELT_IS_ERROR(code)) trackfind_log_error(line, source_tag, code);
  return code;
}
