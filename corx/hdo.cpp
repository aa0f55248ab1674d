// The corx_hdo package: the data tree needs the host's services, the base
// and thread packages, corx_datatypes and corx_xml. Its stop and the undo of
// a half-way failed first start give them back in the order they started.
#include "package_internal.h"

namespace {

constexpr CorxPackageStep kHdoSteps[] = {
    {corx_host_start_step, corx_host_stop_step},
    {corx_base_start, corx_base_stop},
    {corx_thread_start, corx_thread_stop},
    {corx_datatypes_start, corx_datatypes_stop},
    {corx_xml_start, corx_xml_stop},
};
constexpr CorxPackageStop kHdoStops[] = {
    corx_host_stop_step, corx_base_stop, corx_thread_stop, corx_datatypes_stop, corx_xml_stop,
};

constinit CorxPackage g_hdo_package{kHdoSteps, kHdoStops, CorxUndoOrder::kSame};

}  // namespace

extern "C" quelt_error_t corx_hdo_start(void) { return g_hdo_package.start(); }
extern "C" quelt_error_t corx_hdo_stop(void) { return g_hdo_package.stop(); }

CorxPackage* corx_hdo_package(void) { return &g_hdo_package; }
