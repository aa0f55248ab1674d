/*
 * batch_api_impl.cpp - creation and release of batch handles, the batch's
 * options and locale, and its entries: creation under an identifier, the
 * inputs of each entry and their removal. The searches and the fetch of
 * answers are in batch_find.cpp.
 *
 * The operations here return raw results; the exported wrappers translate
 * and record them.
 */
#include <string.h>
#include <strings.h>

#include <memory>

#include "api_impl.h"
#include "batch.h"
#include "corx_mem.h"
#include "corx_stringmap.h"
#include "corx_utils.h"
#include "input_ops.h"
#include "query_options.h"
#include "stats.h"

namespace {

constexpr const char* kSourceTag = "quelt_trackfind_batch_api_impl";

#define LOGGED(rc) TRACKFIND_LOGGED((rc), kSourceTag)

/* ---- record -------------------------------------------------------------------- */

void entry_release(void* data, uint64_t) { trackfind_input_set_destroy(static_cast<trackfind_input_set*>(data)); }

quelt_error_t entries_table_create(corx_hashtable** out_table) {
  return corx_hashtable_create(out_table, CORX_HASHTABLE_THREADSAFE | CORX_HASHTABLE_UNIQUE_KEYS, entry_release);
}

/* Gives back everything the record holds, then the record. Runs when the
 * handle manager releases the handle, and on a create that failed
 * part-way, where only what was taken is given back. */
quelt_error_t batch_release_procedure(void* object) {
  auto* batch = static_cast<trackfind_batch*>(object);
  if (!batch) return 0;
  (void)corx_hashtable_delete(batch->queries);
  (void)_trackfind_stats_release(batch->stats);
  corx_stringmap_delete(batch->options);
  if (batch->locale) g_trackfind.lists->locale_release(batch->locale);
  if (batch->user) g_trackfind.userinfo->user_release(batch->user);
  trackfind_lookup_release(&batch->lookup);
  corx_critsec_delete(batch->entries_lock);
  corx_critsec_delete(batch->lock);
  batch->tag = 0;
  mem_free(batch);
  return 0;
}

struct BatchReleaser {
  void operator()(trackfind_batch* batch) const noexcept { batch_release_procedure(batch); }
};

quelt_error_t batch_create(quelt_user_handle user, quelt_trackfind_status_fn callback, void* callback_data,
                           quelt_trackfind_batch_handle* out_batch) {
  if (!user || !out_batch) return QUELTERR_INVALID_ARG;
  quelt_error_t rc = g_trackfind.handles->user_handle_validate(user);
  if (rc != 0) return rc;
  auto* raw = static_cast<trackfind_batch*>(mem_alloc(sizeof(trackfind_batch)));
  if (!raw) return QUELTERR_NO_MEMORY;
  memset(raw, 0, sizeof *raw);
  std::unique_ptr<trackfind_batch, BatchReleaser> batch(raw);
  batch->tag = TRACKFIND_BATCH_TAG;
  batch->header.callback = callback;
  batch->header.callback_data = callback_data;
  rc = g_trackfind.userinfo->user_addref(user);
  if (rc != 0) return rc;
  batch->user = user;

  rc = corx_stringmap_create(&batch->options, 0);
  if (rc == 0) rc = corx_stringmap_value_add(batch->options, QUELT_TRACKFIND_SINGLE_RESULT, TRACKFIND_BATCH_SINGLE_RESULT);
  if (rc == 0) rc = corx_stringmap_value_add(batch->options, QUELT_TRACKFIND_RESULT_RANGE_START, TRACKFIND_BATCH_RANGE_START);
  if (rc == 0) rc = corx_stringmap_value_add(batch->options, QUELT_TRACKFIND_RESULT_RANGE_SIZE, TRACKFIND_BATCH_RANGE_SIZE);
  if (rc == 0) rc = corx_critsec_create(&batch->lock);
  if (rc == 0) rc = corx_critsec_create(&batch->entries_lock);
  if (rc == 0) rc = entries_table_create(&batch->queries);
  if (rc == 0) {
    rc = g_trackfind.handles->handle_register(g_trackfind.module_handle, batch.get(), TRACKFIND_BATCH_TAG,
                                              batch_release_procedure);
  }
  if (QUELT_CODE(rc) == QUELT_CODE_NOT_FOUND) {
    trackfind_errorinfo_set(QUELTERR_NOT_AVAILABLE, QUELTERR_NOT_AVAILABLE, nullptr,
                            "No lookup interface that supports batch queries.");
    return QUELTERR_NOT_AVAILABLE;
  }
  if (rc != 0) return rc;
  *out_batch = reinterpret_cast<quelt_trackfind_batch_handle>(batch.release());
  return 0;
}

/* Validates the handle and takes the batch lock for `work`. */
template <class Work>
quelt_error_t with_batch_locked(quelt_trackfind_batch_handle handle, Work work) {
  quelt_error_t rc = trackfind_batch_validate(handle);
  if (rc != 0) return LOGGED(rc);
  auto* batch = reinterpret_cast<trackfind_batch*>(handle);
  CorxCritsecGuard lock(batch->lock);
  if (!lock.ok()) return LOGGED(lock.result());
  return LOGGED(work(batch));
}

/* ---- options ------------------------------------------------------------------- */

/* How a batch option is checked when set. */
enum class Kind {
  kLookupMode,    /* one of the six lookup-mode names, exactly */
  kFixed,         /* fixed for the batch's life: refused */
  kLanguage,      /* resolvable by the host's language list */
  kDataBits,      /* the data-flag bits of the query's option of the same key */
  kAnyText,       /* no check */
  kAudioQuality,  /* an audio-quality name */
  kAudioDuration, /* an audio-duration name */
};

/* What get answers when the option map lacks the key. */
enum class Read { kDefault, kLookupMode, kNotReadable };

struct OptionRow {
  const char* key;
  Kind kind;
  Read read;
  const char* default_value; /* for kDefault; null answers none */
};

const OptionRow kOptionRows[] = {
    {QUELT_QUERYOPT_LOOKUP_MODE, Kind::kLookupMode, Read::kLookupMode, nullptr},
    {QUELT_TRACKFIND_SINGLE_RESULT, Kind::kFixed, Read::kDefault, "true"},
    {QUELT_TRACKFIND_RESULT_RANGE_START, Kind::kFixed, Read::kDefault, "1"},
    {QUELT_TRACKFIND_RESULT_RANGE_SIZE, Kind::kFixed, Read::kDefault, nullptr},
    {QUELT_TRACKFIND_PREFERRED_LANG, Kind::kLanguage, Read::kDefault, nullptr},
    {"quelt_trackfind_option_enable_classical", Kind::kDataBits, Read::kDefault, "false"},
    {"quelt_trackfind_option_enable_eq", Kind::kDataBits, Read::kDefault, "false"},
    {"quelt_trackfind_option_enable_altnames", Kind::kDataBits, Read::kDefault, "false"},
    {"quelt_trackfind_option_enable_globalids", Kind::kDataBits, Read::kDefault, "false"},
    {"quelt_trackfind_option_enable_dsp", Kind::kDataBits, Read::kDefault, "false"},
    {"quelt_trackfind_option_enable_sonic", Kind::kDataBits, Read::kDefault, "false"},
    {"quelt_trackfind_option_enable_playlist", Kind::kDataBits, Read::kDefault, "false"},
    {"quelt_trackfind_option_enable_link", Kind::kDataBits, Read::kDefault, "false"},
    {"quelt_trackfind_option_enable_xids", Kind::kDataBits, Read::kDefault, "false"},
    {"quelt_trackfind_option_enable_content", Kind::kDataBits, Read::kDefault, "false"},
    {"quelt_trackfind_option_enable_sortable", Kind::kDataBits, Read::kDefault, "false"},
    {"quelt_queryopt_enable_aim", Kind::kDataBits, Read::kDefault, "false"},
    {"quelt_queryopt_enable_mvocs", Kind::kDataBits, Read::kDefault, "false"},
    {"quelt_trackfind_option_enable_record_label_data", Kind::kDataBits, Read::kDefault, "false"},
    {QUELT_TRACKFIND_RESULT_PREFER_XID, Kind::kDataBits, Read::kDefault, "false"},
    {"quelt_trackfind_result_prefer_coverart", Kind::kDataBits, Read::kDefault, "false"},
    {QUELT_TRACKFIND_OPTION_REVISION_CHECK, Kind::kAnyText, Read::kDefault, "false"},
    {"quelt_queryopt_network_intf", Kind::kAnyText, Read::kNotReadable, nullptr},
    {QUELT_TRACKFIND_OPTION_SEARCH_PRESET, Kind::kAnyText, Read::kNotReadable, nullptr},
    {"quelt_trackfind_option_output", Kind::kAnyText, Read::kNotReadable, nullptr},
    {"quelt_trackfind_option_additional_credits", Kind::kAnyText, Read::kNotReadable, nullptr},
    {"quelt_queryopt_service_url", Kind::kAnyText, Read::kNotReadable, nullptr},
    {"quelt_trackfind_option_audio_quality", Kind::kAudioQuality, Read::kDefault,
     "quelt_trackfind_audio_quality_weakbits_14"},
    {"quelt_trackfind_option_audio_duration", Kind::kAudioDuration, Read::kDefault,
     "quelt_trackfind_audio_duration_3secs"},
};

const OptionRow* find_row(const char* key) {
  for (const OptionRow& row : kOptionRows) {
    if (strcasecmp(row.key, key) == 0) return &row;
  }
  return nullptr;
}

quelt_error_t option_set_locked(trackfind_batch* batch, const OptionRow& row, const char* key, const char* value) {
  uint64_t set_bits = 0;
  uint64_t clear_bits = 0;
  const char* mode = nullptr;
  uint32_t number = 0;
  switch (row.kind) {
    case Kind::kLookupMode:
      mode = trackfind_lookup_mode_constant(value);
      if (!mode) return QUELTERR_INVALID_ARG;
      break;
    case Kind::kFixed:
      return QUELTERR_UNSUPPORTED;
    case Kind::kLanguage: {
      const char* language = nullptr;
      if (!value || g_trackfind.lists->list_language_resolve(value, &language) != 0) return QUELTERR_BAD_VALUE;
      break;
    }
    case Kind::kDataBits: {
      uint64_t bits = 0;
      trackfind_option_bits how = trackfind_option_data_bits(row.key, &bits);
      if (how == trackfind_option_bits::kSets || (how == trackfind_option_bits::kBoolean && corx_string_to_bool(value))) {
        set_bits = bits;
      } else {
        clear_bits = bits;
      }
      break;
    }
    case Kind::kAnyText:
      break;
    case Kind::kAudioQuality: {
      quelt_error_t rc = trackfind_audio_quality_weakbits(value, &number);
      if (rc != 0) return rc;
      break;
    }
    case Kind::kAudioDuration: {
      quelt_error_t rc = trackfind_audio_duration_seconds(value, &number);
      if (rc != 0) return rc;
      break;
    }
  }
  /* Store first, so that a failed store changes nothing. */
  quelt_error_t rc = corx_stringmap_value_add(batch->options, key, value);
  if (rc != 0) return rc;
  batch->data_flags = (batch->data_flags & ~clear_bits) | set_bits;
  if (mode) batch->lookup_mode = mode;
  return 0;
}

quelt_error_t option_get_locked(trackfind_batch* batch, const OptionRow& row, const char* key,
                                const char** out_value) {
  if (row.read == Read::kNotReadable) return QUELTERR_INVALID_ARG;
  const char* stored = nullptr;
  if (corx_stringmap_value_get(batch->options, key, 0, &stored) == 0) {
    *out_value = stored;
  } else {
    *out_value = row.read == Read::kLookupMode ? batch->lookup_mode : row.default_value;
  }
  return 0;
}

/* ---- entries -------------------------------------------------------------------- */

/* Validates the handle and takes the entries lock for `work`, which gets
 * the input set of `id`. No batch lock is taken: entries may be filled
 * while a search runs on another thread. */
template <class Work>
quelt_error_t with_entry(quelt_trackfind_batch_handle handle, const char* id, Work work) {
  quelt_error_t rc = trackfind_batch_validate(handle);
  if (rc != 0) return LOGGED(rc);
  if (!id) return LOGGED(QUELTERR_INVALID_ARG);
  auto* batch = reinterpret_cast<trackfind_batch*>(handle);
  CorxCritsecGuard lock(batch->entries_lock);
  if (!lock.ok()) return LOGGED(lock.result());
  void* data = nullptr;
  rc = corx_hashtable_value_get(batch->queries, id, 0, &data, nullptr);
  if (rc != 0) return LOGGED(rc);
  return work(static_cast<trackfind_input_set*>(data));
}

}  // namespace

