/*
 * find_fixture.h - a module fixture with a scripted lookup provider and
 * readers for response data objects.
 */
#ifndef QUELT_FIND_FIXTURE_H
#define QUELT_FIND_FIXTURE_H

#include <memory>
#include <string>
#include <vector>

#include "module_fixture.h"
#include "scripted_provider.h"

/* Lookup capability masks of the modes and kinds. */
constexpr uint32_t kOnlineAll = 0x11 | 0x0100 | 0x0800 | 0x2000 | 0x2900;
/* The two masks differ only in the low byte: they come to 0x2911 for online and 0x2902 for local. */
constexpr uint32_t kLocalAll = 0x02 | 0x0100 | 0x0800 | 0x2000 | 0x2900;

class FindTest : public ModuleTest {
 protected:
  void SetUp() override {
    ModuleTest::SetUp();
    /* The provider needs the started manager, so the base set-up runs first and TearDown destroys
       the provider before the base is torn down. */
    provider_ = std::make_unique<ScriptedProvider>(manager_, kOnlineAll, 0);
  }
  void TearDown() override {
    provider_.reset();
    ModuleTest::TearDown();
  }

  static std::string value(quelt_kob_handle kob, const char* key, uint32_t ordinal = 1) {
    const char* text = nullptr;
    quelt_error_t rc = quelt_manager_kob_value_get(kob, key, ordinal, &text);
    /* A failure becomes text such as "<5>", so a comparison in a test shows the code instead of
       stopping. */
    if (rc != 0) return "<" + std::to_string(rc) + ">";
    return text ? text : "<null>";
  }
  static uint32_t children(quelt_kob_handle kob, const char* key) {
    uint32_t n = 0;
    /* 9999 marks a failed count, which a test can tell from a true 0. */
    return quelt_manager_kob_child_count(kob, key, &n) == 0 ? n : 9999;
  }
  static quelt_kob_handle child_at(quelt_kob_handle kob, const char* key, uint32_t ordinal) {
    quelt_kob_handle c = nullptr;
    quelt_manager_kob_child_get(kob, key, ordinal, 0, &c);
    /* Null if there is no such child; otherwise the caller releases it. */
    return c;
  }
  /* The display title of each child under `key`, in order. */
  static std::vector<std::string> titles(quelt_kob_handle kob, const char* key) {
    std::vector<std::string> out;
    for (uint32_t i = 1; i <= children(kob, key); ++i) {
      quelt_kob_handle c = child_at(kob, key, i);
      quelt_kob_handle t = child_at(c, "quelt_ctx_title!off", 1);
      /* The text is copied into a string before its object is released. */
      out.push_back(value(t, "quelt_val_display"));
      quelt_manager_kob_release(t);
      quelt_manager_kob_release(c);
    }
    return out;
  }

  std::unique_ptr<ScriptedProvider> provider_;
};

#endif /* QUELT_FIND_FIXTURE_H */
