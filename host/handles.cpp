// The handle manager: modules register their handles so the host can tell
// live handles from stale or foreign ones and count what a module still has
// in use.
#include "host_tables.h"
#include "kob.h"
#include "locales.h"
#include "objects.h"
#include "registry.h"
#include "users.h"

namespace {

quelt_error_t handle_register(quelt_module* module, void* object, uint32_t tag,
                              quelt_handle_release_fn release_callback) {
  if (!module || !object) return QUELT_ERR(QUELT_PKG_MANAGER, QUELT_CODE_INVALID_ARG);
  if (quelt_error_t rc = host_module_check(module, false)) return rc;
  return host_object_add(object, HostObjectKind::ModuleHandle, tag, module, release_callback);
}

quelt_error_t handle_validate(const void* object, uint32_t tag) {
  return host_object_validate(object, tag);
}

// The handle is unregistered before its callback runs, so the callback may
// free the object and a second release of it is refused.
quelt_error_t handle_release(void* object) {
  quelt_handle_release_fn release = nullptr;
  if (quelt_error_t rc = host_object_take_handle(object, &release)) return rc;
  return release ? release(object) : QUELT_SUCCESS;
}

quelt_error_t user_handle_validate(quelt_user_handle user) {
  return host_object_validate(user, kHostUserTag);
}

quelt_error_t kob_handle_validate(quelt_kob_handle kob) {
  return host_object_validate(kob, kHostKobTag);
}

quelt_error_t locale_handle_validate(quelt_locale_handle locale) {
  return host_object_validate(locale, kHostLocaleTag);
}

}  // namespace

const quelt_handlemanager_interface kHostHandlemanagerInterface = {
    /* interface_release */ nullptr,
    /* handle_register */ handle_register,
    /* handle_validate */ handle_validate,
    /* handle_release */ handle_release,
    /* user_handle_validate */ user_handle_validate,
    /* kob_handle_validate */ kob_handle_validate,
    /* locale_handle_validate */ locale_handle_validate,
};
