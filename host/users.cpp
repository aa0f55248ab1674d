// Users: a tag, an atomic reference count and options whose keys compare
// ignoring ASCII letter case.
#include "users.h"

#include <atomic>
#include <mutex>

#include "host_mem.h"
#include "host_tables.h"
#include "objects.h"
#include "quelt_manager.h"
#include "quelt_manager_test.h"
#include "read_mostly_lock.h"
#include "text.h"

namespace {

constexpr quelt_error_t kInvalidArg = QUELT_ERR(QUELT_PKG_MANAGER, QUELT_CODE_INVALID_ARG);
constexpr quelt_error_t kNoMemory = QUELT_ERR(QUELT_PKG_MANAGER, QUELT_CODE_NO_MEMORY);

// Both texts are host-memory copies owned by the option: replacing a value frees the old one, and
// the user's destructor frees whatever is left.
struct UserOption {
  char* key;
  char* value;
};

}  // namespace

struct quelt_user_s {
  uint32_t tag = kHostUserTag;
  // Starts at 1 for the reference that goes to the creator, so a new user needs one release and no
  // addref.
  std::atomic<uint32_t> refs{1};
  UserOption* options = nullptr;
  uint32_t count = 0;
  uint32_t capacity = 0;

  // Takes no lock, so it may run only when no other thread can still reach the options: after the
  // last release, or when creation fails.
  ~quelt_user_s() {
    for (uint32_t i = 0; i < count; ++i) {
      mem_free(options[i].key);
      mem_free(options[i].value);
    }
    mem_free(options);
    tag = 0;
  }
};

namespace {

// Guards the option arrays of every user (values handed out are read
// without it: they stay valid while the option is not changed). Finds read
// options, held shared; setting one holds it exclusively.
constinit HostReadMostlyLock g_users_lock;

// The caller must hold g_users_lock, shared or exclusive. The result points into the option array,
// which may move when an option is added, so it must not be used after the lock is dropped.
UserOption* find_option(quelt_user_s* user, const char* key) {
  for (uint32_t i = 0; i < user->count; ++i) {
    if (host_text_equal_nocase(user->options[i].key, key)) return &user->options[i];
  }
  return nullptr;
}

// Hands out the stored text itself, not a copy; setting the same key again frees that text. When
// the key is not set, `*out_value` stays untouched.
quelt_error_t user_option_get(quelt_user_handle user, const char* key, const char** out_value) {
  if (!key || !out_value) return kInvalidArg;
  if (quelt_error_t rc = host_object_validate(user, kHostUserTag)) return rc;
  HostSharedGuard lock(g_users_lock);
  UserOption* option = find_option(user, key);
  if (!option) return QUELT_WARN(QUELT_PKG_MANAGER, QUELT_CODE_NOT_FOUND);
  *out_value = option->value;
  return QUELT_SUCCESS;
}

}  // namespace

quelt_error_t host_user_addref(quelt_user_handle user) {
  if (quelt_error_t rc = host_object_validate(user, kHostUserTag)) return rc;
  user->refs.fetch_add(1);
  return QUELT_SUCCESS;
}

quelt_error_t host_user_release(quelt_user_handle user) {
  if (quelt_error_t rc = host_object_validate(user, kHostUserTag)) return rc;
  // fetch_sub returns the count before the subtraction: going from 2 to 1 keeps the user, and only
  // the caller that sees 1 destroys it. The handle leaves the object registry before its memory is
  // freed.
  if (user->refs.fetch_sub(1) == 1) {
    host_object_remove(user, HostObjectKind::User);
    host_delete(user);
  }
  return QUELT_SUCCESS;
}

const quelt_userinfo_interface kHostUserinfoInterface = {
    /* interface_release */ nullptr,
    /* user_addref */ host_user_addref,
    /* user_release */ host_user_release,
    /* user_option_get */ user_option_get,
};

extern "C" {

quelt_error_t quelt_manager_user_create(quelt_user_handle* out_user) {
  if (!out_user) return kInvalidArg;
  quelt_user_s* user = host_new<quelt_user_s>();
  if (!user) return kNoMemory;
  // A user that could not be added is deleted directly, because host_user_release validates the
  // handle first.
  if (quelt_error_t rc = host_object_add(user, HostObjectKind::User, kHostUserTag, nullptr,
                                         nullptr)) {
    host_delete(user);
    return rc;
  }
  *out_user = user;
  return QUELT_SUCCESS;
}

quelt_error_t quelt_manager_user_option_set(quelt_user_handle user, const char* key,
                                            const char* value) {
  if (!key || !value) return kInvalidArg;
  if (quelt_error_t rc = host_object_validate(user, kHostUserTag)) return rc;
  // Copied before the old value is freed, so running out of memory leaves the option as it was,
  // and `value` may even be the text this option currently holds.
  HostText value_copy(host_text_dup(value));
  if (!value_copy) return kNoMemory;
  std::lock_guard<HostReadMostlyLock> lock(g_users_lock);
  // Replacing keeps the key as first spelled: setting "Lang" and then "LANG" leaves one option,
  // stored as "Lang".
  if (UserOption* option = find_option(user, key)) {
    mem_free(option->value);
    option->value = value_copy.release();
    return QUELT_SUCCESS;
  }
  HostText key_copy(host_text_dup(key));
  if (!key_copy) return kNoMemory;
  // Room is reserved before the copies are released into the array, so on failure they still
  // belong to their HostText holders and `count` is unchanged.
  if (!host_array_reserve_one(&user->options, user->count, &user->capacity)) return kNoMemory;
  user->options[user->count++] = UserOption{key_copy.release(), value_copy.release()};
  return QUELT_SUCCESS;
}

quelt_error_t quelt_manager_user_option_get(quelt_user_handle user, const char* key,
                                            const char** out_value) {
  return user_option_get(user, key, out_value);
}

quelt_error_t quelt_manager_user_release(quelt_user_handle user) { return host_user_release(user); }

// Returns 0 for an invalid handle; otherwise a snapshot that other threads may change at once.
uint32_t quelt_manager_user_refcount(quelt_user_handle user) {
  if (host_object_validate(user, kHostUserTag) != 0) return 0;
  return user->refs.load();
}

}  // extern "C"
