/*
 * api_exports.cpp - the exported functions. Each is a thin wrapper: it writes
 * the API-trace line, refuses to work while the module is stopped, calls the
 * implementation through the published interface table and, for the
 * operations that do not record their own outcome, translates the result and
 * records it. Initialize and shutdown live in module.cpp.
 */
#include "internal.h"
#include "query_options.h"

namespace {

/* Printable forms of trace arguments. */
const void* P(const void* handle) { return handle; }
// A function pointer has no implicit conversion to const void*, unlike the object handles that P
// takes, so the %p argument needs this explicit cast.
const void* FP(quelt_trackfind_status_fn fn) { return reinterpret_cast<const void*>(fn); }
// Caller strings reach a %s in the trace only through this helper, so trackfind_trace_text alone
// decides how they are printed.
const char* T(const char* text) { return trackfind_trace_text(text); }

/* The not-initialized ending; the implementation is not called. */
quelt_error_t not_initialized(const char* api_name) {
  // Only the log line depends on the log level. The error information below is recorded even when
  // error logging is off for this code.
  if (QUELT_LOG_ENABLED(QUELTERR_NOT_INITED, QUELT_LOG_ERROR)) {
    log_write(0, api_name, QUELT_LOG_ERROR, QUELTERR_NOT_INITED, "%s", TRACKFIND_MSG_NOT_INITED);
  }
  // The code is given twice because no implementation ran, so there is no separate raw result to
  // keep beside the translated one.
  host_errorinfo_set(QUELTERR_NOT_INITED, QUELTERR_NOT_INITED, api_name, TRACKFIND_MSG_NOT_INITED);
  // The caller gets this code as it is. It does not pass through map_result_code or
  // trackfind_finish, and the output parameters of the exported function stay unwritten.
  return QUELTERR_NOT_INITED;
}

/* The ending of the operations whose implementations return raw results. */
quelt_error_t wrap_result(quelt_error_t raw, const char* api_name) {
  // The null argument means that no message is supplied from here. __LINE__ expands on this line,
  // so all the operations that end here pass on the same number and only api_name tells them
  // apart.
  return trackfind_finish(raw, api_name, nullptr, __LINE__, api_name);
}

/* Option set names the key when the option was refused as invalid, and
 * otherwise records the message of the refusal, if any. */
quelt_error_t wrap_option_set_result(quelt_error_t raw, const char* api_name, const char* key) {
  // Both values are needed from here on: raw decides which message is recorded and is stored with
  // it, while the mapped code decides about logging and is what the caller receives.
  quelt_error_t code = map_result_code(raw);
  // Taken before the branch, so it is fetched whatever the result was. Only the else branch uses
  // it; for an invalid argument the text that names the key replaces it.
  const char* message = trackfind_option_message_take();
  // The test looks at the code part of raw, not at the mapped value, so a change in
  // map_result_code cannot alter which message is chosen.
  if (QUELT_CODE(raw) == QUELT_CODE_INVALID_ARG) {
    // For a key of "abc" the recorded text reads: Invalid option for 'abc'. The value that was
    // refused is not part of it.
    trackfind_errorinfo_set_formatted(code, raw, api_name, "Invalid option for '%s'", key);
  } else {
    // Success comes through here as well, so the error information is set after each option set
    // call that reached the implementation, not just after failures.
    trackfind_errorinfo_set(code, raw, api_name, message);
  }
  // Goes by the mapped code: a raw result that maps to something QUELT_IS_ERROR does not count as
  // an error is recorded above but not logged.
  if (QUELT_IS_ERROR(code)) trackfind_log_error(__LINE__, api_name, code);
  return code;
}

}  // namespace

// Works in any module state, since it has no initialized check. It also leaves the pending error
// information alone, so asking for the version between a failed call and reading its error does
// not disturb that error.
extern "C" const char* quelt_trackfind_get_version(void) {
  trackfind_trace("quelt_trackfind_get_version");
  return g_trackfind_interface.get_version();
}

