/*
 * requests.h - the steps that turn a query's inputs and options into
 * provider requests, data and options, and the runners that execute one
 * lookup for a find operation.
 */
#ifndef TRACKFIND_REQUESTS_H
#define TRACKFIND_REQUESTS_H

#include <stddef.h>
#include <stdint.h>

#include "query.h"
#include "query_options.h"

#define TRACKFIND_REQUEST_ID "TFD_1"

#define TRACKFIND_LOOKUP_TYPE_ALBUM "quelt_lookup_type_album"
#define TRACKFIND_LOOKUP_TYPE_TRACK "quelt_lookup_type_track"
#define TRACKFIND_LOOKUP_TYPE_TEXT_MATCH "quelt_lookup_type_text_match"
#define TRACKFIND_LOOKUP_TYPE_LYRIC "quelt_lookup_type_lyric"

/* A provider and one lookup handle on it. */
struct trackfind_lookup {
  const quelt_lookup_interface* iface;
  quelt_lookup_handle handle;
};

/* ---- request steps (each for one request id) ------------------------------------ */

[[nodiscard]] quelt_error_t trackfind_request_text(const trackfind_lookup& lookup, const char* id,
                                                   const trackfind_input_set* inputs,
                                                   const char* lookup_type);
[[nodiscard]] quelt_error_t trackfind_request_text_preset(const trackfind_lookup& lookup,
                                                          const char* id,
                                                          const trackfind_input_set* inputs,
                                                          const char* preset,
                                                          const char* lookup_type);
/* The whole lyric request of a query, its option steps included. */
[[nodiscard]] quelt_error_t trackfind_request_lyric(const trackfind_lookup& lookup, const char* id,
                                                    const trackfind_query* query);
/* `toc_text` is the TOC of `inputs` as trackfind_toc_text_format writes it,
 * or null to have it made here. */
[[nodiscard]] quelt_error_t trackfind_request_toc(const trackfind_lookup& lookup, const char* id,
                                                  const trackfind_input_set* inputs, const char* toc_text);
[[nodiscard]] quelt_error_t trackfind_request_fp(const trackfind_lookup& lookup, const char* id,
                                                 const trackfind_input_set* inputs,
                                                 const char* data_key, const char* lookup_type);
[[nodiscard]] quelt_error_t trackfind_request_identifier(const trackfind_lookup& lookup,
                                                         const char* id,
                                                         const trackfind_input_set* inputs,
                                                         bool revision_check,
                                                         const char* lookup_type);
[[nodiscard]] quelt_error_t trackfind_request_range(const trackfind_lookup& lookup, const char* id,
                                                    const trackfind_option_snapshot& options);
[[nodiscard]] quelt_error_t trackfind_request_data_flags(const trackfind_lookup& lookup,
                                                         const char* id, uint64_t data_flags);
[[nodiscard]] quelt_error_t trackfind_request_option_mapping(const trackfind_lookup& lookup,
                                                             const char* id,
                                                             const trackfind_option_snapshot& options);
[[nodiscard]] quelt_error_t trackfind_request_lookup_mode(const trackfind_lookup& lookup,
                                                          const char* id, const char* lookup_mode);
[[nodiscard]] quelt_error_t trackfind_request_locale(const trackfind_lookup& lookup, const char* id,
                                                     quelt_locale_handle locale);
/* Lookup options (not per request): the service endpoint and interface. */
[[nodiscard]] quelt_error_t trackfind_lookup_service_options(const trackfind_lookup& lookup,
                                                             const trackfind_option_snapshot& options);

/* The TOC offsets as decimal numbers separated by single spaces. A text
 * longer than `size` (terminator included) is QUELTERR_INVALID_TOC; the
 * buffer then holds a cut text. */
[[nodiscard]] quelt_error_t _trackfind_toc_text(const trackfind_input_set* inputs, char* buffer,
                                                size_t size);
/* _trackfind_toc_text without the log line of a failure, for a caller that
 * makes the text ahead of its use. */
[[nodiscard]] quelt_error_t trackfind_toc_text_format(const trackfind_input_set* inputs, char* buffer,
                                                      size_t size);

/* The fingerprint kinds a lookup accepts: stream data, file data. */
bool trackfind_fp_kind_is_stream(const char* kind);
bool trackfind_fp_kind_is_file(const char* kind);

/* ---- execution ----------------------------------------------------------------------- */

/* The mode part of a lookup capability mask. */
uint32_t trackfind_lookup_mode_mask(const char* lookup_mode);

/* Obtains a provider for mode | kind and creates a lookup handle whose
 * status reaches `owner` (a query or batch record, which is the lookup's
 * callback data) through the status adapter. An interface already held in
 * `lookup->iface` is released first. */
[[nodiscard]] quelt_error_t _trackfind_lookup_acquire(void* owner,
                                                      const char* lookup_mode, uint32_t kind,
                                                      trackfind_lookup* lookup);
/* Releases the handle and the interface (either may be none). */
void trackfind_lookup_release(trackfind_lookup* lookup);

/* The callback header of a lookup's owner: a query or batch record, told
 * apart by its tag; null for anything else. */
trackfind_callback_header* trackfind_owner_header(void* owner);

/* The status adapter given to lookup_create; `data` is the owner. */
void trackfind_lookup_status_adapter(void* data, const quelt_lookup_status* status,
                                     uint8_t* abort);

/* The runners: one lookup for request TRACKFIND_REQUEST_ID; the response
 * comes with one reference for the caller. */
[[nodiscard]] quelt_error_t _trackfind_lookup_fp(trackfind_query* query, const char* lookup_type,
                                                 quelt_kob_handle* out_response);
[[nodiscard]] quelt_error_t _trackfind_lookup_tui(trackfind_query* query, const char* lookup_type,
                                                  quelt_kob_handle* out_response);
[[nodiscard]] quelt_error_t _trackfind_lookup_lyric(trackfind_query* query,
                                                    quelt_kob_handle* out_response);
[[nodiscard]] quelt_error_t _trackfind_lookup_text_preset(trackfind_query* query,
                                                          const char* lookup_type,
                                                          const char* preset,
                                                          quelt_kob_handle* out_response);
[[nodiscard]] quelt_error_t _trackfind_lookup_text(trackfind_query* query, const char* lookup_type,
                                                   quelt_kob_handle* out_response);
/* `toc_text` as for trackfind_request_toc. */
[[nodiscard]] quelt_error_t _trackfind_lookup_toc(trackfind_query* query, const char* lookup_type,
                                                  quelt_kob_handle* out_response,
                                                  const char* toc_text = nullptr);

#endif /* TRACKFIND_REQUESTS_H */
