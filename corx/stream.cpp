// The stream package: it holds the host's shared services for the streams.
#include "package_internal.h"

namespace {

constexpr CorxPackageStep kStreamSteps[] = {{corx_host_start_step, corx_host_stop_step}};
constexpr CorxPackageStop kStreamStops[] = {corx_host_stop_step};

constinit CorxPackage g_stream_package{kStreamSteps, kStreamStops, CorxUndoOrder::kSame};

}  // namespace

extern "C" quelt_error_t corx_stream_start(void) { return g_stream_package.start(); }
extern "C" quelt_error_t corx_stream_stop(void) { return g_stream_package.stop(); }

CorxPackage* corx_stream_package(void) { return &g_stream_package; }
