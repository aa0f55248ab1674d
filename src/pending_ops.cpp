/*
 * pending_ops.cpp - operations of the table that this build does not offer
 * yet. Each answers QUELTERR_UNSUPPORTED as a raw result, which the
 * exported wrapper translates and records.
 */
#include "api_impl.h"
#include "internal.h"

#define TF_RAW(name, ...) \
  quelt_error_t _trackfind_##name(__VA_ARGS__) { return QUELTERR_UNSUPPORTED; }

TF_RAW(batch_create, quelt_user_handle, quelt_trackfind_status_fn, void*,
       quelt_trackfind_batch_handle*)
TF_RAW(batch_option_set, quelt_trackfind_batch_handle, const char*, const char*)
TF_RAW(batch_option_get, quelt_trackfind_batch_handle, const char*, const char**)
TF_RAW(batch_set_locale, quelt_trackfind_batch_handle, quelt_locale_handle)
TF_RAW(batch_find_matches, quelt_trackfind_batch_handle)
TF_RAW(batch_find_albums, quelt_trackfind_batch_handle)
TF_RAW(batch_response_get, quelt_trackfind_batch_handle, const char*, quelt_kob_handle*)
TF_RAW(batch_clear, quelt_trackfind_batch_handle)
TF_RAW(batch_release, quelt_trackfind_batch_handle)
TF_RAW(batch_query_create, quelt_trackfind_batch_handle, const char*)
TF_RAW(batch_query_set_text, quelt_trackfind_batch_handle, const char*, const char*, const char*)
TF_RAW(batch_query_set_toc_string, quelt_trackfind_batch_handle, const char*, const char*)
TF_RAW(batch_query_add_toc_offset, quelt_trackfind_batch_handle, const char*, uint32_t)
TF_RAW(batch_query_set_kob, quelt_trackfind_batch_handle, const char*, quelt_kob_handle)
TF_RAW(batch_query_set_fp_data, quelt_trackfind_batch_handle, const char*, const char*,
       const char*)
