/*
 * find.cpp - the four find operations: albums, tracks, text matches and
 * lyrics. Each checks the query, reports progress, completes locale and
 * lookup mode, collects the values that travel with every result, picks the
 * one input that decides the lookup, runs it, has the answer judged and
 * hands the application a response data object.
 */
#include <string.h>

#include "api_impl.h"
#include "owned.h"
#include "corx_stringmap.h"
#include "corx_utils.h"
#include "query_options.h"
#include "requests.h"
#include "response_kob.h"
#include "responses.h"

namespace {

// Turns a query handle into a response object through one shared routine, find, which the entry
// points call with their own kind. It validates and locks the query, then find_locked walks the
// common steps and branches into the middle function of that kind. The middle function fills
// call.values, stores the lookup's answer in call.answer and has a judge turn both into
// call.response, from which find_locked builds the caller's object. All of this state sits in one
// FindCall passed by reference, so an early return at any step still gives it back.
constexpr const char* kBusyMessage = "TrackFind query already in progress on this handle.";
constexpr const char* kBusyLyricsMessage = "TrackFind query already in progress.";
constexpr const char* kAbortMessage = "Provided callback aborted the TrackFind lookup request.";

// Besides choosing the middle function, the kind decides when the value map is created, whether a
// missing response code is tolerated, and whether an abort or a created payload gets extra status
// handling.
enum class Find { kAlbums, kTracks, kMatches, kLyrics };

/* What one find builds; everything is given back when it goes. */
struct FindCall {
  // Borrowed from the caller and never freed here. It stays null until find has validated the
  // handle, and the locked part is skipped when validation fails.
  trackfind_query* query = nullptr;
  Find kind = Find::kAlbums;
  OwnedMap values;
  OwnedKob answer;
  // Members are destroyed in reverse order, so the response goes first, then the answer, then the
  // values it was judged with.
  OwnedResponse response;
  const char* message = nullptr; /* message of the final record */
};

// The name goes into error records and the log. A new kind needs a case here and in the switch of
// find_locked.
const char* api_name(Find kind) {
  switch (kind) {
    case Find::kAlbums: return "quelt_trackfind_query_find_albums";
    case Find::kTracks: return "quelt_trackfind_query_find_tracks";
    case Find::kMatches: return "quelt_trackfind_query_find_matches";
    case Find::kLyrics: return "quelt_trackfind_query_find_lyrics";
  }
  return "";
}

/* A refusal recorded with its message; no lookup is made. */
quelt_error_t refuse(FindCall& call, quelt_error_t code, const char* message) {
  // The message is recorded here and also kept in the call, because find hands call.message to
  // trackfind_finish at the end.
  trackfind_errorinfo_set(code, code, api_name(call.kind), message);
  call.message = message;
  return code;
}

quelt_error_t set_value(FindCall& call, const char* key, const char* text) {
  return corx_stringmap_value_add(call.values.get(), key, text);
}

/* The search preset of the query, when set and not empty. */
const char* preset_text(const trackfind_query* query) {
  const char* text = nullptr;
  // A query may have no option map at all, hence the null test before the search. An empty preset
  // counts as unset, so the lookup falls through to the query's ordinary inputs.
  if (!query->options ||
      !trackfind_option_find(query->options, QUELT_TRACKFIND_OPTION_SEARCH_PRESET, &text) ||
      corx_string_is_empty(text)) {
    return nullptr;
  }
  return text;
}

/* After the runner: progress 50, then the match label of the answer into
 * the lookup values. For lyrics a missing response code only skips it. */
quelt_error_t handle_answer(FindCall& call) {
  quelt_error_t rc = trackfind_query_status_progress(call.query, 50);
  if (rc != 0) return rc;
  const char* code = nullptr;
  rc = g_trackfind.kob->kob_value_get(call.answer.get(), TRACKFIND_VAL_RESPONSE_CODE, 1, &code);
  // For albums, tracks and matches a missing response code fails the whole find, although the
  // lookup itself succeeded.
  if (rc != 0) return call.kind == Find::kLyrics ? 0 : rc;
  const char* label = nullptr;
  (void)_trackfind_match_label(code, &label);
  // A code without a label is no failure: the find goes on and the values simply lack a match
  // type.
  return label ? set_value(call, TRACKFIND_VAL_MATCH_TYPE, label) : 0;
}

/* Runs a runner into call.answer, then handles the answer. */
template <class Runner>
quelt_error_t lookup(FindCall& call, Runner runner) {
  quelt_kob_handle answer = nullptr;
  quelt_error_t rc = runner(&answer);
  // The answer is stored only after a successful run, so callers must check the result before
  // judging; after a failed run call.answer is still empty.
  if (rc != 0) return rc;
  call.answer.reset(answer);
  return handle_answer(call);
}

quelt_error_t judge_albums(FindCall& call) {
  trackfind_response* response = nullptr;
  quelt_error_t rc = _trackfind_response_albums(call.query, call.answer.get(), call.values.get(), &response);
  // Ownership is taken before the result is looked at, so a response handed back along with a
  // failure is released too.
  call.response.reset(response);
  return rc;
}

// Serves album text searches and text matches alike; the context argument tells the two kinds of
// response apart.
quelt_error_t judge_text(FindCall& call, const char* context) {
  trackfind_response* response = nullptr;
  quelt_error_t rc = _trackfind_response_text(call.query, call.answer.get(), call.values.get(), context, &response);
  call.response.reset(response);
  return rc;
}

/* No usable input for albums or tracks. */
quelt_error_t no_input(FindCall& call, const char* message) {
  // A fingerprint session that kept no non-silent audio leaves this state and no fingerprint data.
  // The caller then gets a warning about the audio instead of being told that no input was given.
  if (call.query->fp_audio_state == TRACKFIND_FP_AUDIO_INSUFFICIENT) {
    return refuse(call, QUELTWARN_INSUFFICIENT_AUDIO, "Insufficient non-silent audio provided.");
  }
  return refuse(call, QUELTERR_NO_INPUT, message);
}

// The first input present wins, in the order preset, object, text, TOC, fingerprint. With both
// text and a TOC set, for example, the text branch runs and the TOC branch is never reached.
quelt_error_t albums_middle(FindCall& call) {
  trackfind_query* q = call.query;
  const trackfind_input_set* in = q->inputs;
  const char* type = TRACKFIND_LOOKUP_TYPE_ALBUM;
  quelt_error_t rc;
  if (const char* preset = preset_text(q)) {
    rc = set_value(call, TRACKFIND_VAL_LOOKUP_TYPE, "TEXT");
    if (rc == 0) rc = lookup(call, [&](quelt_kob_handle* a) { return _trackfind_lookup_text_preset(q, type, preset, a); });
    return rc ? rc : judge_text(call, TRACKFIND_CTX_RESPONSE_ALBUM);
  }
  if (trackfind_input_set_has_kob(in)) {
    quelt_kob_handle kob = in->kob;
    const char* context = nullptr;
    const char* toc = nullptr;
    // The TOC is taken over only from an object of album context that has one. Any other object is
    // still looked up, just without this value.
    if (g_trackfind.kob->kob_type_get(kob, &context) == 0 && context && strcmp(context, "quelt_ctx_album") == 0 &&
        g_trackfind.kob->kob_value_get(kob, TRACKFIND_VAL_TOC_ALBUM, 1, &toc) == 0) {
      rc = set_value(call, TRACKFIND_VAL_TOC_ALBUM, toc);
      if (rc != 0) return rc;
    }
    /* The runner may replace the input; keep the object alive meanwhile. */
    rc = g_trackfind.kob->kob_addref(kob);
    // Must return before held is built, since held would otherwise release a reference that was
    // never gained.
    if (rc != 0) return rc;
    OwnedKob held(kob);
    rc = lookup(call, [&](quelt_kob_handle* a) { return _trackfind_lookup_tui(q, type, a); });
    if (rc == 0) rc = set_value(call, TRACKFIND_VAL_LOOKUP_TYPE, "TUI");
    // Reads the local pointer, not in->kob, because the values wanted are those of the object the
    // lookup started with. The reference in held keeps it valid up to here.
    if (rc == 0) rc = trackfind_copy_input_values(call.values.get(), kob);
    return rc ? rc : judge_albums(call);
  }
  if (trackfind_input_set_has_text(in)) {
    rc = set_value(call, TRACKFIND_VAL_LOOKUP_TYPE, "TEXT");
    if (rc == 0) rc = lookup(call, [&](quelt_kob_handle* a) { return _trackfind_lookup_text(q, type, a); });
    return rc ? rc : judge_text(call, TRACKFIND_CTX_RESPONSE_ALBUM);
  }
  if (trackfind_input_set_has_toc(in)) {
    rc = set_value(call, TRACKFIND_VAL_LOOKUP_TYPE, "TOC");
    /* One text serves the request and the lookup values; a TOC too long
     * for it is left to the request, which refuses it. */
    char toc[1024];
    const char* toc_text = trackfind_toc_text_format(in, toc, sizeof toc) == 0 ? toc : nullptr;
    if (rc == 0) rc = lookup(call, [&](quelt_kob_handle* a) { return _trackfind_lookup_toc(q, type, a, toc_text); });
    // Added only after a successful lookup, and left out when the TOC could not be formatted.
    if (rc == 0 && toc_text) rc = set_value(call, TRACKFIND_VAL_TOC_ALBUM, toc_text);
    return rc ? rc : judge_albums(call);
  }
  if (trackfind_input_set_has_fp_data(in)) {
    rc = set_value(call, TRACKFIND_VAL_LOOKUP_TYPE, "FP");
    if (rc == 0) rc = lookup(call, [&](quelt_kob_handle* a) { return _trackfind_lookup_fp(q, type, a); });
    return rc ? rc : judge_albums(call);
  }
  return no_input(call, "No suitable input provided to perform Album search.");
}

// Same precedence as for albums but without a TOC branch, so a query holding nothing but a TOC
// ends in no_input. All branches share one judge at the end, whichever input was used.
quelt_error_t tracks_middle(FindCall& call) {
  trackfind_query* q = call.query;
  const trackfind_input_set* in = q->inputs;
  const char* type = TRACKFIND_LOOKUP_TYPE_TRACK;
  quelt_error_t rc;
  const char* preset = preset_text(q);
  if (preset) {
    rc = set_value(call, TRACKFIND_VAL_LOOKUP_TYPE, "TEXT");
    if (rc == 0) rc = lookup(call, [&](quelt_kob_handle* a) { return _trackfind_lookup_text_preset(q, type, preset, a); });
  } else if (trackfind_input_set_has_kob(in)) {
    rc = set_value(call, TRACKFIND_VAL_LOOKUP_TYPE, "TUI");
    if (rc == 0) rc = lookup(call, [&](quelt_kob_handle* a) { return _trackfind_lookup_tui(q, type, a); });
  } else if (trackfind_input_set_has_text(in)) {
    rc = set_value(call, TRACKFIND_VAL_LOOKUP_TYPE, "TEXT");
    if (rc == 0) rc = lookup(call, [&](quelt_kob_handle* a) { return _trackfind_lookup_text(q, type, a); });
  } else if (trackfind_input_set_has_fp_data(in)) {
    rc = set_value(call, TRACKFIND_VAL_LOOKUP_TYPE, "FP");
    if (rc == 0) rc = lookup(call, [&](quelt_kob_handle* a) { return _trackfind_lookup_fp(q, type, a); });
  } else {
    return no_input(call, "No suitable input provided to perform Track search.");
  }
  if (rc != 0) return rc;
  trackfind_response* response = nullptr;
  rc = _trackfind_response_tracks(q, call.answer.get(), call.values.get(), &response);
  call.response.reset(response);
  return rc;
}

// Only input text counts here. The search preset is not consulted, so a query with a preset and no
// text is refused.
quelt_error_t matches_middle(FindCall& call) {
  trackfind_query* q = call.query;
  if (!trackfind_input_set_has_text(q->inputs)) {
    return refuse(call, QUELTERR_NO_INPUT, "No input text provided to perform match search.");
  }
  quelt_error_t rc = set_value(call, TRACKFIND_VAL_LOOKUP_TYPE, "TEXT");
  if (rc == 0) {
    rc = lookup(call, [&](quelt_kob_handle* a) { return _trackfind_lookup_text(q, TRACKFIND_LOOKUP_TYPE_TEXT_MATCH, a); });
  }
  return rc ? rc : judge_text(call, TRACKFIND_CTX_RESPONSE_MATCH);
}

// Text is tested before the object and the fingerprint, so a query holding both text and an object
// is searched by text. The unsupported refusals are reached only when neither preset nor text is
// there.
quelt_error_t lyrics_middle(FindCall& call) {
  trackfind_query* q = call.query;
  const trackfind_input_set* in = q->inputs;
  quelt_error_t rc;
  const char* preset = preset_text(q);
  if (preset) {
    rc = set_value(call, TRACKFIND_VAL_LOOKUP_TYPE, "TEXT");
    if (rc == 0) {
      rc = lookup(call, [&](quelt_kob_handle* a) {
        return _trackfind_lookup_text_preset(q, TRACKFIND_LOOKUP_TYPE_LYRIC, preset, a);
      });
    }
  } else if (trackfind_input_set_has_text(in)) {
    rc = set_value(call, TRACKFIND_VAL_LOOKUP_TYPE, "TEXT");
    if (rc == 0) rc = lookup(call, [&](quelt_kob_handle* a) { return _trackfind_lookup_lyric(q, a); });
  } else if (trackfind_input_set_has_kob(in)) {
    return refuse(call, QUELTERR_UNSUPPORTED, "Cannot perform Lyric query by ID.");
  } else if (trackfind_input_set_has_fp_data(in)) {
    return refuse(call, QUELTERR_UNSUPPORTED, "Cannot perform Lyric query by fingerprint.");
  } else {
    return refuse(call, QUELTERR_NO_INPUT, "No input text provided to perform Lyric search.");
  }
  if (rc != 0) return rc;
  trackfind_response* response = nullptr;
  rc = _trackfind_response_lyrics(q, call.answer.get(), call.values.get(), &response);
  call.response.reset(response);
  return rc;
}

/* Steps 6 to the end of the course, under the query's lock. */
quelt_error_t find_locked(FindCall& call, quelt_kob_handle* out_kob) {
  trackfind_query* q = call.query;
  quelt_error_t rc = trackfind_query_status_begin(q);
  // A nonzero result from a progress report ends the find, here and at the later reports of 20,
  // 50, 80 and 90; this is how an abort can stop it between steps.
  if (rc == 0) rc = trackfind_query_status_progress(q, 10);
  // The other kinds arrive with their map already made by find. For matches it is made here, after
  // the status has begun, and must exist before the first set_value below.
  if (rc == 0 && call.kind == Find::kMatches) {
    corx_stringmap* values = nullptr;
    rc = corx_stringmap_create(&values, 0);
    call.values.reset(values);
  }
  if (rc != 0) return rc;
  // A failure is ignored and the find goes on without a locale. One that is found stays on the
  // query, so later finds do not ask again.
  if (!q->locale) (void)g_trackfind.lists->locale_default_get("quelt_locale_music", &q->locale);
  if (!q->lookup_mode) {
    /* Only a failure ends the call: a user without the option (a warning)
     * leaves the query without a lookup mode, which selects the online
     * providers. The query keeps the module's constant for the user's
     * text, since the user's text goes when the user's option changes; a
     * text that names no mode leaves the query without one, as a user
     * without the option does. */
    const char* user_mode = nullptr;
    rc = g_trackfind.userinfo->user_option_get(q->user, TRACKFIND_USEROPTION_LOOKUP_MODE, &user_mode);
    if (QUELT_IS_ERROR(rc)) return rc;
    if (rc == 0) q->lookup_mode = trackfind_lookup_mode_constant(user_mode);
  }
  const char* language_option = nullptr;
  const char* language = nullptr;
  if (trackfind_option_find(q->options, QUELT_TRACKFIND_PREFERRED_LANG, &language_option) &&
      language_option && g_trackfind.lists->list_language_resolve(language_option, &language) == 0) {
    rc = set_value(call, TRACKFIND_VAL_LOOKUP_LANG, language);
    if (rc != 0) return rc;
  }
  // This assignment also discards a warning left in rc by the user option above, which would
  // otherwise end the find at the next check.
  rc = trackfind_query_status_progress(q, 20);
  if (rc != 0) return rc;
  switch (call.kind) {
    case Find::kAlbums: rc = albums_middle(call); break;
    case Find::kTracks: rc = tracks_middle(call); break;
    case Find::kMatches: rc = matches_middle(call); break;
    case Find::kLyrics: rc = lyrics_middle(call); break;
  }
  if (rc != 0) return rc;
  rc = trackfind_query_status_progress(q, 80);
  if (rc != 0) return rc;
  // The judge has finished with the answer, so it is given back now and not held until the call
  // ends.
  call.answer.reset();
  quelt_kob_handle kob = nullptr;
  rc = trackfind_response_kob_create(call.response.get(), q->user, q->data_flags, &kob);
  if (rc != 0) return rc;
  // Once creation succeeds the response belongs to the new object, and letting go here prevents a
  // double free. After a failure the call still owns it and releases it.
  call.response.release();
  // Holds the object through the last two status steps, so an abort at 90 releases it and the
  // caller receives nothing.
  OwnedKob made(kob);
  rc = trackfind_query_status_progress(q, 90);
  if (rc == 0) rc = trackfind_query_status_complete(q);
  if (rc != 0) return rc;
  *out_kob = made.release();
  return 0;
}

quelt_error_t find(Find kind, quelt_trackfind_query_handle handle, quelt_kob_handle* out_kob) {
  const char* api = api_name(kind);
  // Checked before the handle, and reported directly because no call state exists yet.
  if (!out_kob) {
    trackfind_errorinfo_set(QUELTERR_INVALID_ARG, QUELTERR_INVALID_ARG, api, nullptr);
    trackfind_log_error(__LINE__, api, QUELTERR_INVALID_ARG);
    return QUELTERR_INVALID_ARG;
  }
  FindCall call;
  call.kind = kind;
  quelt_error_t rc = trackfind_query_validate(handle);
  if (rc == 0) {
    call.query = reinterpret_cast<trackfind_query*>(handle);
    // Tested before the lock is taken, so a find started while the query is inside its callback
    // returns BUSY without touching the lock or the status of the running one.
    if (call.query->header.in_callback == 1) {
      const char* message = kind == Find::kLyrics ? kBusyLyricsMessage : kBusyMessage;
      trackfind_errorinfo_set(QUELTERR_BUSY, QUELTERR_BUSY, api, message);
      trackfind_log_error(__LINE__, api, QUELTERR_BUSY);
      return QUELTERR_BUSY;
    }
    corx_stringmap* values = nullptr;
    // For matches the pointer stays null and find_locked creates the map later.
    if (kind != Find::kMatches) rc = corx_stringmap_create(&values, 0);
    call.values.reset(values);
  }
  if (rc == 0) {
    // The guard's scope ends before call goes, so whatever the call still owns is released after
    // the lock has been dropped.
    CorxCritsecGuard lock(call.query->lock);
    rc = lock.ok() ? find_locked(call, out_kob) : lock.result();
    // Only album finds report the abort as a status, and they do so while the lock is still held.
    // The other kinds just get the abort message set below.
    if (kind == Find::kAlbums && QUELT_CODE(rc) == QUELT_CODE_ABORTED) trackfind_query_status_aborted(call.query);
    // A created payload comes back as a nonzero result, so find_locked left before its own
    // completion step. Completion is therefore reported here, while the code still goes to the
    // caller and no object is delivered.
    if (kind == Find::kAlbums && QUELT_CODE(rc) == QUELT_CODE_PAYLOAD_CREATED) {
      call.message = "Managed Lookup Mode Query Payload Created.";
      trackfind_errorinfo_set(rc, rc, api, call.message);
      (void)trackfind_query_status_complete(call.query);
    }
  }
  // Applies to every kind and replaces a message set earlier in the call.
  if (QUELT_CODE(rc) == QUELT_CODE_ABORTED) call.message = kAbortMessage;
  return trackfind_finish(rc, api, call.message, __LINE__, api);
}

}  // namespace

// Like its three siblings, it adds nothing but the kind; argument checks, locking and error
// reporting all happen in find.
quelt_error_t _trackfind_query_find_albums(quelt_trackfind_query_handle query, quelt_kob_handle* out) {
  return find(Find::kAlbums, query, out);
}

quelt_error_t _trackfind_query_find_tracks(quelt_trackfind_query_handle query, quelt_kob_handle* out) {
  return find(Find::kTracks, query, out);
}

quelt_error_t _trackfind_query_find_matches(quelt_trackfind_query_handle query, quelt_kob_handle* out) {
  return find(Find::kMatches, query, out);
}

quelt_error_t _trackfind_query_find_lyrics(quelt_trackfind_query_handle query, quelt_kob_handle* out) {
  return find(Find::kLyrics, query, out);
}
