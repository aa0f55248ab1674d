/*
 * text_responses.cpp - judging the answers of text searches: scores, weak
 * albums left out, ranges corrected for what was left out, order, single
 * reduction, and the completion of a single partial album.
 */
#include <string.h>
#include <strings.h>

#include "batch.h"
#include "corx_mem.h"
#include "owned.h"
#include "corx_stringmap.h"
#include "corx_utils.h"
#include "responses.h"
#include "text_score.h"

namespace {

// Two entry points, one for a single query and one for a batch entry, fill a TextRules and hand it
// to process_text, which does the shared work. There each child of the answer goes through
// take_result, which fills the response's entries from the front, and compact rebuilds the
// response when some were left out. Sorting comes next, then the optional choice of one result,
// then the optional album completion. The steps depend on this order, since each works on the
// entries and count the one before it left. Owning wrappers hold the response and objects between
// steps, so an early return releases them.
constexpr const char* kSourceTag = "quelt_trackfind_responses";

#define LOGGED(rc) TRACKFIND_LOGGED((rc), kSourceTag)

// Absent text reads as 0, so callers need no null check. The signed 64-bit result keeps the
// arithmetic in compact signed although it mixes in unsigned counts.
int64_t text_number(const char* text) { return text ? corx_string_to_int32(text) : 0; }

/* Scores one result and, unless it is left out, stores it as the next
 * entry. Returns 0 when the result was kept or rightly left out. */
quelt_error_t take_result(const trackfind_input_set* inputs, OwnedKob result, bool keep_all,
                          corx_stringmap* lookup_values, trackfind_response* response, uint32_t* kept) {
  // The result is owned by this function from the call on. Every return before the release near
  // the end frees the object, including the return for a weak album.
  const char* context = nullptr;
  quelt_error_t rc = g_trackfind.kob->kob_type_get(result.get(), &context);
  if (rc != 0) return LOGGED(rc);
  trackfind_score score = {};
  bool collaboration = false;
  if (context && strcasecmp(context, "quelt_ctx_album") == 0) {
    rc = _trackfind_album_score(inputs, result.get(), &score);
    if (rc != 0) return rc;
    // Only albums can be left out here. A contributor is kept whatever its score.
    if (_trackfind_text_weak(&score) && !keep_all) return 0;
  } else if (context && strcasecmp(context, "quelt_ctx_contributor") == 0) {
    rc = _trackfind_contrib_score(result.get(), &score);
    if (rc != 0) return rc;
    const char* collab = nullptr;
    // A failed read of the value counts as no collaboration and is not an error.
    collaboration = g_trackfind.kob->kob_value_get(result.get(), "quelt_val_collab_result", 1, &collab) == 0 &&
                    corx_string_to_bool(collab);
  } else {
    return LOGGED(QUELTERR_UNSUPPORTED);
  }
  // The slot is indexed by the number kept so far, not by the child's position, so the entries
  // stay without gaps when a child is left out.
  trackfind_response_entry* entry = &response->entries[*kept];
  rc = trackfind_entry_values(entry, lookup_values, true);
  if (rc == 0) rc = trackfind_entry_set_number(entry, TRACKFIND_VAL_TXTMATCHSCORE, score.overall);
  if (rc == 0 && collaboration) rc = corx_stringmap_value_add(entry->values, "quelt_val_collab_result", "1");
  if (rc != 0) {
    // The counter has not moved yet, so the slot is not counted as a result. Clearing the pointer
    // leaves no reference to the deleted map in it.
    corx_stringmap_delete(entry->values);
    entry->values = nullptr;
    return LOGGED(rc);
  }
  entry->kob = result.release();
  // The ordinal counts from 1 while the slots count from 0: the first kept result sits in slot 0
  // and gets ordinal 1.
  entry->ordinal = ++*kept;
  entry->secondary_score = score.overall;
  entry->primary_score = score.language;
  return 0;
}

/* Rebuilds the object with the kept results and ranges corrected for the
 * dropped ones. */
quelt_error_t compact(trackfind_response** response, uint32_t count, uint32_t kept) {
  // On failure *response still points to the old object, and on success to the new one, with the
  // old one released. Either way the caller owns exactly what the pointer holds.
  trackfind_response* old = *response;
  trackfind_response* raw = nullptr;
  quelt_error_t rc = trackfind_response_create(old->context, kept, &raw);
  if (rc != 0) return rc;
  OwnedResponse rebuilt(raw);
  uint32_t dropped = count - kept;
  int64_t old_start = text_number(old->range_start);
  int64_t old_end = text_number(old->range_end);
  // An answer that began at 1 and keeps nothing gets the range 0 to 0: with ten results all
  // dropped, the end becomes 10 - 10 = 0.
  int64_t start = (old_start == 1 && kept == 0) ? 0 : old_start;
  // Counts the results before this range plus those kept. For a range of 11 to 20 with 7 of 10
  // kept, start stays 11, end becomes 20 - 3 = 17 and this is 11 - 1 + 7 = 17.
  int64_t range_count = old_start - 1 + kept;
  rc = trackfind_response_set_text(rebuilt.get(), &rebuilt->result_count_text, kept);
  if (rc == 0) rc = trackfind_response_set_text(rebuilt.get(), &rebuilt->range_start, start);
  if (rc == 0) rc = trackfind_response_set_text(rebuilt.get(), &rebuilt->range_end, old_end - dropped);
  if (rc == 0) rc = trackfind_response_set_text(rebuilt.get(), &rebuilt->range_count, range_count);
  if (rc != 0) return rc;
  rebuilt->decision = range_count != 0 ? old->decision : 0;
  for (uint32_t i = 0; i < kept; ++i) {
    rebuilt->entries[i] = old->entries[i];
    // The struct copy moved the entry's pointers to the new object. Zeroing the old entry leaves
    // each pointer with one owner when the old response is released below.
    memset(&old->entries[i], 0, sizeof old->entries[i]);
  }
  trackfind_response_release(old);
  *response = rebuilt.release();
  return 0;
}

/* Replaces a single partial album by its full album, carrying over where
 * the match was. Any failure keeps the partial album. */
void complete_single_album(trackfind_query* query, trackfind_response* response) {
  if (response->result_count != 1) return;
  trackfind_response_entry& entry = response->entries[0];
  const quelt_kob_interface* kobs = g_trackfind.kob;
  const char* context = nullptr;
  if (kobs->kob_type_get(entry.kob, &context) != 0 || !context || strcasecmp(context, "quelt_ctx_album") != 0) {
    return;
  }
  uint32_t tracks = 0;
  if (kobs->kob_child_count(entry.kob, "quelt_ctx_track!", &tracks) != 0) tracks = 0;
  const char* text = nullptr;
  int64_t album_tracks = kobs->kob_value_get(entry.kob, "quelt_val_albumtrackcnt", 1, &text) == 0 ? text_number(text) : 0;
  // A second lookup is made only when the album states a track count that differs from the tracks
  // it holds. With 12 stated and 3 held it goes on; with 12 and 12, or no stated count, it stops.
  if (album_tracks == 0 || album_tracks == tracks) return;
  quelt_kob_handle full = nullptr;
  if (_trackfind_full_album(query, entry.kob, &full) != 0) return;
  OwnedKob held(full);
  if (!entry.values && corx_stringmap_create(&entry.values, 0) != 0) return;
  // These values are read from the partial album, so they must be copied before it is released. On
  // a failed add, the full album is freed by its holder and the partial one stays in the entry.
  for (const char* key : {"quelt_val_track_matched", "quelt_val_match_pos_ms"}) {
    if (kobs->kob_value_get(entry.kob, key, 1, &text) == 0 &&
        corx_stringmap_value_add(entry.values, key, text) != 0) {
      return;
    }
  }
  // Nothing can fail from here on, so the entry is never left without an object.
  kobs->kob_release(entry.kob);
  entry.kob = held.release();
}

}  // namespace

