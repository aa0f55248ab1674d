/*
 * query_inputs.cpp - the query's input setters and its locale. Each checks
 * the handle, works under the query's lock and records its outcome under its
 * API name with the setter's message.
 */
#include <stdio.h>

#include "api_impl.h"
#include "corx_utils.h"
#include "input_ops.h"
#include "query.h"

namespace {

// Puts lookup inputs and a locale on a query. Each exported setter wraps its work in a lambda for
// with_query, which validates the handle, holds the query's lock while the lambda runs and passes
// the outcome to finish for recording. The lambda returns the raw result and may leave a message,
// and an argument for it, in the Outcome. The fingerprint setter also checks its texts before any
// of this.
constexpr const char* kSourceTag = "tfd_query_impl";

/* A setter's outcome: the raw result and the message (a fixed text, or a
 * format with one argument). */
struct Outcome {
  quelt_error_t rc = 0;
  const char* message = nullptr;
  // A non-null argument marks the message as a format, and finish chooses its path by that alone.
  const char* argument = nullptr;
};

quelt_error_t finish(const Outcome& outcome, const char* api_name) {
  if (!outcome.argument) {
    return trackfind_finish(outcome.rc, api_name, outcome.message, __LINE__, kSourceTag);
  }
  // The error record receives both codes, the mapped one and the raw one, while the caller gets
  // only the mapped one.
  quelt_error_t code = map_result_code(outcome.rc);
  trackfind_errorinfo_set_formatted(code, outcome.rc, api_name, outcome.message, outcome.argument);
  // A result that is not an error, such as a warning, is recorded but not logged.
  if (QUELT_IS_ERROR(code)) trackfind_log_error(__LINE__, kSourceTag, code);
  return code;
}

/* Validates the handle, takes the query's lock and runs `work` on it. */
template <class Work>
quelt_error_t with_query(quelt_trackfind_query_handle handle, const char* api_name, Work work) {
  Outcome outcome;
  outcome.rc = trackfind_query_validate(handle);
  if (outcome.rc == 0) {
    // The handle is the record's address, so this cast is sound only after the validation above
    // has passed.
    auto* query = reinterpret_cast<trackfind_query*>(handle);
    // The guard lives only in this block, so finish runs after the lock is given up. If the lock
    // cannot be taken, the work is skipped and the lock's own result becomes the outcome.
    CorxCritsecGuard lock(query->lock);
    outcome.rc = lock.ok() ? work(query, outcome) : lock.result();
  }
  return finish(outcome, api_name);
}

constexpr const char* kApiToc = "quelt_trackfind_query_set_toc_string";
constexpr const char* kApiTocOffset = "quelt_trackfind_query_add_toc_offset";
constexpr const char* kApiText = "quelt_trackfind_query_set_text";
constexpr const char* kApiFpData = "quelt_trackfind_query_set_fp_data";
constexpr const char* kApiKob = "quelt_trackfind_query_set_kob";

/* The steps of the setters on an input set; the callers record them. */
quelt_error_t toc_step(trackfind_input_set* inputs, const char* toc, Outcome& out) {
  return trackfind_input_set_toc_string(inputs, toc, &out.message);
}

quelt_error_t text_step(trackfind_input_set* inputs, const char* field, const char* text, Outcome& out) {
  return trackfind_input_set_text(inputs, field, text, &out.message, &out.argument);
}

/* The fingerprint data checks that come before any other. */
Outcome fp_data_checks(const char* fp_data, const char* data_type) {
  Outcome early;
  if (!fp_data || !*fp_data || !data_type || !*data_type) {
    early.rc = QUELTERR_INVALID_ARG;
  } else if (!corx_string_is_valid_utf8(fp_data)) {
    early.rc = QUELTERR_INVALID_INPUT_TEXT;
    early.message = "Parameter fp_data contains invalid UTF8.";
  }
  return early;
}

/* Records an outcome as finish does, and leaves its message (formatted,
 * when it takes an argument) for the final record of the operation that
 * called the step, which records under its own name after this. */
quelt_error_t finish_for_caller(const Outcome& outcome, const char* api_name) {
  quelt_error_t code = map_result_code(outcome.rc);
  const char* message = outcome.message;
  char text[512];
  if (message && outcome.argument) {
    snprintf(text, sizeof text, message, outcome.argument);
    message = text;
  }
  trackfind_errorinfo_set(code, outcome.rc, api_name, message);
  if (QUELT_IS_ERROR(code)) trackfind_log_error(__LINE__, kSourceTag, code);
  return code;
}

/* Runs a step on a bare input set and records it under `api_name`. */
template <class Step>
quelt_error_t on_inputs(trackfind_input_set* inputs, const char* api_name, Step step) {
  Outcome outcome;
  outcome.rc = inputs ? step(inputs, outcome) : QUELTERR_INVALID_ARG;
  return finish_for_caller(outcome, api_name);
}

}  // namespace

