// corx_hashtable: key folding, insertion order, growth, multi-value flat
// enumeration, removal, release and deferred release, clone, result codes
// and allocation failures.
#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "corx_hashtable.h"
#include "corx_package.h"
#include "hashtable_internal.h"
#include "quelt_manager_test.h"
#include "test_support.h"

namespace {

// Exercises the table's interface from a single thread: how keys compare, the order in which they
// enumerate, and who frees a value after replacement, removal, cloning or deletion. Helpers turn a
// table into a list of key=value strings so tests can compare entire contents, and a recording
// callback notes the order of releases. Parameterized rows vary the flags over one scenario. The
// sweeps repeat an operation with a later allocation failing each time and demand unchanged
// content and no lost blocks. The fixture starts the datatypes package and compares live block
// counts at the end.
constexpr quelt_error_t kInvalidArg = 0x900D0001u;
constexpr quelt_error_t kNoMemory = 0x900D0002u;
// A thread-safe table gets its lock from another package, so running out of memory there carries
// that package's number and not the table's.
constexpr quelt_error_t kLockNoMemory = 0x90020002u;
constexpr quelt_error_t kNotFound = 0x100D0003u;
constexpr quelt_error_t kNotInited = 0x900D0007u;
constexpr quelt_error_t kUnsupported = 0x900D000Bu;
constexpr quelt_error_t kHandleMismatch = 0x900D0321u;
constexpr quelt_error_t kOutOfRange = 0x100D0361u;
constexpr quelt_error_t kAlreadyExists = 0x900D0368u;

// Records every release callback call (data, size) in order.
std::vector<std::pair<void*, uint64_t>> g_released;
// Records without freeing, which suits the static arrays the tests pass as by-reference values.
void record_release(void* data, uint64_t size) { g_released.emplace_back(data, size); }

class HashtableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_released.clear();
    live_before_ = quelt_manager_mem_live_count();
    ASSERT_EQ(corx_datatypes_start(), 0u);
  }
  void TearDown() override {
    // Disarms any allocation failure still pending, so that the shutdown below and later tests
    // cannot run into it.
    quelt_manager_mem_fail_nth(0);
    EXPECT_EQ(corx_datatypes_stop(), 0u);
    EXPECT_EQ(quelt_manager_mem_live_count(), live_before_) << "counted allocations leaked";
  }

  corx_hashtable* make(uint32_t flags, corx_hashtable_release_fn release = nullptr) {
    corx_hashtable* t = nullptr;
    // EXPECT rather than ASSERT, because GoogleTest's fatal assertions need a function returning
    // void. The caller therefore goes on with a null table if creation fails.
    EXPECT_EQ(corx_hashtable_create(&t, flags, release), 0u);
    return t;
  }

  uint64_t live_before_ = 0;
};

// Adds a copied string value (with its NUL).
quelt_error_t add_text(corx_hashtable* t, const char* key, const char* text) {
  return corx_hashtable_value_add(t, key, text, strlen(text) + 1, 1);
}

std::string get_text(corx_hashtable* t, const char* key, uint32_t index = 0) {
  void* data = nullptr;
  if (corx_hashtable_value_get(t, key, index, &data, nullptr) != 0) return "<absent>";
  return data ? static_cast<const char*>(data) : "<null>";
}

// The whole table as "key=value" in flat order (values are copied texts or
// by-reference pointers printed as their text).
std::vector<std::string> snapshot(corx_hashtable* t) {
  std::vector<std::string> out;
  uint32_t keys = 0;
  EXPECT_EQ(corx_hashtable_key_count(t, &keys), 0u);
  for (uint32_t k = 0; k < keys; ++k) {
    const char* key = nullptr;
    uint32_t n = 0;
    EXPECT_EQ(corx_hashtable_key_enum(t, k, &key, &n), 0u);
    // Reading through get_text hands each value out. In a thread-safe table that changes a later
    // replacement: the old value is then kept until deletion.
    for (uint32_t i = 0; i < n; ++i) out.push_back(std::string(key) + "=" + get_text(t, key, i));
  }
  return out;
}

std::vector<std::string> keys_in_order(corx_hashtable* t) {
  std::vector<std::string> out;
  const char* key = nullptr;
  for (uint32_t k = 0; corx_hashtable_key_enum(t, k, &key, nullptr) == 0; ++k) out.push_back(key);
  return out;
}

// ---- hash and key folding --------------------------------------------------

TEST(HashtableHash, Djb2WithAsciiUpperCasing) {
  EXPECT_EQ(corx_hashtable_hash("", 0), 5381u);
  // The seed 5381 is multiplied by 33 and the byte added: 177573 + 65 = 177638 for the folded
  // letter, and 177573 + 97 = 177670 when the second argument asks for case to count.
  EXPECT_EQ(corx_hashtable_hash("a", 0), 5381u * 33 + 'A');
  EXPECT_EQ(corx_hashtable_hash("a", 1), 5381u * 33 + 'a');
  EXPECT_EQ(corx_hashtable_hash("Album", 0), corx_hashtable_hash("ALBUM", 1));
  // The byte must enter as unsigned: 0xE9 adds 233, where a signed char would subtract 23.
  EXPECT_EQ(corx_hashtable_hash("\xE9", 0), 5381u * 33 + 0xE9);
}

struct FoldRow {
  const char* name;
  uint32_t flags;
  const char* first;
  const char* second;
  bool same_key;
};

// '[' and '{' differ by 0x20, just as 'A' and 'a' do, and so do '@' and the backtick; folding by
// that bit alone would merge keys that must stay apart. In the accented pair the letters c, a and
// f fold, but the last bytes A9 and 89 are compared as they are.
const FoldRow kFoldRows[] = {
    {"FoldedAsciiLetters", 0, "Album", "ALBUM", true},
    {"FoldedMixed", 0, "quelt_Locale_1", "QUELT_LOCALE_1", true},
    {"CaseSensitiveLetters", CORX_HASHTABLE_CASE_SENSITIVE, "Album", "ALBUM", false},
    {"HighBytesExact", 0, "caf\xC3\xA9", "CAF\xC3\x89", false},
    {"HighBytesExactCaseSensitive", CORX_HASHTABLE_CASE_SENSITIVE, "\xC3\xA9", "\xC3\x89", false},
    {"OnlyLettersFold", 0, "a[", "A{", false},
    {"BacktickIsNotAt", 0, "`", "@", false},
    {"PrefixIsOtherKey", 0, "key", "key2", false},
};

