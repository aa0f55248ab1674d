/*
 * module_fixture.h - a fixture that starts the manager and the module and
 * gives each test a user; it checks that the test left no handle alive.
 */
#ifndef QUELT_MODULE_FIXTURE_H
#define QUELT_MODULE_FIXTURE_H

#include "quelt_trackfind.h"
#include "test_support.h"

class ModuleTest : public ManagerTest {
 protected:
  void SetUp() override {
    ManagerTest::SetUp();
    ASSERT_EQ(quelt_trackfind_initialize(manager_), 0u);
    ASSERT_EQ(quelt_manager_user_create(&user_), 0u);
  }
  void TearDown() override {
    quelt_manager_mem_fail_nth(0);
    EXPECT_EQ(quelt_manager_module_live_count(0x81), 0u) << "handles of the module left alive";
    quelt_manager_user_release(user_);
    EXPECT_EQ(quelt_trackfind_shutdown(), 0u);
    ManagerTest::TearDown();
  }

  /* A new query that the test releases. */
  quelt_trackfind_query_handle new_query() {
    quelt_trackfind_query_handle q = nullptr;
    EXPECT_EQ(quelt_trackfind_query_create(user_, nullptr, nullptr, &q), 0u);
    return q;
  }

  static const quelt_manager_errorinfo* last_error() { return quelt_manager_errorinfo_get(); }

  quelt_user_handle user_ = nullptr;
};

#endif /* QUELT_MODULE_FIXTURE_H */
