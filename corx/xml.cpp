// The corx_xml package: the XML reader needs the host's services, the base
// package and the time package (for its timing line). Its stop and the undo
// of a half-way failed first start give them back in the order they started.
#include "package_internal.h"

namespace {

constexpr CorxPackageStep kXmlSteps[] = {
    {corx_host_start_step, corx_host_stop_step},
    {corx_base_start, corx_base_stop},
    {corx_time_start, corx_time_stop},
};
constexpr CorxPackageStop kXmlStops[] = {corx_host_stop_step, corx_base_stop, corx_time_stop};

constinit CorxPackage g_xml_package{kXmlSteps, kXmlStops, CorxUndoOrder::kSame};

}  // namespace

extern "C" quelt_error_t corx_xml_start(void) { return g_xml_package.start(); }
extern "C" quelt_error_t corx_xml_stop(void) { return g_xml_package.stop(); }

CorxPackage* corx_xml_package(void) { return &g_xml_package; }