// Follows the version getter: trace, then straight to the table, with no state check and no error
// recording. The returned pointer is the implementation's own, so it is not the caller's to free.
extern "C" const char* quelt_trackfind_get_build_date(void) {
  trackfind_trace("quelt_trackfind_get_build_date");
  return g_trackfind_interface.get_build_date();
}

// Shows the order that the wrappers below share: trace, state check, clearing of pending error
// information, table call. The trace comes first so that calls refused while the module is stopped
// still appear in it. The result goes back untouched because this implementation has already
// translated and recorded it; sending it through wrap_result would do that a second time.
extern "C" quelt_error_t quelt_trackfind_query_create(quelt_user_handle user, quelt_trackfind_status_fn callback, void* callback_data, quelt_trackfind_query_handle* out_query) {
  // The name under which a refusal is recorded. The trace call spells the name out again inside
  // its format literal, so a rename has to change both.
  static constexpr const char* kApi = "quelt_trackfind_query_create";
  trackfind_trace("quelt_trackfind_query_create( %p, %p, %p, %p )", P(user), FP(callback), callback_data, P(out_query));
  // On this path the function returns before the table is touched, so *out_query is not set and
  // the caller must go by the returned code.
  if (!trackfind_is_initialized()) return not_initialized(kApi);
  // Has to stand before the table call. After it, the clearing would also hit whatever the
  // implementation had just left pending. It also stands after the state check, so a refused call
  // does not clear anything.
  trackfind_errorinfo_pending_clear();
  return g_trackfind_interface.query_create(user, callback, callback_data, out_query);
}

// The first wrapper whose slot returns a raw result, hence the wrap_result ending. While the
// module is stopped the call is refused and the release slot is not reached, so queries should be
// released before shutdown.
extern "C" quelt_error_t quelt_trackfind_query_release(quelt_trackfind_query_handle query) {
  static constexpr const char* kApi = "quelt_trackfind_query_release";
  trackfind_trace("quelt_trackfind_query_release( %p )", P(query));
  if (!trackfind_is_initialized()) return not_initialized(kApi);
  trackfind_errorinfo_pending_clear();
  return wrap_result(g_trackfind_interface.query_release(query), kApi);
}

// The TOC text is handed on unparsed, so a malformed string is for the implementation to refuse,
// not for this function.
extern "C" quelt_error_t quelt_trackfind_query_set_toc_string(quelt_trackfind_query_handle query, const char* toc) {
  static constexpr const char* kApi = "quelt_trackfind_query_set_toc_string";
  trackfind_trace("quelt_trackfind_query_set_toc_string( %p, %s )", P(query), T(toc));
  if (!trackfind_is_initialized()) return not_initialized(kApi);
  trackfind_errorinfo_pending_clear();
  return g_trackfind_interface.query_set_toc_string(query, toc);
}

// Takes one offset per call where the string form takes the whole TOC at once. The wrapper checks
// neither range nor order.
extern "C" quelt_error_t quelt_trackfind_query_add_toc_offset(quelt_trackfind_query_handle query, uint32_t offset) {
  static constexpr const char* kApi = "quelt_trackfind_query_add_toc_offset";
  trackfind_trace("quelt_trackfind_query_add_toc_offset( %p, %u )", P(query), offset);
  if (!trackfind_is_initialized()) return not_initialized(kApi);
  trackfind_errorinfo_pending_clear();
  return g_trackfind_interface.query_add_toc_offset(query, offset);
}

// Both strings appear in the trace, so the searched text can be read there next to the field it
// was set for.
extern "C" quelt_error_t quelt_trackfind_query_set_text(quelt_trackfind_query_handle query, const char* search_field, const char* text) {
  static constexpr const char* kApi = "quelt_trackfind_query_set_text";
  trackfind_trace("quelt_trackfind_query_set_text( %p, %s, %s )", P(query), T(search_field), T(text));
  if (!trackfind_is_initialized()) return not_initialized(kApi);
  trackfind_errorinfo_pending_clear();
  return g_trackfind_interface.query_set_text(query, search_field, text);
}

