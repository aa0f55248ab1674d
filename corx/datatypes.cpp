// The corx_datatypes package: string maps, hash tables and vectors need the
// host's services, the thread, base and worker packages. A half-way failed
// first start gives back what it started in reverse order.
#include "package_internal.h"

namespace {

constexpr CorxPackageStep kDatatypesSteps[] = {
    {corx_host_start_step, corx_host_stop_step},
    {corx_thread_start, corx_thread_stop},
    {corx_base_start, corx_base_stop},
    {corx_worker_start, corx_worker_stop},
};
constexpr CorxPackageStop kDatatypesStops[] = {
    corx_worker_stop, corx_base_stop, corx_thread_stop, corx_host_stop_step,
};

constinit CorxPackage g_datatypes_package{kDatatypesSteps, kDatatypesStops, CorxUndoOrder::kReverse};

}  // namespace

extern "C" quelt_error_t corx_datatypes_start(void) { return g_datatypes_package.start(); }
extern "C" quelt_error_t corx_datatypes_stop(void) { return g_datatypes_package.stop(); }

CorxPackage* corx_datatypes_package(void) { return &g_datatypes_package; }
