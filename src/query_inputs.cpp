/*
 * query_inputs.cpp - the query's input setters and its locale. Each checks
 * the handle, works under the query's lock and records its outcome under its
 * API name with the setter's message.
 */
#include "api_impl.h"
#include "corx_utils.h"
#include "query.h"

namespace {

constexpr const char* kSourceTag = "tfd_query_impl";

/* A setter's outcome: the raw result and the message (a fixed text, or a
 * format with one argument). */
struct Outcome {
  quelt_error_t rc = 0;
  const char* message = nullptr;
  const char* argument = nullptr;
};

quelt_error_t finish(const Outcome& outcome, const char* api_name) {
  if (!outcome.argument) {
    return trackfind_finish(outcome.rc, api_name, outcome.message, __LINE__, kSourceTag);
  }
  quelt_error_t code = map_result_code(outcome.rc);
  trackfind_errorinfo_set_formatted(code, outcome.rc, api_name, outcome.message, outcome.argument);
  if (QUELT_IS_ERROR(code)) trackfind_log_error(__LINE__, kSourceTag, code);
  return code;
}

/* Validates the handle, takes the query's lock and runs `work` on it. */
template <class Work>
quelt_error_t with_query(quelt_trackfind_query_handle handle, const char* api_name, Work work) {
  Outcome outcome;
  outcome.rc = trackfind_query_validate(handle);
  if (outcome.rc == 0) {
    auto* query = reinterpret_cast<trackfind_query*>(handle);
    CorxCritsecGuard lock(query->lock);
    outcome.rc = lock.ok() ? work(query, outcome) : lock.result();
  }
  return finish(outcome, api_name);
}

}  // namespace

quelt_error_t _trackfind_query_set_toc_string(quelt_trackfind_query_handle handle, const char* toc) {
  return with_query(handle, "quelt_trackfind_query_set_toc_string",
                    [toc](trackfind_query* query, Outcome& out) {
                      return trackfind_input_set_toc_string(query->inputs, toc, &out.message);
                    });
}

quelt_error_t _trackfind_query_add_toc_offset(quelt_trackfind_query_handle handle, uint32_t offset) {
  return with_query(handle, "quelt_trackfind_query_add_toc_offset",
                    [offset](trackfind_query* query, Outcome&) {
                      return trackfind_input_set_add_toc_offset(query->inputs, offset);
                    });
}

quelt_error_t _trackfind_query_set_text(quelt_trackfind_query_handle handle, const char* field,
                                        const char* text) {
  return with_query(handle, "quelt_trackfind_query_set_text",
                    [field, text](trackfind_query* query, Outcome& out) {
                      return trackfind_input_set_text(query->inputs, field, text, &out.message,
                                                      &out.argument);
                    });
}

quelt_error_t _trackfind_query_set_fp_data(quelt_trackfind_query_handle handle, const char* fp_data,
                                           const char* data_type) {
  static constexpr const char* kApi = "quelt_trackfind_query_set_fp_data";
  /* The argument checks come before the handle check. */
  Outcome early;
  if (!fp_data || !*fp_data || !data_type || !*data_type) {
    early.rc = QUELTERR_INVALID_ARG;
  } else if (!corx_string_is_valid_utf8(fp_data)) {
    early.rc = QUELTERR_INVALID_INPUT_TEXT;
    early.message = "Parameter fp_data contains invalid UTF8.";
  }
  if (early.rc != 0) return finish(early, kApi);
  return with_query(handle, kApi, [fp_data, data_type](trackfind_query* query, Outcome&) {
    return trackfind_input_set_fp_data(query->inputs, fp_data, data_type);
  });
}

quelt_error_t _trackfind_query_set_kob(quelt_trackfind_query_handle handle, quelt_kob_handle kob) {
  return with_query(handle, "quelt_trackfind_query_set_kob", [kob](trackfind_query* query, Outcome&) {
    return trackfind_input_set_kob(query->inputs, kob);
  });
}

quelt_error_t _trackfind_query_set_locale(quelt_trackfind_query_handle handle,
                                          quelt_locale_handle locale) {
  return with_query(handle, "quelt_trackfind_query_set_locale",
                    [locale](trackfind_query* query, Outcome&) -> quelt_error_t {
                      if (!locale) return QUELTERR_INVALID_ARG;
                      quelt_error_t rc = g_trackfind.handles->locale_handle_validate(locale);
                      if (rc != 0) return rc;
                      /* The new reference comes first: the locale given may
                       * be the one the query holds, by its last reference. */
                      rc = g_trackfind.lists->locale_addref(locale);
                      if (rc != 0) return rc;
                      if (query->locale) g_trackfind.lists->locale_release(query->locale);
                      query->locale = locale;
                      return 0;
                    });
}
