/*
 * responses.cpp - response objects, the match decision and range rules, the
 * order of results, reduction to one result, and the processors of album,
 * track and lyric answers with the fetch of a full album.
 */
#include "responses.h"

#include <string.h>
#include <strings.h>

#include "batch.h"
#include "corx_mem.h"
#include "owned.h"
#include "corx_stringmap.h"
#include "corx_utils.h"
#include "query_options.h"
#include "requests.h"
#include "text_score.h"

namespace {

// Turns a provider's answer into a response object: a list of entries, each with a kob, scores and
// an optional value map, plus range texts and a decision flag. The album, track and lyric
// processors share one path: collect starts the object from the answer, a callback for the result
// type appends or drops entries, and the tail may sort them and reduce them to one. Entries fill
// from the front, and result_count must hold the kept number before a sort. A processor holds the
// object in an OwnedResponse until it succeeds, so on failure the caller's pointer is not written.
constexpr const char* kSourceTag = "quelt_trackfind_responses";

#define LOGGED(rc) TRACKFIND_LOGGED((rc), kSourceTag)

// Pairs a response code with the short match label that _trackfind_match_label gives for it.
struct LabelRow {
  const char* code;
  const char* label;
};
constexpr LabelRow kLabels[] = {
    {"quelt_result_no_matches", "NONE"},
    {"quelt_result_single_match", "SINGLE"},
    {"quelt_result_fuzzy_matches", "FUZZY"},
    {"quelt_result_multiexact_matches", "MULTI"},
};

/* A decimal value of a kob (ordinal 1), or `fallback` when absent. */
int64_t kob_number(quelt_kob_handle kob, const char* key, int64_t fallback) {
  const char* text = nullptr;
  // Every nonzero code, not just an error, selects the fallback. A text that is present is read as
  // a 32-bit number, although the result type is wider.
  if (g_trackfind.kob->kob_value_get(kob, key, 1, &text) != 0 || !text) return fallback;
  return corx_string_to_int32(text);
}

// Adapter between the untyped callback of corx_array_sort and the typed comparison; the unnamed
// context argument is not used.
int compare_entries(const void* a, const void* b, void*) {
  return _trackfind_result_compare(static_cast<const trackfind_response_entry*>(a),
                                   static_cast<const trackfind_response_entry*>(b));
}

/* The per-result loop of every processor: reads each result in turn and
 * hands it to `take`, which keeps it or leaves it out. A result that cannot
 * be read or taken is left out; the failure of the last one ends the
 * processing once all were tried. `take` reports a fatal error by
 * returning it with *fatal set. */
template <class Take>
quelt_error_t for_each_result(quelt_kob_handle answer, const char* child_key, uint32_t count, Take take) {
  quelt_error_t last = 0;
  // Child ordinals start at 1, so the loop includes count itself.
  for (uint32_t i = 1; i <= count; ++i) {
    quelt_kob_handle child = nullptr;
    quelt_error_t rc = g_trackfind.kob->kob_child_get(answer, child_key, i, 1, &child);
    bool fatal = false;
    // The child's reference moves into `take`. A callback that leaves the result out can simply
    // return, since the wrapper then gives the reference up.
    if (rc == 0) rc = take(OwnedKob(child), &fatal);
    if (fatal) return rc;
    // Overwritten on every pass: with three results, a failure of the second followed by success
    // of the third gives 0, while a failure of the third is returned although two were kept.
    last = rc;
  }
  // A nonzero code that is not an error also counts as success here.
  return QUELT_IS_ERROR(last) ? last : 0;
}

/* Appends a result as the next entry of the object. */
trackfind_response_entry* next_entry(trackfind_response* response, uint32_t* kept, OwnedKob kob) {
  // The capacity is the child count and each child adds at most one entry, so this index stays
  // inside the array.
  trackfind_response_entry* entry = &response->entries[(*kept)++];
  entry->kob = kob.release();
  // Taken after the increment, so the first entry gets 1. It counts kept entries, not provider
  // positions: if the second of three results is dropped, the third gets ordinal 2.
  entry->ordinal = *kept;
  return entry;
}

/* Leaves out the last entry again (its values could not be given). */
void drop_last_entry(trackfind_response* response, uint32_t* kept) {
  trackfind_response_entry* entry = &response->entries[--*kept];
  g_trackfind.kob->kob_release(entry->kob);
  corx_stringmap_delete(entry->values);
  // Clearing matters because trackfind_response_release walks the full capacity; a stale pointer
  // left here would be released a second time.
  memset(entry, 0, sizeof *entry);
}

/* Ends a processor: with the single-result option and several results the
 * prefer-xid choice and a reduction, otherwise the kept count. */
quelt_error_t finish_results(OwnedResponse& response, uint32_t kept, bool single, corx_stringmap* options,
                             const char* lookup_mode, const char* context) {
  // Replaces the initial count, which is the capacity and would still include the results left
  // out.
  response->result_count = kept;
  if (!single || kept <= 1) return 0;
  uint32_t chosen = _trackfind_prefer_xid_choice(kept, response.get(), options, lookup_mode, false);
  // The reduction replaces the object through a raw pointer, so ownership leaves the wrapper for
  // the call. On failure the pointer still names the old object, so putting it back is right in
  // both cases.
  trackfind_response* object = response.release();
  quelt_error_t rc = _trackfind_response_reduce(chosen, context, &object);
  response.reset(object);
  return rc;
}

/* The common start and the per-result loop of a processor: `take` (kob,
 * count, fatal) stores or leaves out each result read. */
template <class Take>
quelt_error_t collect(quelt_kob_handle answer, const char* child_key, const char* context,
                      corx_stringmap* lookup_values, OwnedResponse& response, Take take) {
  trackfind_response* raw = nullptr;
  uint32_t count = 0;
  quelt_error_t rc = trackfind_response_start(answer, child_key, context, lookup_values, &raw, &count);
  if (rc != 0) return rc;
  // The callbacks append through this same wrapper, which they capture by reference, so it must
  // hold the object before the loop starts.
  response.reset(raw);
  rc = for_each_result(answer, child_key, count,
                       [&](OwnedKob kob, bool* fatal) { return take(std::move(kob), count, fatal); });
  return LOGGED(rc);
}

}  // namespace

