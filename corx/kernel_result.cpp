// corx_kernel_result_map: translation of operating-system results into
// result codes of the threads package.
#include <errno.h>
#include <stddef.h>

#include "corx_lock.h"

namespace {

// The wait result of a failed wait, also accepted as input.
constexpr uint32_t kWaitFailed = 0xFFFFFFFFu;

struct KernelResultRow {
  uint32_t kernel_result;
  quelt_error_t code;
};

// POSIX error numbers standing for the conditions the support library
// distinguishes; an abandoned (owner died) lock still counts as acquired.
constexpr KernelResultRow kKernelResults[] = {
    {0, QUELT_SUCCESS},
    {EOWNERDEAD, QUELT_SUCCESS},
    {EBADF, QUELT_ERR(QUELT_PKG_THREADS, QUELT_CODE_NOT_FOUND)},  // invalid handle
    {EAGAIN, QUELT_ERR(QUELT_PKG_THREADS, QUELT_CODE_RESOURCE_BUSY)},
    {EBUSY, QUELT_ERR(QUELT_PKG_THREADS, QUELT_CODE_RESOURCE_BUSY)},
    {ENOMEM, QUELT_ERR(QUELT_PKG_THREADS, QUELT_CODE_NO_MEMORY)},
    {EINVAL, QUELT_ERR(QUELT_PKG_THREADS, QUELT_CODE_INVALID_ARG)},
    {kWaitFailed, QUELT_ERR(QUELT_PKG_THREADS, QUELT_CODE_INVALID_ARG)},
    {ETIMEDOUT, QUELT_WARN(QUELT_PKG_THREADS, QUELT_CODE_TIMEOUT)},
};

}  // namespace

extern "C" quelt_error_t corx_kernel_result_map(uint32_t kernel_result) {
  for (const KernelResultRow& row : kKernelResults) {
    if (row.kernel_result == kernel_result) return row.code;
  }
  return QUELT_ERR(QUELT_PKG_THREADS, QUELT_CODE_SYSTEM_ERROR);
}
