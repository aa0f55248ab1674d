/*
 * internal.cpp - logging and error recording shared by the module's
 * operations.
 */
#include "internal.h"

#include <stdarg.h>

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

void trackfind_errorinfo_set(quelt_error_t code, quelt_error_t source_code, const char* api_name,
                             const char* message) {
  const quelt_errorinfo_interface* info = g_trackfind.errorinfo;
  if (info) info->errorinfo_set(code, source_code, api_name, message);
}

void trackfind_errorinfo_set_formatted(quelt_error_t code, quelt_error_t source_code,
                                       const char* api_name, const char* format,
                                       const char* argument) {
  const quelt_errorinfo_interface* info = g_trackfind.errorinfo;
  if (info) info->errorinfo_set_formatted(code, source_code, api_name, format, argument);
}

quelt_error_t trackfind_finish(quelt_error_t raw, const char* api_name, const char* message,
                               uint32_t line, const char* source_tag) {
  quelt_error_t code = map_result_code(raw);
  trackfind_errorinfo_set(code, raw, api_name, message);
  if (QUELT_IS_ERROR(code)) trackfind_log_error(line, source_tag, code);
  return code;
}
