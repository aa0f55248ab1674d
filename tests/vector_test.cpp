// corx_vector and corx_vector2: growth, sorted and unique placement, reads,
// release callbacks, result codes and allocation failures.
#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "corx_package.h"
#include "corx_vector.h"
#include "quelt_manager_test.h"
#include "test_support.h"
#include "vector_internal.h"

namespace {

// The tests compare with these literal numbers, so a changed value of a result code shows up as a
// failure here.
constexpr quelt_error_t kInvalidArg = 0x900D0001u;
constexpr quelt_error_t kNoMemory = 0x900D0002u;
constexpr quelt_error_t kNotInited = 0x900D0007u;
constexpr quelt_error_t kCallOrder = 0x900D0209u;
constexpr quelt_error_t kInvalidHandle = 0x900D0320u;
constexpr quelt_error_t kHandleMismatch = 0x900D0321u;
constexpr quelt_error_t kOutOfRange = 0x100D0361u;
// CreateUnderAllocationFailure accepts this code beside kNoMemory for thread-safe vectors.
constexpr quelt_error_t kLockNoMemory = 0x90020002u;

// The release callback receives nothing but the element, so its record has to be global. SetUp
// empties it before each test.
std::vector<uintptr_t> g_released;
void release_element(uintptr_t e) { g_released.push_back(e); }

// vector2 elements in the tests: a key that orders them and a tag that
// tells equal keys apart.
struct Rec {
  uint64_t key;
  uint64_t tag;
};
// The third argument is not needed, because the keys sit at a fixed place in each record.
int compare_rec(const void* a, const void* b, uint64_t) {
  uint64_t x = static_cast<const Rec*>(a)->key, y = static_cast<const Rec*>(b)->key;
  // Keys 3 and 5 give 0 - 1 = -1. Subtracting the unsigned keys would wrap around instead of going
  // negative.
  return (x > y) - (x < y);
}
std::vector<uint64_t> g_released_tags;
// The callback reads the stored record, so an element must still be intact when it is released.
void release_rec(void* e) { g_released_tags.push_back(static_cast<Rec*>(e)->tag); }

class VectorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_released.clear();
    g_released_tags.clear();
    // Taken before the package starts, so the check in TearDown also covers whatever starting it
    // allocates.
    live_before_ = quelt_manager_mem_live_count();
    ASSERT_EQ(corx_datatypes_start(), 0u);
  }
  void TearDown() override {
    // A failed assertion can leave a test early with an allocation failure still armed, so it is
    // switched off before the package is stopped.
    quelt_manager_mem_fail_nth(0);
    EXPECT_EQ(corx_datatypes_stop(), 0u);
    EXPECT_EQ(quelt_manager_mem_live_count(), live_before_) << "counted allocations leaked";
  }
  uint64_t live_before_ = 0;
};

std::vector<uintptr_t> contents(corx_vector* v) {
  std::vector<uintptr_t> out;
  uintptr_t e = 0;
  // Any error ends the loop, not only the end of the vector. A test that passes a wrong handle
  // would see an empty list.
  for (uint32_t i = 0; corx_vector_get(v, i, &e) == 0; ++i) out.push_back(e);
  return out;
}

std::vector<uint64_t> tags(corx_vector2* v) {
  std::vector<uint64_t> out;
  void* p = nullptr;
  // The vector hands out a pointer to the record, so the tag is copied at once, before a later
  // addition can move the storage.
  for (uint32_t i = 0; corx_vector2_get(v, i, &p) == 0; ++i) out.push_back(static_cast<Rec*>(p)->tag);
  return out;
}

// ---- growth -------------------------------------------------------------------

TEST_F(VectorTest, VectorGrowsBy3Over2) {
  corx_vector* v = nullptr;
  ASSERT_EQ(corx_vector_create(&v, 0, nullptr, nullptr), 0u);
  // Capacity starts at 16 and is multiplied by 3/2, giving 24, 36, 54 and 81. The pairs sit on
  // both sides of a step: 16 elements still fit, and the 17th makes the vector grow.
  const uint32_t capacity_after[][2] = {{1, 16}, {16, 16}, {17, 24}, {24, 24}, {25, 36}, {37, 54}, {55, 81}};
  std::vector<uintptr_t> expected;
  for (const auto& [count, capacity] : capacity_after) {
    // The same vector is filled further for each row, so comparing its contents afterwards shows
    // that elements survive every move to larger storage.
    while (expected.size() < count) {
      expected.push_back(1000 + expected.size());
      ASSERT_EQ(corx_vector_add(v, expected.back()), 0u);
    }
    EXPECT_EQ(corx_vector_capacity(v), capacity) << count;
    EXPECT_EQ(contents(v), expected);
  }
  EXPECT_EQ(corx_vector_delete(v), 0u);
}

