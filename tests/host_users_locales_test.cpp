// Users and their options, locales and group defaults, and the language
// table.
#include <gtest/gtest.h>

#include <string.h>

#include "quelt_host.h"
#include "quelt_host_interfaces.h"
#include "quelt_manager.h"
#include "quelt_manager_test.h"

namespace {

// Tests the host's users, locales and language lookup, partly through the userinfo and listmanager
// interfaces and partly through direct manager calls. The fixture holds both interfaces for the
// length of a test, and its teardown stops the host and expects no live allocations. Reference
// counts are compared after the steps that take or give back a handle, and one test repeats a
// scenario with a different allocation failing in each run. The language table is checked by a
// separate parameterized test that does not start the host.
constexpr quelt_error_t kNotFound = 0x10010003u;
constexpr quelt_error_t kNoMemory = QUELT_ERR(QUELT_PKG_MANAGER, QUELT_CODE_NO_MEMORY);

class UsersLocalesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(quelt_manager_start(&mgr_), 0u);
    const void* iface = nullptr;
    ASSERT_EQ(mgr_->interface_get(QUELT_IFACE_USERINFO, 0, 0, &iface), 0u);
    ui_ = static_cast<const quelt_userinfo_interface*>(iface);
    ASSERT_EQ(mgr_->interface_get(QUELT_IFACE_LISTMANAGER, 0, 0, &iface), 0u);
    lm_ = static_cast<const quelt_listmanager_interface*>(iface);
  }
  void TearDown() override {
    // Failure injection is switched off first, so the clean-up calls below run with normal
    // allocation.
    quelt_manager_mem_fail_nth(0);
    ui_->interface_release(ui_);
    lm_->interface_release(lm_);
    EXPECT_EQ(quelt_manager_stop(), 0u);
    EXPECT_EQ(quelt_manager_mem_live_count(), 0u);
  }
  const quelt_manager_handle* mgr_ = nullptr;
  const quelt_userinfo_interface* ui_ = nullptr;
  const quelt_listmanager_interface* lm_ = nullptr;
};

TEST_F(UsersLocalesTest, UserOptionsIgnoreKeyCaseAndReplace) {
  quelt_user_handle user = nullptr;
  ASSERT_EQ(quelt_manager_user_create(&user), 0u);
  const char* value = nullptr;
  EXPECT_EQ(ui_->user_option_get(user, QUELT_USEROPTION_LOOKUP_MODE, &value), kNotFound);
  ASSERT_EQ(quelt_manager_user_option_set(user, QUELT_USEROPTION_LOOKUP_MODE, "quelt_lookupmode_local"), 0u);
  ASSERT_EQ(quelt_manager_user_option_set(user, "other", "1"), 0u);
  // The same key in other letter case replaces the first value instead of adding a second option.
  // The unrelated key "other" must survive this.
  ASSERT_EQ(quelt_manager_user_option_set(user, "QUELT_UserOption_Lookup_Mode", "quelt_lookupmode_online"), 0u);
  ASSERT_EQ(ui_->user_option_get(user, "quelt_useroption_lookup_MODE", &value), 0u);
  EXPECT_STREQ(value, "quelt_lookupmode_online");
  ASSERT_EQ(quelt_manager_user_option_get(user, "OTHER", &value), 0u);
  EXPECT_STREQ(value, "1");
  EXPECT_EQ(ui_->user_addref(user), 0u);
  EXPECT_EQ(quelt_manager_user_refcount(user), 2u);
  EXPECT_EQ(ui_->user_release(user), 0u);
  EXPECT_EQ(quelt_manager_user_release(user), 0u);
  EXPECT_EQ(quelt_manager_user_refcount(user), 0u);
}

// Every allocation of the scenario fails in turn: the result is NO_MEMORY,
// the out-parameter stays untouched and nothing leaks.
TEST_F(UsersLocalesTest, UserAndLocaleSurviveEveryAllocationFailure) {
  // There is no upper bound: the loop ends with the first n that is larger than the number of
  // allocations in the scenario, when nothing fails.
  for (uint64_t n = 1;; ++n) {
    SCOPED_TRACE(n);
    quelt_user_handle user = nullptr;
    quelt_locale_handle locale = nullptr;
    quelt_manager_mem_fail_nth(n);
    quelt_error_t rc = quelt_manager_user_create(&user);
    if (rc == 0) rc = quelt_manager_user_option_set(user, "a", "1");
    // Setting "A" replaces the value of "a", so the replacement path gets its failures too.
    if (rc == 0) rc = quelt_manager_user_option_set(user, "A", "2");
    if (rc == 0) rc = quelt_manager_locale_create("g", "fr", "FR", &locale);
    // Tells whether the nth allocation was reached. If it was not, the scenario ran to its end
    // undisturbed.
    bool hit = quelt_manager_mem_fail_hit() != 0;
    quelt_manager_mem_fail_nth(0);
    if (!hit) {
      ASSERT_EQ(rc, 0u);
      quelt_manager_user_release(user);
      quelt_manager_locale_release(locale);
      // The loop stops at 4 or later, so at least the runs with n = 1, 2 and 3 each met a failure.
      EXPECT_GT(n, 3u);
      break;
    }
    EXPECT_EQ(rc, kNoMemory);
    // The locale is created last, so in every failed run it either was not attempted or failed
    // itself.
    EXPECT_EQ(locale, nullptr);
    // The user is null when its own creation failed. Otherwise a later step failed, and the user
    // must still be usable and released here.
    if (user) {
      // A failed set leaves the option as it was: absent, "1" or "2".
      const char* value = nullptr;
      if (ui_->user_option_get(user, "a", &value) == 0) {
        EXPECT_TRUE(strcmp(value, "1") == 0 || strcmp(value, "2") == 0) << value;
      }
      quelt_manager_user_release(user);
    }
    // Checked in each run, so a leak is reported together with the n that caused it.
    EXPECT_EQ(quelt_manager_mem_live_count(), 0u);
  }
}