// Makes the object as one block: the struct, then `capacity` entries, then the context text. A
// single mem_free therefore frees all of it, and neither `entries` nor `context` may be freed or
// reallocated alone.
quelt_error_t trackfind_response_create(const char* context, uint32_t capacity,
                                        trackfind_response** out_response) {
  if (!context || !*context || !out_response) return LOGGED(QUELTERR_INVALID_ARG);
  size_t entry_bytes = sizeof(trackfind_response_entry) * capacity;
  size_t context_size = strlen(context) + 1;
  size_t bytes = sizeof(trackfind_response) + entry_bytes + context_size;
  auto* response = static_cast<trackfind_response*>(mem_alloc(bytes));
  if (!response) return LOGGED(QUELTERR_NO_MEMORY);
  // Only the struct and the entries are cleared; the context bytes behind them are written in full
  // below. Zeroed entries let a partly filled object be released at any time.
  memset(response, 0, sizeof(trackfind_response) + entry_bytes);
  char* tail = reinterpret_cast<char*>(response + 1);
  // With no capacity `entries` stays null, so loops over it must be bounded by a count.
  if (capacity) response->entries = reinterpret_cast<trackfind_response_entry*>(tail);
  response->context = tail + entry_bytes;
  memcpy(response->context, context, context_size);
  response->capacity = capacity;
  // A starting value only: the processors set it to the number of entries they kept.
  response->result_count = capacity;
  *out_response = response;
  return 0;
}