TEST_F(VectorTest, Vector2GrowsAsHalfPlusOneTimesThree) {
  corx_vector2* v = nullptr;
  ASSERT_EQ(corx_vector2_create(&v, sizeof(Rec), 0, nullptr, nullptr), 0u);
  // The new capacity is (old / 2 + 1) * 3 with whole-number division: 16 gives 9 * 3 = 27, and 27
  // gives 14 * 3 = 42.
  const uint32_t capacity_after[][2] = {{1, 16}, {16, 16}, {17, 27}, {28, 42}, {43, 66}, {67, 102}, {103, 156}};
  std::vector<uint64_t> expected;
  for (const auto& [count, capacity] : capacity_after) {
    while (expected.size() < count) {
      // The keys repeat from 0 to 6 and so arrive out of order. Without flags the vector must
      // neither sort nor merge them.
      Rec r{expected.size() % 7, 500 + expected.size()};
      uint32_t at = 99;
      ASSERT_EQ(corx_vector2_add(v, &r, sizeof r, &at), 0u);
      EXPECT_EQ(at, expected.size());
      expected.push_back(r.tag);
    }
    EXPECT_EQ(corx_vector2_capacity(v), capacity) << count;
    EXPECT_EQ(tags(v), expected);
  }
  EXPECT_EQ(corx_vector2_delete(v), 0u);
}

// ---- sorted placement -----------------------------------------------------------

// Elements are key * 16 + tag; the compare looks at the key only.
int compare_by_key(uintptr_t a, uintptr_t b) {
  // The shift drops the low four bits, so 0x51 and 0x52 both have key 5 and differ only by their
  // tag.
  uintptr_t x = a >> 4, y = b >> 4;
  return (x > y) - (x < y);
}

struct SortRow {
  const char* name;
  // Null selects the default order, which compares elements as unsigned numbers. UINTPTR_MAX
  // therefore comes last, where a signed compare would put it first as -1.
  corx_vector_compare_fn compare;
  std::vector<uintptr_t> added;
  // Equal keys stay in order of arrival, not in order of tag: 0x12, 0x11 and 0x13 are held in just
  // that sequence.
  std::vector<uintptr_t> held;
};

const SortRow kSortRows[] = {
    {"DefaultUnsignedOrder", nullptr, {5, 3, 5, 1}, {1, 3, 5, 5}},
    {"EqualKeysKeepArrival", compare_by_key, {0x51, 0x31, 0x52, 0x11}, {0x11, 0x31, 0x51, 0x52}},
    {"EqualKeysAtFront", compare_by_key, {0x12, 0x11, 0x13, 0x05}, {0x05, 0x12, 0x11, 0x13}},
    {"Descending", nullptr, {9, 8, 7, 6, 5, 4, 3, 2, 1}, {1, 2, 3, 4, 5, 6, 7, 8, 9}},
    {"HighBitIsLarge", nullptr, {UINTPTR_MAX, 2, 1}, {1, 2, UINTPTR_MAX}},
};

// One base starts and stops the package, the other supplies the row.
class VectorSorted : public VectorTest, public ::testing::WithParamInterface<SortRow> {};

TEST_P(VectorSorted, AdditionsTakeTheirSortedPlace) {
  const SortRow& row = GetParam();
  corx_vector* v = nullptr;
  ASSERT_EQ(corx_vector_create(&v, CORX_VECTOR_SORTED, row.compare, nullptr), 0u);
  for (uintptr_t e : row.added) ASSERT_EQ(corx_vector_add(v, e), 0u);
  EXPECT_EQ(contents(v), row.held);
  // A sorted vector refuses zero and keeps its contents. The unsorted one in
  // DeleteReleasesInIndexOrderSkippingZero takes it.
  EXPECT_EQ(corx_vector_add(v, 0), kInvalidArg);
  EXPECT_EQ(contents(v), row.held);
  EXPECT_EQ(corx_vector_delete(v), 0u);
}

// The row names become part of the test names, so they must be unique and free of spaces and
// punctuation.
INSTANTIATE_TEST_SUITE_P(Rows, VectorSorted, ::testing::ValuesIn(kSortRows),
                         [](const auto& info) { return std::string(info.param.name); });

