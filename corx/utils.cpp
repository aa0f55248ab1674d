// The corx_utils package (text and number routines) and the text package it
// starts. corx_utils needs the host's services, the base, worker and text
// packages; a half-way failed first start gives back what it started in the
// order it started, and the last stop runs the other way round. The text
// package holds no state: it only holds the host's services and the base
// package.
#include "package_internal.h"

namespace {

constexpr CorxPackageStep kTextSteps[] = {
    {corx_host_start_step, corx_host_stop_step},
    {corx_base_start, corx_base_stop},
};
constexpr CorxPackageStop kTextStops[] = {corx_host_stop_step, corx_base_stop};

constinit CorxPackage g_text_package{kTextSteps, kTextStops, CorxUndoOrder::kSame};

constexpr CorxPackageStep kUtilsSteps[] = {
    {corx_host_start_step, corx_host_stop_step},
    {corx_base_start, corx_base_stop},
    {corx_worker_start, corx_worker_stop},
    {corx_text_start, corx_text_stop},
};
constexpr CorxPackageStop kUtilsStops[] = {
    corx_text_stop, corx_worker_stop, corx_base_stop, corx_host_stop_step,
};

constinit CorxPackage g_utils_package{kUtilsSteps, kUtilsStops, CorxUndoOrder::kSame};

}  // namespace

extern "C" quelt_error_t corx_text_start(void) { return g_text_package.start(); }
extern "C" quelt_error_t corx_text_stop(void) { return g_text_package.stop(); }

extern "C" quelt_error_t corx_utils_start(void) { return g_utils_package.start(); }
extern "C" quelt_error_t corx_utils_stop(void) { return g_utils_package.stop(); }

CorxPackage* corx_text_package(void) { return &g_text_package; }
CorxPackage* corx_utils_package(void) { return &g_utils_package; }