// The base already derives from testing::Test, so the parameter comes in through
// WithParamInterface; TestWithParam would bring in a second Test base.
class HashtableFold : public HashtableTest, public ::testing::WithParamInterface<FoldRow> {};

TEST_P(HashtableFold, SecondKeyMatchesFirstOrNot) {
  const FoldRow& row = GetParam();
  corx_hashtable* t = make(row.flags);
  ASSERT_EQ(add_text(t, row.first, "1"), 0u);
  ASSERT_EQ(add_text(t, row.second, "2"), 0u);
  uint32_t keys = 0;
  ASSERT_EQ(corx_hashtable_key_count(t, &keys), 0u);
  EXPECT_EQ(keys, row.same_key ? 1u : 2u);
  // The stored key text is the one given first.
  EXPECT_EQ(keys_in_order(t)[0], row.first);
  // If both spellings are one key, the second add replaced the first value and both lookups give
  // 2; otherwise the first key keeps 1.
  EXPECT_EQ(get_text(t, row.first), row.same_key ? "2" : "1");
  EXPECT_EQ(get_text(t, row.second), "2");
  EXPECT_EQ(corx_hashtable_delete(t), 0u);
}

// Row names become part of the test names, which GoogleTest limits to letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Rows, HashtableFold, ::testing::ValuesIn(kFoldRows),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- growth and order ------------------------------------------------------

TEST_F(HashtableTest, GrowsAtThirteenthKeyAndKeepsOrder) {
  corx_hashtable* t = make(0);
  // An empty table has no buckets yet; the array arrives with the first key.
  EXPECT_EQ(corx_hashtable_bucket_count(t), 0u);
  struct Step {
    uint32_t keys;
    uint32_t buckets;
  };
  // Buckets double when a key would push the load past three quarters: 12 of 16 still fits, the
  // 13th key brings 32, the 25th 64 and the 49th 128. The rows sit on both sides of each doubling.
  const Step steps[] = {{1, 16}, {12, 16}, {13, 32}, {24, 32}, {25, 64}, {48, 64}, {49, 128}};
  std::vector<std::string> expected;
  uint32_t added = 0;
  for (const Step& s : steps) {
    for (; added < s.keys; ++added) {
      // Keys in descending order so insertion order differs from any sort.
      std::string key = "key" + std::to_string(1000 - added);
      ASSERT_EQ(add_text(t, key.c_str(), key.c_str()), 0u);
      expected.push_back(key);
    }
    EXPECT_EQ(corx_hashtable_bucket_count(t), s.buckets) << s.keys << " keys";
    EXPECT_EQ(keys_in_order(t), expected);
  }
  for (const std::string& key : expected) EXPECT_EQ(get_text(t, key.c_str()), key);
  EXPECT_EQ(corx_hashtable_delete(t), 0u);
}

TEST_F(HashtableTest, ReplacingKeepsPlaceAndCount) {
  corx_hashtable* t = make(0);
  ASSERT_EQ(add_text(t, "a", "1"), 0u);
  ASSERT_EQ(add_text(t, "b", "2"), 0u);
  // Matches a by folding and replaces its value in place; the snapshot keeps the first spelling
  // and the first position.
  ASSERT_EQ(add_text(t, "A", "3"), 0u);
  EXPECT_EQ(snapshot(t), (std::vector<std::string>{"a=3", "b=2"}));
  uint32_t n = 0;
  ASSERT_EQ(corx_hashtable_count(t, &n), 0u);
  EXPECT_EQ(n, 2u);
  EXPECT_EQ(corx_hashtable_delete(t), 0u);
}

TEST_F(HashtableTest, UniqueKeysRefuseSecondValue) {
  corx_hashtable* t = make(CORX_HASHTABLE_UNIQUE_KEYS);
  ASSERT_EQ(add_text(t, "id", "first"), 0u);
  EXPECT_EQ(add_text(t, "ID", "second"), kAlreadyExists);
  EXPECT_EQ(snapshot(t), (std::vector<std::string>{"id=first"}));
  EXPECT_EQ(corx_hashtable_delete(t), 0u);
}

TEST_F(HashtableTest, KeysByReferenceKeepCallersPointer) {
  corx_hashtable* t = make(CORX_HASHTABLE_KEYS_BY_REFERENCE);
  // Static, because the table keeps this pointer instead of a copy and it must stay valid until
  // the table is deleted.
  static const char kKey[] = "name";
  ASSERT_EQ(add_text(t, kKey, "v"), 0u);
  const char* key = nullptr;
  ASSERT_EQ(corx_hashtable_key_enum(t, 0, &key, nullptr), 0u);
  EXPECT_EQ(key, kKey);
  EXPECT_EQ(corx_hashtable_delete(t), 0u);
}

// ---- multi-value and flat enumeration --------------------------------------

struct EnumRead {
  uint32_t index;
  quelt_error_t rc;
  const char* key = nullptr;
  const char* value = nullptr;
};

void expect_reads(corx_hashtable* t, std::initializer_list<EnumRead> reads) {
  for (const EnumRead& r : reads) {
    const char* key = nullptr;
    void* data = nullptr;
    uint64_t size = 0;
    ASSERT_EQ(corx_hashtable_value_enum(t, r.index, &key, &data, &size), r.rc) << r.index;
    if (r.rc != 0) {
      EXPECT_EQ(key, nullptr);
      continue;
    }
    EXPECT_STREQ(key, r.key) << r.index;
    EXPECT_STREQ(static_cast<const char*>(data), r.value) << r.index;
    EXPECT_EQ(size, strlen(r.value) + 1);
  }
}