struct Sort2Row {
  const char* name;
  uint32_t flags;
  std::vector<Rec> added;
  // The index holds at the moment of the addition, and later ones may shift it. In the first row
  // tag 1 lands at 0, is pushed to 1 by key 3 and to 2 by key 1.
  std::vector<uint32_t> landed;       // out index of each addition
  std::vector<uint64_t> held;         // tags afterwards
  // A replacement releases the old element and puts the new one in its place. In the second row
  // tag 3 takes over index 1 from tag 1, so tag 1 is released and the count stays the same.
  std::vector<uint64_t> released;     // tags released by UNIQUE replacements
};

const Sort2Row kSort2Rows[] = {
    {"SortedAfterEquals", CORX_VECTOR_SORTED, {{5, 1}, {3, 2}, {5, 3}, {1, 4}, {5, 5}},
     {0, 0, 2, 0, 4}, {4, 2, 1, 3, 5}, {}},
    {"SortedUniqueReplaces", CORX_VECTOR_SORTED | CORX_VECTOR_UNIQUE,
     {{5, 1}, {3, 2}, {5, 3}, {1, 4}, {3, 5}}, {0, 0, 1, 0, 1}, {4, 5, 3}, {1, 2}},
    {"UniqueUnsortedReplacesOrAppends", CORX_VECTOR_UNIQUE, {{5, 1}, {3, 2}, {5, 3}, {1, 4}},
     {0, 1, 0, 2}, {3, 2, 4}, {1}},
    {"PlainAppends", 0, {{5, 1}, {5, 2}, {1, 3}}, {0, 1, 2}, {1, 2, 3}, {}},
};

class Vector2Sorted : public VectorTest, public ::testing::WithParamInterface<Sort2Row> {};

TEST_P(Vector2Sorted, AdditionsLandWhereExpected) {
  const Sort2Row& row = GetParam();
  corx_vector2* v = nullptr;
  ASSERT_EQ(corx_vector2_create(&v, sizeof(Rec), row.flags, compare_rec, release_rec), 0u);
  std::vector<uint32_t> landed;
  for (const Rec& r : row.added) {
    // The marker is set again for each addition, so an index that was not written cannot pass for
    // the one before.
    uint32_t at = 99;
    ASSERT_EQ(corx_vector2_add(v, &r, sizeof r, &at), 0u);
    landed.push_back(at);
  }
  EXPECT_EQ(landed, row.landed);
  EXPECT_EQ(tags(v), row.held);
  // This has to come before the delete, which releases the remaining elements too and would add
  // their tags.
  EXPECT_EQ(g_released_tags, row.released);
  EXPECT_EQ(corx_vector2_delete(v), 0u);
}

