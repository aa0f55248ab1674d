/*
 * batch_find.cpp - the two batch searches and the fetch of one entry's
 * answer. A search adds one request per entry to a single lookup, runs it
 * once and keeps the lookup in the batch; each fetch then reads and judges
 * one entry's answer by its identifier and hands it out as a response data
 * object with a single result.
 *
 * The operations return raw results, after their own error records and log
 * lines; the exported wrappers translate and record them once more.
 */
#include <string.h>

#include <memory>

#include "api_impl.h"
#include "batch.h"
#include "corx_mem.h"
#include "corx_stringmap.h"
#include "corx_utils.h"
#include "owned.h"
#include "query_options.h"
#include "response_kob.h"
#include "responses.h"
#include "stats.h"

namespace {

constexpr const char* kSourceTag = "quelt_trackfind_batch_api_impl";
constexpr const char* kAbortMessage = "Provided callback aborted the TrackFind lookup request.";
constexpr const char* kNoInputMessage = "Not suitable input provided to perform search.";
constexpr const char* kPayloadMessage = "Managed Lookup Mode Query Payload Created.";
constexpr const char* kNoProviderMessage = "No lookup interface that supports text queries.";
constexpr const char* kApiFetch = "quelt_trackfind_batch_response_get";

#define LOGGED(rc) TRACKFIND_LOGGED((rc), kSourceTag)

struct ModuleFree {
  void operator()(char* text) const noexcept { mem_free(text); }
};

/* ---- status steps ---------------------------------------------------------------- */

/* Calls the application's callback with a status and percentage; the byte
 * counts reported are 0 and the batch's own fields are left alone. An abort
 * byte of exactly 1 is recorded and, when `report_abort`, returned as
 * QUELTWARN_ABORTED. */
quelt_error_t status_call(trackfind_batch* batch, uint32_t status, uint32_t percent, bool report_abort) {
  trackfind_callback_header& h = batch->header;
  if (!h.callback) return 0;
  uint8_t abort = 0;
  h.in_callback = 1;
  h.callback(h.callback_data, status, percent, 0, 0, &abort);
  h.in_callback = 0;
  if (abort != 1) return 0;
  trackfind_errorinfo_set(QUELTWARN_ABORTED, QUELTWARN_ABORTED, nullptr, kAbortMessage);
  trackfind_log_message(QUELT_LOG_TRACE, TRACKFIND_LOG_PACKAGE, "%s", kAbortMessage);
  return report_abort ? QUELTWARN_ABORTED : 0;
}

quelt_error_t status_begin(trackfind_batch* b) { return status_call(b, QUELT_STATUS_BEGIN, 0, true); }
quelt_error_t status_progress(trackfind_batch* b, uint32_t p) { return status_call(b, QUELT_STATUS_PROGRESS, p, true); }
quelt_error_t status_complete(trackfind_batch* b) { return status_call(b, QUELT_STATUS_COMPLETE, 100, true); }
void status_aborted(trackfind_batch* b) { (void)status_call(b, QUELT_STATUS_ABORTED, 0, false); }

/* ---- searches --------------------------------------------------------------------- */

/* What tells the two searches apart. */
struct Search {
  const char* api;
  const char* lookup_type;
  uint32_t kind;           /* kind part of the capability mask */
  uint32_t first_progress; /* percent of the report before the entries */
  const char* find_type;   /* given to the statistics record */
  bool albums;
};

const Search kAlbums = {"quelt_trackfind_batch_find_albums", TRACKFIND_LOOKUP_TYPE_ALBUM,
                        QUELT_LOOKUP_CAP_BATCH_ALBUMS, 20, "FIND_ALBUMS", true};
const Search kMatches = {"quelt_trackfind_batch_find_matches", TRACKFIND_LOOKUP_TYPE_TEXT_MATCH,
                         QUELT_LOOKUP_CAP_BATCH_MATCHES, 10, "FIND_MATCHES", false};

/* The search preset of the batch, when set and not empty. */
const char* preset_text(trackfind_batch* batch) {
  const char* text = nullptr;
  if (!trackfind_option_find(batch->options, QUELT_TRACKFIND_OPTION_SEARCH_PRESET, &text) ||
      corx_string_is_empty(text)) {
    return nullptr;
  }
  return text;
}

/* Adds the request of one entry. `counted` is set when the text or TOC
 * builder was used, which is what the statistics are about. */
quelt_error_t add_entry_request(const Search& search, trackfind_batch* batch, const char* id,
                                const trackfind_input_set* inputs, const char* preset, bool* counted) {
  const char* type = batch->lookup_type;
  if (preset) return _trackfind_batch_request_text_preset(batch, id, inputs, type, preset);
  if (trackfind_input_set_has_text(inputs)) {
    *counted = true;
    return _trackfind_batch_request_text(batch, id, inputs, type);
  }
  if (search.albums && trackfind_input_set_has_kob(inputs)) return _trackfind_batch_request_tui(batch, id, inputs, type);
  if (search.albums && trackfind_input_set_has_toc(inputs)) {
    *counted = true;
    return _trackfind_batch_request_toc(batch, id, inputs, type);
  }
  if (search.albums && trackfind_input_set_has_fp_data(inputs)) return _trackfind_batch_request_fp(batch, id, inputs, type);
  trackfind_errorinfo_set(QUELTERR_BAD_VALUE, QUELTERR_BAD_VALUE, search.api, kNoInputMessage);
  return LOGGED(QUELTERR_BAD_VALUE);
}

/* Adds the requests of the first `count` entries, in the order they were
 * created. Each entry is read under the entries lock; the progress report
 * after it runs without. */
quelt_error_t add_requests(const Search& search, trackfind_batch* batch, uint32_t count, bool* counted) {
  /* The callback may set the preset again between entries, which frees the
   * text read here; the search goes on with its own copy. */
  const char* read = search.albums ? preset_text(batch) : nullptr;
  std::unique_ptr<char, ModuleFree> preset(read ? corx_string_duplicate(read) : nullptr);
  if (read && !preset) return LOGGED(QUELTERR_NO_MEMORY);
  for (uint32_t i = 0; i < count; ++i) {
    {
      CorxCritsecGuard lock(batch->entries_lock);
      if (!lock.ok()) return lock.result();
      const char* id = nullptr;
      void* data = nullptr;
      quelt_error_t rc = corx_hashtable_key_enum(batch->queries, i, &id, nullptr);
      if (rc == 0) rc = corx_hashtable_value_get(batch->queries, id, 0, &data, nullptr);
      if (rc != 0) return LOGGED(rc);
      rc = add_entry_request(search, batch, id, static_cast<const trackfind_input_set*>(data), preset.get(),
                             counted);
      if (rc != 0) return rc;
    }
    trackfind_option_snapshot options;
    trackfind_option_snapshot_take(batch->options, &options);
    quelt_error_t rc = trackfind_lookup_service_options(batch->lookup, options);
    if (rc == 0) rc = status_progress(batch, 40);
    if (rc != 0) return rc;
  }
  return 0;
}

/* A new statistics record for this search replaces the batch's. */
void renew_statistics(const Search& search, trackfind_batch* batch) {
  trackfind_stats_record* record = nullptr;
  if (!batch->lookup_mode || _trackfind_stats_create(batch->user, batch->lookup_mode, &record) != 0) record = nullptr;
  (void)_trackfind_stats_release(batch->stats);
  batch->stats = record;
  if (record) (void)_trackfind_stats_begin(record, search.find_type);
}

/* From the start report to the end of the lookup, under the batch lock. */
quelt_error_t search_locked(const Search& search, trackfind_batch* batch) {
  batch->lookup_type = search.lookup_type;
  quelt_error_t rc = status_begin(batch);
  if (rc != 0) return rc;
  if (!batch->locale) (void)g_trackfind.lists->locale_default_get("quelt_locale_music", &batch->locale);
  if (!batch->lookup_mode) {
    /* As for a query: a user without the option leaves the batch without
     * a lookup mode; the batch keeps the module's constant, never the
     * user's text, which goes when the user's option changes. */
    const char* user_mode = nullptr;
    rc = g_trackfind.userinfo->user_option_get(batch->user, TRACKFIND_USEROPTION_LOOKUP_MODE, &user_mode);
    if (QUELT_IS_ERROR(rc)) return LOGGED(rc);
    if (rc == 0) batch->lookup_mode = trackfind_lookup_mode_constant(user_mode);
  }
  trackfind_lookup_release(&batch->lookup);
  batch->lookup_done = 0;
  rc = _trackfind_lookup_acquire(batch, batch->lookup_mode, search.kind, &batch->lookup);
  if (QUELT_CODE(rc) == QUELT_CODE_NOT_FOUND) {
    trackfind_errorinfo_set(QUELTERR_NOT_AVAILABLE, QUELTERR_NOT_AVAILABLE, nullptr, kNoProviderMessage);
    return LOGGED(QUELTERR_NOT_AVAILABLE);
  }
  if (rc != 0) return LOGGED(rc);
  uint32_t count = 0;
  {
    CorxCritsecGuard lock(batch->entries_lock);
    rc = lock.ok() ? corx_hashtable_count(batch->queries, &count) : lock.result();
  }
  if (rc != 0) return LOGGED(rc);
  rc = status_progress(batch, search.first_progress);
  if (rc != 0) return rc;
  bool counted = false;
  rc = add_requests(search, batch, count, &counted);
  if (search.albums ? counted : rc == 0) renew_statistics(search, batch);
  if (rc != 0) return rc;
  /* The callback may set another locale during the lookup; the provider
   * keeps the one it was given until the lookup ends. */
  quelt_locale_handle locale = batch->locale;
  if (locale) {
    rc = g_trackfind.lists->locale_addref(locale);
    if (rc != 0) return LOGGED(rc);
  }
  /* A provider that fails says why in the thread's error record; its
   * message reaches the application, as a query's does. */
  trackfind_errorinfo_mark();
  rc = batch->lookup.iface->lookup_execute(batch->lookup.handle, batch->user, locale);
  trackfind_errorinfo_adopt(rc);
  if (locale) g_trackfind.lists->locale_release(locale);
  (void)status_progress(batch, 90);
  if (rc != 0) return LOGGED(rc);
  batch->lookup_done = 1;
  (void)status_complete(batch);
  return 0;
}

quelt_error_t search(const Search& search, quelt_trackfind_batch_handle handle) {
  quelt_error_t rc = trackfind_batch_validate(handle);
  if (rc != 0) return trackfind_finish(rc, search.api, nullptr, __LINE__, kSourceTag);
  auto* batch = reinterpret_cast<trackfind_batch*>(handle);
  /* The flag is read under the lock: on the thread of a running search the
   * recursive lock lets the call through to be refused here, and another
   * thread waits for the search to end instead of reading the flag while
   * it changes. */
  CorxCritsecGuard lock(batch->lock);
  if (!lock.ok()) return LOGGED(lock.result());
  if (batch->header.in_callback == 1) return LOGGED(QUELTERR_BUSY);
  rc = search_locked(search, batch);
  if (rc != 0) {
    if (QUELT_CODE(rc) == QUELT_CODE_ABORTED) {
      status_aborted(batch);
    } else if (search.albums && QUELT_CODE(rc) == QUELT_CODE_PAYLOAD_CREATED) {
      /* Recorded under the translated code, which the final record of
       * the exported function carries, so the message stays with it. */
      trackfind_errorinfo_set(map_result_code(rc), rc, search.api, kPayloadMessage);
      (void)status_complete(batch);
    } else if (!search.albums) {
      (void)status_complete(batch);
    }
  }
  return LOGGED(rc);
}

/* ---- fetch ----------------------------------------------------------------------- */

quelt_error_t set_value(corx_stringmap* values, const char* key, const char* text) {
  return corx_stringmap_value_add(values, key, text);
}

/* The values that travel with an entry's answer: language, match label,
 * and how the entry was looked up. */
quelt_error_t lookup_values_fill(trackfind_batch* batch, const trackfind_input_set* inputs, const char* code,
                                 const char* preset, corx_stringmap* values) {
  if (!batch || !inputs || !values) return LOGGED(QUELTERR_INVALID_ARG);
  const char* option = nullptr;
  const char* language = nullptr;
  if (trackfind_option_find(batch->options, QUELT_TRACKFIND_PREFERRED_LANG, &option) && !corx_string_is_empty(option) &&
      g_trackfind.lists->list_language_resolve(option, &language) == 0 && language) {
    (void)set_value(values, TRACKFIND_VAL_LOOKUP_LANG, language);
  }
  const char* label = nullptr;
  (void)_trackfind_match_label(code, &label);
  quelt_error_t rc = set_value(values, TRACKFIND_VAL_MATCH_TYPE, label);
  if (rc != 0) return LOGGED(rc);
  const char* type = batch->lookup_type;
  if (type && strcmp(type, TRACKFIND_LOOKUP_TYPE_ALBUM) == 0) {
    if (preset || trackfind_input_set_has_text(inputs)) return LOGGED(set_value(values, TRACKFIND_VAL_LOOKUP_TYPE, "TEXT"));
    if (trackfind_input_set_has_kob(inputs)) {
      quelt_kob_handle kob = inputs->kob;
      const char* context = nullptr;
      const char* toc = nullptr;
      if (g_trackfind.kob->kob_type_get(kob, &context) == 0 && context && strcmp(context, "quelt_ctx_album") == 0 &&
          g_trackfind.kob->kob_value_get(kob, TRACKFIND_VAL_TOC_ALBUM, 1, &toc) == 0) {
        rc = set_value(values, TRACKFIND_VAL_TOC_ALBUM, toc);
      }
      if (rc == 0) rc = set_value(values, TRACKFIND_VAL_LOOKUP_TYPE, "TUI");
      if (rc == 0) rc = trackfind_copy_input_values(values, kob);
      return LOGGED(rc);
    }
    if (trackfind_input_set_has_toc(inputs)) {
      rc = set_value(values, TRACKFIND_VAL_LOOKUP_TYPE, "TOC");
      char toc[1024] = {};
      if (rc == 0) rc = _trackfind_toc_text(inputs, toc, sizeof toc);
      if (rc == 0) rc = set_value(values, TRACKFIND_VAL_TOC_ALBUM, toc);
      return LOGGED(rc);
    }
    if (trackfind_input_set_has_fp_data(inputs)) return LOGGED(set_value(values, TRACKFIND_VAL_LOOKUP_TYPE, "FP"));
    return LOGGED(QUELTERR_UNSUPPORTED);
  }
  if (type && strcmp(type, TRACKFIND_LOOKUP_TYPE_TEXT_MATCH) == 0 && trackfind_input_set_has_text(inputs)) {
    return LOGGED(set_value(values, TRACKFIND_VAL_LOOKUP_TYPE, "TEXT"));
  }
  return LOGGED(QUELTERR_UNSUPPORTED);
}

/* What one fetch builds; everything is given back when it goes. */
struct Fetch {
  OwnedMap values;
  OwnedKob answer;
  OwnedResponse response;
};

/* Reads, judges and records one entry's answer, under the entries lock. */
quelt_error_t judge_entry(trackfind_batch* batch, const char* id, Fetch& fetch) {
  CorxCritsecGuard lock(batch->entries_lock);
  if (!lock.ok()) return LOGGED(lock.result());
  void* data = nullptr;
  quelt_error_t rc = corx_hashtable_value_get(batch->queries, id, 0, &data, nullptr);
  if (rc != 0) return LOGGED(rc);
  const auto* inputs = static_cast<const trackfind_input_set*>(data);
  bool has_toc = trackfind_input_set_has_toc(inputs);
  bool has_text = trackfind_input_set_has_text(inputs);
  trackfind_stats_record* stats = batch->stats;
  bool writing = true;
  if (stats && (has_toc || has_text)) writing = _trackfind_stats_kind(stats, has_toc ? "TOC" : "TEXT") == 0;
  const char* preset = preset_text(batch);

  corx_stringmap* values = nullptr;
  if (corx_stringmap_create(&values, 0) != 0) return LOGGED(QUELTERR_NO_MEMORY);
  fetch.values.reset(values);
  quelt_kob_handle answer = nullptr;
  rc = batch->lookup.iface->lookup_get_response(batch->lookup.handle, id, &answer);
  if (rc == 0) fetch.answer.reset(answer);
  const char* code = nullptr;
  if (rc == 0) rc = g_trackfind.kob->kob_value_get(answer, TRACKFIND_VAL_RESPONSE_CODE, 1, &code);
  if (rc != 0) {
    if (stats && writing) (void)_trackfind_stats_error(stats, batch->options, rc);
    return LOGGED(rc);
  }
  rc = lookup_values_fill(batch, inputs, code, preset, values);
  if (rc != 0) return rc;

  trackfind_response* response = nullptr;
  bool albums = batch->lookup_type && strcmp(batch->lookup_type, TRACKFIND_LOOKUP_TYPE_ALBUM) == 0;
  if (!albums) {
    rc = _trackfind_batch_response_text(batch, inputs, answer, values, TRACKFIND_CTX_RESPONSE_MATCH, &response);
  } else if (preset || has_text) {
    rc = _trackfind_batch_response_text(batch, inputs, answer, values, TRACKFIND_CTX_RESPONSE_ALBUM, &response);
  } else {
    rc = _trackfind_batch_response_albums(batch, answer, values, &response);
  }
  if (rc != 0) return rc;
  fetch.response.reset(response);

  if (stats && writing && (has_toc || has_text)) {
    uint32_t count = 0;
    if (has_toc && corx_hashtable_count(batch->queries, &count) == 0) {
      char text[64];
      corx_uint_to_string(count, text, sizeof text);
      (void)_trackfind_stats_set(stats, "B_CNT", text);
    }
    (void)_trackfind_stats_details(stats, batch->options, inputs, answer, 1);
    (void)_trackfind_stats_commit(stats);
  }
  return 0;
}

quelt_error_t fetch_locked(trackfind_batch* batch, const char* id, quelt_kob_handle* out_response) {
  Fetch fetch;
  quelt_error_t rc = judge_entry(batch, id, fetch);
  if (rc != 0) return rc;
  quelt_kob_handle kob = nullptr;
  rc = trackfind_response_kob_create(fetch.response.get(), batch->user, batch->data_flags, &kob);
  if (rc != 0) return LOGGED(rc);
  fetch.response.release();
  *out_response = kob;
  return 0;
}

}  // namespace

quelt_error_t _trackfind_batch_find_albums(quelt_trackfind_batch_handle batch) { return search(kAlbums, batch); }

quelt_error_t _trackfind_batch_find_matches(quelt_trackfind_batch_handle batch) { return search(kMatches, batch); }

quelt_error_t _trackfind_batch_response_get(quelt_trackfind_batch_handle handle, const char* query_id,
                                            quelt_kob_handle* out_response) {
  quelt_error_t rc = trackfind_batch_validate(handle);
  if (rc != 0) return trackfind_finish(rc, kApiFetch, nullptr, __LINE__, kSourceTag);
  auto* batch = reinterpret_cast<trackfind_batch*>(handle);
  /* The checks read the batch under its lock, as the searches write it. */
  CorxCritsecGuard lock(batch->lock);
  if (!lock.ok()) return LOGGED(lock.result());
  if (batch->header.in_callback == 1) return LOGGED(QUELTERR_BUSY);
  if (!batch->lookup_done) return LOGGED(QUELTERR_UNSUPPORTED);
  if (!out_response || !query_id) return LOGGED(QUELTERR_INVALID_ARG);
  return fetch_locked(batch, query_id, out_response);
}