TEST_F(HashtableTest, FlatEnumerationAcrossMultiValueKeys) {
  corx_hashtable* t = make(CORX_HASHTABLE_MULTI_VALUE);
  ASSERT_EQ(add_text(t, "A", "a1"), 0u);
  ASSERT_EQ(add_text(t, "B", "b1"), 0u);
  // Folds onto A, so a2 joins that key's values and lands at flat position 1, ahead of b1,
  // although b1 was added earlier.
  ASSERT_EQ(add_text(t, "a", "a2"), 0u);
  expect_reads(t, {{0, 0, "A", "a1"}, {1, 0, "A", "a2"}, {2, 0, "B", "b1"}, {3, kOutOfRange}});
  // The cursor now sits on B; a third value of A shifts B's position.
  ASSERT_EQ(add_text(t, "A", "a3"), 0u);
  // Position 2 held b1 a moment ago, so an answer taken from a stale cursor would show here.
  expect_reads(t, {{2, 0, "A", "a3"}, {3, 0, "B", "b1"}, {4, kOutOfRange}});
  // Out of order and backwards reads are answered too.
  expect_reads(t, {{3, 0, "B", "b1"}, {0, 0, "A", "a1"}, {2, 0, "A", "a3"}, {1, 0, "A", "a2"}});
  uint32_t n = 0;
  ASSERT_EQ(corx_hashtable_value_count(t, "a", &n), 0u);
  EXPECT_EQ(n, 3u);
  ASSERT_EQ(corx_hashtable_count(t, &n), 0u);
  EXPECT_EQ(n, 4u);
  ASSERT_EQ(corx_hashtable_key_count(t, &n), 0u);
  EXPECT_EQ(n, 2u);
  EXPECT_EQ(corx_hashtable_delete(t), 0u);
}

TEST_F(HashtableTest, SequentialEnumerationOverManyKeys) {
  corx_hashtable* t = make(CORX_HASHTABLE_MULTI_VALUE);
  std::vector<std::string> expected;
  for (int k = 0; k < 40; ++k) {
    std::string key = "k" + std::to_string(k);
    // Keys get one, two or three values in turn: 13 full rounds of six plus one for k39 make 79
    // values, so position 79 is the first out of range.
    for (int i = 0; i <= k % 3; ++i) {
      std::string value = key + "/" + std::to_string(i);
      ASSERT_EQ(add_text(t, key.c_str(), value.c_str()), 0u);
    }
  }
  for (int k = 0; k < 40; ++k) {
    for (int i = 0; i <= k % 3; ++i) expected.push_back("k" + std::to_string(k) + "/" + std::to_string(i));
  }
  for (uint32_t i = 0; i < expected.size(); ++i) {
    void* data = nullptr;
    ASSERT_EQ(corx_hashtable_value_enum(t, i, nullptr, &data, nullptr), 0u);
    EXPECT_EQ(std::string(static_cast<const char*>(data)), expected[i]);
  }
  EXPECT_EQ(corx_hashtable_value_enum(t, static_cast<uint32_t>(expected.size()), nullptr, nullptr,
                                      nullptr),
            kOutOfRange);
  EXPECT_EQ(corx_hashtable_delete(t), 0u);
}

// ---- removal -------------------------------------------------------------------

TEST_F(HashtableTest, RemovingOnlyValueRemovesKey) {
  corx_hashtable* t = make(0);
  ASSERT_EQ(add_text(t, "A", "1"), 0u);
  ASSERT_EQ(add_text(t, "B", "2"), 0u);
  // Nonnull and nonzero start values make it visible that the call overwrites both outputs.
  void* data = reinterpret_cast<void*>(1);
  uint64_t size = 7;
  ASSERT_EQ(corx_hashtable_value_remove(t, "a", 0, &data, &size), 0u);
  // A copied value is destroyed: null and 0 come back.
  EXPECT_EQ(data, nullptr);
  EXPECT_EQ(size, 0u);
  uint32_t keys = 0;
  ASSERT_EQ(corx_hashtable_key_count(t, &keys), 0u);
  EXPECT_EQ(keys, 1u);
  EXPECT_EQ(corx_hashtable_value_get(t, "A", 0, nullptr, nullptr), kNotFound);
  EXPECT_EQ(corx_hashtable_value_remove(t, "A", 0, nullptr, nullptr), kNotFound);
  // B exists but has one value; an index past the last value answers like a missing key.
  EXPECT_EQ(corx_hashtable_value_remove(t, "B", 1, nullptr, nullptr), kNotFound);
  expect_reads(t, {{0, 0, "B", "2"}, {1, kOutOfRange}});
  EXPECT_EQ(corx_hashtable_delete(t), 0u);
}

TEST_F(HashtableTest, RemovingByReferenceValueHandsItBack) {
  static char v1[] = "one", v2[] = "two", v3[] = "three";
  corx_hashtable* t = make(CORX_HASHTABLE_MULTI_VALUE, record_release);
  ASSERT_EQ(corx_hashtable_value_add(t, "k", v1, 4, 0), 0u);
  ASSERT_EQ(corx_hashtable_value_add(t, "k", v2, 4, 0), 0u);
  ASSERT_EQ(corx_hashtable_value_add(t, "k", v3, 6, 0), 0u);
  // Moves the enumeration cursor to the last value, so the removal below has to deal with a
  // position that the shortened list no longer has.
  ASSERT_EQ(corx_hashtable_value_enum(t, 2, nullptr, nullptr, nullptr), 0u);
  void* data = nullptr;
  uint64_t size = 0;
  ASSERT_EQ(corx_hashtable_value_remove(t, "k", 0, &data, &size), 0u);
  EXPECT_EQ(data, v1);
  EXPECT_EQ(size, 4u);
  // The caller now owns the removed value, so the callback must not see it.
  EXPECT_TRUE(g_released.empty());
  // Later values moved down and the cursor was reset.
  expect_reads(t, {{0, 0, "k", "two"}, {1, 0, "k", "three"}, {2, kOutOfRange}});
  ASSERT_EQ(corx_hashtable_delete(t), 0u);
  // Deletion releases what is left, in order.
  EXPECT_EQ(g_released, (std::vector<std::pair<void*, uint64_t>>{{v2, 4}, {v3, 6}}));
}

// ---- release and deferred release ----------------------------------------

struct ReleaseRow {
  const char* name;
  uint32_t flags;
  // Whether the old value is handed out first; in a thread-safe table this decides between
  // immediate and deferred release.
  bool read_before_replace;
  bool released_at_replace;
};

// In these rows release is put off when the table is thread-safe, the old value has been read and
// CORX_HASHTABLE_RELEASE_REPLACED_AT_ONCE is not set. In the other rows the callback runs during
// the replace.
const ReleaseRow kReleaseRows[] = {
    {"PlainTableReadValue", 0, true, true},
    {"ThreadSafeUnreadValue", CORX_HASHTABLE_THREADSAFE, false, true},
    {"ThreadSafeReadValueIsDeferred", CORX_HASHTABLE_THREADSAFE, true, false},
    {"ReleaseAtOnce", CORX_HASHTABLE_THREADSAFE | CORX_HASHTABLE_RELEASE_REPLACED_AT_ONCE, true,
     true},
    {"MultiValueDeferred", CORX_HASHTABLE_THREADSAFE | CORX_HASHTABLE_MULTI_VALUE, true, false},
};