quelt_error_t trackfind_batch_validate(quelt_trackfind_batch_handle handle) {
  if (!handle) return QUELTERR_INVALID_ARG;
  return g_trackfind.handles->handle_validate(handle, TRACKFIND_BATCH_TAG);
}

quelt_error_t _trackfind_batch_create(quelt_user_handle user, quelt_trackfind_status_fn callback,
                                      void* callback_data, quelt_trackfind_batch_handle* out_batch) {
  return LOGGED(batch_create(user, callback, callback_data, out_batch));
}

quelt_error_t _trackfind_batch_release(quelt_trackfind_batch_handle batch) {
  if (!batch) return 0;
  return LOGGED(g_trackfind.handles->handle_release(batch));
}

quelt_error_t _trackfind_batch_option_set(quelt_trackfind_batch_handle handle, const char* key, const char* value) {
  if (!key || !*key) return LOGGED(QUELTERR_INVALID_ARG);
  return with_batch_locked(handle, [&](trackfind_batch* batch) -> quelt_error_t {
    const OptionRow* row = find_row(key);
    return row ? option_set_locked(batch, *row, key, value) : QUELTERR_INVALID_ARG;
  });
}

quelt_error_t _trackfind_batch_option_get(quelt_trackfind_batch_handle handle, const char* key,
                                          const char** out_value) {
  if (!key || !*key || !out_value) return LOGGED(QUELTERR_INVALID_ARG);
  return with_batch_locked(handle, [&](trackfind_batch* batch) -> quelt_error_t {
    const OptionRow* row = find_row(key);
    return row ? option_get_locked(batch, *row, key, out_value) : QUELTERR_INVALID_ARG;
  });
}

