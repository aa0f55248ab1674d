/*
 * fp_recognize.cpp - recognition of ready-made fingerprint data.
 *
 * Plain fingerprint text is always a file fingerprint. Fingerprint XML and
 * the host's serialized "QEFP" form need the data tree, which this build
 * does not read: they are answered QUELTERR_UNSUPPORTED after the trimmed
 * data was stored.
 */
#include <string.h>

#include "corx_mem.h"
#include "corx_utils.h"
#include "query.h"

namespace {

constexpr const char* kSourceTag = "tfd_query_impl";

quelt_error_t logged(quelt_error_t rc, uint32_t line) {
  if (QUELT_IS_ERROR(rc)) trackfind_log_error(line, kSourceTag, map_result_code(rc));
  return rc;
}

}  // namespace

quelt_error_t fp_recognize(trackfind_input_set* inputs, const char* fp_data, const char* data_type,
                           const char** out_data_type) {
  if (strncmp(fp_data, "QEFP", 4) == 0) {
    return logged(QUELTERR_UNSUPPORTED, __LINE__);
  }
  char* copy = corx_string_duplicate(fp_data);
  if (!copy) return logged(QUELTERR_NO_MEMORY, __LINE__);
  corx_string_trim(copy);
  mem_free(inputs->fp_data);
  inputs->fp_data = copy;
  if (copy[0] == '<') return logged(QUELTERR_UNSUPPORTED, __LINE__);
  if (strcmp(data_type, QUELT_TRACKFIND_FP_FILE) != 0) return logged(QUELTERR_BAD_VALUE, __LINE__);
  *out_data_type = data_type;
  return 0;
}
