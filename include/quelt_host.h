/*
 * quelt_host.h - what the host runtime (libquelt_manager) offers to the
 * modules it loads: the manager handle, memory, logging, error records and
 * the shared thread data.
 *
 * Conventions:
 *  1. Every function returns a result code (quelt_result.h) unless it says
 *     otherwise; out-parameters are written only when it returns 0.
 *  2. Texts are NUL-terminated UTF-8; keys and names are ASCII.
 *  3. Memory handed out by mem_alloc and mem_realloc is given back with
 *     mem_free. Module and support-library code allocates nothing else, so
 *     the host's live-allocation count and its injected failures cover all
 *     of it (quelt_manager_test.h).
 *  4. Interfaces are tables of function pointers obtained by name through
 *     the manager handle's interface_get. Slot 0 of every table releases the
 *     reference that interface_get gave; the host fills slot 0 itself when a
 *     table is registered, so a module registers its tables with slot 0
 *     empty.
 *  5. host_start and host_stop count: every successful start is matched by
 *     one stop.
 */
#ifndef QUELT_HOST_H
#define QUELT_HOST_H

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>

#include "quelt_export.h"
#include "quelt_result.h"

#ifdef __cplusplus
extern "C" {
#endif

#define QUELT_MANAGER_TAG 0x1EEEEEE1u
#define QUELT_SDK_VERSION "3.18.12"

/* Opaque host objects. */
typedef struct quelt_module_s quelt_module;         /* a registered module */
typedef struct quelt_user_s* quelt_user_handle;     /* an application user */
typedef struct quelt_locale_s* quelt_locale_handle; /* a locale of a group */
typedef struct quelt_kob_s* quelt_kob_handle;       /* a data object */

/* Called by the manager to force a module to stop. */
typedef quelt_error_t (*quelt_module_shutdown_fn)(void);

/*
 * The manager handle: the first word is QUELT_MANAGER_TAG, the second the
 * SDK version text; the registry operations follow.
 */
typedef struct quelt_manager_handle {
  uint32_t tag;
  const char* version;

  /* Registers module `id` (or finds it when already registered) and writes
   * its module handle. `reserved` must be 0. */
  quelt_error_t (*module_register)(uint32_t id, const char* name,
                                   quelt_module_shutdown_fn shutdown_callback,
                                   uint32_t reserved, quelt_module** out_module);

  /* 0 when no handle or data object of the module is alive (also for a null
   * module); otherwise an error code of the manager's package. */
  quelt_error_t (*module_in_use)(quelt_module* module);

  /* Registers a copy of `table` (`size` bytes of function pointers) under
   * the type name and implementation name with a capability mask. A second
   * registration of the same type and implementation replaces the table. */
  quelt_error_t (*interface_register)(quelt_module* module, const char* type_name,
                                      const char* impl_name, const void* table,
                                      uint32_t size, uint32_t capability_mask,
                                      uint32_t reserved);

  /* Finds the first registration of type `name` whose capability mask holds
   * every bit of `mask` and writes its table with one reference added; the
   * caller gives it back through slot 0. Not found: the warning
   * QUELT_WARN(QUELT_PKG_MANAGER, QUELT_CODE_NOT_FOUND). */
  quelt_error_t (*interface_get)(const char* name, uint32_t mask, uint32_t reserved,
                                 const void** out_interface);
} quelt_manager_handle;

/* Slot 0 of every interface table. */
typedef quelt_error_t (*quelt_interface_release_fn)(const void* iface);

/* ---- shared services ---------------------------------------------------- */

/* Counted start and stop of the host's shared services. `manager` may be
 * null. A stop without a matching start returns QUELT_NOT_STARTED. */
QUELT_API quelt_error_t host_start(const quelt_manager_handle* manager);
QUELT_API quelt_error_t host_stop(void);

/* ---- memory -------------------------------------------------------------- */

QUELT_API void* mem_alloc(size_t size);
QUELT_API void mem_free(void* ptr); /* null accepted */
/* On failure returns null and leaves `ptr` as it was. */
QUELT_API void* mem_realloc(void* ptr, size_t size);
QUELT_API void* mem_copy(void* dst, const void* src, size_t size);
QUELT_API void* mem_move(void* dst, const void* src, size_t size);
QUELT_API void* mem_fill(void* dst, int value, size_t size);
/* -1, 0 or 1 as the bytes of `a` order before, equal or after those of `b`. */
QUELT_API int mem_compare(const void* a, const void* b, size_t size);

/* ---- logging -------------------------------------------------------------- */

/* One byte per package id, at index id * 4: bits QUELT_LOG_ERROR,
 * QUELT_LOG_WARNING, QUELT_LOG_INFO and QUELT_LOG_TRACE. */
#define QUELT_LOG_TABLE_SIZE 1024u
QUELT_API extern uint8_t log_enable_table[QUELT_LOG_TABLE_SIZE];

/* True when `level` is enabled for the package in bits 16-23 of `code`. */
#define QUELT_LOG_ENABLED(code, level) \
  ((log_enable_table[(((uint32_t)(code) >> 16) & 0xFFu) * 4u] & (uint32_t)(level)) != 0)

/*
 * Writes one log line when `level` is enabled for the package in bits 16-23
 * of `code` (a result code, or a package value 0x00PP0000). Error lines pass
 * the source line and the source file tag and no format; message lines pass
 * line 0 or a line, a tag or null, and a printf-style format.
 */
QUELT_API void log_write(uint32_t line, const char* source, uint32_t level, uint32_t code,
                         const char* format, ...) QUELT_PRINTF(5, 6);
QUELT_API void log_write_v(uint32_t line, const char* source, uint32_t level, uint32_t code,
                           const char* format, va_list args);

/* ---- error records -------------------------------------------------------- */

/* Records the calling thread's last error: result code, the code it came
 * from, the API name and a message (each text may be null). */
QUELT_API quelt_error_t host_errorinfo_set(quelt_error_t code, quelt_error_t source_code,
                                           const char* api_name, const char* message);

/* ---- thread data shared with the support library -------------------------- */

/* Shared thread-local slot: 0 when none; otherwise the slot's key plus 1. */
QUELT_API extern uint32_t host_tls_slot;

/* Shared list of per-thread records (created and freed by the support
 * library's thread package). */
typedef struct quelt_thread_list {
  uint32_t capacity;
  uint32_t count;
  void** records;
} quelt_thread_list;
QUELT_API extern quelt_thread_list* host_thread_list;

#ifdef __cplusplus
}
#endif

#endif /* QUELT_HOST_H */