class HashtableRelease : public HashtableTest, public ::testing::WithParamInterface<ReleaseRow> {};

TEST_P(HashtableRelease, ReplacedValueReleasedAtReplaceOrAtDelete) {
  const ReleaseRow& row = GetParam();
  static char old_value[] = "old", new_value[] = "new", other[] = "other";
  corx_hashtable* t = make(row.flags, record_release);
  ASSERT_EQ(corx_hashtable_value_add(t, "k", old_value, 4, 0), 0u);
  ASSERT_EQ(corx_hashtable_value_add(t, "z", other, 6, 0), 0u);
  if (row.read_before_replace) {
    void* data = nullptr;
    ASSERT_EQ(corx_hashtable_value_get(t, "k", 0, &data, nullptr), 0u);
    EXPECT_EQ(data, old_value);
  }
  ASSERT_EQ(corx_hashtable_value_replace(t, "k", 0, new_value, 4, 0), 0u);
  using Calls = std::vector<std::pair<void*, uint64_t>>;
  Calls at_replace;
  if (row.released_at_replace) at_replace.emplace_back(old_value, 4);
  EXPECT_EQ(g_released, at_replace);
  // A deferred value is one waiting record. It goes through the callback at deletion, ahead of the
  // live values, so the final list comes out the same for all rows.
  EXPECT_EQ(corx_hashtable_deferred_count(t), row.released_at_replace ? 0u : 1u);
  EXPECT_EQ(get_text(t, "k"), "new");
  ASSERT_EQ(corx_hashtable_delete(t), 0u);
  // Deferred records first, then every entry's values in insertion order.
  EXPECT_EQ(g_released, (Calls{{old_value, 4}, {new_value, 4}, {other, 6}}));
}