// The complete fp_data pointer goes to the trace helper along with data_type; nothing here
// shortens it first.
extern "C" quelt_error_t quelt_trackfind_query_set_fp_data(quelt_trackfind_query_handle query, const char* fp_data, const char* data_type) {
  static constexpr const char* kApi = "quelt_trackfind_query_set_fp_data";
  trackfind_trace("quelt_trackfind_query_set_fp_data( %p, %s, %s )", P(query), T(fp_data), T(data_type));
  if (!trackfind_is_initialized()) return not_initialized(kApi);
  trackfind_errorinfo_pending_clear();
  return g_trackfind_interface.query_set_fp_data(query, fp_data, data_type);
}

// The trace prints the address of the output parameter, not the data, because the line is written
// before the implementation has filled it.
extern "C" quelt_error_t quelt_trackfind_query_get_fp_data(quelt_trackfind_query_handle query, const char** out_fp_data) {
  static constexpr const char* kApi = "quelt_trackfind_query_get_fp_data";
  trackfind_trace("quelt_trackfind_query_get_fp_data( %p, %p )", P(query), P(out_fp_data));
  if (!trackfind_is_initialized()) return not_initialized(kApi);
  trackfind_errorinfo_pending_clear();
  return g_trackfind_interface.query_get_fp_data(query, out_fp_data);
}

// Only the handle value is traced and passed on. The wrapper neither adds nor drops a reference to
// kob, so any ownership rule is the implementation's.
extern "C" quelt_error_t quelt_trackfind_query_set_kob(quelt_trackfind_query_handle query, quelt_kob_handle kob) {
  static constexpr const char* kApi = "quelt_trackfind_query_set_kob";
  trackfind_trace("quelt_trackfind_query_set_kob( %p, %p )", P(query), P(kob));
  if (!trackfind_is_initialized()) return not_initialized(kApi);
  trackfind_errorinfo_pending_clear();
  return g_trackfind_interface.query_set_kob(query, kob);
}

// As with the kob, the locale handle goes through unchanged and without any reference counting at
// this level.
extern "C" quelt_error_t quelt_trackfind_query_set_locale(quelt_trackfind_query_handle query, quelt_locale_handle locale) {
  static constexpr const char* kApi = "quelt_trackfind_query_set_locale";
  trackfind_trace("quelt_trackfind_query_set_locale( %p, %p )", P(query), P(locale));
  if (!trackfind_is_initialized()) return not_initialized(kApi);
  trackfind_errorinfo_pending_clear();
  return g_trackfind_interface.query_set_locale(query, locale);
}

// Opens the sequence of begin, write and end. The wrappers keep no state about it, so a write
// without a begin is not caught here. The three audio format values are passed on unchecked.
extern "C" quelt_error_t quelt_trackfind_query_fingerprint_begin(quelt_trackfind_query_handle query, const char* algorithm, uint32_t sample_rate, uint32_t sample_size, uint32_t channels) {
  static constexpr const char* kApi = "quelt_trackfind_query_fingerprint_begin";
  trackfind_trace("quelt_trackfind_query_fingerprint_begin( %p, %s, %u, %u, %u )", P(query), T(algorithm), sample_rate, sample_size, channels);
  if (!trackfind_is_initialized()) return not_initialized(kApi);
  trackfind_errorinfo_pending_clear();
  return g_trackfind_interface.query_fingerprint_begin(query, algorithm, sample_rate, sample_size, channels);
}