// Drops each entry's kob reference and its value map, then the block. It goes by capacity rather
// than result_count, so entries beyond the reported count are released too.
void trackfind_response_release(trackfind_response* response) {
  if (!response) return;
  for (uint32_t i = 0; i < response->capacity; ++i) {
    if (response->entries[i].kob) g_trackfind.kob->kob_release(response->entries[i].kob);
    corx_stringmap_delete(response->entries[i].values);
  }
  mem_free(response);
}

// Looks the code up ignoring letter case. A null or unknown code is no failure: the label is null
// and the return value 0, so callers must test the label.
quelt_error_t _trackfind_match_label(const char* response_code, const char** out_label) {
  *out_label = nullptr;
  if (!response_code) return 0;
  for (const LabelRow& row : kLabels) {
    if (strcasecmp(row.code, response_code) == 0) *out_label = row.label;
  }
  return 0;
}

// Orders by higher primary score, then higher secondary score, then lower ordinal. With equal
// primary scores, secondary 80 at ordinal 3 comes before 70 at ordinal 1. Distinct ordinals leave
// no ties, so the result does not depend on the sort being stable.
int _trackfind_result_compare(const trackfind_response_entry* a, const trackfind_response_entry* b) {
  if (a->primary_score != b->primary_score) return a->primary_score > b->primary_score ? -1 : 1;
  if (a->secondary_score != b->secondary_score) return a->secondary_score > b->secondary_score ? -1 : 1;
  if (a->ordinal != b->ordinal) return a->ordinal < b->ordinal ? -1 : 1;
  return 0;
}

// Sorts just the first result_count entries. If the count were still the capacity, cleared entries
// behind the kept ones would be sorted in as well.
quelt_error_t trackfind_response_sort(trackfind_response* response) {
  if (response->result_count < 2) return 0;
  return LOGGED(corx_array_sort(response->entries, response->result_count, sizeof(trackfind_response_entry),
                                compare_entries, nullptr));
}

bool trackfind_option_true(corx_stringmap* options, const char* key) {
  const char* text = nullptr;
  return trackfind_option_find(options, key, &text) && corx_string_to_bool(text);
}

// Copies those of the listed values that the kob has into the map; one that cannot be read is
// skipped. A failed add ends the copy, and the values added before it stay in the map.
quelt_error_t trackfind_copy_input_values(corx_stringmap* values, quelt_kob_handle kob) {
  static const char* const kKeys[] = {TRACKFIND_VAL_LOOKUP_TYPE, TRACKFIND_VAL_MATCH_TYPE, TRACKFIND_VAL_LOOKUP_LANG,
                                      "quelt_val_input_toc_alb",  TRACKFIND_VAL_TXTMATCHSCORE,
                                      "_sdkmgr_val_alb_workorders"};
  for (const char* key : kKeys) {
    const char* text = nullptr;
    if (g_trackfind.kob->kob_value_get(kob, key, 1, &text) != 0) continue;
    if (quelt_error_t rc = corx_stringmap_value_add(values, key, text)) return rc;
  }
  return 0;
}

// Writes the number into the buffer belonging to `slot` and points the slot at it. The slot must
// be the address of one of the four text members of this same response, since the buffer is found
// by comparing addresses.
quelt_error_t trackfind_response_set_text(trackfind_response* response, char** slot, int64_t value) {
  char** slots[] = {&response->result_count_text, &response->range_start, &response->range_end,
                    &response->range_count};
  char* text = nullptr;
  for (size_t i = 0; i < 4; ++i) {
    if (slots[i] == slot) text = response->texts[i];
  }
  if (!text) return LOGGED(QUELTERR_INVALID_ARG);
  /* Decimal digits from the end, with a sign for a negative value. */
  char digits[24];
  char* p = digits + sizeof digits;
  // Negating in unsigned arithmetic keeps the smallest int64_t defined, where negating the signed
  // value would overflow. The longest text is 19 digits and a sign, which fits the 24 bytes.
  uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  do {
    *--p = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude);
  if (value < 0) *--p = '-';
  // The digits sit at the end of the array: for -42 the loop stores 2, then 4, the sign goes in
  // front, and the length is 3.
  size_t length = static_cast<size_t>(digits + sizeof digits - p);
  memcpy(text, p, length);
  text[length] = '\0';
  *slot = text;
  return 0;
}