INSTANTIATE_TEST_SUITE_P(Rows, HashtableRelease, ::testing::ValuesIn(kReleaseRows),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(HashtableTest, ThreadSafeCopiedValueStaysReadableAfterReplace) {
  corx_hashtable* t = make(CORX_HASHTABLE_THREADSAFE);
  ASSERT_EQ(add_text(t, "k", "first text"), 0u);
  void* held = nullptr;
  // value_enum counts as handing a value out, just as value_get does, so this text must outlive
  // both replacements.
  ASSERT_EQ(corx_hashtable_value_enum(t, 0, nullptr, &held, nullptr), 0u);
  ASSERT_EQ(add_text(t, "k", "second"), 0u);
  ASSERT_EQ(add_text(t, "k", "third"), 0u);
  EXPECT_STREQ(static_cast<const char*>(held), "first text");
  // "second" was never handed out, so only the first record waits.
  EXPECT_EQ(corx_hashtable_deferred_count(t), 1u);
  EXPECT_EQ(get_text(t, "k"), "third");
  EXPECT_EQ(corx_hashtable_delete(t), 0u);
}

TEST_F(HashtableTest, DeferredFirstRecordOutlivesRemovedKey) {
  static char v1[] = "v1", v2[] = "v2";
  corx_hashtable* t = make(CORX_HASHTABLE_THREADSAFE, record_release);
  ASSERT_EQ(corx_hashtable_value_add(t, "k", v1, 3, 0), 0u);
  // Both out-pointers are null, yet the read still counts as handing v1 out: the replacement below
  // does not release it.
  ASSERT_EQ(corx_hashtable_value_get(t, "k", 0, nullptr, nullptr), 0u);
  ASSERT_EQ(corx_hashtable_value_add(t, "k", v2, 3, 0), 0u);
  void* data = nullptr;
  // v2 goes straight back to the caller; v1 stays on the deferred list although its key is gone,
  // and is released by the delete.
  ASSERT_EQ(corx_hashtable_value_remove(t, "k", 0, &data, nullptr), 0u);
  EXPECT_EQ(data, v2);
  uint32_t keys = 1;
  ASSERT_EQ(corx_hashtable_key_count(t, &keys), 0u);
  EXPECT_EQ(keys, 0u);
  EXPECT_TRUE(g_released.empty());
  ASSERT_EQ(corx_hashtable_delete(t), 0u);
  EXPECT_EQ(g_released, (std::vector<std::pair<void*, uint64_t>>{{v1, 3}}));
}

TEST_F(HashtableTest, CopiedValuesNeverReachTheCallback) {
  corx_hashtable* t = make(0, record_release);
  ASSERT_EQ(add_text(t, "k", "a"), 0u);
  ASSERT_EQ(add_text(t, "k", "b"), 0u);
  ASSERT_EQ(corx_hashtable_delete(t), 0u);
  EXPECT_TRUE(g_released.empty());
}

TEST_F(HashtableTest, NullValueIsStoredAndCounted) {
  corx_hashtable* t = make(0);
  // Null data is accepted together with size 0; null with a nonzero size, or data with size 0, is
  // refused in WrongTagAndNullArguments.
  ASSERT_EQ(corx_hashtable_value_add(t, "k", nullptr, 0, 1), 0u);
  void* data = reinterpret_cast<void*>(1);
  uint64_t size = 9;
  ASSERT_EQ(corx_hashtable_value_get(t, "k", 0, &data, &size), 0u);
  EXPECT_EQ(data, nullptr);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(corx_hashtable_delete(t), 0u);
}

// ---- clone ------------------------------------------------------------------

TEST_F(HashtableTest, CloneCopiesFlagsOrderAndValues) {
  corx_hashtable* src = make(CORX_HASHTABLE_MULTI_VALUE | CORX_HASHTABLE_THREADSAFE);
  for (int i = 0; i < 20; ++i) {
    // Keys run from key19 down to key0. Those at i = 0, 4, 8, 12 and 16 get a second value; key0
    // comes at i = 19 and keeps one, which the last count relies on.
    std::string key = "key" + std::to_string(19 - i);
    ASSERT_EQ(add_text(src, key.c_str(), "x"), 0u);
    if (i % 4 == 0) {
      ASSERT_EQ(add_text(src, key.c_str(), "y"), 0u);
    }
  }
  static char shared[] = "shared";
  ASSERT_EQ(corx_hashtable_value_add(src, "ref", shared, 7, 0), 0u);
  corx_hashtable* copy = nullptr;
  ASSERT_EQ(corx_hashtable_clone(src, &copy), 0u);
  EXPECT_EQ(copy->flags, src->flags);
  EXPECT_NE(copy->lock, nullptr);
  // Each table needs a lock of its own, since either may be deleted first.
  EXPECT_NE(copy->lock, src->lock);
  EXPECT_EQ(corx_hashtable_bucket_count(copy), corx_hashtable_bucket_count(src));
  EXPECT_EQ(snapshot(copy), snapshot(src));
  // Copied bytes are duplicated; by-reference values are shared.
  void* a = nullptr;
  void* b = nullptr;
  ASSERT_EQ(corx_hashtable_value_get(src, "key0", 0, &a, nullptr), 0u);
  ASSERT_EQ(corx_hashtable_value_get(copy, "key0", 0, &b, nullptr), 0u);
  EXPECT_NE(a, b);
  ASSERT_EQ(corx_hashtable_value_get(copy, "ref", 0, &b, nullptr), 0u);
  EXPECT_EQ(b, shared);
  // A change to the copy must not show in the source, whose key0 still has one value.
  ASSERT_EQ(add_text(copy, "key0", "z"), 0u);
  uint32_t n = 0;
  ASSERT_EQ(corx_hashtable_value_count(src, "key0", &n), 0u);
  EXPECT_EQ(n, 1u);
  EXPECT_EQ(corx_hashtable_delete(src), 0u);
  EXPECT_EQ(corx_hashtable_delete(copy), 0u);
}

TEST_F(HashtableTest, CloneOfEmptyTable) {
  corx_hashtable* src = make(CORX_HASHTABLE_CASE_SENSITIVE);
  corx_hashtable* copy = nullptr;
  ASSERT_EQ(corx_hashtable_clone(src, &copy), 0u);
  // The copy must have taken over case sensitivity, or the lookup of a would find A.
  ASSERT_EQ(add_text(copy, "A", "1"), 0u);
  EXPECT_EQ(get_text(copy, "a"), "<absent>");
  EXPECT_EQ(corx_hashtable_delete(src), 0u);
  EXPECT_EQ(corx_hashtable_delete(copy), 0u);
}

TEST_F(HashtableTest, CloneRefusesSharedDataWithReleaseCallback) {
  static char v[] = "v";
  corx_hashtable* src = make(0, record_release);
  ASSERT_EQ(add_text(src, "copied", "c"), 0u);
  // With a callback, source and copy would both release this pointer, so one by-reference value is
  // enough to refuse the whole clone.
  ASSERT_EQ(corx_hashtable_value_add(src, "ref", v, 2, 0), 0u);
  // An impossible pointer value shows whether the refused clone wrote its out-parameter; it is
  // compared and not followed.
  corx_hashtable* copy = reinterpret_cast<corx_hashtable*>(1);
  EXPECT_EQ(corx_hashtable_clone(src, &copy), kUnsupported);
  EXPECT_EQ(copy, reinterpret_cast<corx_hashtable*>(1));
  EXPECT_TRUE(g_released.empty());
  EXPECT_EQ(corx_hashtable_delete(src), 0u);
}

// ---- result codes -----------------------------------------------------------

TEST_F(HashtableTest, WrongTagAndNullArguments) {
  corx_hashtable* t = make(0);
  ASSERT_EQ(add_text(t, "k", "v"), 0u);
  // A shallow copy shares all of t's blocks and differs in its tag alone. The calls must stop at
  // the tag check: a delete that got past it would free blocks t still uses.
  corx_hashtable bad = *t;
  bad.tag = 0x12345678u;
  corx_hashtable* tables[] = {&bad, nullptr};
  quelt_error_t expect_bad_tag = kHandleMismatch;
  for (corx_hashtable* x : tables) {
    quelt_error_t rc = x ? expect_bad_tag : kInvalidArg;
    uint32_t n = 77;
    void* data = nullptr;
    corx_hashtable* out = nullptr;
    SCOPED_TRACE(x ? "wrong tag" : "null table");
    EXPECT_EQ(corx_hashtable_value_add(x, "k", "v", 2, 1), rc);
    // Reading from a null table answers not found, where the other calls on it report an invalid
    // argument or, for delete, success.
    EXPECT_EQ(corx_hashtable_value_get(x, "k", 0, &data, nullptr), x ? rc : kNotFound);
    EXPECT_EQ(corx_hashtable_value_replace(x, "k", 0, "v", 2, 1), rc);
    EXPECT_EQ(corx_hashtable_value_remove(x, "k", 0, nullptr, nullptr), rc);
    EXPECT_EQ(corx_hashtable_value_count(x, "k", &n), rc);
    EXPECT_EQ(corx_hashtable_count(x, &n), rc);
    EXPECT_EQ(corx_hashtable_key_count(x, &n), rc);
    EXPECT_EQ(corx_hashtable_value_enum(x, 0, nullptr, nullptr, nullptr), rc);
    EXPECT_EQ(corx_hashtable_key_enum(x, 0, nullptr, nullptr), rc);
    EXPECT_EQ(corx_hashtable_clone(x, &out), rc);
    EXPECT_EQ(corx_hashtable_delete(x), x ? rc : 0u);
    EXPECT_EQ(n, 77u);
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(out, nullptr);
  }
  uint32_t n = 5;
  EXPECT_EQ(corx_hashtable_value_add(t, nullptr, "v", 2, 1), kInvalidArg);
  EXPECT_EQ(corx_hashtable_value_add(t, "k", nullptr, 2, 1), kInvalidArg);
  EXPECT_EQ(corx_hashtable_value_add(t, "k", "v", 0, 1), kInvalidArg);
  EXPECT_EQ(corx_hashtable_value_replace(t, "k", 0, nullptr, 3, 0), kInvalidArg);
  EXPECT_EQ(corx_hashtable_value_get(t, nullptr, 0, nullptr, nullptr), kInvalidArg);
  EXPECT_EQ(corx_hashtable_value_count(t, "k", nullptr), kInvalidArg);
  EXPECT_EQ(corx_hashtable_count(t, nullptr), kInvalidArg);
  EXPECT_EQ(corx_hashtable_clone(t, nullptr), kInvalidArg);
  EXPECT_EQ(corx_hashtable_create(nullptr, 0, nullptr), kInvalidArg);
  // Absent key: success, count left as the caller set it.
  EXPECT_EQ(corx_hashtable_value_count(t, "absent", &n), 0u);
  EXPECT_EQ(n, 5u);
  EXPECT_EQ(corx_hashtable_value_get(t, "k", 1, nullptr, nullptr), kNotFound);
  EXPECT_EQ(corx_hashtable_value_replace(t, "absent", 0, "v", 2, 1), kNotFound);
  EXPECT_EQ(corx_hashtable_key_enum(t, 1, nullptr, nullptr), kOutOfRange);
  EXPECT_EQ(snapshot(t), (std::vector<std::string>{"k=v"}));
  EXPECT_EQ(corx_hashtable_delete(t), 0u);
}

TEST_F(HashtableTest, ErrorsAreLoggedWarningsAreNot) {
  // Captures both levels, so a warning would be seen if one were logged. Of the three failing
  // calls below, the add is an error and the other two are warnings, hence one line.
  LogCapture log({QUELT_PKG_DATATYPES}, QUELT_LOG_ERROR | QUELT_LOG_WARNING);
  corx_hashtable* t = make(CORX_HASHTABLE_UNIQUE_KEYS);
  ASSERT_EQ(add_text(t, "k", "v"), 0u);
  EXPECT_EQ(add_text(t, "k", "v"), kAlreadyExists);
  EXPECT_EQ(corx_hashtable_value_get(t, "x", 0, nullptr, nullptr), kNotFound);
  EXPECT_EQ(corx_hashtable_value_enum(t, 9, nullptr, nullptr, nullptr), kOutOfRange);
  std::vector<LogLine> lines = log.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].source, "corx_hashtable");
  EXPECT_EQ(lines[0].level, QUELT_LOG_ERROR);
  EXPECT_EQ(lines[0].code, kAlreadyExists);
  EXPECT_EQ(corx_hashtable_delete(t), 0u);
}

