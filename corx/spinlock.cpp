// corx_spinlock_*: the spin lock of the short counted sections (package and
// module start and stop). It needs no creation, so it works before anything
// is started.
#include <sched.h>

#include <atomic>

#include "corx_lock.h"

namespace {

// Failed exchanges between two yields of the processor.
constexpr int kSpinsBeforeYield = 4000;

}  // namespace

extern "C" quelt_error_t corx_spinlock_lock(uint32_t* lock) {
  if (!lock) return QUELT_ERR(QUELT_PKG_ATOMIC, QUELT_CODE_INVALID_ARG);
  std::atomic_ref<uint32_t> word(*lock);
  int spins = kSpinsBeforeYield;
  while (word.exchange(1, std::memory_order_acquire) == 1) {
    if (--spins == 0) {
      sched_yield();
      spins = kSpinsBeforeYield;
    }
  }
  return QUELT_SUCCESS;
}

extern "C" quelt_error_t corx_spinlock_unlock(uint32_t* lock) {
  if (!lock) return QUELT_ERR(QUELT_PKG_ATOMIC, QUELT_CODE_INVALID_ARG);
  std::atomic_ref<uint32_t>(*lock).exchange(0, std::memory_order_release);
  return QUELT_SUCCESS;
}