// Gives the entry its own map: a clone of the lookup values, or an empty one if asked for. A clone
// is needed because each entry may add its own score. With neither, the map stays null and the
// call still succeeds.
quelt_error_t trackfind_entry_values(trackfind_response_entry* entry, corx_stringmap* lookup_values,
                                     bool create_empty) {
  if (entry->values) return 0;
  if (lookup_values) return corx_stringmap_clone(lookup_values, &entry->values);
  return create_empty ? corx_stringmap_create(&entry->values, 0) : 0;
}

// The entry must already have its map, so trackfind_entry_values comes first, with create_empty
// set if there may be no lookup values. The largest value has 10 digits, well within the buffer.
quelt_error_t trackfind_entry_set_number(trackfind_response_entry* entry, const char* key, uint32_t value) {
  char buffer[16];
  corx_uint_to_string(value, buffer, sizeof buffer);
  return corx_stringmap_value_add(entry->values, key, buffer);
}

quelt_error_t trackfind_response_start(quelt_kob_handle answer, const char* child_key, const char* context,
                                       corx_stringmap* lookup_values, trackfind_response** out_response,
                                       uint32_t* out_count) {
  uint32_t count = 0;
  quelt_error_t rc = g_trackfind.kob->kob_child_count(answer, child_key, &count);
  if (QUELT_IS_ERROR(rc)) return LOGGED(rc);
  // A nonzero code that is not an error is taken as an answer without such children and leads to
  // an empty response.
  if (rc != 0) count = 0;
  trackfind_response* raw = nullptr;
  rc = trackfind_response_create(context, count, &raw);
  if (rc != 0) return rc;
  OwnedResponse response(raw);
  // The decision is 1 when there are results, except that lookup values labelled SINGLE (in any
  // letter case) bring it back to 0.
  response->decision = count > 0 ? 1 : 0;
  const char* label = nullptr;
  if (count > 0 && trackfind_option_find(lookup_values, TRACKFIND_VAL_MATCH_TYPE, &label) && label &&
      strcasecmp(label, "SINGLE") == 0) {
    response->decision = 0;
  }
  trackfind_response* r = response.get();
  // Range values the answer lacks are derived from the child count: three children give 1, 3 and
  // 3, no children give 0, 0 and 0.
  rc = trackfind_response_set_text(r, &r->range_start, kob_number(answer, "quelt_val_rangestart", count > 0 ? 1 : 0));
  if (rc == 0) rc = trackfind_response_set_text(r, &r->range_end, kob_number(answer, "quelt_val_rangeend", count));
  if (rc == 0) rc = trackfind_response_set_text(r, &r->range_count, kob_number(answer, "quelt_val_rangecount", count));
  if (rc != 0) return rc;
  *out_count = count;
  *out_response = response.release();
  return 0;
}

