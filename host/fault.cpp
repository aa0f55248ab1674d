// Injected call failures: each point holds at most one armed failure, the
// nth matching call from the moment it was set.
#include "fault.h"

#include <string.h>

#include <atomic>
#include <mutex>

#include "quelt_manager_test.h"
#include "text.h"

namespace {

// Describes one point by its public name. The row's position is also the index of its state in
// g_faults.
struct FaultRow {
  const char* point;
  bool takes_name;  // whether a type-name filter applies to this point
};

// Rows must follow the order of HostFaultPoint: setting a fault indexes g_faults by row, checking
// one by enum value. "interface_get" is row 3, as InterfaceGet is 3.
constexpr FaultRow kFaultRows[] = {
    {"host_start", false},
    {"module_register", false},
    {"interface_register", true},
    {"interface_get", true},
};
// Catches a missing or extra row, but not two swapped ones.
static_assert(sizeof(kFaultRows) / sizeof(kFaultRows[0]) ==
              static_cast<size_t>(HostFaultPoint::Count));

struct FaultState {
  uint32_t remaining = 0;  // matching calls left until the failure; 0 = off
  quelt_error_t code = 0;
  bool has_name = false;
  char name[128] = {};
};

std::mutex g_fault_mutex;
FaultState g_faults[static_cast<size_t>(HostFaultPoint::Count)];
// Number of armed points, changed under g_fault_mutex: while none is armed
// (always, outside tests) a check reads this one word and takes no lock,
// so the calls every find makes do not meet on the mutex.
std::atomic<uint32_t> g_armed{0};

void recount_armed() {
  uint32_t armed = 0;
  for (const FaultState& f : g_faults) armed += f.remaining != 0;
  g_armed.store(armed, std::memory_order_release);
}

int fault_index(const char* point) {
  if (!point) return -1;
  for (size_t i = 0; i < sizeof(kFaultRows) / sizeof(kFaultRows[0]); ++i) {
    if (strcmp(kFaultRows[i].point, point) == 0) return static_cast<int>(i);
  }
  return -1;
}

}  // namespace

quelt_error_t host_fault_check(HostFaultPoint point, const char* name) {
  if (g_armed.load(std::memory_order_acquire) == 0) return 0;
  std::lock_guard<std::mutex> lock(g_fault_mutex);
  FaultState& f = g_faults[static_cast<size_t>(point)];
  if (f.remaining == 0) return 0;
  if (f.has_name && (!name || strcmp(f.name, name) != 0)) return 0;
  if (--f.remaining != 0) return 0;
  quelt_error_t code = f.code;
  f = FaultState{};
  recount_armed();
  return code;
}

extern "C" {

void quelt_manager_fault_set(const char* point, const char* name, uint32_t nth,
                             quelt_error_t code) {
  int index = fault_index(point);
  if (index < 0) return;
  std::lock_guard<std::mutex> lock(g_fault_mutex);
  FaultState& f = g_faults[index];
  f = FaultState{};
  if (code != 0 && nth != 0) {
    f.remaining = nth;
    f.code = code;
    if (name && kFaultRows[index].takes_name) {
      f.has_name = true;
      host_text_copy_bounded(f.name, sizeof(f.name), name);
    }
  }
  recount_armed();
}

void quelt_manager_fault_clear(void) {
  std::lock_guard<std::mutex> lock(g_fault_mutex);
  for (FaultState& f : g_faults) f = FaultState{};
  recount_armed();
}

}  // extern "C"