quelt_error_t _trackfind_query_set_toc_string(quelt_trackfind_query_handle handle, const char* toc) {
  return with_query(handle, kApiToc, [toc](trackfind_query* query, Outcome& out) {
    return toc_step(query->inputs, toc, out);
  });
}

quelt_error_t _trackfind_query_add_toc_offset(quelt_trackfind_query_handle handle, uint32_t offset) {
  return with_query(handle, kApiTocOffset, [offset](trackfind_query* query, Outcome&) {
    return trackfind_input_set_add_toc_offset(query->inputs, offset);
  });
}

quelt_error_t _trackfind_query_set_text(quelt_trackfind_query_handle handle, const char* field,
                                        const char* text) {
  return with_query(handle, kApiText, [field, text](trackfind_query* query, Outcome& out) {
    return text_step(query->inputs, field, text, out);
  });
}

quelt_error_t _trackfind_query_set_fp_data(quelt_trackfind_query_handle handle, const char* fp_data,
                                           const char* data_type) {
  /* The argument checks come before the handle check. */
  Outcome early = fp_data_checks(fp_data, data_type);
  if (early.rc != 0) return finish(early, kApiFpData);
  return with_query(handle, kApiFpData, [fp_data, data_type](trackfind_query* query, Outcome&) {
    return trackfind_input_set_fp_data(query->inputs, fp_data, data_type);
  });
}

quelt_error_t _trackfind_query_set_kob(quelt_trackfind_query_handle handle, quelt_kob_handle kob) {
  return with_query(handle, kApiKob, [kob](trackfind_query* query, Outcome&) {
    return trackfind_input_set_kob(query->inputs, kob);
  });
}

quelt_error_t trackfind_input_op_toc_string(trackfind_input_set* inputs, const char* toc) {
  return on_inputs(inputs, kApiToc, [toc](trackfind_input_set* in, Outcome& out) { return toc_step(in, toc, out); });
}

quelt_error_t trackfind_input_op_add_toc_offset(trackfind_input_set* inputs, uint32_t offset) {
  return on_inputs(inputs, kApiTocOffset, [offset](trackfind_input_set* in, Outcome&) {
    return trackfind_input_set_add_toc_offset(in, offset);
  });
}

quelt_error_t trackfind_input_op_text(trackfind_input_set* inputs, const char* field, const char* text) {
  return on_inputs(inputs, kApiText, [field, text](trackfind_input_set* in, Outcome& out) {
    return text_step(in, field, text, out);
  });
}

quelt_error_t trackfind_input_op_fp_data(trackfind_input_set* inputs, const char* fp_data, const char* data_type) {
  Outcome early = fp_data_checks(fp_data, data_type);
  if (early.rc != 0) return finish_for_caller(early, kApiFpData);
  return on_inputs(inputs, kApiFpData, [fp_data, data_type](trackfind_input_set* in, Outcome&) {
    return trackfind_input_set_fp_data(in, fp_data, data_type);
  });
}

quelt_error_t trackfind_input_op_kob(trackfind_input_set* inputs, quelt_kob_handle kob) {
  return on_inputs(inputs, kApiKob, [kob](trackfind_input_set* in, Outcome&) {
    return trackfind_input_set_kob(in, kob);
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
