/*
 * check.h - checks of a whole catalog file: the quick page check a create
 * runs on an existing catalog, and the full check behind
 * quelt_lookup_local_catalog_check.
 */
#ifndef QUELT_LOOKUP_LOCAL_CHECK_H
#define QUELT_LOOKUP_LOCAL_CHECK_H

#include "problem.h"
#include "quelt_result.h"

/* quelt_lookup_local_catalog_create without the error record. */
quelt_error_t local_catalog_create(const char* path, LocalMessage* why);

#endif /* QUELT_LOOKUP_LOCAL_CHECK_H */