// Replaces the response by a new one holding just the entry at index `chosen`, which counts from 0
// and must name a filled entry. On failure *response is unchanged and still owned by the caller.
quelt_error_t _trackfind_response_reduce(uint32_t chosen, const char* context, trackfind_response** response) {
  trackfind_response* raw = nullptr;
  quelt_error_t rc = trackfind_response_create(context, 1, &raw);
  if (rc != 0) return rc;
  OwnedResponse reduced(raw);
  trackfind_response* old = *response;
  reduced->decision = old->decision;
  // The range of the old object no longer fits, so all four texts become "1".
  for (char** slot : {&reduced->result_count_text, &reduced->range_start, &reduced->range_end,
                      &reduced->range_count}) {
    rc = trackfind_response_set_text(reduced.get(), slot, 1);
    if (rc != 0) return rc;
  }
  // The new object needs its own reference, because releasing the old one below drops the old
  // reference. This is the last step that can fail, so the old object is not altered before
  // success is certain.
  rc = g_trackfind.kob->kob_addref(old->entries[chosen].kob);
  if (rc != 0) return LOGGED(rc);
  trackfind_response_entry& from = old->entries[chosen];
  trackfind_response_entry& to = reduced->entries[0];
  to.kob = from.kob;
  to.primary_score = from.primary_score;
  to.secondary_score = from.secondary_score;
  // The ordinal keeps its old value, so it may be greater than 1 in a response of one result.
  to.ordinal = from.ordinal;
  to.values = from.values;
  // The map is moved, not copied; without this the release of the old object would delete the map
  // now held by the new one.
  from.values = nullptr;
  trackfind_response_release(old);
  *response = reduced.release();
  return 0;
}

// Gives the index of the first entry with an xid from the preferred source, looking at no more
// than six entries. Index 0 is the answer whenever the option does not apply, the mode is not the
// local one, nothing matches or a read fails.
uint32_t _trackfind_prefer_xid_choice(uint32_t result_count, const trackfind_response* response,
                                      corx_stringmap* options, const char* lookup_mode, bool window) {
  const char* source = nullptr;
  if (!trackfind_option_find(options, QUELT_TRACKFIND_RESULT_PREFER_XID, &source) ||
      !source || !*source || !corx_string_to_bool(source) || !lookup_mode ||
      strcmp(lookup_mode, QUELT_LOOKUPMODE_LOCAL) != 0) {
    return 0;
  }
  const quelt_kob_interface* kobs = g_trackfind.kob;
  for (uint32_t i = 0; i < result_count && i < 6; ++i) {
    const trackfind_response_entry& entry = response->entries[i];
    // The window admits scores from 10 below the first entry's up to equal with it: with 80 first,
    // 70 is still examined and 69 ends the search.
    if (window && (entry.secondary_score + 10 < response->entries[0].secondary_score ||
                   entry.secondary_score > response->entries[0].secondary_score)) {
      break;
    }
    uint32_t xids = 0;
    if (kobs->kob_child_count(entry.kob, "quelt_ctx_xid!", &xids) != 0) return 0;
    for (uint32_t k = 1; k <= xids; ++k) {
      quelt_kob_handle xid = nullptr;
      if (kobs->kob_child_get(entry.kob, "quelt_ctx_xid!", k, 1, &xid) != 0) return 0;
      OwnedKob held(xid);
      const char* name = nullptr;
      if (kobs->kob_value_get(xid, "quelt_val_xid_source", 1, &name) == 0 && name && strcmp(name, source) == 0) {
        return i;
      }
    }
  }
  return 0;
}

// Gives the complete form of an album, with a reference for the caller. An album already marked
// full is returned itself; otherwise its identifier lookup is run, which leaves the album as the
// kob of the query's inputs even if the lookup fails.
quelt_error_t _trackfind_full_album(trackfind_query* query, quelt_kob_handle album, quelt_kob_handle* out_full) {
  const quelt_kob_interface* kobs = g_trackfind.kob;
  const char* context = nullptr;
  if (!query || !album || !out_full || kobs->kob_type_get(album, &context) != 0 || !context ||
      strcmp(context, "quelt_ctx_album") != 0) {
    return LOGGED(QUELTERR_INVALID_ARG);
  }
  const char* full = nullptr;
  if (kobs->kob_value_get(album, "quelt_val_full_result", 1, &full) == 0 && corx_string_to_bool(full)) {
    quelt_error_t rc = kobs->kob_addref(album);
    if (rc == 0) *out_full = album;
    return LOGGED(rc);
  }
  // The reference is taken before the old input kob is released, so the album survives if both are
  // the same object.
  quelt_error_t rc = kobs->kob_addref(album);
  if (rc != 0) return LOGGED(rc);
  trackfind_input_set* inputs = query->inputs;
  if (inputs->kob) kobs->kob_release(inputs->kob);
  inputs->kob = album;
  quelt_kob_handle answer = nullptr;
  rc = _trackfind_lookup_tui(query, TRACKFIND_LOOKUP_TYPE_ALBUM, &answer);
  if (rc != 0) return rc;
  OwnedKob held(answer);
  return LOGGED(kobs->kob_child_get(answer, "quelt_ctx_album!", 1, 1, out_full));
}