namespace {

/* How one text processing runs. */
struct TextRules {
  const trackfind_input_set* inputs; /* scored against */
  bool single;                       /* reduce several results to one */
  bool keep_all;                     /* keep weak albums */
  bool window;                       /* the prefer-xid window */
  corx_stringmap* options;
  const char* lookup_mode;
  trackfind_query* full_album_query; /* completes a single partial album, or none */
};

bool keep_all_results(corx_stringmap* options, const char* lookup_mode) {
  // A null lookup mode is allowed and leaves the decision to the option.
  return (lookup_mode && strcasecmp(lookup_mode, QUELT_LOOKUPMODE_LOCAL) == 0) ||
         trackfind_option_true(options, QUELT_TRACKFIND_OPTION_ALL_TEXT_RESULTS);
}

quelt_error_t process_text(const TextRules& rules, quelt_kob_handle answer, corx_stringmap* lookup_values,
                           const char* context, trackfind_response** out_response) {
  const char* answer_context = nullptr;
  const char* child_key = nullptr;
  if (g_trackfind.kob->kob_type_get(answer, &answer_context) == 0 && answer_context) {
    if (strcasecmp(answer_context, TRACKFIND_CTX_RESPONSE_ALBUM) == 0) child_key = "quelt_ctx_album!";
    if (strcasecmp(answer_context, TRACKFIND_CTX_RESPONSE_MATCH) == 0) child_key = "quelt_ctx_response_match!";
  }
  // The child key doubles as the test for a supported answer: another context, or one that cannot
  // be read, leaves it null.
  if (!child_key) return LOGGED(QUELTERR_UNSUPPORTED);

  trackfind_response* raw = nullptr;
  uint32_t count = 0;
  quelt_error_t rc = trackfind_response_start(answer, child_key, context, lookup_values, &raw, &count);
  if (rc != 0) return rc;
  OwnedResponse response(raw);
  uint32_t kept = 0;
  quelt_error_t last = 0;
  // Children are numbered from 1, so the loop runs up to and including count.
  for (uint32_t i = 1; i <= count; ++i) {
    quelt_kob_handle child = nullptr;
    last = g_trackfind.kob->kob_child_get(answer, child_key, i, 1, &child);
    if (last == 0) last = take_result(rules.inputs, OwnedKob(child), rules.keep_all, lookup_values, response.get(), &kept);
  }
  if (QUELT_IS_ERROR(last)) return LOGGED(last);

  // compact may replace the object, so the wrapper gives up ownership first and takes back
  // whatever the pointer holds afterwards, before the error check.
  trackfind_response* built = response.release();
  rc = kept < count ? compact(&built, count, kept) : 0;
  response.reset(built);
  if (rc != 0) return rc;
  // compact writes the count only as text. The number is set here for both paths, before the sort,
  // which is given no count of its own.
  response->result_count = kept;
  rc = trackfind_response_sort(response.get());
  if (rc != 0) return rc;
  if (rules.single && kept > 1) {
    // The choice is made on the sorted entries, so the sort must stay before it.
    uint32_t chosen = _trackfind_prefer_xid_choice(kept, response.get(), rules.options, rules.lookup_mode, rules.window);
    built = response.release();
    rc = _trackfind_response_reduce(chosen, context, &built);
    response.reset(built);
    if (rc != 0) return rc;
  }
  // Comes after the reduction because completion acts only on a response with a single result.
  if (rules.full_album_query) complete_single_album(rules.full_album_query, response.get());
  *out_response = response.release();
  return 0;
}

}  // namespace

