// The manager handle, counted start and stop, module and interface
// registration, capability masks, references and forced stops.
#include <gtest/gtest.h>

#include <string.h>

#include "quelt_host.h"
#include "quelt_host_interfaces.h"
#include "quelt_manager.h"
#include "quelt_manager_test.h"

namespace {

// A lookup that finds nothing is a warning, while the two codes below are errors.
constexpr quelt_error_t kNotFound = QUELT_WARN(QUELT_PKG_MANAGER, QUELT_CODE_NOT_FOUND);
constexpr quelt_error_t kInvalidArg = QUELT_ERR(QUELT_PKG_MANAGER, QUELT_CODE_INVALID_ARG);
constexpr quelt_error_t kBusy = QUELT_ERR(QUELT_PKG_MANAGER, QUELT_CODE_RESOURCE_BUSY);

// Release has to be the first member, because callers and the host reach it through the start of
// the table without knowing the rest of its type.
struct TestTable {
  quelt_interface_release_fn release;
  int (*answer)();
};

int answer_one() { return 1; }
int answer_two() { return 2; }

// Shutdown callbacks take no arguments, so what they count and what they work on has to live in
// globals.
int g_shutdowns = 0;
quelt_error_t count_shutdown() {
  ++g_shutdowns;
  return 0;
}

// A module's forced stop as a real one does it: it gives back the
// interface it holds and asks whether anything of it is still in use.
const quelt_manager_handle* g_stopping_manager = nullptr;
quelt_module* g_stopping_module = nullptr;
const void* g_held_interface = nullptr;
// Runs inside quelt_manager_stop and calls back into the manager, which therefore has to accept
// such calls while it is stopping. The release function is read from the first slot of the held
// table.
quelt_error_t release_on_shutdown() {
  ++g_shutdowns;
  EXPECT_EQ(g_stopping_manager->module_in_use(g_stopping_module), 0u);
  return (*static_cast<const quelt_interface_release_fn*>(g_held_interface))(g_held_interface);
}

class RegistryTest : public ::testing::Test {
 protected:
  // Every test of this fixture starts with a running manager and module 0x70, which is registered
  // without a shutdown callback.
  void SetUp() override {
    ASSERT_EQ(quelt_manager_start(&mgr_), 0u);
    ASSERT_EQ(mgr_->module_register(0x70, "test module", nullptr, 0, &module_), 0u);
  }
  // Faults are cleared first so that an armed one cannot reach the next test. The stop pairs with
  // the start in SetUp and must be the last one, so a test that starts the manager again has to
  // stop it too. No counted block may be left after it.
  void TearDown() override {
    quelt_manager_fault_clear();
    EXPECT_EQ(quelt_manager_stop(), 0u);
    EXPECT_EQ(quelt_manager_mem_live_count(), 0u);
  }
  const quelt_manager_handle* mgr_ = nullptr;
  quelt_module* module_ = nullptr;
};

TEST_F(RegistryTest, HandleCarriesTagAndVersion) {
  EXPECT_EQ(mgr_->tag, QUELT_MANAGER_TAG);
  // The version is compared as a literal, so a change of it in the host has to be repeated here.
  EXPECT_STREQ(mgr_->version, "3.18.12");
}

TEST_F(RegistryTest, HostInterfacesAreRegisteredWithReleaseInSlotZero) {
  const char* names[] = {QUELT_IFACE_ERRORINFO,   QUELT_IFACE_HANDLEMANAGER, QUELT_IFACE_USERINFO,
                         QUELT_IFACE_KOB,         QUELT_IFACE_LISTMANAGER,   QUELT_IFACE_SERIALIZATION,
                         QUELT_IFACE_KOB_BUILDER};
  for (const char* name : names) {
    SCOPED_TRACE(name);
    const void* iface = nullptr;
    ASSERT_EQ(mgr_->interface_get(name, 0, 0, &iface), 0u);
    EXPECT_EQ(quelt_manager_interface_refcount(name), 1u);
    // Slot zero is read through the bare pointer, so one loop serves tables of different types.
    auto release = *static_cast<const quelt_interface_release_fn*>(iface);
    ASSERT_NE(release, nullptr);
    EXPECT_EQ(release(iface), 0u);
    EXPECT_EQ(quelt_manager_interface_refcount(name), 0u);
    // A release beyond the count is refused and does not take the count below zero.
    EXPECT_EQ(release(iface), kInvalidArg) << "no reference left to give back";
  }
}

// The id alone identifies a module: the second call with 0x70 passes another name and still gets
// the first module back.
TEST_F(RegistryTest, SameModuleIdGivesSameModule) {
  quelt_module* again = nullptr;
  ASSERT_EQ(mgr_->module_register(0x70, "other name", nullptr, 0, &again), 0u);
  EXPECT_EQ(again, module_);
  quelt_module* other = nullptr;
  ASSERT_EQ(mgr_->module_register(0x71, "second", nullptr, 0, &other), 0u);
  EXPECT_NE(other, module_);
  // A nonzero fourth argument is refused even though id 0x72 is new.
  EXPECT_EQ(mgr_->module_register(0x72, "x", nullptr, 1, &other), kInvalidArg);
}

// For rows that expect an error no table is called, so their answer is 0 and goes unused.
struct MaskCase {
  const char* label;
  uint32_t wanted;
  quelt_error_t result;
  int answer;  // which registration answers
};

class RegistryMaskTest : public RegistryTest, public ::testing::WithParamInterface<MaskCase> {};

// Two registrations of one type: "first" with mask 0x0102, "second" with
// 0x2111. The first whose mask holds every wanted bit answers.
TEST_P(RegistryMaskTest, FirstRegistrationHoldingEveryBitAnswers) {
  const MaskCase& c = GetParam();
  // The release slot is registered as null. The host fills it in the table it hands out, which is
  // why release can be called at the end of the test.
  TestTable one = {nullptr, answer_one};
  TestTable two = {nullptr, answer_two};
  ASSERT_EQ(mgr_->interface_register(module_, "_quelt_test_interface", "first", &one, sizeof(one),
                                     0x0102, 0),
            0u);
  ASSERT_EQ(mgr_->interface_register(module_, "_quelt_test_interface", "second", &two, sizeof(two),
                                     0x2111, 0),
            0u);
  const void* iface = nullptr;
  ASSERT_EQ(mgr_->interface_get("_quelt_test_interface", c.wanted, 0, &iface), c.result);
  if (c.result != 0) {
    // A failed lookup leaves the caller with a null pointer.
    EXPECT_EQ(iface, nullptr);
    return;
  }
  const TestTable* t = static_cast<const TestTable*>(iface);
  EXPECT_EQ(t->answer(), c.answer);
  EXPECT_NE(iface, static_cast<const void*>(c.answer == 1 ? &one : &two)) << "a copy is handed out";
  EXPECT_EQ(t->release(iface), 0u);
}

// Bits may not be gathered from two registrations. 0x2100 skips the first, which lacks 0x2000, and
// is answered by the second; 0x2102 finds nobody, since the first lacks 0x2000 and the second
// lacks 0x0002. Both hold 0x0100, so there the order of registration decides, as it does for a
// mask of 0.
INSTANTIATE_TEST_SUITE_P(Masks, RegistryMaskTest,
                         ::testing::Values(MaskCase{"zero", 0, 0, 1},
                                           MaskCase{"first_only", 0x0100, 0, 1},
                                           MaskCase{"first_full", 0x0102, 0, 1},
                                           MaskCase{"second_only", 0x2000, 0, 2},
                                           MaskCase{"shared_bit_other", 0x0011, 0, 2},
                                           MaskCase{"split_bits", 0x2100, 0, 2},
                                           MaskCase{"nobody", 0x0800, kNotFound, 0},
                                           MaskCase{"across_both", 0x2102, kNotFound, 0}),
                         [](const auto& info) { return std::string(info.param.label); });

// The same type and the same implementation name replace the earlier entry, whereas different
// names, as in the mask test, stand side by side. A reference taken before the change keeps
// answering 1 while a new one answers 2.
TEST_F(RegistryTest, SecondRegistrationReplacesTableAndOldReferenceStaysUsable) {
  TestTable one = {nullptr, answer_one};
  TestTable two = {nullptr, answer_two};
  ASSERT_EQ(mgr_->interface_register(module_, "_quelt_x_interface", "impl", &one, sizeof(one), 0, 0), 0u);
  const void* old_ref = nullptr;
  ASSERT_EQ(mgr_->interface_get("_quelt_x_interface", 0, 0, &old_ref), 0u);
  ASSERT_EQ(mgr_->interface_register(module_, "_quelt_x_interface", "impl", &two, sizeof(two), 0, 0), 0u);
  const void* new_ref = nullptr;
  ASSERT_EQ(mgr_->interface_get("_quelt_x_interface", 0, 0, &new_ref), 0u);
  EXPECT_EQ(static_cast<const TestTable*>(new_ref)->answer(), 2);
  EXPECT_EQ(static_cast<const TestTable*>(old_ref)->answer(), 1);
  // The count belongs to the type name, so the references to the old and the new table add up.
  EXPECT_EQ(quelt_manager_interface_refcount("_quelt_x_interface"), 2u);
  EXPECT_EQ(static_cast<const TestTable*>(old_ref)->release(old_ref), 0u);
  EXPECT_EQ(static_cast<const TestTable*>(new_ref)->release(new_ref), 0u);
  EXPECT_EQ(quelt_manager_interface_refcount("_quelt_x_interface"), 0u);
}

TEST_F(RegistryTest, RegisterRefusesBadArguments) {
  TestTable one = {nullptr, answer_one};
  EXPECT_EQ(mgr_->interface_register(module_, nullptr, "i", &one, sizeof(one), 0, 0), kInvalidArg);
  EXPECT_EQ(mgr_->interface_register(module_, "t", "i", nullptr, sizeof(one), 0, 0), kInvalidArg);
  // On a 64-bit build four bytes cannot even hold the release pointer in slot zero.
  EXPECT_EQ(mgr_->interface_register(module_, "t", "i", &one, 4, 0, 0), kInvalidArg);
  EXPECT_EQ(mgr_->interface_register(nullptr, "t", "i", &one, sizeof(one), 0, 0), kInvalidArg);
  int not_a_module = 0;
  // A pointer that is not null but leads to no module gets its own code, distinct from the one for
  // a null module.
  EXPECT_EQ(mgr_->interface_register(reinterpret_cast<quelt_module*>(&not_a_module), "t", "i", &one,
                                     sizeof(one), 0, 0),
            QUELT_ERR(QUELT_PKG_MANAGER, QUELT_CODE_INVALID_HANDLE));
  const void* iface = nullptr;
  // None of the refused calls may have left an entry behind under "t".
  EXPECT_EQ(mgr_->interface_get("t", 0, 0, &iface), kNotFound);
  // Pins the numeric value, since the other checks compare the macro only with itself.
  EXPECT_EQ(kNotFound, 0x10010003u);
}

TEST_F(RegistryTest, ModuleInUseCountsHandlesAndKobs) {
  EXPECT_EQ(mgr_->module_in_use(nullptr), 0u);
  EXPECT_EQ(mgr_->module_in_use(module_), 0u);
  const void* iface = nullptr;
  ASSERT_EQ(mgr_->interface_get(QUELT_IFACE_HANDLEMANAGER, 0, 0, &iface), 0u);
  auto* hm = static_cast<const quelt_handlemanager_interface*>(iface);
  uint32_t object = 0x12345678u;
  // One registered handle is enough to make the module busy and to raise its live count to 1;
  // releasing it brings both back.
  ASSERT_EQ(hm->handle_register(module_, &object, 0x12345678u, nullptr), 0u);
  EXPECT_EQ(mgr_->module_in_use(module_), kBusy);
  EXPECT_EQ(quelt_manager_module_live_count(0x70), 1u);
  EXPECT_EQ(hm->handle_release(&object), 0u);
  EXPECT_EQ(mgr_->module_in_use(module_), 0u);
  EXPECT_EQ(quelt_manager_module_live_count(0x70), 0u);
  hm->interface_release(iface);
}

// nth counts from 1. A null name leaves the point unfiltered, and asked_name stays null for points
// whose calls take no type name.
struct FaultCase {
  const char* label;
  const char* point;
  const char* name;        // filter given to the fault
  const char* asked_name;  // type name of the failing call
  uint32_t nth;
};

class RegistryFaultTest : public RegistryTest, public ::testing::WithParamInterface<FaultCase> {};

// Each call before the nth succeeds, the nth answers the injected code, and
// the point is spent afterwards.
TEST_P(RegistryFaultTest, NthCallFailsOnce) {
  const FaultCase& c = GetParam();
  constexpr quelt_error_t kInjected = 0x90010ABCu;
  TestTable one = {nullptr, answer_one};
  // Registered before the fault is armed, so this call does not count towards the nth.
  ASSERT_EQ(mgr_->interface_register(module_, "_quelt_f_interface", "i", &one, sizeof(one), 0, 0), 0u);
  quelt_manager_fault_set(c.point, c.name, c.nth, kInjected);
  // Makes one call at the chosen point and undoes it on success, by host_stop or by releasing the
  // interface, so that repeated calls leave no start or reference behind for TearDown to trip
  // over. A failed call acquired nothing and returns at once.
  auto call = [&]() -> quelt_error_t {
    if (strcmp(c.point, "host_start") == 0) {
      quelt_error_t rc = host_start(nullptr);
      if (rc == 0) host_stop();
      return rc;
    }
    if (strcmp(c.point, "module_register") == 0) {
      quelt_module* m = nullptr;
      // Id 0x70 is already registered by SetUp, so success only hands back the existing module.
      return mgr_->module_register(0x70, "m", nullptr, 0, &m);
    }
    if (strcmp(c.point, "interface_register") == 0) {
      return mgr_->interface_register(module_, c.asked_name, "i", &one, sizeof(one), 0, 0);
    }
    const void* iface = nullptr;
    quelt_error_t rc = mgr_->interface_get(c.asked_name, 0, 0, &iface);
    if (rc == 0) (*static_cast<const quelt_interface_release_fn*>(iface))(iface);
    return rc;
  };
  // A call for another type name does not count towards a filtered point.
  if (c.name) {
    // For the row that filters interface_get with nth 1, this lookup would use up the fault if
    // names were ignored.
    const void* iface = nullptr;
    EXPECT_EQ(mgr_->interface_get(QUELT_IFACE_KOB, 0, 0, &iface), 0u);
    (*static_cast<const quelt_interface_release_fn*>(iface))(iface);
  }
  // With nth 3 the first two calls succeed, the third returns the injected code and the fourth
  // succeeds again.
  for (uint32_t i = 1; i < c.nth; ++i) EXPECT_EQ(call(), 0u) << "call " << i;
  EXPECT_EQ(call(), kInjected);
  EXPECT_EQ(call(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Points, RegistryFaultTest,
    ::testing::Values(FaultCase{"host_start", "host_start", nullptr, nullptr, 1},
                      FaultCase{"module_register", "module_register", nullptr, nullptr, 2},
                      FaultCase{"interface_register", "interface_register", nullptr, "_quelt_f_interface", 1},
                      FaultCase{"interface_register_named", "interface_register", "_quelt_f_interface",
                                "_quelt_f_interface", 2},
                      FaultCase{"interface_get", "interface_get", nullptr, "_quelt_f_interface", 3},
                      FaultCase{"interface_get_named", "interface_get", "_quelt_f_interface",
                                "_quelt_f_interface", 1}),
    [](const auto& info) { return std::string(info.param.label); });

// Uses no fixture because the first check needs a manager that has not been started.
TEST(RegistryLifecycle, StartAndStopCount) {
  EXPECT_EQ(quelt_manager_stop(), QUELT_WARN(QUELT_PKG_MANAGER, QUELT_CODE_NOT_INITED));
  EXPECT_EQ(quelt_manager_start(nullptr), QUELT_ERR(QUELT_PKG_MANAGER, QUELT_CODE_INVALID_ARG));
  const quelt_manager_handle* a = nullptr;
  const quelt_manager_handle* b = nullptr;
  ASSERT_EQ(quelt_manager_start(&a), 0u);
  ASSERT_EQ(quelt_manager_start(&b), 0u);
  // Both starts hand out the same handle, and the first of the two stops leaves the registrations
  // in place.
  EXPECT_EQ(a, b);
  EXPECT_EQ(quelt_manager_stop(), 0u);
  const void* iface = nullptr;
  ASSERT_EQ(a->interface_get(QUELT_IFACE_KOB, 0, 0, &iface), 0u) << "still started";
  (*static_cast<const quelt_interface_release_fn*>(iface))(iface);
  EXPECT_EQ(quelt_manager_stop(), 0u);
  // The handle can still be called after the last stop, but lookups find nothing and new modules
  // are turned away.
  EXPECT_EQ(a->interface_get(QUELT_IFACE_KOB, 0, 0, &iface), kNotFound) << "registrations forgotten";
  quelt_module* m = nullptr;
  EXPECT_EQ(a->module_register(1, "x", nullptr, 0, &m), QUELT_ERR(QUELT_PKG_MANAGER, QUELT_CODE_NOT_INITED));
}

TEST(RegistryLifecycle, LastStopForcesEveryModuleToStop) {
  const quelt_manager_handle* mgr = nullptr;
  ASSERT_EQ(quelt_manager_start(&mgr), 0u);
  quelt_module* m1 = nullptr;
  quelt_module* m2 = nullptr;
  ASSERT_EQ(mgr->module_register(0x60, "a", count_shutdown, 0, &m1), 0u);
  ASSERT_EQ(mgr->module_register(0x61, "b", release_on_shutdown, 0, &m2), 0u);
  // Both globals and the held interface must be set before the last stop, because
  // release_on_shutdown reads them there.
  g_stopping_manager = mgr;
  g_stopping_module = m2;
  ASSERT_EQ(mgr->interface_get(QUELT_IFACE_ERRORINFO, 0, 0, &g_held_interface), 0u);
  // A second start makes the first stop below an ordinary one: the counter stays at 0 there and
  // reaches 2 only when the second stop runs both callbacks.
  ASSERT_EQ(quelt_manager_start(&mgr), 0u);
  g_shutdowns = 0;
  EXPECT_EQ(quelt_manager_stop(), 0u);
  EXPECT_EQ(g_shutdowns, 0);
  EXPECT_EQ(quelt_manager_stop(), 0u);
  EXPECT_EQ(g_shutdowns, 2);
  // The reference was given back by the callback and not by the test, so zero shows that a release
  // during the stop took effect.
  EXPECT_EQ(quelt_manager_interface_refcount(QUELT_IFACE_ERRORINFO), 0u);
  // A new start knows nothing of the old modules: no callback runs again.
  ASSERT_EQ(quelt_manager_start(&mgr), 0u);
  EXPECT_EQ(quelt_manager_stop(), 0u);
  EXPECT_EQ(g_shutdowns, 2);
}

// A reference still held when the manager stops keeps its table readable
// and can be given back afterwards.
TEST(RegistryLifecycle, ReferenceHeldAcrossStopCanBeReleased) {
  const quelt_manager_handle* mgr = nullptr;
  ASSERT_EQ(quelt_manager_start(&mgr), 0u);
  const void* iface = nullptr;
  ASSERT_EQ(mgr->interface_get(QUELT_IFACE_SERIALIZATION, 0, 0, &iface), 0u);
  EXPECT_EQ(quelt_manager_stop(), 0u);
  auto* s = static_cast<const quelt_serialization_interface*>(iface);
  // The count outlives the stop, so the reference is still known and its release is accepted.
  EXPECT_EQ(quelt_manager_interface_refcount(QUELT_IFACE_SERIALIZATION), 1u);
  EXPECT_EQ(s->interface_release(iface), 0u);
  EXPECT_EQ(quelt_manager_interface_refcount(QUELT_IFACE_SERIALIZATION), 0u);
}

// The host services keep a start count of their own, and this test moves it without starting the
// manager.
TEST(HostServices, StartAndStopCount) {
  EXPECT_EQ(quelt_manager_host_start_count(), 0u);
  EXPECT_EQ(host_stop(), QUELT_NOT_STARTED);
  EXPECT_EQ(host_start(nullptr), 0u);
  EXPECT_EQ(host_start(nullptr), 0u);
  EXPECT_EQ(quelt_manager_host_start_count(), 2u);
  EXPECT_EQ(host_stop(), 0u);
  EXPECT_EQ(host_stop(), 0u);
  // Two starts allow two stops; the third gets the not-started code, checked here by its number.
  EXPECT_EQ(host_stop(), 7u);
  // A start that fails must not be counted, so no host_stop follows it. The fault is spent by that
  // one call.
  quelt_manager_fault_set("host_start", nullptr, 1, 0x9001000Au);
  EXPECT_EQ(host_start(nullptr), 0x9001000Au);
  EXPECT_EQ(quelt_manager_host_start_count(), 0u);
}

}  // namespace
