/*
 * internal.h - module-wide state and the helpers every operation of the
 * module shares: result translation, error records and logging.
 */
#ifndef TRACKFIND_INTERNAL_H
#define TRACKFIND_INTERNAL_H

#include <stdint.h>

#include "quelt_host.h"
#include "quelt_host_interfaces.h"
#include "quelt_lookup_interface.h"
#include "quelt_stats_interface.h"
#include "quelt_trackfind.h"

#define TRACKFIND_MODULE_ID 0x81u
#define TRACKFIND_MODULE_NAME "QUELT TrackFind"
#define TRACKFIND_VERSION "3.18.12"
#define TRACKFIND_BUILD_DATE "2023-10-11 17:56-0700"

/* Package values of the module's log lines. */
#define TRACKFIND_LOG_PACKAGE 0x00810000u
#define TRACKFIND_SDK_LOG_PACKAGE 0x00310000u

/* The user option that gives a query its lookup mode when none is set. */
#define TRACKFIND_USEROPTION_LOOKUP_MODE "quelt_useroption_lookup_mode"

#define TRACKFIND_MSG_NOT_INITED "The trackfind library has not been initialized."

/* Everything the module holds while it is started. `init_lock` and
 * `init_count` guard the start and stop; the rest is set by the start and
 * cleared by the stop. */
struct trackfind_state {
  uint32_t init_lock;
  uint32_t init_count; /* read without the lock by the not-initialized test */
  const quelt_manager_handle* manager;
  quelt_module* module_handle;
  const quelt_errorinfo_interface* errorinfo;
  const quelt_handlemanager_interface* handles;
  const quelt_userinfo_interface* userinfo;
  const quelt_kob_interface* kob;
  const quelt_listmanager_interface* lists;
  const quelt_serialization_interface* serial;
  const quelt_stats2_interface* stats; /* optional */
};

extern trackfind_state g_trackfind;

/* The published interface table and the managed lookup response table. */
extern const quelt_trackfind_interface g_trackfind_interface;
extern const quelt_lookupmanaged_interface g_trackfind_lookupresponse_interface;

/* Whether the module is started (read without the start lock). */
inline bool trackfind_is_initialized() {
  return __atomic_load_n(&g_trackfind.init_count, __ATOMIC_ACQUIRE) != 0;
}

/* Translates any result into the module's package (see result_map.cpp). */
[[nodiscard]] quelt_error_t map_result_code(quelt_error_t raw);

/* ---- logging ----------------------------------------------------------------- */

/* Error line: source line, source file tag, level error, result code. */
void trackfind_log_error(uint32_t line, const char* source_tag, quelt_error_t code);
/* Message line under a package value (0x00PP0000) at a level. */
void trackfind_log_message(uint32_t level, uint32_t package_value, const char* format, ...)
    QUELT_PRINTF(3, 4);
/* Logs an error-class result where it arose (error level, source line and
 * file tag) and passes it on unchanged. */
inline quelt_error_t trackfind_logged(quelt_error_t rc, uint32_t line, const char* source_tag) {
  if (QUELT_IS_ERROR(rc)) trackfind_log_error(line, source_tag, rc);
  return rc;
}
#define TRACKFIND_LOGGED(rc, source_tag) trackfind_logged((rc), __LINE__, (source_tag))

/* The API-trace line of an exported function. */
void trackfind_trace(const char* format, ...) QUELT_PRINTF(1, 2);

/* Printable form of a text argument of a trace line. */
inline const char* trackfind_trace_text(const char* text) { return text ? text : "(null)"; }

/* ---- error records ---------------------------------------------------------------- */

/* Records an outcome with the error-info interface (nothing when the module
 * holds none). */
void trackfind_errorinfo_set(quelt_error_t code, quelt_error_t source_code, const char* api_name,
                             const char* message);
/* Forgets the message an inner step recorded (see trackfind_finish); every
 * exported operation starts with it. */
void trackfind_errorinfo_pending_clear(void);
/* Clears the calling thread's error record before a call into another
 * module, so that a record found there afterwards was written by it. */
void trackfind_errorinfo_mark(void);
/* After a call into another module failed with `raw`: when that module
 * recorded a message with the same code in the calling thread's error
 * record, the message becomes the one the current operation's final record
 * carries, unless an inner step of the module recorded a message of its
 * own for that outcome. */
void trackfind_errorinfo_adopt(quelt_error_t raw);
/* The same for a message the other module gave another way: it becomes the
 * message of the final record for `raw` unless one is already there. */
void trackfind_errorinfo_adopt_message(quelt_error_t raw, const char* message);
void trackfind_errorinfo_set_formatted(quelt_error_t code, quelt_error_t source_code,
                                       const char* api_name, const char* format,
                                       const char* argument);

/*
 * The ending shared by operations that translate their own result: map the
 * raw result, record it under the API name with the message (or, when none
 * is given, the message an inner step recorded with the same code), log an
 * error-class result under the source tag, and return the translation.
 */
[[nodiscard]] quelt_error_t trackfind_finish(quelt_error_t raw, const char* api_name,
                                             const char* message, uint32_t line,
                                             const char* source_tag);

/* ---- statistics ---------------------------------------------------------------------- */

void _trackfind_stats_start(void);
void _trackfind_stats_stop(void);

#endif /* TRACKFIND_INTERNAL_H */