TEST(HashtableNotStarted, CreateNeedsDatatypesPackage) {
  // A plain TEST, because the fixture would start the package. The count must be 0 here, or an
  // earlier test has left the package running.
  ASSERT_EQ(corx_package_count(CORX_PACKAGE_DATATYPES), 0u);
  corx_hashtable* t = nullptr;
  EXPECT_EQ(corx_hashtable_create(&t, 0, nullptr), kNotInited);
  EXPECT_EQ(t, nullptr);
}

// ---- allocation failures ------------------------------------------------------

// Runs `op` with the nth allocation failing, n = 1, 2, ... until it succeeds
// without reaching the failure. Each failing run must answer NO_MEMORY, leave
// the table's content as it was and give back every block it took.
template <class Op>
void sweep(corx_hashtable* t, Op op) {
  // The same table serves all runs: a failed run must leave the content as it was, so the next n
  // starts from the same state, and the first success ends the loop.
  for (uint64_t n = 1;; ++n) {
    ASSERT_LT(n, 100u) << "scenario never succeeded";
    // Taken before the failure is armed, so that the helper's own calls cannot use up the count.
    std::vector<std::string> before = snapshot(t);
    uint64_t live = quelt_manager_mem_live_count();
    quelt_manager_mem_fail_nth(n);
    quelt_error_t rc = op();
    bool hit = quelt_manager_mem_fail_hit() != 0;
    quelt_manager_mem_fail_nth(0);
    if (!hit) {
      ASSERT_EQ(rc, 0u);
      return;
    }
    // A thread-safe table's own lock reports its failure in its package.
    ASSERT_TRUE(rc == kNoMemory || rc == kLockNoMemory) << "allocation " << n << ": " << rc;
    EXPECT_EQ(snapshot(t), before) << "allocation " << n;
    EXPECT_EQ(quelt_manager_mem_live_count(), live) << "allocation " << n;
  }
}

// Runs the table creation `create` with the nth allocation failing, n = 1,
// 2, ... until it succeeds without reaching the failure. Each failing run
// must answer NO_MEMORY, hand out no table and give back every block it
// took; the table of the successful run is deleted.
template <class Create>
void sweep_create(Create create) {
  for (uint64_t n = 1;; ++n) {
    ASSERT_LT(n, 100u) << "creation never succeeded";
    uint64_t live = quelt_manager_mem_live_count();
    // Starts as null on each run, so a pointer left by a failed creation would show.
    corx_hashtable* t = nullptr;
    quelt_manager_mem_fail_nth(n);
    quelt_error_t rc = create(&t);
    bool hit = quelt_manager_mem_fail_hit() != 0;
    quelt_manager_mem_fail_nth(0);
    if (!hit) {
      ASSERT_EQ(rc, 0u);
      EXPECT_EQ(corx_hashtable_delete(t), 0u);
      return;
    }
    EXPECT_TRUE(rc == kNoMemory || rc == kLockNoMemory) << rc;
    EXPECT_EQ(t, nullptr);
    EXPECT_EQ(quelt_manager_mem_live_count(), live);
  }
}

struct SweepRow {
  const char* name;
  uint32_t flags;
  int keys_before;  // distinct keys present before the insertion
  const char* key;  // key inserted under the failures
  bool read_first;  // hand the key's value out before the insertion
  size_t released;  // release callback calls once the insertion succeeded
};

// With no keys the insertion also brings the first bucket array, and with 12 it brings the step to
// 32 buckets. The k1 rows hit an existing key: a second value under MULTI_VALUE, a replacement
// elsewhere. The plain table releases the old value at once although it was read, so its count is
// 1; the thread-safe one holds it back, so its count is 0.
const SweepRow kSweepRows[] = {
    {"FirstKey", 0, 0, "new", false, 0},
    {"ThirteenthKeyGrows", 0, 12, "new", false, 0},
    {"MultiValueListGrows", CORX_HASHTABLE_MULTI_VALUE, 3, "k1", false, 0},
    {"ReplaceInPlainTable", 0, 3, "k1", true, 1},
    // The replaced value was handed out: it must survive every failure and
    // the success (it waits for deletion).
    {"DeferredListGrows", CORX_HASHTABLE_THREADSAFE, 3, "k1", true, 0},
};

class HashtableSweep : public HashtableTest, public ::testing::WithParamInterface<SweepRow> {
 protected:
  // The row's table with its keys added and, where the row asks, its key
  // read once.
  void prepare(const SweepRow& row, corx_hashtable** out) {
    // The table goes out through a parameter because the fatal assertions below need a void
    // function. It is set before them, so the caller has it even if one fails.
    corx_hashtable* t = make(row.flags, record_release);
    *out = t;
    // Static, since the table keeps these pointers. The size 5 covers four characters and the NUL,
    // and the index i % 3 lets 12 keys share three texts.
    static char refs[3][8] = {"ref0", "ref1", "ref2"};
    for (int i = 0; i < row.keys_before; ++i) {
      std::string key = "k" + std::to_string(i);
      ASSERT_EQ(corx_hashtable_value_add(t, key.c_str(), refs[i % 3], 5, 0), 0u);
    }
    if (row.read_first) {
      ASSERT_EQ(corx_hashtable_value_get(t, row.key, 0, nullptr, nullptr), 0u);
    }
  }
};

