/*
 * quelt_manager_test.h - hooks of the host runtime for test suites: live
 * counts, injected allocation failures and injected call failures.
 *
 * Conventions:
 *  1. The hooks are process-wide and not meant for production code.
 *  2. Counts are read without side effects.
 */
#ifndef QUELT_MANAGER_TEST_H
#define QUELT_MANAGER_TEST_H

#include <stdint.h>

#include "quelt_export.h"
#include "quelt_host.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Number of blocks from mem_alloc/mem_realloc not yet given back. */
QUELT_API uint64_t quelt_manager_mem_live_count(void);
/* Number of allocations attempted since the process started. */
QUELT_API uint64_t quelt_manager_mem_alloc_count(void);
/* Makes the nth allocation from now fail (1 = the next one); 0 turns the
 * injection off. Only that one allocation fails. */
QUELT_API void quelt_manager_mem_fail_nth(uint64_t n);
/* True once the armed failure has been delivered. */
QUELT_API int quelt_manager_mem_fail_hit(void);

/* Current count of host_start calls not yet matched by host_stop. */
QUELT_API uint32_t quelt_manager_host_start_count(void);

/*
 * Makes the nth call (1 = the next) of a host operation fail with `code`:
 * point "host_start", "module_register", "interface_register" or
 * "interface_get"; `name` (may be null for any) narrows interface_register
 * and interface_get to one type name. A code of 0 clears the point.
 */
QUELT_API void quelt_manager_fault_set(const char* point, const char* name, uint32_t nth,
                                       quelt_error_t code);
/* Clears every injected call failure. */
QUELT_API void quelt_manager_fault_clear(void);

/* References held on registrations of interface type `name` (all
 * implementations). */
QUELT_API uint32_t quelt_manager_interface_refcount(const char* name);

/* Reference counts of host objects (0 for an invalid handle). */
QUELT_API uint32_t quelt_manager_user_refcount(quelt_user_handle user);
QUELT_API uint32_t quelt_manager_locale_refcount(quelt_locale_handle locale);
QUELT_API uint32_t quelt_manager_kob_refcount(quelt_kob_handle kob);

/* Number of live registered handles and data objects of module `id`. */
QUELT_API uint32_t quelt_manager_module_live_count(uint32_t id);

#ifdef __cplusplus
}
#endif

#endif /* QUELT_MANAGER_TEST_H */
