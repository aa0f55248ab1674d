/*
 * batch_requests.cpp - the request of one batch entry: the entry's inputs
 * through the same data steps as a single query's, followed by the
 * option steps read from the batch. The service options are the search's
 * business, once per entry.
 */
#include <string.h>

#include "batch.h"
#include "corx_stringmap.h"
#include "corx_utils.h"

namespace {

constexpr const char* kSourceTag = "quelt_trackfind_requests";

#define LOGGED(rc) TRACKFIND_LOGGED((rc), kSourceTag)

bool is_album_or_track(const char* lookup_type) {
  return lookup_type && (strcmp(lookup_type, TRACKFIND_LOOKUP_TYPE_ALBUM) == 0 ||
                         strcmp(lookup_type, TRACKFIND_LOOKUP_TYPE_TRACK) == 0);
}

/* The option steps after the data step: result range (unless `range` is
 * off), data flags, lookup mode, locale, option mapping. */
quelt_error_t option_steps(const trackfind_batch* batch, const char* id, bool range) {
  /* Nothing here calls the application, so the options stay as read. */
  trackfind_option_snapshot options;
  trackfind_option_snapshot_take(batch->options, &options);
  const trackfind_lookup& lookup = batch->lookup;
  quelt_error_t rc = range ? trackfind_request_range(lookup, id, options) : 0;
  if (rc == 0) rc = trackfind_request_data_flags(lookup, id, batch->data_flags);
  if (rc == 0) rc = trackfind_request_lookup_mode(lookup, id, batch->lookup_mode);
  if (rc == 0) rc = trackfind_request_locale(lookup, id, batch->locale);
  if (rc == 0) rc = trackfind_request_option_mapping(lookup, id, options);
  return rc;
}

/* The data step, then the option steps. */
template <class Data>
quelt_error_t build(trackfind_batch* batch, const char* id, const trackfind_input_set* inputs, bool range,
                    Data data) {
  if (!batch || !inputs || !id || !*id) return LOGGED(QUELTERR_INVALID_ARG);
  quelt_error_t rc = data(batch->lookup);
  return LOGGED(rc ? rc : option_steps(batch, id, range));
}

}  // namespace

quelt_error_t _trackfind_batch_request_fp(trackfind_batch* batch, const char* id,
                                          const trackfind_input_set* inputs, const char* lookup_type) {
  if (!is_album_or_track(lookup_type) || !inputs) return LOGGED(QUELTERR_INVALID_ARG);
  const char* data_key;
  if (trackfind_fp_kind_is_stream(inputs->fp_kind)) {
    data_key = "quelt_lookup_data_fpx_querydata";
  } else if (trackfind_fp_kind_is_file(inputs->fp_kind)) {
    data_key = "quelt_lookup_data_arv_querydata";
  } else {
    return LOGGED(QUELTERR_UNKNOWN_FP_TYPE);
  }
  return build(batch, id, inputs, true, [&](const trackfind_lookup& lookup) {
    return trackfind_request_fp(lookup, id, inputs, data_key, lookup_type);
  });
}

quelt_error_t _trackfind_batch_request_tui(trackfind_batch* batch, const char* id,
                                           const trackfind_input_set* inputs, const char* lookup_type) {
  if (!is_album_or_track(lookup_type) || !batch) return LOGGED(QUELTERR_INVALID_ARG);
  const char* text = nullptr;
  bool revision_check = trackfind_option_find(batch->options, QUELT_TRACKFIND_OPTION_REVISION_CHECK, &text) &&
                        corx_string_to_bool(text);
  return build(batch, id, inputs, false, [&](const trackfind_lookup& lookup) {
    return trackfind_request_identifier(lookup, id, inputs, revision_check, lookup_type);
  });
}

quelt_error_t _trackfind_batch_request_text_preset(trackfind_batch* batch, const char* id,
                                                   const trackfind_input_set* inputs, const char* lookup_type,
                                                   const char* preset) {
  return build(batch, id, inputs, true, [&](const trackfind_lookup& lookup) {
    return trackfind_request_text_preset(lookup, id, inputs, preset, lookup_type);
  });
}

quelt_error_t _trackfind_batch_request_text(trackfind_batch* batch, const char* id,
                                            const trackfind_input_set* inputs, const char* lookup_type) {
  if (!is_album_or_track(lookup_type) &&
      (!lookup_type || strcmp(lookup_type, TRACKFIND_LOOKUP_TYPE_TEXT_MATCH) != 0)) {
    return LOGGED(QUELTERR_UNSUPPORTED);
  }
  return build(batch, id, inputs, true, [&](const trackfind_lookup& lookup) {
    return trackfind_request_text(lookup, id, inputs, lookup_type);
  });
}

quelt_error_t _trackfind_batch_request_toc(trackfind_batch* batch, const char* id,
                                           const trackfind_input_set* inputs, const char* lookup_type) {
  if (!lookup_type || strcmp(lookup_type, TRACKFIND_LOOKUP_TYPE_ALBUM) != 0) return LOGGED(QUELTERR_INVALID_ARG);
  return build(batch, id, inputs, true, [&](const trackfind_lookup& lookup) {
    return trackfind_request_toc(lookup, id, inputs, nullptr);
  });
}
