/*
 * managed_fixture.h - the module with the local provider on the demo
 * catalog (imported once per suite into a scratch folder) and the managed
 * provider started on a spool of each test's own, the payload identifiers
 * it reports gathered in payloads_.
 */
#ifndef QUELT_MANAGED_FIXTURE_H
#define QUELT_MANAGED_FIXTURE_H

#include <stdlib.h>

#include <mutex>
#include <string>
#include <vector>

#include "module_fixture.h"
#include "quelt_lookup_local.h"
#include "quelt_lookup_managed.h"

class ManagedTest : public ModuleTest {
 protected:
  /* Makes the suite's scratch folder from `dir_template` (mkdtemp's form)
   * and imports the demo catalog into it. */
  static void SetUpWork(const char* dir_template) {
    std::string name = dir_template;
    ASSERT_NE(mkdtemp(name.data()), nullptr);
    work_ = name;
    catalog_ = work_ + "/catalog.db";
    char message[512] = "";
    ASSERT_EQ(quelt_lookup_local_catalog_import(catalog_.c_str(), QUELT_DEMO_CATALOG, message, sizeof message), 0u)
        << message;
  }
  static void TearDownTestSuite() { (void)!system(("rm -rf '" + work_ + "'").c_str()); }

  void SetUp() override {
    ModuleTest::SetUp();
    spool_ = work_ + "/spool-" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    ASSERT_EQ(system(("rm -rf '" + spool_ + "' && mkdir -m 700 '" + spool_ + "'").c_str()), 0);
    ASSERT_EQ(quelt_lookup_local_start(manager_, catalog_.c_str()), 0u);
    quelt_lookup_managed_settings settings = {};
    settings.size = sizeof settings;
    settings.spool_dir = spool_.c_str();
    settings.on_payload = [](void* data, const char* payload_id, const char*) {
      auto* self = static_cast<ManagedTest*>(data);
      std::lock_guard<std::mutex> hold(self->lock_);
      self->payloads_.push_back(payload_id);
    };
    settings.on_payload_data = this;
    ASSERT_EQ(quelt_lookup_managed_start(manager_, &settings), 0u);
  }
  void TearDown() override {
    EXPECT_EQ(quelt_lookup_managed_stop(), 0u);
    EXPECT_EQ(quelt_lookup_local_stop(), 0u);
    ModuleTest::TearDown();
  }

  static inline std::string work_, catalog_;
  std::string spool_;
  std::mutex lock_;
  std::vector<std::string> payloads_;
};

#endif