// The length counts bytes, not samples: 1024 stereo frames of 16-bit audio are 1024 * 2 * 2 =
// 4096. The audio pointer needs no P in the trace because it already is a const void*, and the
// samples themselves are not printed.
extern "C" quelt_error_t quelt_trackfind_query_fingerprint_write(quelt_trackfind_query_handle query, const void* audio, uint32_t byte_count, uint8_t* out_complete) {
  static constexpr const char* kApi = "quelt_trackfind_query_fingerprint_write";
  trackfind_trace("quelt_trackfind_query_fingerprint_write( %p, %p, %u, %p )", P(query), audio, byte_count, P(out_complete));
  if (!trackfind_is_initialized()) return not_initialized(kApi);
  trackfind_errorinfo_pending_clear();
  return g_trackfind_interface.query_fingerprint_write(query, audio, byte_count, out_complete);
}

// Takes just the query, so the audio has to have been handed over through the write calls before
// this one.
extern "C" quelt_error_t quelt_trackfind_query_fingerprint_end(quelt_trackfind_query_handle query) {
  static constexpr const char* kApi = "quelt_trackfind_query_fingerprint_end";
  trackfind_trace("quelt_trackfind_query_fingerprint_end( %p )", P(query));
  if (!trackfind_is_initialized()) return not_initialized(kApi);
  trackfind_errorinfo_pending_clear();
  return g_trackfind_interface.query_fingerprint_end(query);
}

// The trace line carries the query handle alone; info_key and out_text are passed to the
// implementation without being printed.
extern "C" quelt_error_t quelt_trackfind_query_fingerprint_info_get(quelt_trackfind_query_handle query, const char* info_key, const char** out_text) {
  static constexpr const char* kApi = "quelt_trackfind_query_fingerprint_info_get";
  trackfind_trace("quelt_trackfind_query_fingerprint_info_get( %p )", P(query));
  if (!trackfind_is_initialized()) return not_initialized(kApi);
  trackfind_errorinfo_pending_clear();
  return g_trackfind_interface.query_fingerprint_info_get(query, info_key, out_text);
}

// The one wrapper that ends in wrap_option_set_result. It hands over the key a second time so that
// the recorded message can name the refused option.
extern "C" quelt_error_t quelt_trackfind_query_option_set(quelt_trackfind_query_handle query, const char* key, const char* value) {
  static constexpr const char* kApi = "quelt_trackfind_query_option_set";
  trackfind_trace("quelt_trackfind_query_option_set( %p, %s, %s )", P(query), T(key), T(value));
  if (!trackfind_is_initialized()) return not_initialized(kApi);
  trackfind_errorinfo_pending_clear();
  // The table call is an argument, so it has finished before the helper's body runs. The helper
  // depends on that order, as it picks up the option message that belongs to this call.
  return wrap_option_set_result(g_trackfind_interface.query_option_set(query, key, value), kApi, key);
}

// Reading an option uses the general ending, so an unknown key is not named in the message the way
// it is when setting one.
extern "C" quelt_error_t quelt_trackfind_query_option_get(quelt_trackfind_query_handle query, const char* key, const char** out_value) {
  static constexpr const char* kApi = "quelt_trackfind_query_option_get";
  trackfind_trace("quelt_trackfind_query_option_get( %p, %s, %p )", P(query), T(key), P(out_value));
  if (!trackfind_is_initialized()) return not_initialized(kApi);
  trackfind_errorinfo_pending_clear();
  return wrap_result(g_trackfind_interface.query_option_get(query, key, out_value), kApi);
}

// One of the four find operations on a single query. They all hand the response back through
// out_response and return the implementation's own recorded result, so nothing is wrapped here.
extern "C" quelt_error_t quelt_trackfind_query_find_albums(quelt_trackfind_query_handle query, quelt_kob_handle* out_response) {
  static constexpr const char* kApi = "quelt_trackfind_query_find_albums";
  trackfind_trace("quelt_trackfind_query_find_albums( %p, %p )", P(query), P(out_response));
  if (!trackfind_is_initialized()) return not_initialized(kApi);
  trackfind_errorinfo_pending_clear();
  return g_trackfind_interface.query_find_albums(query, out_response);
}