namespace {

/* The album processor. `full_album_query`, when given, completes a single
 * partial album through its identifier lookup; `single` reduces several
 * albums to one. */
quelt_error_t process_albums(trackfind_query* full_album_query, quelt_kob_handle answer,
                             corx_stringmap* lookup_values, bool single, corx_stringmap* options,
                             const char* lookup_mode, trackfind_response** out_response) {
  OwnedResponse response;
  uint32_t kept = 0;
  quelt_error_t rc = collect(answer, "quelt_ctx_album!", TRACKFIND_CTX_RESPONSE_ALBUM, lookup_values, response,
                             [&](OwnedKob album, uint32_t count, bool* fatal) -> quelt_error_t {
    // `count` is the number of albums in the answer, not the number kept, so an answer of several
    // albums never starts a second lookup.
    if (count == 1 && full_album_query) {
      quelt_kob_handle full = nullptr;
      quelt_error_t frc = _trackfind_full_album(full_album_query, album.get(), &full);
      uint32_t low = QUELT_CODE(frc);
      if (frc == 0) {
        // The full album takes the partial one's place; for the codes tested below the partial
        // album is kept, and other failures end the processing.
        album.reset(full);
      } else if (low != 0x0508 && low != 0x0500 && low != QUELT_CODE_NOT_AVAILABLE && low != QUELT_CODE_NOT_FOUND) {
        *fatal = true;
        return frc;
      }
    }
    trackfind_response_entry* entry = next_entry(response.get(), &kept, std::move(album));
    // Albums get no score here, so without lookup values their map may stay null.
    quelt_error_t vrc = trackfind_entry_values(entry, lookup_values, false);
    if (vrc != 0) drop_last_entry(response.get(), &kept);
    return LOGGED(vrc);
  });
  if (rc == 0) rc = finish_results(response, kept, single, options, lookup_mode, TRACKFIND_CTX_RESPONSE_ALBUM);
  if (rc != 0) return rc;
  *out_response = response.release();
  return 0;
}

}  // namespace

// Passing the query as the first argument is what allows a lone partial album to be completed.
quelt_error_t _trackfind_response_albums(trackfind_query* query, quelt_kob_handle answer,
                                         corx_stringmap* lookup_values, trackfind_response** out_response) {
  if (!query || !answer || !out_response) return LOGGED(QUELTERR_INVALID_ARG);
  bool single = trackfind_option_true(query->options, QUELT_TRACKFIND_SINGLE_RESULT);
  return process_albums(query, answer, lookup_values, single, query->options, query->lookup_mode, out_response);
}

quelt_error_t _trackfind_batch_response_albums(trackfind_batch* batch, quelt_kob_handle answer,
                                               corx_stringmap* lookup_values, trackfind_response** out_response) {
  if (!batch || !answer || !out_response) return LOGGED(QUELTERR_INVALID_ARG);
  /* Every batch entry is answered with one album, and never completed by a
   * second lookup. */
  return process_albums(nullptr, answer, lookup_values, true, batch->options, batch->lookup_mode, out_response);
}

