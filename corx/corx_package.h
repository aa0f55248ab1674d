/*
 * corx_package.h - counted starts and stops of the support-library
 * packages.
 *
 * Every package keeps a counter under its own spin lock: the first start
 * runs the package's start steps (which start what it depends on), every
 * start adds 1, the last stop runs the stop steps. A failed first start
 * leaves the counter at 0 and returns the plain value QUELT_START_FAILED
 * (10); a stop with the counter at 0 returns QUELT_NOT_STARTED (7). So a
 * package may be held by several users and really starts and stops once.
 */
#ifndef CORX_PACKAGE_H
#define CORX_PACKAGE_H

#include <stdint.h>

#include "quelt_result.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Shared thread-local slot and thread bookkeeping. */
quelt_error_t corx_thread_start(void);
quelt_error_t corx_thread_stop(void);
/* The host's shared services for the support library. */
quelt_error_t corx_base_start(void);
quelt_error_t corx_base_stop(void);
/* The clock's performance-counter frequency. */
quelt_error_t corx_time_start(void);
quelt_error_t corx_time_stop(void);
/* Streams. */
quelt_error_t corx_stream_start(void);
quelt_error_t corx_stream_stop(void);
/* The worker lock and event; its start always reports success. */
quelt_error_t corx_worker_start(void);
quelt_error_t corx_worker_stop(void);
/* String maps, hash tables and vectors. */
quelt_error_t corx_datatypes_start(void);
quelt_error_t corx_datatypes_stop(void);
/* The data tree. */
quelt_error_t corx_hdo_start(void);
quelt_error_t corx_hdo_stop(void);
/* The XML reader. */
quelt_error_t corx_xml_start(void);
quelt_error_t corx_xml_stop(void);
/* Text and number routines. */
quelt_error_t corx_utils_start(void);
quelt_error_t corx_utils_stop(void);
/* The text package started by corx_utils; it holds no state. */
quelt_error_t corx_text_start(void);
quelt_error_t corx_text_stop(void);

/* Packages whose counters tests can read. */
typedef enum corx_package_id {
  CORX_PACKAGE_THREAD,
  CORX_PACKAGE_BASE,
  CORX_PACKAGE_TIME,
  CORX_PACKAGE_STREAM,
  CORX_PACKAGE_WORKER,
  CORX_PACKAGE_DATATYPES,
  CORX_PACKAGE_HDO,
  CORX_PACKAGE_XML,
  CORX_PACKAGE_UTILS,
  CORX_PACKAGE_TEXT,
  CORX_PACKAGE_COUNT
} corx_package_id;

/* Current start count of a package (0 for an unknown id). */
uint32_t corx_package_count(corx_package_id package);

/* Whether the worker package currently holds its lock and event (its start
 * reports success even when it could not make them). */
int corx_worker_ready(void);

#ifdef __cplusplus
}
#endif

#endif /* CORX_PACKAGE_H */
