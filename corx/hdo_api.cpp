// The shared helpers of the data tree and corx_hdo_release.
#include "corx_package.h"
#include "hdo_internal.h"

// Guards the edges of the data tree: it logs error codes on their way out, turns container results
// into the tree's own codes and checks a handle's tag before release.
bool hdo_started() { return corx_package_count(CORX_PACKAGE_HDO) != 0; }

quelt_error_t hdo_log(quelt_error_t code, uint32_t line, const char* source) {
  if (QUELT_IS_ERROR(code) && QUELT_LOG_ENABLED(code, QUELT_LOG_ERROR)) {
    log_write(line, source, QUELT_LOG_ERROR, code, nullptr);
  }
  return code;
}

quelt_error_t hdo_map_container(quelt_error_t rc) {
  if (rc == 0 || QUELT_PACKAGE(rc) != QUELT_PKG_DATATYPES) return rc;
  switch (QUELT_CODE(rc)) {
    case QUELT_CODE_NOT_FOUND:
      return kHdoNotFound;
    // An error-class OUT_OF_RANGE keeps its container code, so a caller that takes not-found for
    // the end of a loop still sees a failure.
    case QUELT_CODE_OUT_OF_RANGE:
      // Only the enumeration's warning means "ran off the end".
      return QUELT_IS_ERROR(rc) ? rc : kHdoNotFound;
    case QUELT_CODE_NO_MEMORY:
      return kHdoNoMemory;
    default:
      return rc;
  }
}

extern "C" quelt_error_t corx_hdo_release(corx_hdo_node* tree) {
  if (!tree) return 0;
  if (!hdo_is_node(tree)) return hdo_log(kHdoHandleMismatch, __LINE__, "corx_hdo_api");
  return corx_hdo_node_release(tree);
}
