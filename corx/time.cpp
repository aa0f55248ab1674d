// corx_time_*: the clock of the support library and the time package.
#include <time.h>

#include <atomic>

#include "corx_lock.h"
#include "corx_package.h"
#include "package_internal.h"

namespace {

// 100-nanosecond units from 1601-01-01 to 1970-01-01.
constexpr uint64_t kFiletimeUnixEpoch = 116444736000000000ull;
// Microseconds from 1601-01-01 to 1970-01-01.
constexpr uint64_t kMicrosecondsTo1970 = 0x295E9648864000ull;

// Set by corx_time_test_set_filetime; 0 means the system time.
std::atomic<uint64_t> g_test_filetime{0};

// Ticks per second of the monotonic counter, read at the first start and
// kept afterwards (the counter does not change).
std::atomic<uint64_t> g_counter_frequency{0};

// The system time as 100-nanosecond units since 1601-01-01.
uint64_t system_filetime() {
  uint64_t fixed = g_test_filetime.load(std::memory_order_relaxed);
  if (fixed != 0) return fixed;
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<uint64_t>(now.tv_sec) * 10000000ull + static_cast<uint64_t>(now.tv_nsec) / 100u +
         kFiletimeUnixEpoch;
}

quelt_error_t read_counter_frequency() {
  struct timespec resolution;
  uint64_t frequency = 1000000000ull;
  if (clock_getres(CLOCK_MONOTONIC, &resolution) == 0 && resolution.tv_sec == 0 && resolution.tv_nsec > 0) {
    frequency = 1000000000ull / static_cast<uint64_t>(resolution.tv_nsec);
  }
  g_counter_frequency.store(frequency, std::memory_order_relaxed);
  return QUELT_SUCCESS;
}

constexpr CorxPackageStep kTimeSteps[] = {
    {corx_host_start_step, corx_host_stop_step},
    {corx_base_start, corx_base_stop},
    {read_counter_frequency, nullptr},
};
// The last stop gives back the base package, then the host's services.
constexpr CorxPackageStop kTimeStops[] = {corx_base_stop, corx_host_stop_step};

constinit CorxPackage g_time_package{kTimeSteps, kTimeStops, CorxUndoOrder::kReverse};

}  // namespace

extern "C" uint64_t corx_time_microseconds(void) { return system_filetime() / 10u - kMicrosecondsTo1970; }

extern "C" void corx_time_test_set_filetime(uint64_t filetime) {
  g_test_filetime.store(filetime, std::memory_order_relaxed);
}

uint64_t corx_time_counter_frequency(void) { return g_counter_frequency.load(std::memory_order_relaxed); }

extern "C" quelt_error_t corx_time_start(void) { return g_time_package.start(); }
extern "C" quelt_error_t corx_time_stop(void) { return g_time_package.stop(); }

CorxPackage* corx_time_package(void) { return &g_time_package; }
