/*
 * lookup_runners.cpp - one lookup for a find operation: choice of provider
 * by lookup mode and request kind, the request steps of each input kind,
 * execution with the status adapter, and the release of handle and
 * interface on every path.
 */
#include <string.h>

#include "corx_stringmap.h"
#include "corx_utils.h"
#include "batch.h"
#include "requests.h"

namespace {

constexpr const char* kSourceTag = "quelt_trackfind_requests";
constexpr const char* kAbortMessage = "Provided callback aborted the TrackFind lookup request.";

// Expands __LINE__ at the place of use, so each log line carries the source line of the runner or
// check that returned the error.
#define LOGGED(rc) TRACKFIND_LOGGED((rc), kSourceTag)

/* Provider statuses relayed to the application. */
struct StatusRow {
  uint32_t provider;
  uint32_t application;
};
// A provider status without a row here, such as 13, reaches neither the byte counters nor the
// application's callback. Provider values must stay unique because the search in the adapter keeps
// the last match, while two of them may share an application status, as 9 and 15 do.
constexpr StatusRow kStatusRows[] = {
    {8, QUELT_STATUS_5},         {9, QUELT_STATUS_12}, {10, QUELT_STATUS_SENDING},
    {11, QUELT_STATUS_RECEIVING}, {12, QUELT_STATUS_8}, {14, QUELT_STATUS_ERROR},
    {15, QUELT_STATUS_12},
};

/* What a runner answers when no provider could be had. */
enum class AcquireFailure {
  kPassOn,        /* other failures are returned unchanged */
  kNotAvailable,  /* every failure is reported as not available */
  kInvalidArg,    /* other failures become QUELTERR_INVALID_ARG */
  kIdentifier,    /* not found becomes a warning, reported after the release */
};

// The fixed part of a runner: the capability bit that is combined with the mode mask to pick a
// provider, the message for having none, and the rule by which acquire_failed() rewrites the
// failure.
struct RunnerSpec {
  uint32_t kind;
  const char* no_provider_message;
  AcquireFailure failure;
};

const RunnerSpec kFingerprint = {QUELT_LOOKUP_CAP_FINGERPRINT,
                                 "No lookup interface that supports Fingerprint queries.",
                                 AcquireFailure::kPassOn};
const RunnerSpec kIdentifier = {QUELT_LOOKUP_CAP_IDENTIFIER, "No lookup interface that supports TUI queries.",
                                AcquireFailure::kIdentifier};
const RunnerSpec kToc = {QUELT_LOOKUP_CAP_TOC, "No lookup interface that supports TOC queries.",
                         AcquireFailure::kPassOn};
const RunnerSpec kLyric = {QUELT_LOOKUP_CAP_TEXT, "No lookup interface that supports text queries.",
                           AcquireFailure::kPassOn};
// Differs from kText only in the failure rule: a failure other than not found becomes
// QUELTERR_INVALID_ARG here, but is reported as not available there.
const RunnerSpec kPreset = {QUELT_LOOKUP_CAP_TEXT, "No lookup interface that supports text queries.",
                            AcquireFailure::kInvalidArg};
const RunnerSpec kText = {QUELT_LOOKUP_CAP_TEXT, "No lookup interface that supports text queries.",
                          AcquireFailure::kNotAvailable};

// Recording the message also leaves it pending for the thread, so a later trackfind_finish()
// without a message of its own reuses it if its mapped code equals QUELTERR_NOT_AVAILABLE.
quelt_error_t not_available(const char* message) {
  trackfind_errorinfo_set(QUELTERR_NOT_AVAILABLE, QUELTERR_NOT_AVAILABLE, nullptr, message);
  return QUELTERR_NOT_AVAILABLE;
}

/* The answer of a runner whose provider could not be had. */
quelt_error_t acquire_failed(const RunnerSpec& runner, quelt_error_t rc) {
  // Compares only the code part of the result, so not found is recognised whichever package
  // reported it.
  bool none = QUELT_CODE(rc) == QUELT_CODE_NOT_FOUND;
  switch (runner.failure) {
    case AcquireFailure::kPassOn:
      return none ? not_available(runner.no_provider_message) : rc;
    case AcquireFailure::kNotAvailable:
      return not_available(runner.no_provider_message);
    case AcquireFailure::kInvalidArg:
      return none ? not_available(runner.no_provider_message) : QUELTERR_INVALID_ARG;
    case AcquireFailure::kIdentifier:
      // No message is recorded at this point; run() looks at the code part of the result at its
      // end and does the recording there.
      return none ? QUELTWARN_NOT_AVAILABLE : rc;
  }
  return rc;
}

/* The option steps that follow the data step of most runners. */
quelt_error_t common_steps(const trackfind_lookup& lookup, const trackfind_query* query, bool range) {
  const char* id = TRACKFIND_REQUEST_ID;
  /* Nothing in these steps calls the application, so the options stay as
   * they are read here. */
  trackfind_option_snapshot options;
  trackfind_option_snapshot_take(query->options, &options);
  // Without a range the chain starts from 0, so the remaining steps still run. After that the
  // first nonzero result skips every later step and is returned as it is.
  quelt_error_t rc = range ? trackfind_request_range(lookup, id, options) : 0;
  if (rc == 0) rc = trackfind_request_data_flags(lookup, id, query->data_flags);
  if (rc == 0) rc = trackfind_request_lookup_mode(lookup, id, query->lookup_mode);
  if (rc == 0) rc = trackfind_request_locale(lookup, id, query->locale);
  if (rc == 0) rc = trackfind_request_option_mapping(lookup, id, options);
  if (rc == 0) rc = trackfind_lookup_service_options(lookup, options);
  return rc;
}

/* Acquires, runs `steps`, executes and fetches the response; releases the
 * handle and the interface whatever happened. */
template <class Steps>
quelt_error_t run(trackfind_query* query, const RunnerSpec& runner, Steps steps,
                  quelt_kob_handle* out_response) {
  trackfind_lookup lookup = {};
  /* A provider that fails says why in the thread's error record; its
   * message reaches the application when the module has none of its own. */
  trackfind_errorinfo_mark();
  quelt_error_t rc = _trackfind_lookup_acquire(query, query->lookup_mode, runner.kind, &lookup);
  bool acquired = rc == 0;
  if (rc != 0) {
    trackfind_errorinfo_adopt(rc);
    rc = acquire_failed(runner, rc);
  } else {
    rc = steps(lookup);
    if (rc == 0) rc = lookup.iface->lookup_execute(lookup.handle, query->user, query->locale);
    quelt_kob_handle response = nullptr;
    if (rc == 0) rc = lookup.iface->lookup_get_response(lookup.handle, TRACKFIND_REQUEST_ID, &response);
    if (rc == 0) *out_response = response;
    trackfind_errorinfo_adopt(rc);
    trackfind_lookup_release(&lookup);
  }
  if (runner.failure == AcquireFailure::kIdentifier && QUELT_CODE(rc) == QUELT_CODE_NOT_AVAILABLE) {
    /* A provider that was had and then could not reach its service keeps
     * its own message: "no lookup interface" would send the reader to look
     * for a provider that is there. */
    rc = acquired ? QUELTERR_NOT_AVAILABLE : not_available(runner.no_provider_message);
  }
  return LOGGED(rc);
}

bool is_album_or_track(const char* lookup_type) {
  return lookup_type && (strcmp(lookup_type, TRACKFIND_LOOKUP_TYPE_ALBUM) == 0 ||
                         strcmp(lookup_type, TRACKFIND_LOOKUP_TYPE_TRACK) == 0);
}

}  // namespace