TEST_P(HashtableSweep, InsertionUnderAllocationFailure) {
  const SweepRow& row = GetParam();
  corx_hashtable* t = nullptr;
  // A fatal assertion leaves just the helper it sits in; this wrapper ends the test as well.
  ASSERT_NO_FATAL_FAILURE(prepare(row, &t));
  static char added[] = "added";
  // The last argument 0 stores added by reference, so the table holds this very pointer and a
  // release of it could be recognised below.
  sweep(t, [&] { return corx_hashtable_value_add(t, row.key, added, 6, 0); });
  // A failed insertion releases nothing, neither the caller's data nor the
  // value it would have replaced.
  EXPECT_EQ(g_released.size(), row.released);
  for (const auto& call : g_released) EXPECT_NE(call.first, added);
  // Under MULTI_VALUE the key's earlier value sits at index 0 and the new one at 1; otherwise the
  // new value has replaced it or stands alone.
  EXPECT_EQ(get_text(t, row.key, (row.flags & CORX_HASHTABLE_MULTI_VALUE) ? 1 : 0), "added");
  EXPECT_EQ(corx_hashtable_delete(t), 0u);
}

// The same insertions through the unshared append, given the key's length
// and hash: the same outcomes and the same failure behaviour.
TEST_P(HashtableSweep, UnsharedAppendUnderAllocationFailure) {
  const SweepRow& row = GetParam();
  corx_hashtable* t = nullptr;
  ASSERT_NO_FATAL_FAILURE(prepare(row, &t));
  static char added[] = "added";
  sweep(t, [&] {
    // The caller supplies length and hash. The hash is asked for with 0, meaning folded, because
    // none of the rows is case-sensitive; a hash of the unfolded text could miss an existing key.
    return corx_hashtable_append_unshared(t, row.key, strlen(row.key),
                                          corx_hashtable_hash(row.key, 0), added, 6);
  });
  EXPECT_EQ(g_released.size(), row.released);
  for (const auto& call : g_released) EXPECT_NE(call.first, added);
  EXPECT_EQ(get_text(t, row.key, (row.flags & CORX_HASHTABLE_MULTI_VALUE) ? 1 : 0), "added");
  EXPECT_EQ(corx_hashtable_delete(t), 0u);
}

