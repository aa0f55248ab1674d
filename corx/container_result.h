/*
 * container_result.h - result codes and error logging shared by the
 * containers of the corx_datatypes package (hash table, string map, vectors).
 *
 * Every container operation leaves through report(): error-form codes are
 * logged once there, at error level, under the container's source name,
 * when error logging is enabled for package QUELT_PKG_DATATYPES. Warning
 * forms (not found, out of range) are returned without logging.
 */
#ifndef CORX_CONTAINER_RESULT_H
#define CORX_CONTAINER_RESULT_H

#include <stdint.h>

#include "corx_package.h"
#include "quelt_host.h"
#include "quelt_result.h"

namespace corx_container {

inline constexpr quelt_error_t kInvalidArg = QUELT_ERR(QUELT_PKG_DATATYPES, QUELT_CODE_INVALID_ARG);
inline constexpr quelt_error_t kNoMemory = QUELT_ERR(QUELT_PKG_DATATYPES, QUELT_CODE_NO_MEMORY);
inline constexpr quelt_error_t kNotFound = QUELT_WARN(QUELT_PKG_DATATYPES, QUELT_CODE_NOT_FOUND);
inline constexpr quelt_error_t kNotInited = QUELT_ERR(QUELT_PKG_DATATYPES, QUELT_CODE_NOT_INITED);
inline constexpr quelt_error_t kUnsupported = QUELT_ERR(QUELT_PKG_DATATYPES, QUELT_CODE_UNSUPPORTED);
inline constexpr quelt_error_t kCallOrder = QUELT_ERR(QUELT_PKG_DATATYPES, QUELT_CODE_CALL_ORDER);
inline constexpr quelt_error_t kInvalidHandle =
    QUELT_ERR(QUELT_PKG_DATATYPES, QUELT_CODE_INVALID_HANDLE);
inline constexpr quelt_error_t kHandleMismatch =
    QUELT_ERR(QUELT_PKG_DATATYPES, QUELT_CODE_HANDLE_MISMATCH);
inline constexpr quelt_error_t kTypeMismatch = QUELT_ERR(QUELT_PKG_DATATYPES, QUELT_CODE_TYPE_MISMATCH);
inline constexpr quelt_error_t kOutOfRange = QUELT_WARN(QUELT_PKG_DATATYPES, QUELT_CODE_OUT_OF_RANGE);
inline constexpr quelt_error_t kAlreadyExists =
    QUELT_ERR(QUELT_PKG_DATATYPES, QUELT_CODE_ALREADY_EXISTS);

/* Logs an error-form `rc` for `source` at `line` and returns it unchanged. */
inline quelt_error_t report(quelt_error_t rc, const char* source, uint32_t line) {
  if (QUELT_IS_ERROR(rc) && QUELT_LOG_ENABLED(QUELT_ERR(QUELT_PKG_DATATYPES, 0), QUELT_LOG_ERROR)) {
    log_write(line, source, QUELT_LOG_ERROR, rc, nullptr);
  }
  return rc;
}

/* Containers are created only while the corx_datatypes package runs. */
inline bool datatypes_started() { return corx_package_count(CORX_PACKAGE_DATATYPES) != 0; }

}  // namespace corx_container

#endif /* CORX_CONTAINER_RESULT_H */