// Differs from the album search only in the slot it calls. The trace shows where the response will
// be stored, not the response.
extern "C" quelt_error_t quelt_trackfind_query_find_tracks(quelt_trackfind_query_handle query, quelt_kob_handle* out_response) {
  static constexpr const char* kApi = "quelt_trackfind_query_find_tracks";
  trackfind_trace("quelt_trackfind_query_find_tracks( %p, %p )", P(query), P(out_response));
  if (!trackfind_is_initialized()) return not_initialized(kApi);
  trackfind_errorinfo_pending_clear();
  return g_trackfind_interface.query_find_tracks(query, out_response);
}

// Has a batch counterpart below, which takes no output parameter and ends in wrap_result instead.
extern "C" quelt_error_t quelt_trackfind_query_find_matches(quelt_trackfind_query_handle query, quelt_kob_handle* out_response) {
  static constexpr const char* kApi = "quelt_trackfind_query_find_matches";
  trackfind_trace("quelt_trackfind_query_find_matches( %p, %p )", P(query), P(out_response));
  if (!trackfind_is_initialized()) return not_initialized(kApi);
  trackfind_errorinfo_pending_clear();
  return g_trackfind_interface.query_find_matches(query, out_response);
}

// This search and the track search exist for single queries only; the batch functions below offer
// matches and albums.
extern "C" quelt_error_t quelt_trackfind_query_find_lyrics(quelt_trackfind_query_handle query, quelt_kob_handle* out_response) {
  static constexpr const char* kApi = "quelt_trackfind_query_find_lyrics";
  trackfind_trace("quelt_trackfind_query_find_lyrics( %p, %p )", P(query), P(out_response));
  if (!trackfind_is_initialized()) return not_initialized(kApi);
  trackfind_errorinfo_pending_clear();
  return g_trackfind_interface.query_find_lyrics(query, out_response);
}

// From here to the end of the file each slot returns a raw result, so each wrapper ends in
// wrap_result. A direct return would give the caller an untranslated code with no error recorded.
// The trace leaves out the callback and its data, which query creation does print.
extern "C" quelt_error_t quelt_trackfind_batch_create(quelt_user_handle user, quelt_trackfind_status_fn callback, void* callback_data, quelt_trackfind_batch_handle* out_batch) {
  static constexpr const char* kApi = "quelt_trackfind_batch_create";
  trackfind_trace("quelt_trackfind_batch_create( %p, %p )", P(user), P(out_batch));
  if (!trackfind_is_initialized()) return not_initialized(kApi);
  trackfind_errorinfo_pending_clear();
  return wrap_result(g_trackfind_interface.batch_create(user, callback, callback_data, out_batch), kApi);
}

// Ends in wrap_result, not in the option helper used for single queries, so the recorded error
// does not name the key. The trace has only the batch handle.
extern "C" quelt_error_t quelt_trackfind_batch_option_set(quelt_trackfind_batch_handle batch, const char* key, const char* value) {
  static constexpr const char* kApi = "quelt_trackfind_batch_option_set";
  trackfind_trace("quelt_trackfind_batch_option_set( %p )", P(batch));
  if (!trackfind_is_initialized()) return not_initialized(kApi);
  trackfind_errorinfo_pending_clear();
  return wrap_result(g_trackfind_interface.batch_option_set(batch, key, value), kApi);
}

// The value comes back as a pointer through out_value, which is left unset when the module is
// stopped.
extern "C" quelt_error_t quelt_trackfind_batch_option_get(quelt_trackfind_batch_handle batch, const char* key, const char** out_value) {
  static constexpr const char* kApi = "quelt_trackfind_batch_option_get";
  trackfind_trace("quelt_trackfind_batch_option_get( %p )", P(batch));
  if (!trackfind_is_initialized()) return not_initialized(kApi);
  trackfind_errorinfo_pending_clear();
  return wrap_result(g_trackfind_interface.batch_option_get(batch, key, out_value), kApi);
}

