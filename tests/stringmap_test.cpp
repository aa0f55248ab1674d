// corx_stringmap: setting and reading strings, null and empty values, order,
// clone, result codes and allocation failures.
#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "corx_package.h"
#include "corx_stringmap.h"
#include "quelt_manager_test.h"
#include "test_support.h"

namespace {

// The expected codes are spelled out as numbers, so a changed code in the library fails these
// tests. The two that begin with 0x1 answer a read that finds nothing; entries() relies on such a
// nonzero code to end its loop.
constexpr quelt_error_t kInvalidArg = 0x900D0001u;
constexpr quelt_error_t kNoMemory = 0x900D0002u;
constexpr quelt_error_t kNotFound = 0x100D0003u;
constexpr quelt_error_t kNotInited = 0x900D0007u;
constexpr quelt_error_t kHandleMismatch = 0x900D0321u;
constexpr quelt_error_t kTypeMismatch = 0x900D0360u;
constexpr quelt_error_t kOutOfRange = 0x100D0361u;

// Brackets each test with the start and stop of the datatypes package and a count of live
// allocations. A test must delete each map it makes before it ends, or TearDown reports a leak.
class StringmapTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The baseline is read before the start, so blocks taken by the start itself must also be
    // given back by the stop.
    live_before_ = quelt_manager_mem_live_count();
    ASSERT_EQ(corx_datatypes_start(), 0u);
  }
  void TearDown() override {
    // Zero disarms the injected failure first, so one still armed by a test cannot hit the stop or
    // the next test.
    quelt_manager_mem_fail_nth(0);
    EXPECT_EQ(corx_datatypes_stop(), 0u);
    // Compared only after the stop, because the baseline dates from before the start.
    EXPECT_EQ(quelt_manager_mem_live_count(), live_before_) << "counted allocations leaked";
  }

  // The caller owns the returned map. A fatal ASSERT cannot be used in a function that returns a
  // value, so a failed create is only recorded and the test goes on with the pointer as create
  // left it.
  corx_stringmap* make(uint32_t flags = 0) {
    corx_stringmap* map = nullptr;
    EXPECT_EQ(corx_stringmap_create(&map, flags), 0u);
    return map;
  }

  uint64_t live_before_ = 0;
};

// The map as "key=value" in insertion order ("key=<null>" for null values).
std::vector<std::string> entries(corx_stringmap* map) {
  std::vector<std::string> out;
  const char* key = nullptr;
  const char* value = nullptr;
  // The first nonzero code ends the loop, whatever it is. An enumeration that failed midway would
  // therefore show up as a shorter list, which the callers notice by comparing the whole list or
  // its size.
  for (uint32_t i = 0; corx_stringmap_value_enum(map, i, &key, &value) == 0; ++i) {
    // The null check comes before the concatenation because appending a null char pointer to a
    // std::string is undefined. An empty value gives "k=", so it stays distinct from a null one.
    out.push_back(std::string(key) + "=" + (value ? value : "<null>"));
  }
  return out;
}

using Lines = std::vector<std::string>;

// Each row sets keys in turn and lists the map afterwards.
struct SetRow {
  // Becomes part of the generated test name, so it must be unique in the table and hold only
  // letters, digits and underscores.
  const char* name;
  uint32_t flags;
  // Plain pointers rather than std::string, since a row must be able to pass a null value as well
  // as an empty one.
  std::vector<std::pair<const char*, const char*>> sets;
  Lines expected;
};

// In the first row a=1, b=2, a=3 lists as a=3, b=2: the second set of "a" changes the value in
// place and does not move the key to the end. In the second row the value becomes "de" but the key
// keeps its first spelling, "Locale".
const SetRow kSetRows[] = {
    {"SecondSetReplacesAndKeepsPlace", 0, {{"a", "1"}, {"b", "2"}, {"a", "3"}}, {"a=3", "b=2"}},
    {"KeysIgnoreAsciiCase", 0, {{"Locale", "en"}, {"LOCALE", "de"}}, {"Locale=de"}},
    {"CaseSensitiveKeys", CORX_HASHTABLE_CASE_SENSITIVE, {{"Locale", "en"}, {"LOCALE", "de"}},
     {"Locale=en", "LOCALE=de"}},
    {"EmptyValue", 0, {{"k", ""}}, {"k="}},
    {"NullValue", 0, {{"k", "x"}, {"k", nullptr}}, {"k=<null>"}},
    {"NullThenText", 0, {{"k", nullptr}, {"k", "x"}}, {"k=x"}},
};

