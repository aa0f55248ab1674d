// Thread slots of the read-mostly lock.
#include "read_mostly_lock.h"

#include <atomic>

namespace {

std::atomic<uint32_t> g_next_slot{0};
constinit thread_local uint32_t t_slot = 0;  // 0: none yet; else the slot number + 1

}  // namespace

size_t host_thread_slot(size_t slots) noexcept {
  if (__builtin_expect(t_slot == 0, 0)) t_slot = g_next_slot.fetch_add(1, std::memory_order_relaxed) % 1024 + 1;
  return (t_slot - 1) % slots;
}
