/*
 * quelt_lookup_managed.h - the managed lookup provider: in the lookup mode
 * "quelt_lookupmode_managed" it does not answer lookups itself but writes
 * each request as a payload file into a spool directory, for a managed
 * service to answer later; an answer the service wrote is then handed to
 * the module through its managed response table and comes back judged.
 * The spool's file formats are in docs/managed_lookups.md. The same
 * library holds the service side used by `trackfind managed serve`, which
 * answers a spool's payloads from another lookup provider (the local
 * catalog).
 *
 * Conventions:
 *  1. Functions return 0 or a result code (quelt_result.h); the provider's
 *     own codes carry package id QUELT_LOOKUP_MANAGED_PKG (0x87). Out
 *     parameters are written only on 0.
 *  2. quelt_lookup_managed_start and quelt_lookup_managed_stop count; the
 *     first start registers the provider under "_quelt_lookup_interface"
 *     with capability mask QUELT_LOOKUP_MANAGED_CAPABILITIES and keeps its
 *     settings, the last stop forgets them. Lookups created before a stop
 *     keep working until released.
 *  3. The spool of a lookup is the lookup option
 *     "quelt_lookup_option_serviceurl" when it is a "file://" URL naming a
 *     directory (the query option "quelt_queryopt_service_url"), else the
 *     start setting `spool_dir`.
 *  4. lookup_execute writes one payload per request, each under a new
 *     payload identifier of 32 lower-case hex digits chosen by the
 *     provider (request identifiers never become file names), atomically
 *     (a temporary file renamed into place) with file mode 0600, and
 *     answers QUELT_WARN(0x87, QUELT_CODE_PAYLOAD_CREATED); the module then
 *     ends its find with "Managed Lookup Mode Query Payload Created.". The
 *     setting `on_payload` hears each payload identifier with its request
 *     identifier. A payload that cannot be written fails the execute with
 *     its code, and the payloads of that execute already written are
 *     removed again.
 *  5. Only album and text-match lookups are taken: their answers are the
 *     ones the module's managed response table judges.
 *  6. Every failure records its message in the calling thread's error
 *     record (quelt_manager_errorinfo_get): what failed, why, what to do.
 */
#ifndef QUELT_LOOKUP_MANAGED_H
#define QUELT_LOOKUP_MANAGED_H

#include <stdint.h>

#include "quelt_export.h"
#include "quelt_host.h"
#include "quelt_result.h"

#ifdef __cplusplus
extern "C" {
#endif

#define QUELT_LOOKUP_MANAGED_PKG 0x87u
/* Managed mode (0x08) with the identifier (0x100), TOC (0x800) and text
 * (0x2000) kinds; fingerprint lookups (kind 0) are taken too. */
#define QUELT_LOOKUP_MANAGED_CAPABILITIES 0x2908u

/* Length of a payload identifier, without its NUL. */
#define QUELT_LOOKUP_MANAGED_ID_LENGTH 32u

/* Largest payload and answer files read; larger ones are refused. */
#define QUELT_LOOKUP_MANAGED_MAX_PAYLOAD_BYTES (1u << 20)
#define QUELT_LOOKUP_MANAGED_MAX_ANSWER_BYTES (32u << 20)

/* Hears each payload written: its identifier and the request's. */
typedef void (*quelt_lookup_managed_payload_fn)(void* data, const char* payload_id, const char* request_id);

/* Settings of a start; a zero field takes its default. */
typedef struct quelt_lookup_managed_settings {
  uint32_t size;                              /* sizeof(quelt_lookup_managed_settings) */
  const char* spool_dir;                      /* default spool directory; may be null */
  quelt_lookup_managed_payload_fn on_payload; /* may be null */
  void* on_payload_data;
} quelt_lookup_managed_settings;

/* Starts the provider (counted). A further start counts and keeps the
 * first start's settings. */
QUELT_API quelt_error_t quelt_lookup_managed_start(const quelt_manager_handle* manager,
                                                   const quelt_lookup_managed_settings* settings);
/* Counted stop. Not started: QUELT_WARN(0x87, QUELT_CODE_NOT_INITED). */
QUELT_API quelt_error_t quelt_lookup_managed_stop(void);

/*
 * Reads the answer the service wrote for payload `payload_id` in
 * `spool_dir`, hands it to the module's managed response table and writes
 * the judged answer (the module's response under its data child, see
 * docs/managed_lookups.md) to *out_answer, one reference for the caller.
 * Needs a started provider and a started module. Results:
 *   QUELT_CODE_INVALID_ARG     a missing argument or an identifier that is
 *                              not 32 lower-case hex digits
 *   QUELT_CODE_NOT_FOUND       no answer for the payload yet (an error)
 *   QUELT_CODE_INVALID_FORMAT  the answer is malformed, too large, not a
 *                              regular file, or the module could not judge it
 *   QUELT_CODE_NOT_AVAILABLE   no managed response table is registered
 *   the service's code         the service answered the request with an
 *                              error (its code number in package 0x87)
 */
QUELT_API quelt_error_t quelt_lookup_managed_answer(const char* spool_dir, const char* payload_id,
                                                    quelt_user_handle user, quelt_kob_handle* out_answer);

/* Hears each payload the service met: its file name, the result (0 when
 * answered) and, on a failure, what was wrong. */
typedef void (*quelt_lookup_managed_serve_fn)(void* data, const char* file_name, quelt_error_t result,
                                              const char* message);

/*
 * The service side: answers every payload of `spool_dir` that has no
 * answer yet through the lookup provider of mode `capability_mode` (for
 * example QUELT_LOOKUP_CAP_LOCAL), writing each answer atomically with
 * mode 0600. A payload that is malformed, too large, a link or not a
 * regular file gets an answer carrying the error, so it is refused once;
 * files whose names are not payload names are left alone. `report` (may
 * be null) hears every payload met; *out_answered (may be null) receives
 * how many got an answer of either kind. Fails only when the spool cannot
 * be read or an answer cannot be written.
 */
QUELT_API quelt_error_t quelt_lookup_managed_serve(const quelt_manager_handle* manager, const char* spool_dir,
                                                   uint32_t capability_mode, quelt_user_handle user,
                                                   quelt_lookup_managed_serve_fn report, void* report_data,
                                                   uint32_t* out_answered);

#ifdef __cplusplus
}
#endif

#endif /* QUELT_LOOKUP_MANAGED_H */
