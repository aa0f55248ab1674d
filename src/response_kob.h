/*
 * response_kob.h - response objects exposed to applications as data objects.
 */
#ifndef TRACKFIND_RESPONSE_KOB_H
#define TRACKFIND_RESPONSE_KOB_H

#include "responses.h"

/* The provider table of response kobs (its children use a second table). */
extern const quelt_kob_provider g_trackfind_response_provider;

/* Wraps `response` in a new kob; on success the kob owns the response. */
[[nodiscard]] quelt_error_t trackfind_response_kob_create(trackfind_response* response, quelt_user_handle user,
                                                          uint64_t data_flags, quelt_kob_handle* out_kob);

#endif /* TRACKFIND_RESPONSE_KOB_H */
