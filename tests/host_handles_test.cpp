// The handle manager: registration, validation and release of module
// handles, and validation of the host's own users, locales and kobs.
#include <gtest/gtest.h>

#include "quelt_host.h"
#include "quelt_host_interfaces.h"
#include "quelt_manager.h"
#include "quelt_manager_test.h"

namespace {

// The tests register plain stack objects as handles of a module and ask the handle manager whether
// an address is known and carries the expected tag. An answer takes two steps: an unregistered
// address is an invalid handle, and a registered one with a different tag is a mismatch. Users,
// locales and kobs made by the host go through validators of their own and are refused as any
// other kind. A test that registers a handle has to release it before the fixture stops the
// manager and checks for live memory.
constexpr uint32_t kTagA = 0x77ADDA77u;
constexpr uint32_t kTagB = 0xAABAABAAu;
constexpr quelt_error_t kInvalidArg = QUELT_ERR(QUELT_PKG_MANAGER, QUELT_CODE_INVALID_ARG);
constexpr quelt_error_t kInvalidHandle = 0x90010320u;
constexpr quelt_error_t kMismatch = 0x90010321u;

// The tag has to be the first member, because validation compares the object's first word with the
// tag it is given.
struct Object {
  uint32_t tag;
  int released;
};

// Counts its calls instead of freeing anything, so the object can still be inspected after its
// release.
quelt_error_t release_object(void* object) {
  static_cast<Object*>(object)->released++;
  return 0x10010ABCu;  // a recognisable result handed on by handle_release
}

class HandlesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(quelt_manager_start(&mgr_), 0u);
    ASSERT_EQ(mgr_->module_register(0x50, "handles", nullptr, 0, &module_), 0u);
    const void* iface = nullptr;
    ASSERT_EQ(mgr_->interface_get(QUELT_IFACE_HANDLEMANAGER, 0, 0, &iface), 0u);
    hm_ = static_cast<const quelt_handlemanager_interface*>(iface);
  }
  void TearDown() override {
    // The interface goes back before the manager stops; after that no counted allocation may be
    // left.
    hm_->interface_release(hm_);
    EXPECT_EQ(quelt_manager_stop(), 0u);
    EXPECT_EQ(quelt_manager_mem_live_count(), 0u);
  }
  const quelt_manager_handle* mgr_ = nullptr;
  quelt_module* module_ = nullptr;
  const quelt_handlemanager_interface* hm_ = nullptr;
};

TEST_F(HandlesTest, ValidateAnswersByRegistrationAndTag) {
  Object registered = {kTagA, 0};
  // Carries the right tag but was not registered, which shows that a matching first word alone is
  // not enough.
  Object unregistered = {kTagA, 0};
  Object retagged = {kTagA, 0};
  ASSERT_EQ(hm_->handle_register(module_, &registered, kTagA, release_object), 0u);
  ASSERT_EQ(hm_->handle_register(module_, &retagged, kTagA, release_object), 0u);
  retagged.tag = 0;  // the object no longer carries its tag
  struct Row {
    const char* label;
    const void* object;
    uint32_t tag;
    quelt_error_t result;
  } rows[] = {
      {"registered", &registered, kTagA, 0},
      {"null", nullptr, kTagA, kInvalidArg},
      {"unregistered", &unregistered, kTagA, kInvalidHandle},
      {"other_tag", &registered, kTagB, kMismatch},
      {"first_word_changed", &retagged, kTagA, kMismatch},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(hm_->handle_validate(row.object, row.tag), row.result) << row.label;
  }
  // An address can be registered once at a time; a second attempt is refused and leaves the first
  // registration in force.
  EXPECT_EQ(hm_->handle_register(module_, &registered, kTagA, release_object),
            QUELT_ERR(QUELT_PKG_MANAGER, QUELT_CODE_ALREADY_EXISTS));
  EXPECT_EQ(hm_->handle_release(&registered), 0x10010ABCu);
  // Release does not depend on the tag: the object whose first word was cleared still unregisters
  // and runs its callback.
  EXPECT_EQ(hm_->handle_release(&retagged), 0x10010ABCu);
}