quelt_error_t _trackfind_batch_set_locale(quelt_trackfind_batch_handle handle, quelt_locale_handle locale) {
  quelt_error_t rc = trackfind_batch_validate(handle);
  if (rc != 0) return LOGGED(rc);
  if (!locale) return LOGGED(QUELTERR_INVALID_ARG);
  rc = g_trackfind.handles->locale_handle_validate(locale);
  if (rc != 0) return LOGGED(rc);
  return with_batch_locked(handle, [locale](trackfind_batch* batch) -> quelt_error_t {
    /* The new reference comes first: the locale given may be the one the
     * batch holds, by its last reference. */
    quelt_error_t arc = g_trackfind.lists->locale_addref(locale);
    if (arc != 0) return arc;
    if (batch->locale) g_trackfind.lists->locale_release(batch->locale);
    batch->locale = locale;
    return 0;
  });
}

quelt_error_t _trackfind_batch_query_create(quelt_trackfind_batch_handle handle, const char* query_id) {
  quelt_error_t rc = trackfind_batch_validate(handle);
  if (rc != 0) return LOGGED(rc);
  if (!query_id || !*query_id) return LOGGED(QUELTERR_INVALID_ARG);
  auto* batch = reinterpret_cast<trackfind_batch*>(handle);
  /* The count, the identifier check and the addition are one step, so
   * threads adding at once cannot pass the limit together. */
  CorxCritsecGuard lock(batch->entries_lock);
  if (!lock.ok()) return LOGGED(lock.result());
  uint32_t count = 0;
  rc = corx_hashtable_count(batch->queries, &count);
  if (rc != 0) return LOGGED(rc);
  if (count > TRACKFIND_BATCH_FULL_AT) return LOGGED(QUELTERR_OUT_OF_RANGE);
  if (corx_hashtable_value_get(batch->queries, query_id, 0, nullptr, nullptr) == 0) {
    return LOGGED(QUELTERR_ALREADY_EXISTS);
  }
  trackfind_input_set* inputs = nullptr;
  if (trackfind_input_set_create(&inputs) != 0) return LOGGED(QUELTERR_NO_MEMORY);
  rc = corx_hashtable_value_add(batch->queries, query_id, inputs, sizeof *inputs, 0);
  if (rc != 0) trackfind_input_set_destroy(inputs);
  return LOGGED(rc);
}

