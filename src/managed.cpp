/*
 * managed.cpp - the managed lookup response table, through which a managed
 * lookup provider hands the managed service's answers back to the module.
 */
#include <string.h>

#include "internal.h"

namespace {

constexpr const char* kSourceTag = "quelt_trackfind_managed";
constexpr const char* kRelevanceKey = "_quelt_lookupmanaged_query_info_relevance";

}  // namespace

/* Answers "1" for the relevance key (compared exactly); any other key is
 * unsupported. */
quelt_error_t _trackfind_managed_query_info(const void* /*unused*/, const char* key,
                                            const char** out_text) {
  if (!out_text) return QUELTERR_INVALID_ARG;
  if (key && strcmp(key, kRelevanceKey) == 0) {
    *out_text = "1";
    return 0;
  }
  trackfind_log_error(__LINE__, kSourceTag, QUELTERR_UNSUPPORTED);
  return QUELTERR_UNSUPPORTED;
}

/* Re-judges a managed answer. Always returns 0; the out kob is written only
 * when the answer could be processed, which needs the query operations of a
 * later build: until then the answer is left as it came. */
quelt_error_t _trackfind_managed_response(quelt_kob_handle /*answer*/, quelt_user_handle /*user*/,
                                          quelt_kob_handle* /*out_kob*/) {
  return 0;
}

const quelt_lookupmanaged_interface g_trackfind_lookupresponse_interface = {
    /* 0 interface_release */ nullptr,
    /* 1 */ _trackfind_managed_query_info,
    /* 2 */ _trackfind_managed_response,
};