// The comparison is exact, and a null or unrecognised mode falls through to the online capability
// instead of failing.
uint32_t trackfind_lookup_mode_mask(const char* lookup_mode) {
  if (lookup_mode && strcmp(lookup_mode, QUELT_LOOKUPMODE_LOCAL) == 0) return QUELT_LOOKUP_CAP_LOCAL;
  if (lookup_mode && strcmp(lookup_mode, QUELT_LOOKUPMODE_MANAGED) == 0) return QUELT_LOOKUP_CAP_MANAGED;
  return QUELT_LOOKUP_CAP_ONLINE;
}

quelt_error_t _trackfind_lookup_acquire(void* owner, const char* lookup_mode,
                                        uint32_t kind, trackfind_lookup* lookup) {
  if (lookup->iface) {
    lookup->iface->interface_release(lookup->iface);
    lookup->iface = nullptr;
  }
  const void* found = nullptr;
  quelt_error_t rc = g_trackfind.manager->interface_get(
      QUELT_IFACE_LOOKUP, trackfind_lookup_mode_mask(lookup_mode) | kind, 0, &found);
  if (rc != 0) return rc;
  auto* iface = static_cast<const quelt_lookup_interface*>(found);
  rc = iface->lookup_create(iface, trackfind_lookup_status_adapter, owner, &lookup->handle);
  if (rc != 0) {
    iface->interface_release(iface);
    return rc;
  }
  lookup->iface = iface;
  return 0;
}

