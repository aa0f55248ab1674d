// The calling thread's last error record.
#ifndef QUELT_HOST_ERRORINFO_H
#define QUELT_HOST_ERRORINFO_H

#include "quelt_result.h"

// Records (code, source code, API name, message) for the calling thread;
// texts are copied, null texts recorded as null. Returns 0.
quelt_error_t host_errorinfo_record(quelt_error_t code, quelt_error_t source_code,
                                    const char* api_name, const char* message);

// As host_errorinfo_record with the message `format` in which the first
// "%s" is replaced by `argument` (null: empty). Every other character of
// the format, '%' included, is copied as it stands.
quelt_error_t host_errorinfo_record_formatted(quelt_error_t code, quelt_error_t source_code,
                                              const char* api_name, const char* format,
                                              const char* argument);

#endif