class StringmapSet : public StringmapTest, public ::testing::WithParamInterface<SetRow> {};

TEST_P(StringmapSet, ListsValuesInInsertionOrder) {
  const SetRow& row = GetParam();
  corx_stringmap* map = make(row.flags);
  for (const auto& [key, value] : row.sets) ASSERT_EQ(corx_stringmap_value_add(map, key, value), 0u);
  EXPECT_EQ(entries(map), row.expected);
  uint32_t n = 0;
  ASSERT_EQ(corx_stringmap_count(map, &n), 0u);
  // Repeated sets of one key count once: the first row makes three calls and expects 2.
  EXPECT_EQ(n, row.expected.size());
  EXPECT_EQ(corx_stringmap_delete(map), 0u);
}

INSTANTIATE_TEST_SUITE_P(Rows, StringmapSet, ::testing::ValuesIn(kSetRows),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(StringmapTest, ReadsReturnTheMapsOwnCopy) {
  corx_stringmap* map = make();
  char text[] = "value";
  ASSERT_EQ(corx_stringmap_value_add(map, "k", text), 0u);
  // The caller's buffer changes after the add. A map that had kept the pointer would now read
  // "Xalue".
  text[0] = 'X';
  const char* got = nullptr;
  // The key was added as "k"; asking for "K" also checks that reads ignore case when no flag is
  // set.
  ASSERT_EQ(corx_stringmap_value_get(map, "K", 0, &got), 0u);
  EXPECT_STREQ(got, "value");
  EXPECT_NE(got, text);
  // An empty value reads back as an empty string, a null one as null.
  ASSERT_EQ(corx_stringmap_value_add(map, "empty", ""), 0u);
  ASSERT_EQ(corx_stringmap_value_add(map, "null", nullptr), 0u);
  ASSERT_EQ(corx_stringmap_value_get(map, "empty", 0, &got), 0u);
  ASSERT_NE(got, nullptr);
  EXPECT_STREQ(got, "");
  // The output still points at the empty string from the read before, so finding null afterwards
  // proves that the call wrote it.
  ASSERT_EQ(corx_stringmap_value_get(map, "null", 0, &got), 0u);
  EXPECT_EQ(got, nullptr);
  // The value output is optional: the result code alone tells that the key is present.
  EXPECT_EQ(corx_stringmap_value_get(map, "null", 0, nullptr), 0u);
  EXPECT_EQ(corx_stringmap_delete(map), 0u);
}

TEST_F(StringmapTest, AbsentKeyLeavesOutputUntouched) {
  corx_stringmap* map = make();
  ASSERT_EQ(corx_stringmap_value_add(map, "present", "1"), 0u);
  const char* got = "untouched";
  EXPECT_EQ(corx_stringmap_value_get(map, "absent", 0, &got), kNotFound);
  // The third argument picks one of a key's values by index. This key has a single value, at index
  // 0, so index 1 is answered like an absent key.
  EXPECT_EQ(corx_stringmap_value_get(map, "present", 1, &got), kNotFound);
  EXPECT_STREQ(got, "untouched");
  // With one entry in the map, index 1 is the first past the end. Enumeration has a code of its
  // own for this, not the one for an absent key.
  EXPECT_EQ(corx_stringmap_value_enum(map, 1, nullptr, &got), kOutOfRange);
  EXPECT_STREQ(got, "untouched");
  EXPECT_EQ(corx_stringmap_delete(map), 0u);
}

TEST_F(StringmapTest, ValuesByReferenceAreTheCallersStrings) {
  // With this flag the map refers to the caller's memory, so the buffer has to outlive the map.
  corx_stringmap* map = make(CORX_STRINGMAP_VALUES_BY_REFERENCE);
  char text[] = "abc";
  ASSERT_EQ(corx_stringmap_value_add(map, "k", text), 0u);
  const char* got = nullptr;
  ASSERT_EQ(corx_stringmap_value_get(map, "k", 0, &got), 0u);
  EXPECT_EQ(got, text);
  // The stored size still ends at the old NUL: no longer a terminated string.
  text[3] = 'd';
  got = "untouched";
  // "abc" was stored as four bytes with the NUL at index 3. Once that byte is 'd' no terminator
  // lies within the stored size, and the read must refuse instead of handing out a pointer that
  // string functions would run past.
  EXPECT_EQ(corx_stringmap_value_get(map, "k", 0, &got), kTypeMismatch);
  EXPECT_STREQ(got, "untouched");
  text[3] = '\0';
  EXPECT_EQ(corx_stringmap_delete(map), 0u);
}

TEST_F(StringmapTest, CloneIsDeepAndIndependent) {
  corx_stringmap* src = make();
  // "b" goes in before "a", so a clone that sorted its keys would fail the comparison of the two
  // lists.
  ASSERT_EQ(corx_stringmap_value_add(src, "b", "2"), 0u);
  ASSERT_EQ(corx_stringmap_value_add(src, "a", "1"), 0u);
  ASSERT_EQ(corx_stringmap_value_add(src, "n", nullptr), 0u);
  corx_stringmap* copy = nullptr;
  ASSERT_EQ(corx_stringmap_clone(src, &copy), 0u);
  EXPECT_EQ(entries(copy), entries(src));
  const char* a = nullptr;
  const char* b = nullptr;
  ASSERT_EQ(corx_stringmap_value_get(src, "a", 0, &a), 0u);
  ASSERT_EQ(corx_stringmap_value_get(copy, "a", 0, &b), 0u);
  EXPECT_NE(a, b);
  // One replacement and one new key in the copy; the source must keep its three entries and the
  // old value of "a".
  ASSERT_EQ(corx_stringmap_value_add(copy, "a", "changed"), 0u);
  ASSERT_EQ(corx_stringmap_value_add(copy, "new", "x"), 0u);
  EXPECT_EQ(entries(src), (Lines{"b=2", "a=1", "n=<null>"}));
  EXPECT_EQ(entries(copy), (Lines{"b=2", "a=changed", "n=<null>", "new=x"}));
  EXPECT_EQ(corx_stringmap_delete(src), 0u);
  // The copy lives on without its source.
  EXPECT_EQ(entries(copy).size(), 4u);
  EXPECT_EQ(corx_stringmap_delete(copy), 0u);
}

TEST_F(StringmapTest, WrongTagAndNullArguments) {
  corx_stringmap* map = make();
  ASSERT_EQ(corx_stringmap_value_add(map, "k", "v"), 0u);
  // A hash table is not a string map.
  corx_hashtable* table = nullptr;
  ASSERT_EQ(corx_hashtable_create(&table, 0, nullptr), 0u);
  // The cast keeps the address, so the map functions receive a live object of another kind and
  // must tell so from the object itself.
  auto* bad = reinterpret_cast<corx_stringmap*>(table);
  corx_stringmap* handles[] = {bad, nullptr};
  for (corx_stringmap* x : handles) {
    SCOPED_TRACE(x ? "wrong tag" : "null map");
    quelt_error_t rc = x ? kHandleMismatch : kInvalidArg;
    const char* got = "untouched";
    corx_stringmap* out = nullptr;
    uint32_t n = 9;
    EXPECT_EQ(corx_stringmap_value_add(x, "k", "v"), rc);
    EXPECT_EQ(corx_stringmap_value_get(x, "k", 0, &got), rc);
    EXPECT_EQ(corx_stringmap_value_enum(x, 0, nullptr, &got), rc);
    EXPECT_EQ(corx_stringmap_count(x, &n), rc);
    EXPECT_EQ(corx_stringmap_clone(x, &out), rc);
    // Deleting null succeeds, unlike the other calls in this loop, which answer a null map with
    // kInvalidArg.
    EXPECT_EQ(corx_stringmap_delete(x), x ? rc : 0u);
    EXPECT_STREQ(got, "untouched");
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(n, 9u);
  }
  EXPECT_EQ(corx_stringmap_value_add(map, nullptr, "v"), kInvalidArg);
  EXPECT_EQ(corx_stringmap_clone(map, nullptr), kInvalidArg);
  EXPECT_EQ(corx_stringmap_create(nullptr, 0), kInvalidArg);
  EXPECT_EQ(entries(map), (Lines{"k=v"}));
  // The table is still alive here because the string map delete in the loop refused it; its own
  // delete function has to free it.
  EXPECT_EQ(corx_hashtable_delete(table), 0u);
  EXPECT_EQ(corx_stringmap_delete(map), 0u);
}

TEST_F(StringmapTest, ErrorsAreLoggedUnderStringmapSource) {
  LogCapture log({QUELT_PKG_DATATYPES}, QUELT_LOG_ERROR | QUELT_LOG_WARNING);
  EXPECT_EQ(corx_stringmap_value_add(nullptr, "k", "v"), kInvalidArg);
  corx_stringmap* map = make();
  EXPECT_EQ(corx_stringmap_value_get(map, "absent", 0, nullptr), kNotFound);
  std::vector<LogLine> lines = log.lines();
  // Two calls fail but one line is expected: the null map is logged, while the absent key is
  // reported by its code alone. The assertion is fatal because lines[0] is read next.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].source, "corx_stringmap");
  EXPECT_EQ(lines[0].code, kInvalidArg);
  EXPECT_EQ(corx_stringmap_delete(map), 0u);
}

// Uses plain TEST, as the fixture would start the package whose absence is being tested.
TEST(StringmapNotStarted, CreateNeedsDatatypesPackage) {
  uint64_t live = quelt_manager_mem_live_count();
  corx_stringmap* map = nullptr;
  EXPECT_EQ(corx_stringmap_create(&map, 0), kNotInited);
  EXPECT_EQ(map, nullptr);
  EXPECT_EQ(quelt_manager_mem_live_count(), live);
}

// ---- allocation failures ------------------------------------------------------

// Runs `op` with allocation n = 1, 2, ... failing until it succeeds without
// reaching the failure; every failing run answers NO_MEMORY, leaves `map`'s
// content as it was and gives back every block it took.
template <class Op>
void sweep(corx_stringmap* map, Op op) {
  // An operation that makes three allocations fails for n = 1, 2 and 3 and ends the sweep at n =
  // 4, when the armed failure is never reached.
  for (uint64_t n = 1;; ++n) {
    ASSERT_LT(n, 100u) << "scenario never succeeded";
    // The content and the live count are taken before arming, so that n counts only allocations
    // made by op.
    Lines before = entries(map);
    uint64_t live = quelt_manager_mem_live_count();
    quelt_manager_mem_fail_nth(n);
    quelt_error_t rc = op();
    bool hit = quelt_manager_mem_fail_hit() != 0;
    quelt_manager_mem_fail_nth(0);
    // The hit flag, not the result, decides when to stop: an operation that met the failure and
    // still answered 0 is caught by the kNoMemory check below.
    if (!hit) {
      ASSERT_EQ(rc, 0u);
      return;
    }
    ASSERT_EQ(rc, kNoMemory) << "allocation " << n;
    EXPECT_EQ(entries(map), before) << "allocation " << n;
    EXPECT_EQ(quelt_manager_mem_live_count(), live) << "allocation " << n;
  }
}

TEST_F(StringmapTest, AddAndCloneUnderAllocationFailure) {
  corx_stringmap* map = make();
  for (int i = 0; i < 12; ++i) {
    // Each key string dies at the end of its turn, so the later listings depend on the map having
    // copied the key.
    std::string key = "option" + std::to_string(i);
    ASSERT_EQ(corx_stringmap_value_add(map, key.c_str(), "on"), 0u);
  }
  // The 13th key grows the table; a present key gets a new record.
  sweep(map, [&] { return corx_stringmap_value_add(map, "option12", "off"); });
  // Matches "option3" without regard to case, so this replaces a value and the map stays at 13
  // entries.
  sweep(map, [&] { return corx_stringmap_value_add(map, "OPTION3", "changed"); });
  corx_stringmap* copy = nullptr;
  sweep(map, [&] {
    // Runs at the start of each attempt and so checks what the failed attempt before it left
    // behind.
    EXPECT_EQ(copy, nullptr) << "a failed clone wrote its out-parameter";
    return corx_stringmap_clone(map, &copy);
  });
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(entries(copy), entries(map));
  EXPECT_EQ(entries(map).size(), 13u);
  EXPECT_EQ(corx_stringmap_delete(copy), 0u);
  EXPECT_EQ(corx_stringmap_delete(map), 0u);
}

// The same scheme as sweep(), written out because no map exists yet whose content could be
// compared.
TEST_F(StringmapTest, CreateUnderAllocationFailure) {
  for (uint64_t n = 1;; ++n) {
    uint64_t live = quelt_manager_mem_live_count();
    // Reset to null on each turn, so the check below sees whether this turn's failed create wrote
    // a pointer.
    corx_stringmap* map = nullptr;
    quelt_manager_mem_fail_nth(n);
    quelt_error_t rc = corx_stringmap_create(&map, 0);
    bool hit = quelt_manager_mem_fail_hit() != 0;
    quelt_manager_mem_fail_nth(0);
    if (!hit) {
      ASSERT_EQ(rc, 0u);
      EXPECT_EQ(corx_stringmap_delete(map), 0u);
      break;
    }
    EXPECT_EQ(rc, kNoMemory);
    EXPECT_EQ(map, nullptr);
    EXPECT_EQ(quelt_manager_mem_live_count(), live);
  }
}

}  // namespace