INSTANTIATE_TEST_SUITE_P(Rows, HashtableSweep, ::testing::ValuesIn(kSweepRows),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(HashtableTest, CloneUnderAllocationFailure) {
  for (uint32_t flags : {0u, CORX_HASHTABLE_THREADSAFE | CORX_HASHTABLE_MULTI_VALUE}) {
    corx_hashtable* src = make(flags);
    // 14 keys put the source past the first growth to 32 buckets, and keys get one to four adds,
    // so the clone has a grown table and longer value lists to copy. With flags 0 the extra adds
    // merely replace.
    for (int i = 0; i < 14; ++i) {
      std::string key = "key" + std::to_string(i);
      for (int v = 0; v <= i % 4; ++v) {
        ASSERT_EQ(add_text(src, key.c_str(), "value"), 0u);
      }
    }
    corx_hashtable* copy = nullptr;
    sweep(src, [&] {
      // Runs before each attempt, so it checks what the previous failed attempt left behind.
      EXPECT_EQ(copy, nullptr) << "a failed clone wrote its out-parameter";
      return corx_hashtable_clone(src, &copy);
    });
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(snapshot(copy), snapshot(src));
    EXPECT_EQ(corx_hashtable_delete(copy), 0u);
    EXPECT_EQ(corx_hashtable_delete(src), 0u);
  }
}

TEST_F(HashtableTest, CreateUnderAllocationFailure) {
  sweep_create([](corx_hashtable** t) { return corx_hashtable_create(t, CORX_HASHTABLE_THREADSAFE, nullptr); });
}

// ---- small tables and tables made in place ---------------------------------

// A table grows from the blocks carved behind it to blocks of their own
// without any change in what it holds: keys, values, order and removal work
// alike on both sides of the switch, and deletion gives every block back.
TEST_F(HashtableTest, ContentOutgrowingTheFirstBlockKeepsBehaviour) {
  for (uint32_t flags : {0u, CORX_HASHTABLE_MULTI_VALUE, CORX_HASHTABLE_THREADSAFE}) {
    SCOPED_TRACE(flags);
    corx_hashtable* t = make(flags);
    std::vector<std::string> expected;
    for (int i = 0; i < 40; ++i) {
      std::string key = "key_" + std::to_string(i % 20);
      // The text runs from 0 to 54 x's plus the number, so values of quite different sizes pass
      // through. Each key is added twice, at i and at i + 20.
      std::string value = std::string(static_cast<size_t>(i % 7) * 9, 'x') + std::to_string(i);
      ASSERT_EQ(add_text(t, key.c_str(), value.c_str()), 0u);
    }
    // Remove and add again: freed room is not needed for later blocks.
    for (int round = 0; round < 30; ++round) {
      std::string key = "churn" + std::to_string(round % 3);
      ASSERT_EQ(add_text(t, key.c_str(), "v"), 0u);
      // The add and the remove balance out, so 20 keys remain after 30 rounds.
      ASSERT_EQ(corx_hashtable_value_remove(t, key.c_str(), 0, nullptr, nullptr), 0u);
    }
    uint32_t keys = 0;
    ASSERT_EQ(corx_hashtable_key_count(t, &keys), 0u);
    EXPECT_EQ(keys, 20u);
    std::vector<std::string> order = keys_in_order(t);
    ASSERT_EQ(order.size(), 20u);
    for (int i = 0; i < 20; ++i) EXPECT_EQ(order[static_cast<size_t>(i)], "key_" + std::to_string(i));
    const bool multi = (flags & CORX_HASHTABLE_MULTI_VALUE) != 0;
    uint32_t count = 0;
    ASSERT_EQ(corx_hashtable_value_count(t, "KEY_3", &count), 0u);
    EXPECT_EQ(count, multi ? 2u : 1u);
    // Without MULTI_VALUE the second value replaced the first.
    EXPECT_EQ(get_text(t, "key_3", multi ? 1 : 0), std::string(23 % 7 * 9, 'x') + "23");
    if (multi) {
      EXPECT_EQ(get_text(t, "key_3", 0), std::string(3 * 9, 'x') + "3");
    }
    EXPECT_EQ(corx_hashtable_delete(t), 0u);
  }
}

TEST_F(HashtableTest, TableMadeInPlaceBehavesLikeAnyOther) {
  alignas(8) static unsigned char storage[kCorxHashtableInPlaceBytes];
  for (uint32_t flags : {CORX_HASHTABLE_MULTI_VALUE, CORX_HASHTABLE_THREADSAFE}) {
    SCOPED_TRACE(flags);
    uint64_t live = quelt_manager_mem_live_count();
    corx_hashtable* t = nullptr;
    ASSERT_EQ(corx_hashtable_create_in(storage, flags, record_release, &t), 0u);
    EXPECT_EQ(static_cast<void*>(t), static_cast<void*>(storage));
    static char refs[3][4] = {"r0", "r1", "r2"};
    for (int i = 0; i < 30; ++i) {
      std::string key = "k" + std::to_string(i % 15);
      // 30 adds over 15 keys: under MULTI_VALUE each key ends with two values, otherwise the
      // second add replaces the first.
      ASSERT_EQ(corx_hashtable_value_add(t, key.c_str(), refs[i % 3], 3, 0), 0u);
      // A small first bucket array serves the first three keys.
      if (i == 2) {
        // Three of four buckets is again three quarters; the fourth key then takes the table
        // directly to 16 and not to 8.
        EXPECT_EQ(corx_hashtable_bucket_count(t), 4u);
      } else if (i == 3) {
        EXPECT_EQ(corx_hashtable_bucket_count(t), 16u);
      }
    }
    EXPECT_EQ(keys_in_order(t).front(), "k0");
    EXPECT_EQ(keys_in_order(t).back(), "k14");
    uint32_t values = 0;
    ASSERT_EQ(corx_hashtable_count(t, &values), 0u);
    EXPECT_EQ(values, (flags & CORX_HASHTABLE_MULTI_VALUE) ? 30u : 15u);
    // A copy of a table made in place is an ordinary table of its own.
    alignas(8) static unsigned char other[kCorxHashtableInPlaceBytes];
    corx_hashtable* plain = nullptr;
    ASSERT_EQ(corx_hashtable_create_in(other, flags, nullptr, &plain), 0u);
    ASSERT_EQ(add_text(plain, "a", "1"), 0u);
    corx_hashtable* copy = nullptr;
    ASSERT_EQ(corx_hashtable_clone(plain, &copy), 0u);
    EXPECT_EQ(corx_hashtable_delete(plain), 0u);
    EXPECT_EQ(snapshot(copy), std::vector<std::string>{"a=1"});
    EXPECT_EQ(corx_hashtable_delete(copy), 0u);
    // The thread-safe table has already released 15 replaced values, none of which had been read.
    // Clearing leaves the delete's own calls to be counted: 15 there, 30 under MULTI_VALUE.
    g_released.clear();
    EXPECT_EQ(corx_hashtable_delete(t), 0u);
    EXPECT_EQ(g_released.size(), (flags & CORX_HASHTABLE_MULTI_VALUE) ? 30u : 15u);
    EXPECT_EQ(quelt_manager_mem_live_count(), live) << "deletion leaves only the storage";
    // The storage no longer holds a live table.
    EXPECT_EQ(corx_hashtable_count(t, &values), kHandleMismatch);
  }
}

TEST_F(HashtableTest, CreateInPlaceArgumentsAndFailures) {
  alignas(8) static unsigned char storage[kCorxHashtableInPlaceBytes];
  corx_hashtable* t = nullptr;
  EXPECT_EQ(corx_hashtable_create_in(nullptr, 0, nullptr, &t), kInvalidArg);
  EXPECT_EQ(corx_hashtable_create_in(storage, 0, nullptr, nullptr), kInvalidArg);
  EXPECT_EQ(t, nullptr);
  // Only the lock of a thread-safe table needs memory of its own.
  sweep_create([](corx_hashtable** out) {
    // A static array needs no capture, and since a failed run must leave it reusable, one array
    // serves the whole sweep.
    return corx_hashtable_create_in(storage, CORX_HASHTABLE_THREADSAFE, nullptr, out);
  });
  ASSERT_EQ(corx_datatypes_stop(), 0u);
  EXPECT_EQ(corx_hashtable_create_in(storage, 0, nullptr, &t), kNotInited);
  // Started again so that the stop in TearDown has its matching start.
  ASSERT_EQ(corx_datatypes_start(), 0u);
}

// The unshared append finds keys as every other operation does (folded
// letters, the fold step's hash) and keeps the table's key rules.
TEST_F(HashtableTest, UnsharedAppendKeepsKeyRules) {
  static char one[] = "1", two[] = "2";
  uint32_t hash = kCorxHashtableHashSeed;
  for (const char* p = "Key"; *p; ++p) {
    // The cast keeps bytes above 0x7F from being sign-extended before they enter the hash.
    hash = corx_hashtable_hash_fold_step(hash, static_cast<unsigned char>(*p));
  }
  EXPECT_EQ(hash, corx_hashtable_hash("KEY", 0));
  corx_hashtable* multi = make(CORX_HASHTABLE_MULTI_VALUE);
  ASSERT_EQ(corx_hashtable_append_unshared(multi, "Key", 3, hash, one, 2), 0u);
  // The hash was computed for Key but fits kEY as well, because the fold step treats both as KEY.
  // The first spelling stays as the stored key.
  ASSERT_EQ(corx_hashtable_append_unshared(multi, "kEY", 3, hash, two, 2), 0u);
  EXPECT_EQ(snapshot(multi), (std::vector<std::string>{"Key=1", "Key=2"}));
  EXPECT_EQ(corx_hashtable_delete(multi), 0u);
  corx_hashtable* unique = make(CORX_HASHTABLE_UNIQUE_KEYS);
  ASSERT_EQ(corx_hashtable_append_unshared(unique, "Key", 3, hash, one, 2), 0u);
  EXPECT_EQ(corx_hashtable_append_unshared(unique, "KEY", 3, hash, two, 2), kAlreadyExists);
  EXPECT_EQ(snapshot(unique), std::vector<std::string>{"Key=1"});
  EXPECT_EQ(corx_hashtable_delete(unique), 0u);
}

}  // namespace
