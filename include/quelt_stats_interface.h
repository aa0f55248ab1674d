/*
 * quelt_stats_interface.h - the usage statistics module, in slot order.
 *
 * Conventions:
 *  1. Obtained as "_quelt_stats2_interface"; optional: callers go on
 *     without statistics when no module registered it.
 *  2. Functions return 0 or a result code; out-parameters are written only
 *     on 0. A session lives from stats_session_begin to stats_session_end;
 *     an event from stats_event_create to stats_event_commit.
 */
#ifndef QUELT_STATS_INTERFACE_H
#define QUELT_STATS_INTERFACE_H

#include <stdint.h>

#include "quelt_host.h"

#ifdef __cplusplus
extern "C" {
#endif

#define QUELT_IFACE_STATS2 "_quelt_stats2_interface"

typedef struct quelt_stats_session_s* quelt_stats_session;
typedef struct quelt_stats_event_s* quelt_stats_event;

/* "_quelt_stats2_interface" */
typedef struct quelt_stats2_interface {
  quelt_interface_release_fn interface_release; /* 0 */
  quelt_error_t (*stats_session_begin)(quelt_user_handle user, const char* module_name,
                                       quelt_stats_session* out_session); /* 1 */
  void* reserved2;                                                     /* 2 */
  quelt_error_t (*stats_session_end)(quelt_stats_session session);     /* 3 */
  quelt_error_t (*stats_event_create)(quelt_stats_session session, const char* lookup_place,
                                      const char* kind, quelt_stats_event* out_event); /* 4 */
  quelt_error_t (*stats_event_set)(quelt_stats_event event, const char* key,
                                   const char* value); /* 5 */
  quelt_error_t (*stats_event_add_item)(quelt_stats_event event, uint32_t item_number,
                                        const char* key, const char* identifier,
                                        const char* matched_track); /* 6 */
  quelt_error_t (*stats_event_commit)(quelt_stats_event event); /* 7 */
  quelt_error_t (*stats_flush)(quelt_user_handle user);         /* 8 */
} quelt_stats2_interface;

#ifdef __cplusplus
}
#endif

#endif /* QUELT_STATS_INTERFACE_H */
