/*
 * response_kob.cpp - the provider tables through which the host answers an
 * application's data-object calls on a response and on each of its results.
 *
 * A response kob owns its response object. Each result handed out is a
 * wrapper of its own (a reference on the result's data object and a private
 * copy of its value map), so a child stays usable after its response kob is
 * released.
 */
#include "response_kob.h"

#include <string.h>
#include <strings.h>

#include "corx_mem.h"
#include "corx_stringmap.h"
#include "corx_utils.h"

namespace {

// Answers data-object calls on a lookup response and on its results through two callback tables.
// trackfind_response_kob_create ties a response to the first table, whose child callback picks a
// result by key and ordinal through kChildRows and packs it into a wrapper served by the second
// table. Result callbacks ask the wrapped object first and turn to the copied value map where it
// has no value. Children of a result are wrapped the same way but without a map, so calls can
// continue down the tree.
constexpr const char* kSourceTag = "quelt_trackfind_kob";

#define LOGGED(rc) TRACKFIND_LOGGED((rc), kSourceTag)

/* The provider data behind one result kob. */
struct ResultWrapper {
  quelt_kob_handle kob;   /* one reference held */
  corx_stringmap* values; /* copy of the result's value map, or none */
};

// Declared ahead because make_wrapper hands out this table, while the table itself lists
// result_child_get, which calls make_wrapper.
extern const quelt_kob_provider kResultProvider;

/* Which results a response answers under a child key. */
struct ChildRow {
  const char* response_context;
  const char* child_key;
  const char* result_context; /* only results of this context; null for all */
};
// A match response answers three keys: one for all its results and two that filter by type. With
// results album, contributor, album, the match key counts 3 and the album key 2, and album ordinal
// 2 is the third entry.
constexpr ChildRow kChildRows[] = {
    {TRACKFIND_CTX_RESPONSE_ALBUM, "quelt_ctx_album!", nullptr},
    {TRACKFIND_CTX_RESPONSE_MATCH, "quelt_ctx_response_match!", nullptr},
    {TRACKFIND_CTX_RESPONSE_TRACK, "quelt_ctx_track!", nullptr},
    {TRACKFIND_CTX_RESPONSE_CONTRIBUTOR, "quelt_ctx_contributor!", nullptr},
    {TRACKFIND_CTX_RESPONSE_LYRIC, "quelt_ctx_lyric!", nullptr},
    {TRACKFIND_CTX_RESPONSE_MATCH, "quelt_ctx_album!", "quelt_ctx_album"},
    {TRACKFIND_CTX_RESPONSE_MATCH, "quelt_ctx_contributor!", "quelt_ctx_contributor"},
};

const ChildRow* child_row(const trackfind_response* response, const char* key) {
  if (!key) return nullptr;
  for (const ChildRow& row : kChildRows) {
    // Both strings must match exactly, case included; a key that belongs to another response
    // context finds no row.
    if (strcmp(row.response_context, response->context) == 0 && strcmp(row.child_key, key) == 0) return &row;
  }
  return nullptr;
}

bool result_matches(const ChildRow& row, const trackfind_response_entry& entry) {
  if (!row.result_context) return true;
  const char* context = nullptr;
  // A result whose type cannot be read does not match a filtered row, so it is left out of both
  // count and lookup there.
  return g_trackfind.kob->kob_type_get(entry.kob, &context) == 0 && context &&
         strcmp(context, row.result_context) == 0;
}

/* The index of the ordinal-th result a row answers, or -1. */
int64_t nth_result(const trackfind_response* response, const ChildRow& row, uint32_t ordinal) {
  uint32_t seen = 0;
  for (uint32_t i = 0; i < response->result_count; ++i) {
    // The counter moves only for matching results, because the second operand is evaluated after a
    // match. Ordinals therefore count from 1 within the key, not within the whole response.
    if (result_matches(row, response->entries[i]) && ++seen == ordinal) return i;
  }
  return -1;
}

/* A new result wrapper holding `kob` (whose reference it takes over) and a
 * copy of `values`. */
quelt_error_t make_wrapper(quelt_kob_handle kob, corx_stringmap* values, void** out_data,
                           const quelt_kob_provider** out_table) {
  auto* wrapper = corx_new<ResultWrapper>();
  if (!wrapper) return QUELTERR_NO_MEMORY;
  HostOwned<ResultWrapper> owned(wrapper);
  // On failure the reference on kob is not taken over and the caller must release it; both callers
  // do. A null map is allowed and skips the copy.
  if (values && corx_stringmap_clone(values, &wrapper->values) != 0) return QUELTERR_NO_MEMORY;
  wrapper->kob = kob;
  *out_data = owned.release();
  *out_table = &kResultProvider;
  return 0;
}

/* ---- response provider ------------------------------------------------------------ */

quelt_error_t response_context_name(void* data, const char** out_name) {
  *out_name = static_cast<trackfind_response*>(data)->context;
  return 0;
}

quelt_error_t response_child_count(void* data, const char* key, uint32_t* out_count) {
  auto* response = static_cast<trackfind_response*>(data);
  const ChildRow* row = child_row(response, key);
  // A key the response does not know is an error, whereas a known key without matching results
  // gives a count of 0.
  if (!row) return LOGGED(QUELTERR_UNSUPPORTED);
  uint32_t count = 0;
  for (uint32_t i = 0; i < response->result_count; ++i) count += result_matches(*row, response->entries[i]);
  *out_count = count;
  return 0;
}

quelt_error_t response_child_get(void* data, const char* key, uint32_t ordinal, uint32_t /*flags*/,
                                 void** out_data, const quelt_kob_provider** out_table) {
  auto* response = static_cast<trackfind_response*>(data);
  const ChildRow* row = child_row(response, key);
  if (!row) return LOGGED(QUELTERR_UNSUPPORTED);
  // Ordinal 0 and ordinals past the last match both end in a not-found warning, which is not
  // logged.
  int64_t index = ordinal ? nth_result(response, *row, ordinal) : -1;
  if (index < 0) return QUELTWARN_NOT_FOUND;
  trackfind_response_entry& entry = response->entries[index];
  // The wrapper needs a reference of its own, since the response keeps the one in its entry. If no
  // wrapper can be made, the reference is given back below.
  quelt_error_t rc = g_trackfind.kob->kob_addref(entry.kob);
  if (rc != 0) return LOGGED(rc);
  rc = make_wrapper(entry.kob, entry.values, out_data, out_table);
  if (rc != 0) g_trackfind.kob->kob_release(entry.kob);
  return LOGGED(rc);
}

// The position of a key here is the case number in response_value_get, and response_value_index
// has the length 5 written out. A change to this list must be carried to both.
const char* const kResponseValues[] = {"quelt_val_resultcount", "quelt_val_rangestart", "quelt_val_rangeend",
                                       "quelt_val_rangecount", "quelt_val_decision"};

int response_value_index(const char* key) {
  for (int i = 0; key && i < 5; ++i) {
    if (strcmp(kResponseValues[i], key) == 0) return i;
  }
  return -1;
}

// Looks at the key only; the response data plays no part in the answer.
quelt_error_t response_value_count(void*, const char* key, uint32_t* out_count) {
  if (response_value_index(key) < 0) return LOGGED(QUELTERR_UNSUPPORTED);
  *out_count = 1;
  return 0;
}

quelt_error_t response_value_get(void* data, const char* key, uint32_t ordinal, const char** out_text) {
  auto* response = static_cast<trackfind_response*>(data);
  int index = response_value_index(key);
  if (index < 0) return LOGGED(QUELTERR_UNSUPPORTED);
  if (ordinal != 1) return QUELTWARN_NOT_FOUND;
  const char* text = nullptr;
  switch (index) {
    case 0:
      // The count text is made on the first request and kept in the response, so later reads reuse
      // it. It would not follow a later change of result_count.
      if (!response->result_count_text &&
          trackfind_response_set_text(response, &response->result_count_text, response->result_count) != 0) {
        return LOGGED(QUELTERR_NO_MEMORY);
      }
      text = response->result_count_text;
      break;
    case 1: text = response->range_start; break;
    case 2: text = response->range_end; break;
    case 3: text = response->range_count; break;
    case 4: text = response->decision ? "1" : "0"; break;
  }
  // A range text the response does not have is reported as a not-found warning, and out_text stays
  // unset.
  if (!text) return QUELTWARN_NOT_FOUND;
  *out_text = text;
  return 0;
}

quelt_error_t response_param_set(void* data, uint64_t value) {
  auto* response = static_cast<trackfind_response*>(data);
  for (uint32_t i = 0; i < response->result_count; ++i) {
    // Stops at the first result that fails; results before it already have the new value.
    quelt_error_t rc = g_trackfind.kob->kob_param_set(response->entries[i].kob, value);
    if (rc != 0) return LOGGED(rc);
  }
  return 0;
}

quelt_error_t response_release(void* data) {
  trackfind_response_release(static_cast<trackfind_response*>(data));
  return 0;
}

/* ---- result provider ---------------------------------------------------------------- */

bool is_matching_track_key(const char* key) { return key && strcasecmp(key, "quelt_ctx_track!matching") == 0; }

quelt_error_t result_context_name(void* data, const char** out_name) {
  auto* wrapper = static_cast<ResultWrapper*>(data);
  if (!wrapper->kob) return LOGGED(QUELTERR_NOT_FOUND);
  return g_trackfind.kob->kob_type_get(wrapper->kob, out_name);
}

quelt_error_t result_value_count(void* data, const char* key, uint32_t* out_count) {
  auto* wrapper = static_cast<ResultWrapper*>(data);
  uint32_t count = 0;
  quelt_error_t rc = wrapper->kob ? g_trackfind.kob->kob_value_count(wrapper->kob, key, &count) : QUELTWARN_NOT_FOUND;
  // The map is consulted only when the object reports no error and no values. A key found there
  // counts as one value, matching result_value_get, which reads the map for ordinal 1 only.
  if (!QUELT_IS_ERROR(rc) && count == 0 && wrapper->values &&
      corx_stringmap_value_get(wrapper->values, key, 0, nullptr) == 0) {
    *out_count = 1;
    return 0;
  }
  // The count is written on success only; a warning is returned with out_count untouched.
  if (rc == 0) *out_count = count;
  return rc;
}

quelt_error_t result_value_get(void* data, const char* key, uint32_t ordinal, const char** out_text) {
  auto* wrapper = static_cast<ResultWrapper*>(data);
  quelt_error_t rc = QUELTWARN_NOT_FOUND;
  if (wrapper->kob) {
    rc = g_trackfind.kob->kob_value_get(wrapper->kob, key, ordinal, out_text);
    // The object's answer is final on success, on an error and on this one code. Other warnings
    // let the map be tried.
    if (rc == 0 || QUELT_IS_ERROR(rc) || QUELT_CODE(rc) == 0x02D3) return rc;
  }
  if (ordinal != 1 || !wrapper->values) return rc;
  return corx_stringmap_value_get(wrapper->values, key, 0, out_text);
}

quelt_error_t result_child_count(void* data, const char* key, uint32_t* out_count) {
  auto* wrapper = static_cast<ResultWrapper*>(data);
  uint32_t count = 0;
  quelt_error_t rc = wrapper->kob ? g_trackfind.kob->kob_child_count(wrapper->kob, key, &count) : QUELTWARN_NOT_FOUND;
  if (!QUELT_IS_ERROR(rc) && is_matching_track_key(key)) {
    uint32_t matched = 0;
    // Takes the larger of the two counts, and a non-zero count turns a warning into success. With
    // no direct children but three matched track values the answer is 3. The values may also come
    // from the map, as result_value_count looks there.
    if (result_value_count(data, "quelt_val_track_matched", &matched) == 0 && matched > count) count = matched;
    if (count) rc = 0;
  }
  // A not-found code is not passed on but becomes a count of 0 with success.
  if (rc != 0 && QUELT_CODE(rc) != QUELT_CODE_NOT_FOUND) return rc;
  *out_count = rc == 0 ? count : 0;
  return 0;
}

quelt_error_t result_child_get(void* data, const char* key, uint32_t ordinal, uint32_t flags, void** out_data,
                               const quelt_kob_provider** out_table) {
  auto* wrapper = static_cast<ResultWrapper*>(data);
  const quelt_kob_interface* kobs = g_trackfind.kob;
  quelt_kob_handle child = nullptr;
  quelt_error_t rc = wrapper->kob ? kobs->kob_child_get(wrapper->kob, key, ordinal, flags, &child)
                                  : QUELTWARN_NOT_FOUND;
  // If the object has no direct answer for a matching track, the ordinal is translated into a
  // track number. With matched values "3" and "7", ordinal 2 reads "7" and the child is then
  // fetched by number 7. An error skips this path.
  if (rc != 0 && !QUELT_IS_ERROR(rc) && is_matching_track_key(key) && wrapper->kob) {
    const char* number = nullptr;
    if (result_value_get(data, "quelt_val_track_matched", ordinal, &number) == 0 && number) {
      // Only the low byte of flags is passed on here, unlike in the direct call above.
      rc = kobs->kob_child_get(wrapper->kob, "quelt_ctx_track!number", corx_string_to_uint32(number),
                               flags & 0xFFu, &child);
    }
  }
  if (rc == 0) {
    // The reference obtained with the child passes to the new wrapper, or is released if there is
    // none.
    rc = make_wrapper(child, nullptr, out_data, out_table);
    if (rc != 0) kobs->kob_release(child);
    return LOGGED(rc);
  }
  // Out of memory and unsupported stay distinct errors; other failures are reduced to a not-found
  // warning.
  if (QUELT_CODE(rc) == QUELT_CODE_NO_MEMORY) return LOGGED(QUELTERR_NO_MEMORY);
  if (QUELT_CODE(rc) == QUELT_CODE_UNSUPPORTED) return LOGGED(QUELTERR_UNSUPPORTED);
  return QUELTWARN_NOT_FOUND;
}

quelt_error_t result_param_set(void* data, uint64_t value) {
  auto* wrapper = static_cast<ResultWrapper*>(data);
  // Without an object there is nothing to set, and the call succeeds.
  return wrapper->kob ? g_trackfind.kob->kob_param_set(wrapper->kob, value) : 0;
}

quelt_error_t result_param_get(void* data, uint64_t* out_value) {
  auto* wrapper = static_cast<ResultWrapper*>(data);
  if (!wrapper->kob) {
    *out_value = 0;
    return 0;
  }
  return g_trackfind.kob->kob_param_get(wrapper->kob, out_value);
}

quelt_error_t result_release(void* data) {
  auto* wrapper = static_cast<ResultWrapper*>(data);
  // Gives back what make_wrapper stored. The wrapper goes last because its fields are still read
  // before that.
  if (wrapper->kob) g_trackfind.kob->kob_release(wrapper->kob);
  corx_stringmap_delete(wrapper->values);
  corx_delete(wrapper);
  return 0;
}

// The initialisers are positional, so each function must stay in its numbered slot and unused
// slots need their null.
const quelt_kob_provider kResultProvider = {
    /* 0 */ nullptr,
    /* 1 context name */ result_context_name,
    /* 2 child count */ result_child_count,
    /* 3 child get */ result_child_get,
    /* 4 value count */ result_value_count,
    /* 5 value get */ result_value_get,
    /* 6 */ nullptr,
    /* 7 */ nullptr,
    /* 8 parameter pass-on */ result_param_set,
    /* 9 parameter read */ result_param_get,
    /* 10 release */ result_release,
};

}  // namespace

// Differs from the result table in slot 9: a response passes a parameter on to its results but
// offers no read of it.
const quelt_kob_provider g_trackfind_response_provider = {
    /* 0 */ nullptr,
    /* 1 context name */ response_context_name,
    /* 2 child count */ response_child_count,
    /* 3 child get */ response_child_get,
    /* 4 value count */ response_value_count,
    /* 5 value get */ response_value_get,
    /* 6 */ nullptr,
    /* 7 */ nullptr,
    /* 8 parameter pass-on */ response_param_set,
    /* 9 */ nullptr,
    /* 10 release */ response_release,
};

// The response is handed over as the data pointer, which the callbacks of the response table cast
// back to trackfind_response. Passing another type here would break them all.
quelt_error_t trackfind_response_kob_create(trackfind_response* response, quelt_user_handle user,
                                            uint64_t data_flags, quelt_kob_handle* out_kob) {
  return g_trackfind.kob->kob_create(g_trackfind.module_handle, response, &g_trackfind_response_provider, user,
                                     "quelt_locale_music", data_flags, out_kob);
}
