// Locales and the default locale of each group, which the manager holds a
// reference on until it is replaced or the manager stops.
#include "locales.h"

#include <string.h>

#include <atomic>
#include <mutex>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "host_mem.h"
#include "host_tables.h"
#include "objects.h"
#include "read_mostly_lock.h"
#include "quelt_manager.h"
#include "quelt_manager_test.h"
#include "text.h"

namespace {

// Builds locales as reference-counted handles and keeps one default per group. A new locale is
// entered in the live-object table, and calls that take a handle check it there before reading its
// fields. The same counting functions serve the exported calls and the interface table handed to
// modules. The defaults list has its own mutex and owns one count per entry, so a default outlives
// its creator's release until it is replaced or cleared.
constexpr quelt_error_t kInvalidArg = QUELT_ERR(QUELT_PKG_MANAGER, QUELT_CODE_INVALID_ARG);
constexpr quelt_error_t kNoMemory = QUELT_ERR(QUELT_PKG_MANAGER, QUELT_CODE_NO_MEMORY);

}  // namespace

struct quelt_locale_s {
  // Must stay the first member: validation compares the first word of the object with
  // kHostLocaleTag.
  uint32_t tag = kHostLocaleTag;
  // Starts at 1, the reference that the creator has to release.
  std::atomic<uint32_t> refs{1};
  char* group = nullptr;
  const char* language = nullptr;  // static text of the language table
  char* region = nullptr;          // never null; empty when none was given

  ~quelt_locale_s() {
    mem_free(group);
    mem_free(region);
    tag = 0;
  }
};

namespace {

// The defaults are host bookkeeping (ordinary memory); each entry holds one
// reference on its locale.
// A find asks for its group's default each time: the lock is held shared
// for that, exclusively to change the defaults.
struct Defaults {
  HostReadMostlyLock lock;
  std::vector<std::pair<std::string, quelt_locale_s*>> by_group;
};

// Allocated once and never destroyed, so the list stays usable during static destruction.
Defaults& defaults() {
  static Defaults* d = new Defaults;
  return *d;
}

quelt_error_t locale_addref(quelt_locale_handle locale) {
  if (quelt_error_t rc = host_object_validate(locale, kHostLocaleTag)) return rc;
  locale->refs.fetch_add(1);
  return QUELT_SUCCESS;
}

quelt_error_t locale_release(quelt_locale_handle locale) {
  if (!locale) return QUELT_SUCCESS;
  if (quelt_error_t rc = host_object_validate(locale, kHostLocaleTag)) return rc;
  if (locale->refs.fetch_sub(1) == 1) {
    host_object_remove(locale, HostObjectKind::Locale);
    host_delete(locale);
  }
  return QUELT_SUCCESS;
}

quelt_error_t locale_default_get(const char* group, quelt_locale_handle* out_locale) {
  if (!group || !out_locale) return kInvalidArg;
  Defaults& d = defaults();
  HostSharedGuard lock(d.lock);
  for (auto& [name, locale] : d.by_group) {
    if (name == group) {
      locale->refs.fetch_add(1);
      *out_locale = locale;
      return QUELT_SUCCESS;
    }
  }
  return QUELT_WARN(QUELT_PKG_MANAGER, QUELT_CODE_NOT_FOUND);
}

// The texts are lent, not copied: the region lives only as long as the locale, so the caller keeps
// its reference while using it. Either output may be null.
quelt_error_t locale_info_get(quelt_locale_handle locale, uint32_t reserved1,
                              const char** out_language, const char** out_region,
                              void* reserved2, void* reserved3) {
  if (reserved1 != 0 || reserved2 || reserved3) return kInvalidArg;
  if (quelt_error_t rc = host_object_validate(locale, kHostLocaleTag)) return rc;
  if (out_language) *out_language = locale->language;
  if (out_region) *out_region = locale->region;
  return QUELT_SUCCESS;
}

}  // namespace

// Slot 0 stays null because the registry hands out a copy with its own release function written
// there.
const quelt_listmanager_interface kHostListmanagerInterface = {
    /* interface_release */ nullptr,
    /* list_language_resolve */ host_language_resolve,
    /* locale_default_get */ locale_default_get,
    /* locale_info_get */ locale_info_get,
    /* locale_addref */ locale_addref,
    /* locale_release */ locale_release,
};

void host_locale_defaults_clear() {
  std::vector<std::pair<std::string, quelt_locale_s*>> dropped;
  {
    Defaults& d = defaults();
    std::lock_guard<HostReadMostlyLock> lock(d.lock);
    dropped.swap(d.by_group);
  }
  for (auto& entry : dropped) locale_release(entry.second);
}

extern "C" {

quelt_error_t quelt_manager_locale_create(const char* group, const char* language,
                                          const char* region, quelt_locale_handle* out_locale) {
  if (!group || !*group || !language || !out_locale) return kInvalidArg;
  const char* code = nullptr;
  if (host_language_resolve(language, &code) != 0) {
    return QUELT_ERR(QUELT_PKG_MANAGER, QUELT_CODE_BAD_VALUE);
  }
  HostText group_copy(host_text_dup(group));
  if (!group_copy) return kNoMemory;
  HostText region_copy(host_text_dup(region ? region : ""));
  if (!region_copy) return kNoMemory;
  quelt_locale_s* locale = host_new<quelt_locale_s>();
  if (!locale) return kNoMemory;
  // From here the locale owns both copies, so deleting it on a failed registration frees them too.
  locale->group = group_copy.release();
  locale->language = code;
  locale->region = region_copy.release();
  if (quelt_error_t rc = host_object_add(locale, HostObjectKind::Locale, kHostLocaleTag, nullptr,
                                         nullptr)) {
    host_delete(locale);
    return rc;
  }
  *out_locale = locale;
  return QUELT_SUCCESS;
}

quelt_error_t quelt_manager_locale_set_default(quelt_locale_handle locale) {
  if (quelt_error_t rc = locale_addref(locale)) return rc;
  quelt_locale_s* replaced = nullptr;
  bool stored = false;
  {
    Defaults& d = defaults();
    std::lock_guard<HostReadMostlyLock> lock(d.lock);
    for (auto& [name, held] : d.by_group) {
      if (name == locale->group) {
        replaced = held;
        held = locale;
        stored = true;
        break;
      }
    }
    if (!stored) {
      try {
        d.by_group.emplace_back(locale->group, locale);
        stored = true;
      } catch (const std::bad_alloc&) {
      }
    }
  }
  // The reference taken above now belongs to the defaults, or goes back
  // when it could not be stored.
  if (!stored) {
    locale_release(locale);
    return kNoMemory;
  }
  if (replaced) locale_release(replaced);
  return QUELT_SUCCESS;
}

quelt_error_t quelt_manager_locale_info(quelt_locale_handle locale, const char** out_group,
                                        const char** out_language, const char** out_region) {
  if (quelt_error_t rc = host_object_validate(locale, kHostLocaleTag)) return rc;
  if (out_group) *out_group = locale->group;
  if (out_language) *out_language = locale->language;
  if (out_region) *out_region = locale->region;
  return QUELT_SUCCESS;
}

quelt_error_t quelt_manager_locale_release(quelt_locale_handle locale) {
  return locale_release(locale);
}

uint32_t quelt_manager_locale_refcount(quelt_locale_handle locale) {
  // An invalid handle reads as 0 rather than as an error code.
  if (host_object_validate(locale, kHostLocaleTag) != 0) return 0;
  return locale->refs.load();
}

}  // extern "C"
