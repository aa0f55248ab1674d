// The counted start and stop shared by the support packages, and
// corx_package_count.
#include <atomic>

#include "corx_lock.h"
#include "package_internal.h"
#include "quelt_host.h"

// The first start runs the package's steps in order and the last stop runs its stop functions;
// calls in between only move the count. Both hold the spin lock throughout, so a second starter
// waits until the first one's steps have finished. The count and the steps-done flag are written
// atomically because count() and steps_done() read them without that lock.
quelt_error_t CorxPackage::start() {
  CorxSpinGuard guard(&lock_);
  if (count_ == 0) {
    size_t started = 0;
    while (started < step_count_ && steps_[started].start() == QUELT_SUCCESS) ++started;
    if (started < step_count_) {
      undo(started);
      // Under the other failure policy the start still succeeds and is counted, but steps_done_ is
      // not set, so the last stop skips the stop functions.
      if (failure_ == CorxStartFailure::kReported) return QUELT_START_FAILED;
    } else {
      std::atomic_ref<uint32_t>(steps_done_).store(1);
    }
  }
  std::atomic_ref<uint32_t>(count_).fetch_add(1);
  return QUELT_SUCCESS;
}

quelt_error_t CorxPackage::stop() {
  CorxSpinGuard guard(&lock_);
  if (count_ == 0) return QUELT_NOT_STARTED;
  if (count_ == 1 && steps_done_ != 0) {
    // The count drops only afterwards, so count() still reads 1 while these run.
    for (size_t i = 0; i < stop_count_; ++i) stops_[i]();
    std::atomic_ref<uint32_t>(steps_done_).store(0);
  }
  std::atomic_ref<uint32_t>(count_).fetch_sub(1);
  return QUELT_SUCCESS;
}

uint32_t CorxPackage::count() { return std::atomic_ref<uint32_t>(count_).load(); }

bool CorxPackage::steps_done() { return std::atomic_ref<uint32_t>(steps_done_).load() != 0; }

void CorxPackage::undo(size_t started) {
  for (size_t i = 0; i < started; ++i) {
    // If the third step fails, started is 2: kSame undoes steps 0, 1, otherwise 1, 0. The failed
    // step itself is not undone.
    size_t step = undo_ == CorxUndoOrder::kSame ? i : started - 1 - i;
    if (steps_[step].undo) steps_[step].undo();
  }
}

quelt_error_t corx_host_start_step(void) { return host_start(nullptr); }
quelt_error_t corx_host_stop_step(void) { return host_stop(); }

namespace {

struct PackageRow {
  corx_package_id id;
  CorxPackage* (*record)(void);
};

constexpr PackageRow kPackages[] = {
    {CORX_PACKAGE_THREAD, corx_thread_package},       {CORX_PACKAGE_BASE, corx_base_package},
    {CORX_PACKAGE_TIME, corx_time_package},           {CORX_PACKAGE_STREAM, corx_stream_package},
    {CORX_PACKAGE_WORKER, corx_worker_package},       {CORX_PACKAGE_DATATYPES, corx_datatypes_package},
    {CORX_PACKAGE_HDO, corx_hdo_package},             {CORX_PACKAGE_XML, corx_xml_package},
    {CORX_PACKAGE_UTILS, corx_utils_package},         {CORX_PACKAGE_TEXT, corx_text_package},
};

}  // namespace

extern "C" uint32_t corx_package_count(corx_package_id package) {
  for (const PackageRow& row : kPackages) {
    if (row.id == package) return row.record()->count();
  }
  // An id without a row reads like a package that is not started.
  return 0;
}