// Prints the locale next to the batch handle, while most batch wrappers trace the batch handle
// alone.
extern "C" quelt_error_t quelt_trackfind_batch_set_locale(quelt_trackfind_batch_handle batch, quelt_locale_handle locale) {
  static constexpr const char* kApi = "quelt_trackfind_batch_set_locale";
  trackfind_trace("quelt_trackfind_batch_set_locale( %p, %p )", P(batch), P(locale));
  if (!trackfind_is_initialized()) return not_initialized(kApi);
  trackfind_errorinfo_pending_clear();
  return wrap_result(g_trackfind_interface.batch_set_locale(batch, locale), kApi);
}

// There is no output parameter: the call reports on the batch as a whole, and the response of one
// query is fetched by its query_id through quelt_trackfind_batch_response_get.
extern "C" quelt_error_t quelt_trackfind_batch_find_matches(quelt_trackfind_batch_handle batch) {
  static constexpr const char* kApi = "quelt_trackfind_batch_find_matches";
  trackfind_trace("quelt_trackfind_batch_find_matches( %p )", P(batch));
  if (!trackfind_is_initialized()) return not_initialized(kApi);
  trackfind_errorinfo_pending_clear();
  return wrap_result(g_trackfind_interface.batch_find_matches(batch), kApi);
}

// Works like the match search above it, with the responses again fetched one by one afterwards.
extern "C" quelt_error_t quelt_trackfind_batch_find_albums(quelt_trackfind_batch_handle batch) {
  static constexpr const char* kApi = "quelt_trackfind_batch_find_albums";
  trackfind_trace("quelt_trackfind_batch_find_albums( %p )", P(batch));
  if (!trackfind_is_initialized()) return not_initialized(kApi);
  trackfind_errorinfo_pending_clear();
  return wrap_result(g_trackfind_interface.batch_find_albums(batch), kApi);
}

// The second step after a batch find. The query_id must be one the batch knows, which is left to
// the implementation to check.
extern "C" quelt_error_t quelt_trackfind_batch_response_get(quelt_trackfind_batch_handle batch, const char* query_id, quelt_kob_handle* out_response) {
  static constexpr const char* kApi = "quelt_trackfind_batch_response_get";
  trackfind_trace("quelt_trackfind_batch_response_get( %p )", P(batch));
  if (!trackfind_is_initialized()) return not_initialized(kApi);
  trackfind_errorinfo_pending_clear();
  return wrap_result(g_trackfind_interface.batch_response_get(batch, query_id, out_response), kApi);
}

// Takes the batch handle by itself and no query_id, so it cannot be aimed at a single query.
extern "C" quelt_error_t quelt_trackfind_batch_clear(quelt_trackfind_batch_handle batch) {
  static constexpr const char* kApi = "quelt_trackfind_batch_clear";
  trackfind_trace("quelt_trackfind_batch_clear( %p )", P(batch));
  if (!trackfind_is_initialized()) return not_initialized(kApi);
  trackfind_errorinfo_pending_clear();
  return wrap_result(g_trackfind_interface.batch_clear(batch), kApi);
}

// The handle is passed by value, so the caller's variable still holds the old value afterwards and
// must not be used again after a successful release.
extern "C" quelt_error_t quelt_trackfind_batch_release(quelt_trackfind_batch_handle batch) {
  static constexpr const char* kApi = "quelt_trackfind_batch_release";
  trackfind_trace("quelt_trackfind_batch_release( %p )", P(batch));
  if (!trackfind_is_initialized()) return not_initialized(kApi);
  trackfind_errorinfo_pending_clear();
  return wrap_result(g_trackfind_interface.batch_release(batch), kApi);
}