quelt_error_t _trackfind_batch_query_set_text(quelt_trackfind_batch_handle handle, const char* query_id,
                                              const char* field, const char* text) {
  return with_entry(handle, query_id, [&](trackfind_input_set* inputs) {
    return trackfind_input_op_text(inputs, field, text);
  });
}

quelt_error_t _trackfind_batch_query_set_toc_string(quelt_trackfind_batch_handle handle, const char* query_id,
                                                    const char* toc) {
  return with_entry(handle, query_id, [&](trackfind_input_set* inputs) {
    return trackfind_input_op_toc_string(inputs, toc);
  });
}

quelt_error_t _trackfind_batch_query_add_toc_offset(quelt_trackfind_batch_handle handle, const char* query_id,
                                                    uint32_t offset) {
  return with_entry(handle, query_id, [&](trackfind_input_set* inputs) {
    return trackfind_input_op_add_toc_offset(inputs, offset);
  });
}

quelt_error_t _trackfind_batch_query_set_kob(quelt_trackfind_batch_handle handle, const char* query_id,
                                             quelt_kob_handle kob) {
  return with_entry(handle, query_id, [&](trackfind_input_set* inputs) {
    return trackfind_input_op_kob(inputs, kob);
  });
}

quelt_error_t _trackfind_batch_query_set_fp_data(quelt_trackfind_batch_handle handle, const char* query_id,
                                                 const char* fp_data, const char* data_type) {
  return with_entry(handle, query_id, [&](trackfind_input_set* inputs) {
    return trackfind_input_op_fp_data(inputs, fp_data, data_type);
  });
}

quelt_error_t _trackfind_batch_clear(quelt_trackfind_batch_handle handle) {
  return with_batch_locked(handle, [](trackfind_batch* batch) -> quelt_error_t {
    /* A new empty table takes the place of the old, which goes with every
     * input set; without memory for it the entries stay as they were. The
     * in-callback flag is left alone: it is set only while the batch's own
     * callback runs, and clearing it there would let that callback start a
     * second search over the lookup that is running. */
    corx_hashtable* fresh = nullptr;
    quelt_error_t rc = entries_table_create(&fresh);
    if (rc != 0) return rc;
    corx_hashtable* old = nullptr;
    {
      CorxCritsecGuard lock(batch->entries_lock);
      if (!lock.ok()) {
        (void)corx_hashtable_delete(fresh);
        return lock.result();
      }
      old = batch->queries;
      batch->queries = fresh;
    }
    (void)corx_hashtable_delete(old);
    return 0;
  });
}