quelt_error_t _trackfind_response_text(trackfind_query* query, quelt_kob_handle answer,
                                       corx_stringmap* lookup_values, const char* context,
                                       trackfind_response** out_response) {
  if (!query || !answer || !context || !out_response) return LOGGED(QUELTERR_INVALID_ARG);
  // The fields are filled by position and three of them are bools, so swapping two would still
  // compile. Keep this list, and the one for batches, in the order of the struct.
  TextRules rules = {query->inputs,
                     trackfind_option_true(query->options, QUELT_TRACKFIND_SINGLE_RESULT),
                     keep_all_results(query->options, query->lookup_mode),
                     true,
                     query->options,
                     query->lookup_mode,
                     query};
  return process_text(rules, answer, lookup_values, context, out_response);
}

quelt_error_t _trackfind_batch_response_text(trackfind_batch* batch, const trackfind_input_set* inputs,
                                             quelt_kob_handle answer, corx_stringmap* lookup_values,
                                             const char* context, trackfind_response** out_response) {
  if (!batch || !inputs || !answer || !context || !out_response) return LOGGED(QUELTERR_INVALID_ARG);
  /* A batch entry is always answered with one result, chosen without the
   * window, and never completed by a second lookup. */
  TextRules rules = {inputs, true, keep_all_results(batch->options, batch->lookup_mode), false,
                     batch->options, batch->lookup_mode, nullptr};
  return process_text(rules, answer, lookup_values, context, out_response);
}
