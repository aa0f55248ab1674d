// quelt_dsp_start and _stop: the engine module's counted start and its
// registration of the fingerprint and classifier interfaces.
#include <stdarg.h>

#include "classifier.h"
#include "corx_lock.h"
#include "dsp_internal.h"
#include "fp_engine.h"

namespace {

// Guards g_starts in start, stop and the shutdown callback. Start lets go of it before it calls
// the manager.
uint32_t g_lock = 0;
uint32_t g_starts = 0;

quelt_error_t shutdown_callback() {
  CorxSpinGuard guard(&g_lock);
  // Clears the count however many starts are outstanding, so the next start registers again.
  g_starts = 0;
  return 0;
}

}  // namespace

void dsp_log_error(quelt_error_t code, const char* format, ...) {
  if (!QUELT_LOG_ENABLED(code, QUELT_LOG_ERROR)) return;
  va_list args;
  va_start(args, format);
  log_write_v(0, "quelt_dsp", QUELT_LOG_ERROR, code, format, args);
  va_end(args);
}

extern "C" QUELT_API quelt_error_t quelt_dsp_start(const quelt_manager_handle* manager) {
  if (!manager || manager->tag != QUELT_MANAGER_TAG) return DSPERR_INVALID_ARG;
  {
    CorxSpinGuard guard(&g_lock);
    // A later start only raises the count and skips registration: two starts leave 2, and two
    // stops bring it back to 0.
    if (g_starts) {
      ++g_starts;
      return 0;
    }
  }
  quelt_module* module = nullptr;
  quelt_error_t rc = manager->module_register(DSP_MODULE_ID, DSP_MODULE_NAME, shutdown_callback, 0, &module);
  if (rc != 0) return rc;
  const quelt_dsp_fingerprint_interface* fp = dsp_fingerprint_table();
  rc = manager->interface_register(module, QUELT_IFACE_DSP_FINGERPRINT, DSP_MODULE_NAME, fp, sizeof *fp, 0, 0);
  if (rc != 0) return rc;
  // A null table leaves the classifier out, and the start still succeeds with fingerprints alone.
  if (const quelt_dsp_classifier_audio_interface* cls = dsp_classifier_audio_table()) {
    rc = manager->interface_register(module, QUELT_IFACE_DSP_CLASSIFIER_AUDIO, DSP_MODULE_NAME, cls, sizeof *cls,
                                     0, 0);
    if (rc != 0) return rc;
  }
  CorxSpinGuard guard(&g_lock);
  // Reached only after the registrations succeed, so a failed start is not counted.
  ++g_starts;
  return 0;
}

extern "C" QUELT_API quelt_error_t quelt_dsp_stop(void) {
  CorxSpinGuard guard(&g_lock);
  // Refusing at zero keeps the unsigned count from wrapping.
  if (g_starts == 0) return QUELT_WARN(DSP_PKG, QUELT_CODE_NOT_INITED);
  --g_starts;
  return 0;
}
