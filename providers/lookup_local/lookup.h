/*
 * lookup.h - the slots of the provider's "_quelt_lookup_interface" table and
 * the module state they share.
 */
#ifndef QUELT_LOOKUP_LOCAL_LOOKUP_H
#define QUELT_LOOKUP_LOCAL_LOOKUP_H

#include "catalog.h"
#include "local_internal.h"

/* The started catalog with one reference for the caller, or null when the
 * provider is stopped. */
local_catalog* local_module_catalog(void);

quelt_error_t local_lookup_create(const void* iface, quelt_lookup_status_fn callback, void* callback_data,
                                  quelt_lookup_handle* out_lookup);
quelt_error_t local_lookup_add_request(quelt_lookup_handle lookup, const char* lookup_type, const char* request_id,
                                       const char* tag, uint32_t flag);
quelt_error_t local_lookup_add_data(quelt_lookup_handle lookup, const char* request_id, const char* key,
                                    const char* text, uint32_t flag);
quelt_error_t local_lookup_add_data_object(quelt_lookup_handle lookup, const char* request_id, const char* key,
                                           quelt_kob_handle kob, uint32_t flag);
quelt_error_t local_lookup_set_request_option(quelt_lookup_handle lookup, const char* request_id, const char* key,
                                              const char* text);
quelt_error_t local_lookup_set_option(quelt_lookup_handle lookup, const char* key, const char* text);
quelt_error_t local_lookup_execute(quelt_lookup_handle lookup, quelt_user_handle user, quelt_locale_handle locale);
quelt_error_t local_lookup_get_response(quelt_lookup_handle lookup, const char* request_id,
                                        quelt_kob_handle* out_response);
quelt_error_t local_lookup_release(quelt_lookup_handle lookup);

/* 0 when `lookup` is a live lookup handle of this provider. */
quelt_error_t local_lookup_check(quelt_lookup_handle lookup);
/* The request `id` of the handle, or null. */
local_request* local_lookup_request(quelt_lookup_handle lookup, const char* id);
/* Reads what a request asks from its data and options. */
quelt_error_t local_query_read(const local_request* request, quelt_locale_handle locale, local_query* q);
/* Records in the thread's error record what a lookup slot (`slot`, such
 * as "lookup_get_response") that failed with `code` on `catalog` (may be
 * null) means for a person, and returns `code`. Warnings are returned
 * unrecorded. */
quelt_error_t local_lookup_failed(const local_catalog* catalog, quelt_error_t code, const char* slot);
/* Answers one request on one connection. */
quelt_error_t local_request_answer(StmtCache* db, const local_query* q, quelt_kob_handle* out);

#endif /* QUELT_LOOKUP_LOCAL_LOOKUP_H */