TEST_F(UsersLocalesTest, LocaleInfoAndDefaults) {
  quelt_locale_handle locale = nullptr;
  EXPECT_EQ(quelt_manager_locale_create(QUELT_LOCALE_GROUP_MUSIC, "Klingonish", nullptr, &locale),
            QUELT_ERR(QUELT_PKG_MANAGER, QUELT_CODE_BAD_VALUE));
  // "GER" is stored as the code "deu", and the null region reads back as an empty string.
  ASSERT_EQ(quelt_manager_locale_create(QUELT_LOCALE_GROUP_MUSIC, "GER", nullptr, &locale), 0u);
  const char* group = nullptr;
  const char* language = nullptr;
  const char* region = nullptr;
  ASSERT_EQ(quelt_manager_locale_info(locale, &group, &language, &region), 0u);
  EXPECT_STREQ(group, "quelt_locale_music");
  EXPECT_STREQ(language, "deu");
  EXPECT_STREQ(region, "");
  EXPECT_EQ(lm_->locale_info_get(locale, 1, &language, &region, nullptr, nullptr),
            QUELT_ERR(QUELT_PKG_MANAGER, QUELT_CODE_INVALID_ARG));

  quelt_locale_handle found = nullptr;
  EXPECT_EQ(lm_->locale_default_get(QUELT_LOCALE_GROUP_MUSIC, &found), kNotFound);
  ASSERT_EQ(quelt_manager_locale_set_default(locale), 0u);
  // One reference from creation and one held by the default. The lookup below hands out a third,
  // which the caller must release.
  EXPECT_EQ(quelt_manager_locale_refcount(locale), 2u);
  ASSERT_EQ(lm_->locale_default_get(QUELT_LOCALE_GROUP_MUSIC, &found), 0u);
  EXPECT_EQ(found, locale);
  EXPECT_EQ(quelt_manager_locale_refcount(locale), 3u);
  EXPECT_EQ(lm_->locale_release(found), 0u);
  EXPECT_EQ(lm_->locale_release(nullptr), 0u);

  quelt_locale_handle other = nullptr;
  ASSERT_EQ(quelt_manager_locale_create(QUELT_LOCALE_GROUP_MUSIC, "en", "GB", &other), 0u);
  ASSERT_EQ(quelt_manager_locale_set_default(other), 0u);
  // Setting the new default drops the old one's reference: 3 after the lookup, 2 after releasing
  // it, 1 now.
  EXPECT_EQ(quelt_manager_locale_refcount(locale), 1u) << "replaced default given back";
  EXPECT_EQ(quelt_manager_locale_release(locale), 0u);
  EXPECT_EQ(quelt_manager_locale_release(other), 0u);
  EXPECT_EQ(quelt_manager_locale_refcount(other), 1u) << "still held as the default";
  // TearDown's stop gives the default back; the live count proves it.
}

struct LanguageCase {
  const char* text;
  const char* code;  // null: not found
};

class LanguageTest : public ::testing::TestWithParam<LanguageCase> {};

TEST_P(LanguageTest, ResolvesToTerminologyCode) {
  const LanguageCase& c = GetParam();
  const char* code = nullptr;
  quelt_error_t rc = quelt_manager_language_resolve(c.text, &code);
  if (!c.code) {
    EXPECT_EQ(rc, kNotFound);
    // A failed lookup must leave the output pointer alone.
    EXPECT_EQ(code, nullptr);
  } else {
    ASSERT_EQ(rc, 0u);
    EXPECT_STREQ(code, c.code);
  }
}

// Two-letter codes, both three-letter variants and names lead to one code, as with "de", "ger",
// "deu" and "GERMAN". A name made of several parts matches by one part or as a whole. The octal
// bytes are a lower-case c with cedilla in UTF-8 among capitals, so case is ignored around it. The
// last rows show that the whole text must match: a cut-off name or a trailing space is not found.
INSTANTIATE_TEST_SUITE_P(
    Table, LanguageTest,
    ::testing::Values(LanguageCase{"en", "eng"}, LanguageCase{"EN", "eng"},
                      LanguageCase{"eng", "eng"}, LanguageCase{"English", "eng"},
                      LanguageCase{"ger", "deu"}, LanguageCase{"deu", "deu"},
                      LanguageCase{"de", "deu"}, LanguageCase{"GERMAN", "deu"},
                      LanguageCase{"fre", "fra"}, LanguageCase{"fr", "fra"},
                      LanguageCase{"chi", "zho"}, LanguageCase{"Chinese", "zho"},
                      LanguageCase{"ga", "gle"},  // the code wins over the language named "Ga"
                      LanguageCase{"Castilian", "spa"}, LanguageCase{"spanish; castilian", "spa"},
                      LanguageCase{"Japanese", "jpn"}, LanguageCase{"PROVEN\303\247AL", "oci"},
                      LanguageCase{"", nullptr},
                      LanguageCase{"xx", nullptr}, LanguageCase{"englis", nullptr},
                      LanguageCase{"english ", nullptr}, LanguageCase{"qaa", nullptr}));

}  // namespace