// Hands out no query handle. A query inside a batch is addressed by the pair of batch and
// query_id, which the setters below take as their first two arguments.
extern "C" quelt_error_t quelt_trackfind_batch_query_create(quelt_trackfind_batch_handle batch, const char* query_id) {
  static constexpr const char* kApi = "quelt_trackfind_batch_query_create";
  trackfind_trace("quelt_trackfind_batch_query_create( %p )", P(batch));
  if (!trackfind_is_initialized()) return not_initialized(kApi);
  trackfind_errorinfo_pending_clear();
  return wrap_result(g_trackfind_interface.batch_query_create(batch, query_id), kApi);
}

// The trace shows neither the query_id nor the text, so calls for different queries of one batch
// look the same in it.
extern "C" quelt_error_t quelt_trackfind_batch_query_set_text(quelt_trackfind_batch_handle batch, const char* query_id, const char* search_field, const char* text) {
  static constexpr const char* kApi = "quelt_trackfind_batch_query_set_text";
  trackfind_trace("quelt_trackfind_batch_query_set_text( %p )", P(batch));
  if (!trackfind_is_initialized()) return not_initialized(kApi);
  trackfind_errorinfo_pending_clear();
  return wrap_result(g_trackfind_interface.batch_query_set_text(batch, query_id, search_field, text), kApi);
}

// Mirrors the single-query setter with the query_id added, but ends in wrap_result because the
// batch slot does not record its own outcome.
extern "C" quelt_error_t quelt_trackfind_batch_query_set_toc_string(quelt_trackfind_batch_handle batch, const char* query_id, const char* toc) {
  static constexpr const char* kApi = "quelt_trackfind_batch_query_set_toc_string";
  trackfind_trace("quelt_trackfind_batch_query_set_toc_string( %p )", P(batch));
  if (!trackfind_is_initialized()) return not_initialized(kApi);
  trackfind_errorinfo_pending_clear();
  return wrap_result(g_trackfind_interface.batch_query_set_toc_string(batch, query_id, toc), kApi);
}

// Offsets for one query_id are given in separate calls, and the wrapper does not look at their
// order.
extern "C" quelt_error_t quelt_trackfind_batch_query_add_toc_offset(quelt_trackfind_batch_handle batch, const char* query_id, uint32_t offset) {
  static constexpr const char* kApi = "quelt_trackfind_batch_query_add_toc_offset";
  trackfind_trace("quelt_trackfind_batch_query_add_toc_offset( %p )", P(batch));
  if (!trackfind_is_initialized()) return not_initialized(kApi);
  trackfind_errorinfo_pending_clear();
  return wrap_result(g_trackfind_interface.batch_query_add_toc_offset(batch, query_id, offset), kApi);
}

// The same pass-through of kob as for a single query: no reference is taken or released here.
extern "C" quelt_error_t quelt_trackfind_batch_query_set_kob(quelt_trackfind_batch_handle batch, const char* query_id, quelt_kob_handle kob) {
  static constexpr const char* kApi = "quelt_trackfind_batch_query_set_kob";
  trackfind_trace("quelt_trackfind_batch_query_set_kob( %p )", P(batch));
  if (!trackfind_is_initialized()) return not_initialized(kApi);
  trackfind_errorinfo_pending_clear();
  return wrap_result(g_trackfind_interface.batch_query_set_kob(batch, query_id, kob), kApi);
}

// Unlike its single-query counterpart, it keeps fp_data and data_type out of the trace.
extern "C" quelt_error_t quelt_trackfind_batch_query_set_fp_data(quelt_trackfind_batch_handle batch, const char* query_id, const char* fp_data, const char* data_type) {
  static constexpr const char* kApi = "quelt_trackfind_batch_query_set_fp_data";
  trackfind_trace("quelt_trackfind_batch_query_set_fp_data( %p )", P(batch));
  if (!trackfind_is_initialized()) return not_initialized(kApi);
  trackfind_errorinfo_pending_clear();
  return wrap_result(g_trackfind_interface.batch_query_set_fp_data(batch, query_id, fp_data, data_type), kApi);
}
