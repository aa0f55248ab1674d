/*
 * pending_ops.cpp - operations of the table that this build does not offer
 * yet. Each answers QUELTERR_UNSUPPORTED through the normal path of its
 * slot: the self-recording slots record and log under their API name, the
 * others return the raw result for the exported wrapper to translate.
 */
#include "api_impl.h"
#include "internal.h"

namespace {

constexpr const char* kSourceTag = "quelt_trackfind_api_impl";

// The log line is the same for every caller, since __LINE__ and the tag are fixed here; the API
// name in the error record tells the operations apart. With no message given, trackfind_finish()
// may reuse a pending one of the same code, and it clears the pending state.
quelt_error_t unsupported_recorded(const char* api_name) {
  return trackfind_finish(QUELTERR_UNSUPPORTED, api_name, nullptr, __LINE__, kSourceTag);
}

}  // namespace

// Builds both names from one word: query_get_fp_data defines _trackfind_query_get_fp_data and
// records under quelt_trackfind_query_get_fp_data. The parameters are unnamed, so handles are not
// checked and out pointers are not written. The types must match the declaration exactly, because
// C++ would take a different list as a separate overload.
#define TF_RECORDED(name, ...)                                             \
  quelt_error_t _trackfind_##name(__VA_ARGS__) {                           \
    return unsupported_recorded("quelt_trackfind_" #name);                 \
  }
// Neither records nor logs, so that the wrapper's own translation does not produce a second record
// for the same call.
#define TF_RAW(name, ...) \
  quelt_error_t _trackfind_##name(__VA_ARGS__) { return QUELTERR_UNSUPPORTED; }

TF_RECORDED(query_get_fp_data, quelt_trackfind_query_handle, const char**)
TF_RECORDED(query_fingerprint_begin, quelt_trackfind_query_handle, const char*, uint32_t, uint32_t,
            uint32_t)
TF_RECORDED(query_fingerprint_write, quelt_trackfind_query_handle, const void*, uint32_t, uint8_t*)
TF_RECORDED(query_fingerprint_end, quelt_trackfind_query_handle)
TF_RECORDED(query_fingerprint_info_get, quelt_trackfind_query_handle, const char*, const char**)