quelt_error_t _trackfind_response_tracks(trackfind_query* query, quelt_kob_handle answer,
                                         corx_stringmap* lookup_values, trackfind_response** out_response) {
  if (!query || !answer || !out_response) return LOGGED(QUELTERR_INVALID_ARG);
  bool single = trackfind_option_true(query->options, QUELT_TRACKFIND_SINGLE_RESULT);
  bool scored = trackfind_input_set_has_text(query->inputs);
  OwnedResponse response;
  uint32_t kept = 0;
  quelt_error_t rc = collect(answer, "quelt_ctx_track!", TRACKFIND_CTX_RESPONSE_TRACK, lookup_values, response,
                             [&](OwnedKob track, uint32_t, bool*) -> quelt_error_t {
    // Scored before the track is moved into its entry, after which the wrapper no longer holds it.
    // Without text inputs the scores stay 0 and the sort falls back to the ordinals, which is the
    // provider's order.
    uint32_t score = scored ? _trackfind_track_score(query->inputs, track.get()) : 0;
    trackfind_response_entry* entry = next_entry(response.get(), &kept, std::move(track));
    quelt_error_t vrc = trackfind_entry_values(entry, lookup_values, scored);
    if (vrc == 0 && scored) {
      entry->secondary_score = score;
      vrc = trackfind_entry_set_number(entry, TRACKFIND_VAL_TXTMATCHSCORE, score);
    }
    if (vrc != 0) drop_last_entry(response.get(), &kept);
    return LOGGED(vrc);
  });
  if (rc == 0) {
    // Must come before the sort, which goes by this count.
    response->result_count = kept;
    rc = trackfind_response_sort(response.get());
  }
  // Runs after the sort, so index 0 is the best track. The xid choice is made without the score
  // window and may pick a lower-scoring track among the first six.
  if (rc == 0) rc = finish_results(response, kept, single, query->options, query->lookup_mode, TRACKFIND_CTX_RESPONSE_TRACK);
  if (rc != 0) return rc;
  *out_response = response.release();
  return 0;
}

// Unlike tracks, lyrics are scored whatever the inputs, and each kept entry carries its score in
// its map. The xid preference plays no part.
quelt_error_t _trackfind_response_lyrics(trackfind_query* query, quelt_kob_handle answer,
                                         corx_stringmap* lookup_values, trackfind_response** out_response) {
  if (!query || !answer || !out_response) return LOGGED(QUELTERR_INVALID_ARG);
  bool single = trackfind_option_true(query->options, QUELT_TRACKFIND_SINGLE_RESULT);
  OwnedResponse response;
  uint32_t kept = 0;
  quelt_error_t rc = collect(answer, "quelt_ctx_lyric!", TRACKFIND_CTX_RESPONSE_LYRIC, lookup_values, response,
                             [&](OwnedKob lyric, uint32_t, bool*) -> quelt_error_t {
    uint32_t score = _trackfind_lyric_score(query->inputs, lyric.get());
    trackfind_response_entry* entry = next_entry(response.get(), &kept, std::move(lyric));
    entry->secondary_score = score;
    quelt_error_t vrc = trackfind_entry_values(entry, lookup_values, true);
    if (vrc == 0) vrc = trackfind_entry_set_number(entry, TRACKFIND_VAL_TXTMATCHSCORE, score);
    if (vrc != 0) drop_last_entry(response.get(), &kept);
    return LOGGED(vrc);
  });
  if (rc != 0) return rc;
  response->result_count = kept;
  /* Without the single-result option lyrics keep the provider's order. */
  if (single && kept > 0) {
    // The sort puts the best lyric at index 0 for the reduction. A lone lyric is reduced too,
    // which sets its range texts to "1", whereas finish_results leaves a lone album or track as it
    // is.
    rc = trackfind_response_sort(response.get());
    if (rc == 0) {
      trackfind_response* object = response.release();
      rc = _trackfind_response_reduce(0, TRACKFIND_CTX_RESPONSE_LYRIC, &object);
      response.reset(object);
    }
    if (rc != 0) return rc;
  }
  *out_response = response.release();
  return 0;
}
