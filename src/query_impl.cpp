/*
 * query_impl.cpp - creation and release of query handles and the status
 * steps through which a find reports to the application's callback.
 */
#include <string.h>

#include "api_impl.h"
#include "corx_mem.h"
#include "corx_stringmap.h"
#include "query.h"

namespace {

// Creates and frees the query record and tells the application how a lookup is going. Creation
// fills a zeroed record step by step under a deleter, then hands it to the handle manager along
// with the procedure that later frees it, so a failed create and a normal release run the same
// cleanup. The status steps store their figures in the record's header and share one helper, which
// makes the call and turns an abort request into QUELTWARN_ABORTED. The begin step zeroes the
// figures that later steps report.
constexpr const char* kSourceTag = "tfd_query_impl";
constexpr const char* kApiCreate = "quelt_trackfind_query_create";
constexpr const char* kAbortMessage = "Provided callback aborted the TrackFind lookup request.";

/* Gives back everything the record holds, then the record. Runs when the
 * handle manager releases the handle, and on a create that failed part-way,
 * where only what was taken is given back. */
quelt_error_t query_release_procedure(void* object) {
  auto* query = static_cast<trackfind_query*>(object);
  if (!query) return 0;
  trackfind_input_set_destroy(query->inputs);
  trackfind_fp_release(query);
  corx_stringmap_delete(query->options);
  if (query->locale) g_trackfind.lists->locale_release(query->locale);
  if (query->user) g_trackfind.userinfo->user_release(query->user);
  corx_critsec_delete(query->lock);
  query->tag = 0;
  mem_free(query);
  return 0;
}

struct QueryReleaser {
  void operator()(trackfind_query* query) const noexcept { query_release_procedure(query); }
};

/* Runs the callback with one status; an abort byte of exactly 1 aborts. */
quelt_error_t status_call(trackfind_query* query, uint32_t status, bool report_abort) {
  trackfind_callback_header& h = query->header;
  // A query without a callback cannot be aborted; the find simply goes on.
  if (!h.callback) return 0;
  uint8_t abort = 0;
  h.in_callback = 1;
  h.callback(h.callback_data, status, h.percent, h.bytes_sent, h.bytes_received, &abort);
  h.in_callback = 0;
  if (abort != 1) return 0;
  trackfind_errorinfo_set(QUELTWARN_ABORTED, QUELTWARN_ABORTED, nullptr, kAbortMessage);
  trackfind_log_message(QUELT_LOG_TRACE, TRACKFIND_LOG_PACKAGE, "%s", kAbortMessage);
  // The abort is recorded and logged in either case; report_abort only decides whether the caller
  // sees it as a result.
  return report_abort ? QUELTWARN_ABORTED : 0;
}

quelt_error_t query_create(quelt_user_handle user, quelt_trackfind_status_fn callback,
                           void* callback_data, quelt_trackfind_query_handle* out_query) {
  if (!user) return QUELTERR_INVALID_ARG;
  quelt_error_t rc = g_trackfind.handles->user_handle_validate(user);
  if (rc != 0) return rc;

  auto* raw = static_cast<trackfind_query*>(mem_alloc(sizeof(trackfind_query)));
  if (!raw) return QUELTERR_NO_MEMORY;
  // Zeroing must come before the deleter takes over, because the release procedure reads the
  // fields to learn what was taken.
  memset(raw, 0, sizeof *raw);
  std::unique_ptr<trackfind_query, QueryReleaser> query(raw);
  query->tag = TRACKFIND_QUERY_TAG;
  query->header.callback = callback;
  query->header.callback_data = callback_data;

  rc = trackfind_input_set_create(&query->inputs);
  // Whatever code the input set returned, the caller sees an out-of-memory result.
  if (rc != 0) return QUELTERR_NO_MEMORY;
  rc = g_trackfind.userinfo->user_addref(user);
  if (rc != 0) return rc;
  // Stored only after the reference was obtained; stored earlier, a failed addref would make the
  // cleanup release a reference this query never held.
  query->user = user;
  rc = corx_critsec_create(&query->lock);
  if (rc != 0) return rc;
  // Registration is the last step that can fail. Once it succeeds, the handle manager owns the
  // record, and release() below keeps the deleter from freeing it a second time. The handle is the
  // record's own address.
  rc = g_trackfind.handles->handle_register(g_trackfind.module_handle, query.get(),
                                            TRACKFIND_QUERY_TAG, query_release_procedure);
  if (rc != 0) return rc;
  *out_query = reinterpret_cast<quelt_trackfind_query_handle>(query.release());
  return 0;
}

}  // namespace

quelt_error_t trackfind_query_validate(quelt_trackfind_query_handle handle) {
  if (!handle) return QUELTERR_INVALID_ARG;
  return g_trackfind.handles->handle_validate(handle, TRACKFIND_QUERY_TAG);
}

quelt_error_t _trackfind_query_create(quelt_user_handle user, quelt_trackfind_status_fn callback,
                                      void* callback_data, quelt_trackfind_query_handle* out_query) {
  if (!out_query) {
    trackfind_errorinfo_set(QUELTERR_INVALID_ARG, QUELTERR_INVALID_ARG, kApiCreate, nullptr);
    trackfind_log_error(__LINE__, kSourceTag, QUELTERR_INVALID_ARG);
    return QUELTERR_INVALID_ARG;
  }
  quelt_error_t rc = query_create(user, callback, callback_data, out_query);
  return trackfind_finish(rc, kApiCreate, nullptr, __LINE__, kSourceTag);
}

quelt_error_t _trackfind_query_release(quelt_trackfind_query_handle query) {
  if (!query) return 0;
  return g_trackfind.handles->handle_release(query);
}

quelt_error_t trackfind_query_status_begin(trackfind_query* query) {
  query->header.percent = 0;
  query->header.bytes_sent = 0;
  query->header.bytes_received = 0;
  return status_call(query, QUELT_STATUS_BEGIN, true);
}

quelt_error_t trackfind_query_status_progress(trackfind_query* query, uint32_t percent) {
  query->header.percent = percent;
  return status_call(query, QUELT_STATUS_PROGRESS, true);
}

quelt_error_t trackfind_query_status_complete(trackfind_query* query) {
  // Only the percentage is forced to its end value; the byte counts are reported as they stand.
  query->header.percent = 100;
  return status_call(query, QUELT_STATUS_COMPLETE, true);
}

void trackfind_query_status_aborted(trackfind_query* query) {
  (void)status_call(query, QUELT_STATUS_ABORTED, false);
}
