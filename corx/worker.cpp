// The worker package: the worker lock and event, with the packages they
// need.
#include <atomic>
#include <memory>

#include "corx_lock.h"
#include "package_internal.h"

namespace {

std::atomic<corx_critsec*> g_worker_lock{nullptr};
std::atomic<corx_event*> g_worker_event{nullptr};

quelt_error_t delete_lock_and_event() {
  corx_event_delete(g_worker_event.exchange(nullptr));
  corx_critsec_delete(g_worker_lock.exchange(nullptr));
  return QUELT_SUCCESS;
}

// Creates the lock and the event (auto-reset, not signalled); when the event
// cannot be made the lock is deleted again.
quelt_error_t create_lock_and_event() {
  corx_critsec* raw_lock = nullptr;
  quelt_error_t rc = corx_critsec_create(&raw_lock);
  if (rc != QUELT_SUCCESS) return rc;
  std::unique_ptr<corx_critsec, decltype(&corx_critsec_delete)> lock(raw_lock, corx_critsec_delete);
  corx_event* event = nullptr;
  rc = corx_event_create(&event, 0, 0);
  if (rc != QUELT_SUCCESS) return rc;
  g_worker_lock.store(lock.release());
  g_worker_event.store(event);
  return QUELT_SUCCESS;
}

constexpr CorxPackageStep kWorkerSteps[] = {
    {corx_host_start_step, corx_host_stop_step},
    {corx_thread_start, corx_thread_stop},
    {corx_base_start, corx_base_stop},
    {corx_stream_start, corx_stream_stop},
    {create_lock_and_event, delete_lock_and_event},
};
constexpr CorxPackageStop kWorkerStops[] = {
    delete_lock_and_event, corx_stream_stop, corx_base_stop, corx_thread_stop, corx_host_stop_step,
};

// A start whose steps fail still counts: the package then runs without its
// lock and event until its counter is back at 0 and it is started anew.
constinit CorxPackage g_worker_package{kWorkerSteps, kWorkerStops, CorxUndoOrder::kSame,
                                       CorxStartFailure::kStartAlwaysSucceeds};

}  // namespace

extern "C" quelt_error_t corx_worker_start(void) { return g_worker_package.start(); }
extern "C" quelt_error_t corx_worker_stop(void) { return g_worker_package.stop(); }

extern "C" int corx_worker_ready(void) {
  return g_worker_lock.load() != nullptr && g_worker_event.load() != nullptr;
}

CorxPackage* corx_worker_package(void) { return &g_worker_package; }
