// Counted start and stop of the host's shared services.
#include <mutex>

#include "fault.h"
#include "quelt_host.h"
#include "quelt_manager_test.h"

namespace {

std::mutex g_services_mutex;
uint32_t g_start_count = 0;

}  // namespace

extern "C" {

// The services need nothing of the manager handle; it is accepted so that
// modules can pass the handle they were given.
quelt_error_t host_start(const quelt_manager_handle*) {
  std::lock_guard<std::mutex> lock(g_services_mutex);
  if (quelt_error_t rc = host_fault_check(HostFaultPoint::HostStart, nullptr)) return rc;
  ++g_start_count;
  return QUELT_SUCCESS;
}

quelt_error_t host_stop(void) {
  std::lock_guard<std::mutex> lock(g_services_mutex);
  if (g_start_count == 0) return QUELT_NOT_STARTED;
  --g_start_count;
  return QUELT_SUCCESS;
}

uint32_t quelt_manager_host_start_count(void) {
  std::lock_guard<std::mutex> lock(g_services_mutex);
  return g_start_count;
}

}  // extern "C"
