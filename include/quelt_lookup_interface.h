/*
 * quelt_lookup_interface.h - the lookup provider contract and the managed
 * lookup response table, in slot order.
 *
 * Conventions:
 *  1. A provider registers a quelt_lookup_interface under the type name
 *     "_quelt_lookup_interface" with a capability mask made of a mode part
 *     and the kinds it answers (QUELT_LOOKUP_CAP_*); callers find it with
 *     interface_get(name, mode | kind).
 *  2. The order of calls on one lookup: lookup_create; per request
 *     lookup_add_request, then its data and options; lookup_execute;
 *     lookup_get_response per request id; lookup_release.
 *  3. Functions return 0 or a result code; out-parameters are written only
 *     on 0. A response kob comes with one reference for the caller.
 *  4. The status callback runs on the thread of lookup_execute, inside it.
 */
#ifndef QUELT_LOOKUP_INTERFACE_H
#define QUELT_LOOKUP_INTERFACE_H

#include <stdint.h>

#include "quelt_host.h"

#ifdef __cplusplus
extern "C" {
#endif

#define QUELT_IFACE_LOOKUP "_quelt_lookup_interface"
#define QUELT_IFACE_LOOKUPMANAGED "_quelt_lookupmanaged_interface"
#define QUELT_IFACE_TRACKFIND_LOOKUPRESPONSE "_quelt_trackfind_lookupresponse_interface"

/* Mode part of a lookup capability mask. */
#define QUELT_LOOKUP_CAP_LOCAL 0x02u
#define QUELT_LOOKUP_CAP_MANAGED 0x08u
#define QUELT_LOOKUP_CAP_ONLINE 0x11u
/* Kind part. */
#define QUELT_LOOKUP_CAP_FINGERPRINT 0x0000u
#define QUELT_LOOKUP_CAP_IDENTIFIER 0x0100u
#define QUELT_LOOKUP_CAP_TOC 0x0800u
#define QUELT_LOOKUP_CAP_TEXT 0x2000u
#define QUELT_LOOKUP_CAP_BATCH_ALBUMS 0x2900u
#define QUELT_LOOKUP_CAP_BATCH_MATCHES 0x2000u

/* Bit of lookup_get_capabilities: the provider takes identifier tags. */
#define QUELT_LOOKUP_CAPABILITY_ID_TAGS 0x200u

typedef struct quelt_lookup_s* quelt_lookup_handle;

/* What a provider reports while it executes. */
typedef struct quelt_lookup_status {
  uint32_t size;   /* sizeof(quelt_lookup_status) */
  uint32_t status; /* provider state */
  uint64_t value;  /* percent or byte count, by state */
  const char* text;
} quelt_lookup_status;

/* Setting *abort to 1 asks the provider to stop. */
typedef void (*quelt_lookup_status_fn)(void* callback_data, const quelt_lookup_status* status,
                                       uint8_t* abort);

/* "_quelt_lookup_interface" */
typedef struct quelt_lookup_interface {
  quelt_interface_release_fn interface_release;                         /* 0 */
  quelt_error_t (*lookup_get_capabilities)(const void* iface, uint32_t* out_bits); /* 1 */
  quelt_error_t (*lookup_create)(const void* iface, quelt_lookup_status_fn callback,
                                 void* callback_data, quelt_lookup_handle* out_lookup); /* 2 */
  void* reserved3;                                                       /* 3 */
  quelt_error_t (*lookup_add_request)(quelt_lookup_handle lookup, const char* lookup_type,
                                      const char* request_id, const char* tag,
                                      uint32_t flag); /* 4 */
  quelt_error_t (*lookup_add_data)(quelt_lookup_handle lookup, const char* request_id,
                                   const char* key, const char* text, uint32_t flag); /* 5 */
  void* reserved6;                                                       /* 6 */
  quelt_error_t (*lookup_add_data_object)(quelt_lookup_handle lookup, const char* request_id,
                                          const char* key, quelt_kob_handle kob,
                                          uint32_t flag); /* 7 */
  void* reserved8;                                                       /* 8 */
  quelt_error_t (*lookup_set_request_option)(quelt_lookup_handle lookup,
                                             const char* request_id, const char* key,
                                             const char* text); /* 9 */
  quelt_error_t (*lookup_set_option)(quelt_lookup_handle lookup, const char* key,
                                     const char* text); /* 10 */
  quelt_error_t (*lookup_execute)(quelt_lookup_handle lookup, quelt_user_handle user,
                                  quelt_locale_handle locale); /* 11 */
  quelt_error_t (*lookup_get_response)(quelt_lookup_handle lookup, const char* request_id,
                                       quelt_kob_handle* out_response); /* 12 */
  void* reserved13;                                                      /* 13 */
  quelt_error_t (*lookup_release)(quelt_lookup_handle lookup);           /* 14 */
} quelt_lookup_interface;

/* "_quelt_lookupmanaged_interface", implementation
 * "_quelt_trackfind_lookupresponse_interface": three slots, 24 bytes. */
typedef struct quelt_lookupmanaged_interface {
  quelt_interface_release_fn interface_release; /* 0: filled by the host */
  quelt_error_t (*query_info)(const void* unused, const char* key, const char** out_text);
  quelt_error_t (*response)(quelt_kob_handle answer, quelt_user_handle user,
                            quelt_kob_handle* out_kob);
} quelt_lookupmanaged_interface;

#ifdef __cplusplus
}
#endif

#endif /* QUELT_LOOKUP_INTERFACE_H */