TEST_F(HandlesTest, ReleaseUnregistersThenRunsCallbackOnce) {
  Object object = {kTagA, 0};
  ASSERT_EQ(hm_->handle_register(module_, &object, kTagA, release_object), 0u);
  EXPECT_EQ(quelt_manager_module_live_count(0x50), 1u);
  EXPECT_EQ(hm_->handle_release(&object), 0x10010ABCu);
  EXPECT_EQ(object.released, 1);
  EXPECT_EQ(quelt_manager_module_live_count(0x50), 0u);
  EXPECT_EQ(hm_->handle_validate(&object, kTagA), kInvalidHandle);
  // A second release finds no registration and must not reach the callback again, so the counter
  // stays at 1.
  EXPECT_EQ(hm_->handle_release(&object), kInvalidHandle);
  EXPECT_EQ(hm_->handle_release(nullptr), kInvalidArg);
  EXPECT_EQ(object.released, 1);
}

TEST_F(HandlesTest, ReleaseWithoutCallbackSucceeds) {
  Object object = {kTagB, 0};
  ASSERT_EQ(hm_->handle_register(module_, &object, kTagB, nullptr), 0u);
  EXPECT_EQ(hm_->handle_release(&object), 0u);
  // The callback is optional, but a module is required.
  EXPECT_EQ(hm_->handle_register(nullptr, &object, kTagB, nullptr), kInvalidArg);
}

TEST_F(HandlesTest, HostObjectsValidateOnlyAsTheirOwnKind) {
  quelt_user_handle user = nullptr;
  quelt_locale_handle locale = nullptr;
  quelt_kob_handle kob = nullptr;
  ASSERT_EQ(quelt_manager_user_create(&user), 0u);
  ASSERT_EQ(quelt_manager_locale_create(QUELT_LOCALE_GROUP_MUSIC, "en", "US", &locale), 0u);
  ASSERT_EQ(quelt_manager_kob_native_create("quelt_ctx_album", 0, &kob), 0u);
  EXPECT_EQ(hm_->user_handle_validate(user), 0u);
  EXPECT_EQ(hm_->locale_handle_validate(locale), 0u);
  EXPECT_EQ(hm_->kob_handle_validate(kob), 0u);
  EXPECT_EQ(hm_->user_handle_validate(reinterpret_cast<quelt_user_handle>(kob)), kMismatch);
  EXPECT_EQ(hm_->kob_handle_validate(reinterpret_cast<quelt_kob_handle>(locale)), kMismatch);
  EXPECT_EQ(hm_->locale_handle_validate(reinterpret_cast<quelt_locale_handle>(user)), kMismatch);
  EXPECT_EQ(hm_->user_handle_validate(nullptr), kInvalidArg);
  EXPECT_EQ(hm_->handle_release(user), kMismatch) << "host objects are not module handles";
  EXPECT_EQ(hm_->handle_register(module_, user, kTagA, release_object),
            QUELT_ERR(QUELT_PKG_MANAGER, QUELT_CODE_ALREADY_EXISTS))
      << "a user's address is taken";
  Object handle = {kTagA, 0};
  ASSERT_EQ(hm_->handle_register(module_, &handle, kTagA, release_object), 0u);
  EXPECT_EQ(hm_->user_handle_validate(reinterpret_cast<quelt_user_handle>(&handle)), kMismatch);
  EXPECT_EQ(hm_->handle_validate(locale, kTagA), kMismatch);
  EXPECT_EQ(hm_->handle_release(&handle), 0x10010ABCu);
  EXPECT_EQ(quelt_manager_user_release(user), 0u);
  EXPECT_EQ(hm_->user_handle_validate(user), kInvalidHandle);
  EXPECT_EQ(quelt_manager_locale_release(locale), 0u);
  EXPECT_EQ(quelt_manager_kob_release(kob), 0u);
  EXPECT_EQ(hm_->kob_handle_validate(kob), kInvalidHandle);
}

}  // namespace
