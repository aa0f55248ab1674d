// The table of live host-known objects: handles registered by modules and
// the host's own users, locales and kobs. Validation looks an object up here
// before touching it, so a stale or foreign pointer is reported instead of
// read.
#ifndef QUELT_HOST_OBJECTS_H
#define QUELT_HOST_OBJECTS_H

#include <mutex>

#include "quelt_host.h"
#include "quelt_host_interfaces.h"

enum class HostObjectKind { ModuleHandle, User, Locale, Kob };

// Adds `object` under `tag`; `module` (may be null) gets one more live
// object. Already present: QUELT_ERR(QUELT_PKG_MANAGER, QUELT_CODE_ALREADY_EXISTS);
// no memory: QUELT_ERR(QUELT_PKG_MANAGER, QUELT_CODE_NO_MEMORY).
quelt_error_t host_object_add(const void* object, HostObjectKind kind, uint32_t tag,
                              quelt_module* module, quelt_handle_release_fn release);

// Removes `object` (no-op when absent) and gives its module's live count
// back.
void host_object_remove(const void* object);

// 0 when `object` is present under `tag` and its first word still holds the
// tag. Null: INVALID_ARG; absent: INVALID_HANDLE; other tag: HANDLE_MISMATCH
// (all QUELT_ERR of QUELT_PKG_MANAGER).
quelt_error_t host_object_validate(const void* object, uint32_t tag);

// The lock of the table. The _held functions expect it held by the caller;
// every other function here takes it itself.
std::mutex& host_object_mutex();

// host_object_validate and host_object_remove for a caller that holds
// host_object_mutex().
quelt_error_t host_object_validate_held(const void* object, uint32_t tag);
void host_object_remove_held(const void* object);

// Removes a module-registered handle and writes its release callback
// (may be null). Codes as host_object_validate for a handle that is absent
// or not a module handle.
quelt_error_t host_object_take_handle(const void* object, quelt_handle_release_fn* out_release);

#endif
