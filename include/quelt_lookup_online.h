/*
 * quelt_lookup_online.h - the online lookup provider: answers album,
 * track, text-match, lyric and identifier lookups from a trackfind-server
 * over HTTP or HTTPS (wire format in docs/online_service.md), with a
 * response cache in an SQLite file, behind "_quelt_lookup_interface" in the
 * online lookup modes.
 *
 * Conventions:
 *  1. Functions return 0 or a result code (quelt_result.h); the provider's
 *     own codes carry package id QUELT_LOOKUP_ONLINE_PKG (0x85).
 *  2. quelt_lookup_online_start and quelt_lookup_online_stop count; the
 *     first start opens the cache and registers the provider's interface
 *     with capability mask QUELT_LOOKUP_ONLINE_CAPABILITIES, the last stop
 *     closes it. Lookups created before a stop keep working until released.
 *  3. One lookup_execute makes one HTTP call carrying every request of the
 *     handle that the cache does not answer. The service URL is the lookup
 *     option "quelt_lookup_option_serviceurl", else the start setting; the
 *     lookup option "quelt_lookup_option_networkintf" names the network
 *     interface (or local address) the call leaves from.
 *  4. The request option "quelt_lookup_option_cache_usage" picks the cache
 *     policy: "quelt_lookup_option_value_cache_default" (or none) reads the
 *     cache, else asks the service and writes the answer;
 *     "quelt_lookup_option_value_nocache" only asks the service;
 *     "quelt_lookup_option_value_cache_skip_read" asks the service and
 *     writes the answer; "quelt_lookup_option_value_cache_only" only reads
 *     the cache. Only complete answers of a successful call are written.
 *  5. While it executes the provider reports through the status callback:
 *     8 before the call (value 0), 10 with the bytes of the request body
 *     once the service has taken it, 11 with the bytes of each piece of the
 *     answer body as it arrives (both with the size field 32), 12 with the
 *     percent done, 9 at the end (value 100), and 14 with the result code
 *     and message of a failed call. An abort byte set to 1 stops the call
 *     at the next piece (a service that sends nothing is bounded by the
 *     read timeout); execute then returns QUELT_WARN(0x85, ABORTED) and
 *     nothing is cached.
 *  6. Every failure records its message in the calling thread's error
 *     record (quelt_manager_errorinfo_get): what failed, why, what to do.
 *
 * Result codes of lookup_execute (each QUELT_ERR(0x85, code) unless said):
 *   QUELT_CODE_NOT_AVAILABLE 0x9085003F  the service cannot be reached
 *                                        (nothing listens, no route, name
 *                                        unknown): start it or fix the URL
 *   QUELT_CODE_TIMEOUT       0x90850084  the service took longer than the
 *                                        connect, read or call timeout
 *   QUELT_LOOKUP_ONLINE_CODE_HTTP 0x90850B01  the service answered with an
 *                                        HTTP error; the message carries its
 *                                        status and its own message
 *   QUELT_CODE_INVALID_FORMAT 0x90850009 the answer is malformed, cut short
 *                                        or larger than allowed
 *   QUELT_CODE_INVALID_ARG   0x90850001  no service URL, or one that is not
 *                                        http:// or https://, has a host of
 *                                        more than 253 bytes or a port
 *                                        outside 1 to 65535
 *   QUELT_WARN ABORTED       0x108501A0  the status callback asked to stop
 * lookup_get_response gives a request's own failure: the service's code
 * for the request, or QUELT_ERR(0x85, NOT_FOUND) for a request that the
 * cache-only policy found no cached answer for.
 */
#ifndef QUELT_LOOKUP_ONLINE_H
#define QUELT_LOOKUP_ONLINE_H

#include <stdint.h>

#include "quelt_export.h"
#include "quelt_host.h"
#include "quelt_result.h"

#ifdef __cplusplus
extern "C" {
#endif

#define QUELT_LOOKUP_ONLINE_PKG 0x85u
/* Online mode (0x11) with the identifier (0x100), TOC (0x800) and text and
 * lyric (0x2000) kinds. */
#define QUELT_LOOKUP_ONLINE_CAPABILITIES 0x2911u

#define QUELT_LOOKUP_ONLINE_CODE_HTTP 0x0B01u

/* Settings of a start; a zero field takes its default. */
typedef struct quelt_lookup_online_settings {
  uint32_t size;               /* sizeof(quelt_lookup_online_settings) */
  const char* service_url;     /* default service, e.g. "http://127.0.0.1:8080"; may be null */
  const char* cache_path;      /* SQLite cache file, created when missing; null: no cache */
  uint64_t cache_max_bytes;    /* bound of the cached answers (default 64 MiB) */
  uint32_t cache_max_age_s;    /* answers older than this are not used (default 7 days) */
  uint32_t connect_timeout_ms; /* default 3000 */
  uint32_t read_timeout_ms;    /* longest wait for a piece of the answer; default 10000 */
  uint32_t max_answer_bytes;   /* largest answer body accepted (default 32 MiB) */
  uint32_t call_timeout_ms;    /* longest whole call, however steadily the answer trickles; default 60000 */
  const char* ca_file;         /* PEM certificates an https service must chain to; null: the system's */
} quelt_lookup_online_settings;

/* Starts the provider (counted). A further start counts and keeps the
 * first start's settings. A cache file that cannot be opened or is not a
 * cache: the code of the failure with a message naming the file. */
QUELT_API quelt_error_t quelt_lookup_online_start(const quelt_manager_handle* manager,
                                                  const quelt_lookup_online_settings* settings);
/* Counted stop. Not started: QUELT_WARN(0x85, QUELT_CODE_NOT_INITED). */
QUELT_API quelt_error_t quelt_lookup_online_stop(void);

#ifdef __cplusplus
}
#endif

#endif /* QUELT_LOOKUP_ONLINE_H */