INSTANTIATE_TEST_SUITE_P(Rows, Vector2Sorted, ::testing::ValuesIn(kSort2Rows),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(VectorTest, Vector2DefaultCompareIsBytewise) {
  corx_vector2* v = nullptr;
  ASSERT_EQ(corx_vector2_create(&v, 3, CORX_VECTOR_SORTED, nullptr, nullptr), 0u);
  // Bytes compare as unsigned, so the element starting with FF sorts last. The second "abc" is
  // kept because the unique flag is not set.
  for (const char* e : {"bcd", "abc", "\xff\x00\x00", "abd", "abc"}) {
    ASSERT_EQ(corx_vector2_add(v, e, 3, nullptr), 0u);
  }
  std::vector<std::string> held;
  void* p = nullptr;
  for (uint32_t i = 0; corx_vector2_get(v, i, &p) == 0; ++i) {
    // Elements carry no terminator and may contain zero bytes, so the length has to be given.
    held.emplace_back(static_cast<const char*>(p), 3);
  }
  EXPECT_EQ(held, (std::vector<std::string>{"abc", "abc", "abd", "bcd", std::string("\xff\0\0", 3)}));
  EXPECT_EQ(corx_vector2_delete(v), 0u);
}

// ---- reads, release, clear -------------------------------------------------------

TEST_F(VectorTest, ReadsPastTheEndAndNullVectors) {
  corx_vector* v = nullptr;
  ASSERT_EQ(corx_vector_create(&v, 0, nullptr, nullptr), 0u);
  ASSERT_EQ(corx_vector_add(v, 7), 0u);
  uintptr_t e = 42;
  // The end is exclusive: with one element, index 1 is already out of range, and the output keeps
  // its marker value.
  EXPECT_EQ(corx_vector_get(v, 1, &e), kOutOfRange);
  EXPECT_EQ(e, 42u);
  uint32_t n = 5;
  // Counting a null vector succeeds and writes 0, while reading an element from one is an argument
  // error.
  EXPECT_EQ(corx_vector_count(nullptr, &n), 0u);
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(corx_vector_count(v, nullptr), kInvalidArg);
  EXPECT_EQ(corx_vector_get(v, 0, nullptr), kInvalidArg);
  n = 5;
  EXPECT_EQ(corx_vector2_count(nullptr, &n), 0u);
  EXPECT_EQ(n, 0u);
  // A missing output is refused even where the null vector alone would have been accepted.
  EXPECT_EQ(corx_vector2_count(nullptr, nullptr), kInvalidArg);
  EXPECT_EQ(corx_vector_delete(nullptr), 0u);
  EXPECT_EQ(corx_vector2_delete(nullptr), 0u);
  EXPECT_EQ(corx_vector_delete(v), 0u);
}

TEST_F(VectorTest, DeleteReleasesInIndexOrderSkippingZero) {
  corx_vector* v = nullptr;
  ASSERT_EQ(corx_vector_create(&v, CORX_VECTOR_THREADSAFE, nullptr, release_element), 0u);
  // Zero is stored like any other value but is not handed to the callback, so only 3, 1 and 2 are
  // released, by index and not by size.
  for (uintptr_t e : {3, 0, 1, 2}) ASSERT_EQ(corx_vector_add(v, e), 0u);
  EXPECT_EQ(corx_vector_delete(v), 0u);
  EXPECT_EQ(g_released, (std::vector<uintptr_t>{3, 1, 2}));
}

// The callback is given only the element, so it finds the vector to call back into through this
// global.
corx_vector2* g_reentered = nullptr;
std::vector<uint32_t> g_counts_seen;
// Counting from inside the callback shows what the vector looks like while it is being cleared. As
// the vector is thread-safe, a lock held around the callbacks would have to admit the same thread
// again.
void release_and_count(void* e) {
  release_rec(e);
  uint32_t n = 0;
  EXPECT_EQ(corx_vector2_count(g_reentered, &n), 0u);
  g_counts_seen.push_back(n);
}

TEST_F(VectorTest, Vector2ClearReleasesAndStartsOver) {
  corx_vector2* v = nullptr;
  ASSERT_EQ(corx_vector2_create(&v, sizeof(Rec), CORX_VECTOR_THREADSAFE, nullptr, release_and_count), 0u);
  g_reentered = v;
  // SetUp does not empty this list, so the test has to do it.
  g_counts_seen.clear();
  for (uint64_t i = 0; i < 20; ++i) {
    Rec r{i, i};
    ASSERT_EQ(corx_vector2_add(v, &r, sizeof r, nullptr), 0u);
  }
  EXPECT_EQ(corx_vector2_capacity(v), 27u);
  // The callback calls back into the vector on the same thread.
  ASSERT_EQ(corx_vector2_clear(v), 0u);
  EXPECT_EQ(g_released_tags.size(), 20u);
  for (uint64_t i = 0; i < 20; ++i) EXPECT_EQ(g_released_tags[i], i);
  // Each of the 20 callbacks still sees a count of 20: the count drops to zero only after the last
  // element has been released, not step by step.
  EXPECT_EQ(g_counts_seen, std::vector<uint32_t>(20, 20u));
  uint32_t n = 9;
  ASSERT_EQ(corx_vector2_count(v, &n), 0u);
  EXPECT_EQ(n, 0u);
  // Clearing gives up the storage as well as the elements, so the next addition begins again at a
  // capacity of 16 and not at 27.
  EXPECT_EQ(corx_vector2_capacity(v), 0u);
  Rec r{1, 100};
  ASSERT_EQ(corx_vector2_add(v, &r, sizeof r, nullptr), 0u);
  EXPECT_EQ(corx_vector2_capacity(v), 16u);
  // Without this the tags from the clear would hide what the delete releases.
  g_released_tags.clear();
  EXPECT_EQ(corx_vector2_delete(v), 0u);
  EXPECT_EQ(g_released_tags, (std::vector<uint64_t>{100}));
}

// ---- result codes -------------------------------------------------------------

TEST_F(VectorTest, WrongTagsAndArguments) {
  corx_vector* v = nullptr;
  corx_vector2* v2 = nullptr;
  ASSERT_EQ(corx_vector_create(&v, 0, nullptr, nullptr), 0u);
  ASSERT_EQ(corx_vector2_create(&v2, 16, 0, nullptr, nullptr), 0u);
  // Each kind with the other's tag.
  auto* bad = reinterpret_cast<corx_vector*>(v2);
  auto* bad2 = reinterpret_cast<corx_vector2*>(v);
  uintptr_t e = 0;
  void* p = nullptr;
  uint32_t n = 0;
  unsigned char bytes[16] = {};
  // A vector of the wrong kind gets one of two codes: adding and deleting answer kInvalidHandle,
  // while counting, reading and clearing answer kHandleMismatch.
  EXPECT_EQ(corx_vector_add(bad, 1), kInvalidHandle);
  // A refused delete must leave the object whole, since the same vector is used and properly
  // deleted further down.
  EXPECT_EQ(corx_vector_delete(bad), kInvalidHandle);
  EXPECT_EQ(corx_vector_count(bad, &n), kHandleMismatch);
  EXPECT_EQ(corx_vector_get(bad, 0, &e), kHandleMismatch);
  EXPECT_EQ(corx_vector2_add(bad2, bytes, 16, nullptr), kInvalidHandle);
  EXPECT_EQ(corx_vector2_delete(bad2), kInvalidHandle);
  EXPECT_EQ(corx_vector2_count(bad2, &n), kHandleMismatch);
  EXPECT_EQ(corx_vector2_get(bad2, 0, &p), kHandleMismatch);
  EXPECT_EQ(corx_vector2_clear(bad2), kHandleMismatch);
  // Null arguments.
  EXPECT_EQ(corx_vector_add(nullptr, 1), kInvalidArg);
  EXPECT_EQ(corx_vector_get(nullptr, 0, &e), kInvalidArg);
  EXPECT_EQ(corx_vector2_add(nullptr, bytes, 16, nullptr), kInvalidArg);
  EXPECT_EQ(corx_vector2_add(v2, nullptr, 16, nullptr), kInvalidArg);
  EXPECT_EQ(corx_vector2_get(v2, 0, nullptr), kInvalidArg);
  EXPECT_EQ(corx_vector2_clear(nullptr), kInvalidArg);
  EXPECT_EQ(corx_vector_create(nullptr, 0, nullptr, nullptr), kInvalidArg);
  // This call is given the handle of a live vector. The failure must not overwrite it, or the
  // lines below would lose that vector.
  EXPECT_EQ(corx_vector2_create(&v2, 0, 0, nullptr, nullptr), kInvalidArg);
  // An element of another size.
  EXPECT_EQ(corx_vector2_add(v2, bytes, 8, nullptr), kCallOrder);
  // Index 0 is still out of range, which shows that none of the refused additions stored anything.
  EXPECT_EQ(corx_vector2_get(v2, 0, &p), kOutOfRange);
  EXPECT_EQ(corx_vector_delete(v), 0u);
  EXPECT_EQ(corx_vector2_delete(v2), 0u);
}

// This is a plain test without the fixture, because the fixture would start the package. It relies
// on every earlier test having stopped it again.
TEST(VectorNotStarted, CreateNeedsDatatypesPackage) {
  corx_vector* v = nullptr;
  corx_vector2* v2 = nullptr;
  EXPECT_EQ(corx_vector_create(&v, 0, nullptr, nullptr), kNotInited);
  EXPECT_EQ(corx_vector2_create(&v2, 16, 0, nullptr, nullptr), kNotInited);
  EXPECT_EQ(v, nullptr);
  EXPECT_EQ(v2, nullptr);
}

// ---- allocation failures ------------------------------------------------------

// Runs `op` with allocation n = 1, 2, ... failing until it succeeds without
// reaching the failure; each failing run must answer NO_MEMORY, leave
// `snapshot()` as it was and give back every block it took.
template <class Op, class Snapshot>
void sweep(Op op, Snapshot snapshot) {
  for (uint64_t n = 1;; ++n) {
    // The limit ends the loop if the operation keeps failing. A fatal assertion here leaves only
    // this function, and the calling test goes on.
    ASSERT_LT(n, 20u) << "scenario never succeeded";
    auto before = snapshot();
    uint64_t live = quelt_manager_mem_live_count();
    quelt_manager_mem_fail_nth(n);
    quelt_error_t rc = op();
    // Tells a run that met the failure from one that needed fewer than n allocations. It is read
    // while the failure is still armed.
    bool hit = quelt_manager_mem_fail_hit() != 0;
    quelt_manager_mem_fail_nth(0);
    // Not reaching allocation n means that each earlier one has already failed once. This run is
    // also the only one to take effect, so callers find exactly one change afterwards.
    if (!hit) {
      ASSERT_EQ(rc, 0u);
      return;
    }
    ASSERT_EQ(rc, kNoMemory) << "allocation " << n;
    EXPECT_EQ(snapshot(), before) << "allocation " << n;
    EXPECT_EQ(quelt_manager_mem_live_count(), live) << "allocation " << n;
  }
}

TEST_F(VectorTest, GrowthFailureLeavesVectorUnchanged) {
  corx_vector* v = nullptr;
  corx_vector2* v2 = nullptr;
  ASSERT_EQ(corx_vector_create(&v, CORX_VECTOR_SORTED, nullptr, nullptr), 0u);
  ASSERT_EQ(corx_vector2_create(&v2, sizeof(Rec), CORX_VECTOR_SORTED, compare_rec, nullptr), 0u);
  // Sixteen even keys from 2 to 32 fill both vectors to their first capacity and leave a gap for
  // key 5.
  for (uint64_t i = 1; i <= 16; ++i) {
    Rec r{i * 2, i};
    ASSERT_EQ(corx_vector_add(v, i * 2), 0u);
    ASSERT_EQ(corx_vector2_add(v2, &r, sizeof r, nullptr), 0u);
  }
  // The 17th addition needs the storage to grow.
  sweep([&] { return corx_vector_add(v, 5); }, [&] { return contents(v); });
  Rec r{5, 99};
  uint32_t at = 77;
  sweep(
      [&] {
        // This runs at the start of each attempt and so checks that the one before it, if it
        // failed, did not touch the index.
        EXPECT_EQ(at, 77u) << "a failed addition wrote its out-parameter";
        return corx_vector2_add(v2, &r, sizeof r, &at);
      },
      [&] { return tags(v2); });
  // Keys 2 and 4 come before 5, so the one successful addition lands at index 2.
  EXPECT_EQ(at, 2u);
  EXPECT_EQ(contents(v)[2], 5u);
  EXPECT_EQ(tags(v2)[2], 99u);
  // Capacity has grown by a single step, from 16 to 24 here and to 27 below, so the failed
  // attempts did not enlarge it.
  EXPECT_EQ(corx_vector_capacity(v), 24u);
  EXPECT_EQ(corx_vector2_capacity(v2), 27u);
  EXPECT_EQ(corx_vector_delete(v), 0u);
  EXPECT_EQ(corx_vector2_delete(v2), 0u);
}

// Each kind of vector is created again and again with a later allocation failing, until a creation
// needs fewer allocations than that. The thread-safe flag is set so that the setup it requires is
// covered too.
TEST_F(VectorTest, CreateUnderAllocationFailure) {
  for (int kind = 0; kind < 2; ++kind) {
    for (uint64_t n = 1;; ++n) {
      uint64_t live = quelt_manager_mem_live_count();
      corx_vector* v = nullptr;
      corx_vector2* v2 = nullptr;
      quelt_manager_mem_fail_nth(n);
      quelt_error_t rc = kind == 0 ? corx_vector_create(&v, CORX_VECTOR_THREADSAFE, nullptr, nullptr)
                                   : corx_vector2_create(&v2, 16, CORX_VECTOR_THREADSAFE, nullptr, nullptr);
      bool hit = quelt_manager_mem_fail_hit() != 0;
      quelt_manager_mem_fail_nth(0);
      if (!hit) {
        ASSERT_EQ(rc, 0u);
        // Only one of the two was created and the other is still null. Deleting null succeeds, so
        // both can be deleted without asking for the kind.
        EXPECT_EQ(corx_vector_delete(v), 0u);
        EXPECT_EQ(corx_vector2_delete(v2), 0u);
        break;
      }
      // The code depends on which allocation failed, so either one is accepted. In both cases the
      // output stays null and no block is left behind.
      EXPECT_TRUE(rc == kNoMemory || rc == kLockNoMemory) << rc;
      EXPECT_EQ(v, nullptr);
      EXPECT_EQ(v2, nullptr);
      EXPECT_EQ(quelt_manager_mem_live_count(), live);
    }
  }
}

}  // namespace
