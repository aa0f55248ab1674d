/*
 * package_internal.h - the counted start and stop shared by every package of
 * the support library, and the package records the tests can read.
 *
 * A package is a table of start steps, each with the step that undoes it,
 * and a list of stop steps for its last stop (packages stop their
 * dependencies in an order of their own, not always the reverse of the
 * start). Start and stop run under the package's spin lock:
 *  1. The first start runs the start steps in order. When one fails, the
 *     undo steps of those that succeeded run in the package's undo order,
 *     the counter stays 0 and start returns QUELT_START_FAILED.
 *  2. Every successful start adds 1 to the counter and returns 0.
 *  3. A stop with the counter at 0 returns QUELT_NOT_STARTED; the stop that
 *     brings it from 1 to 0 runs the stop steps; stop otherwise returns 0.
 * A package built with kStartAlwaysSucceeds counts a failed first start as
 * a start without its steps: it reports success, and its last stop runs no
 * stop step, because the failed start already undid what it had done.
 */
#ifndef CORX_PACKAGE_INTERNAL_H
#define CORX_PACKAGE_INTERNAL_H

#include <stddef.h>
#include <stdint.h>

#include "corx_package.h"
#include "quelt_result.h"

typedef quelt_error_t (*CorxPackageStop)(void);

/* One start step and the step that undoes it (null when nothing to undo). */
struct CorxPackageStep {
  quelt_error_t (*start)(void);
  CorxPackageStop undo;
};

enum class CorxUndoOrder {
  kSame,    /* undo steps run in the order their start steps ran */
  kReverse  /* undo steps run from the last started back to the first */
};

enum class CorxStartFailure {
  kReported,           /* a failed first start returns QUELT_START_FAILED */
  kStartAlwaysSucceeds /* it is counted as a start without its steps */
};

class CorxPackage {
 public:
  template <size_t NSteps, size_t NStops>
  constexpr CorxPackage(const CorxPackageStep (&steps)[NSteps], const CorxPackageStop (&stops)[NStops],
                        CorxUndoOrder undo, CorxStartFailure failure = CorxStartFailure::kReported)
      : steps_(steps), step_count_(NSteps), stops_(stops), stop_count_(NStops), undo_(undo), failure_(failure) {}
  CorxPackage(const CorxPackage&) = delete;
  CorxPackage& operator=(const CorxPackage&) = delete;

  quelt_error_t start();
  quelt_error_t stop();
  /* The current count (read atomically). */
  uint32_t count();
  /* Whether the steps of the current start ran to the end (false while the
   * counter is 0). */
  bool steps_done();

 private:
  /* Runs the undo steps of the first `started` start steps. */
  void undo(size_t started);

  const CorxPackageStep* steps_;
  size_t step_count_;
  const CorxPackageStop* stops_;
  size_t stop_count_;
  CorxUndoOrder undo_;
  CorxStartFailure failure_;
  uint32_t lock_ = 0;
  uint32_t count_ = 0;
  uint32_t steps_done_ = 0;
};

/* host_start(null) and host_stop as package steps. */
quelt_error_t corx_host_start_step(void);
quelt_error_t corx_host_stop_step(void);

/* The package records, one per package source. */
CorxPackage* corx_thread_package(void);
CorxPackage* corx_base_package(void);
CorxPackage* corx_time_package(void);
CorxPackage* corx_stream_package(void);
CorxPackage* corx_worker_package(void);
CorxPackage* corx_datatypes_package(void);
CorxPackage* corx_hdo_package(void);
CorxPackage* corx_xml_package(void);
CorxPackage* corx_utils_package(void);
CorxPackage* corx_text_package(void);

/* Ticks per second of the monotonic counter; 0 until the time package was
 * first started. */
uint64_t corx_time_counter_frequency(void);

/* ---- per-thread records ------------------------------------------------- */

/* A cleanup run when a thread's record is released; entries with a null
 * function or argument are skipped. */
struct CorxThreadCleanup {
  void (*function)(void* argument);
  void* argument;
};

/* A per-thread record as kept in the shared thread-local slot and on the
 * shared list. Every pointer is owned by the record and comes from
 * mem_alloc (the event from corx_event_create). */
struct CorxThreadRecord {
  void* data;
  struct corx_event* event;
  void* buffer;
  CorxThreadCleanup* cleanups;
  uint32_t cleanup_count;
};

#endif /* CORX_PACKAGE_INTERNAL_H */