// The handle goes first because its release is called through the interface table. Both fields end
// up null, which makes a second call do nothing.
void trackfind_lookup_release(trackfind_lookup* lookup) {
  if (lookup->iface && lookup->handle) lookup->iface->lookup_release(lookup->handle);
  lookup->handle = nullptr;
  if (lookup->iface) lookup->iface->interface_release(lookup->iface);
  lookup->iface = nullptr;
}

trackfind_callback_header* trackfind_owner_header(void* owner) {
  if (!owner) return nullptr;
  uint32_t tag = 0;
  memcpy(&tag, owner, sizeof tag);
  if (tag == TRACKFIND_QUERY_TAG) return &static_cast<trackfind_query*>(owner)->header;
  if (tag == TRACKFIND_BATCH_TAG) return &static_cast<trackfind_batch*>(owner)->header;
  return nullptr;
}

void trackfind_lookup_status_adapter(void* data, const quelt_lookup_status* status, uint8_t* abort) {
  trackfind_callback_header* owner = trackfind_owner_header(data);
  if (!owner || !status) return;
  const StatusRow* row = nullptr;
  for (const StatusRow& r : kStatusRows) {
    if (r.provider == status->status) row = &r;
  }
  if (row) {
    if (status->status == 10 && status->size == 32) owner->bytes_sent += status->value;
    if (status->status == 11 && status->size == 32) owner->bytes_received += status->value;
    if (status->status == 14) {
      auto code = static_cast<quelt_error_t>(status->value);
      trackfind_errorinfo_set(code, code, nullptr, status->text);
    }
    if (owner->callback) {
      owner->in_callback = 1;
      owner->callback(owner->callback_data, row->application, owner->percent, owner->bytes_sent,
                      owner->bytes_received, abort);
      owner->in_callback = 0;
    }
  }
  if (abort && *abort == 1) {
    trackfind_errorinfo_set(QUELTWARN_ABORTED, QUELTWARN_ABORTED, nullptr, kAbortMessage);
    trackfind_log_message(QUELT_LOG_TRACE, TRACKFIND_LOG_PACKAGE, "%s", kAbortMessage);
  }
}

quelt_error_t _trackfind_lookup_fp(trackfind_query* query, const char* lookup_type,
                                   quelt_kob_handle* out_response) {
  if (!query || !out_response || !is_album_or_track(lookup_type)) return LOGGED(QUELTERR_INVALID_ARG);
  const char* kind = query->inputs->fp_kind;
  const char* data_key;
  // The fingerprint kind decides under which key the data is sent; the stream test comes first,
  // and a kind that fits neither test is refused before a provider is acquired.
  if (trackfind_fp_kind_is_stream(kind)) {
    data_key = "quelt_lookup_data_fpx_querydata";
  } else if (trackfind_fp_kind_is_file(kind)) {
    data_key = "quelt_lookup_data_arv_querydata";
  } else {
    return LOGGED(QUELTERR_UNKNOWN_FP_TYPE);
  }
  return run(query, kFingerprint, [&](const trackfind_lookup& lookup) {
    quelt_error_t rc = trackfind_request_fp(lookup, TRACKFIND_REQUEST_ID, query->inputs, data_key, lookup_type);
    return rc ? rc : common_steps(lookup, query, true);
  }, out_response);
}

