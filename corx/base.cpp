// The base package: the host's shared services for the support library.
#include "package_internal.h"

namespace {

constexpr CorxPackageStep kBaseSteps[] = {{corx_host_start_step, corx_host_stop_step}};
constexpr CorxPackageStop kBaseStops[] = {corx_host_stop_step};

constinit CorxPackage g_base_package{kBaseSteps, kBaseStops, CorxUndoOrder::kSame};

}  // namespace

extern "C" quelt_error_t corx_base_start(void) { return g_base_package.start(); }
extern "C" quelt_error_t corx_base_stop(void) { return g_base_package.stop(); }

CorxPackage* corx_base_package(void) { return &g_base_package; }
