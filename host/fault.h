// Injected call failures of host operations (quelt_manager_fault_set).
#ifndef QUELT_HOST_FAULT_H
#define QUELT_HOST_FAULT_H

#include "quelt_result.h"

enum class HostFaultPoint { HostStart, ModuleRegister, InterfaceRegister, InterfaceGet, Count };

// Counts one call of `point` (for type name `name`, may be null) and returns
// the injected code when this call is the armed one, otherwise 0. An armed
// point fires once and is then cleared.
quelt_error_t host_fault_check(HostFaultPoint point, const char* name);

#endif