quelt_error_t _trackfind_lookup_tui(trackfind_query* query, const char* lookup_type,
                                    quelt_kob_handle* out_response) {
  // Checked ahead of the other arguments, so a query without a data object gives QUELTERR_NO_INPUT
  // even if the lookup type is also wrong. A null query skips this test and fails the next one.
  if (query && !trackfind_input_set_has_kob(query->inputs)) return LOGGED(QUELTERR_NO_INPUT);
  if (!query || !out_response || !is_album_or_track(lookup_type)) return LOGGED(QUELTERR_INVALID_ARG);
  const char* text = nullptr;
  // Stays false when the query has no options or the option cannot be read; text is converted only
  // after a successful read.
  bool revision_check = query->options &&
                        corx_stringmap_value_get(query->options, QUELT_TRACKFIND_OPTION_REVISION_CHECK, 0,
                                                 &text) == 0 &&
                        corx_string_to_bool(text);
  return run(query, kIdentifier, [&](const trackfind_lookup& lookup) {
    quelt_error_t rc = trackfind_request_identifier(lookup, TRACKFIND_REQUEST_ID, query->inputs,
                                                    revision_check, lookup_type);
    return rc ? rc : common_steps(lookup, query, false);
  }, out_response);
}

quelt_error_t _trackfind_lookup_lyric(trackfind_query* query, quelt_kob_handle* out_response) {
  if (!query || !out_response) return LOGGED(QUELTERR_INVALID_ARG);
  // The lyric request receives the whole query and is the only step here: common_steps() is not
  // run for it.
  return run(query, kLyric, [&](const trackfind_lookup& lookup) {
    return trackfind_request_lyric(lookup, TRACKFIND_REQUEST_ID, query);
  }, out_response);
}

quelt_error_t _trackfind_lookup_text_preset(trackfind_query* query, const char* lookup_type,
                                            const char* preset, quelt_kob_handle* out_response) {
  if (!query || !out_response) return LOGGED(QUELTERR_INVALID_ARG);
  return run(query, kPreset, [&](const trackfind_lookup& lookup) {
    quelt_error_t rc = trackfind_request_text_preset(lookup, TRACKFIND_REQUEST_ID, query->inputs, preset,
                                                     lookup_type);
    return rc ? rc : common_steps(lookup, query, true);
  }, out_response);
}

quelt_error_t _trackfind_lookup_text(trackfind_query* query, const char* lookup_type,
                                     quelt_kob_handle* out_response) {
  if (!query || !out_response) return LOGGED(QUELTERR_INVALID_ARG);
  // Text lookups accept the text-match type besides album and track. A null or other type gives
  // QUELTERR_UNSUPPORTED, where the fingerprint and identifier runners answer
  // QUELTERR_INVALID_ARG.
  if (!is_album_or_track(lookup_type) &&
      (!lookup_type || strcmp(lookup_type, TRACKFIND_LOOKUP_TYPE_TEXT_MATCH) != 0)) {
    return LOGGED(QUELTERR_UNSUPPORTED);
  }
  return run(query, kText, [&](const trackfind_lookup& lookup) {
    quelt_error_t rc = trackfind_request_text(lookup, TRACKFIND_REQUEST_ID, query->inputs, lookup_type);
    return rc ? rc : common_steps(lookup, query, true);
  }, out_response);
}

quelt_error_t _trackfind_lookup_toc(trackfind_query* query, const char* lookup_type,
                                    quelt_kob_handle* out_response, const char* toc_text) {
  // Only the album type is accepted; a track lookup by TOC is an invalid argument. A null toc_text
  // is not refused here but passed on to the request step.
  if (!query || !out_response || !lookup_type || strcmp(lookup_type, TRACKFIND_LOOKUP_TYPE_ALBUM) != 0) {
    return LOGGED(QUELTERR_INVALID_ARG);
  }
  return run(query, kToc, [&](const trackfind_lookup& lookup) {
    quelt_error_t rc = trackfind_request_toc(lookup, TRACKFIND_REQUEST_ID, query->inputs, toc_text);
    return rc ? rc : common_steps(lookup, query, true);
  }, out_response);
}
