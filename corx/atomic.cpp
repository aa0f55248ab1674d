// corx_atomic_*: 32-bit counters changed only through full-barrier atomic
// operations.
#include <atomic>

#include "corx_lock.h"

namespace {

constexpr quelt_error_t kInvalidArg = QUELT_ERR(QUELT_PKG_ATOMIC, QUELT_CODE_INVALID_ARG);

}  // namespace

extern "C" quelt_error_t corx_atomic_add(uint32_t* counter, int32_t amount) {
  if (!counter) return kInvalidArg;
  std::atomic_ref<uint32_t>(*counter).fetch_add(static_cast<uint32_t>(amount));
  return QUELT_SUCCESS;
}

extern "C" quelt_error_t corx_atomic_increment(uint32_t* counter, uint32_t* out_new_value) {
  if (!counter) return kInvalidArg;
  uint32_t value = std::atomic_ref<uint32_t>(*counter).fetch_add(1) + 1;
  if (out_new_value) *out_new_value = value;
  return QUELT_SUCCESS;
}

extern "C" quelt_error_t corx_atomic_decrement(uint32_t* counter, uint32_t* out_new_value) {
  if (!counter) return kInvalidArg;
  uint32_t value = std::atomic_ref<uint32_t>(*counter).fetch_sub(1) - 1;
  if (out_new_value) *out_new_value = value;
  return QUELT_SUCCESS;
}

// The read is an atomic add of 0, so it is ordered like every other change
// of the counter (a full barrier, not just an acquire load).
extern "C" quelt_error_t corx_atomic_read(uint32_t* counter, uint32_t* out_value) {
  if (!counter) return kInvalidArg;
  uint32_t value = std::atomic_ref<uint32_t>(*counter).fetch_add(0);
  if (out_value) *out_value = value;
  return QUELT_SUCCESS;
}

extern "C" quelt_error_t corx_atomic_set(uint32_t* counter, uint32_t value) {
  if (!counter) return kInvalidArg;
  std::atomic_ref<uint32_t>(*counter).exchange(value);
  return QUELT_SUCCESS;
}
