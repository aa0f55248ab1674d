// Thread-safe corx_hashtable under several reader and writer threads: reads
// stay consistent, handed-out values stay readable after replacement, and
// unique-key registries hand every by-reference value to exactly one owner.
// Bounded loops, no timing; meant to run under ThreadSanitizer too.
#include <string.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "corx_hashtable.h"
#include "corx_package.h"
#include "quelt_manager_test.h"

namespace {

// Runs several threads against one shared table and checks afterwards that nothing was torn, lost
// or released by the wrong owner. The first test reads shared keys while writers replace them and
// add and remove keys of their own. The second lets threads compete to insert heap records under
// the same identifiers and tracks who must free each one. Threads record trouble in atomic
// counters, which are compared once all of them have been joined.
constexpr quelt_error_t kNotFound = 0x100D0003u;
constexpr quelt_error_t kOutOfRange = 0x100D0361u;
constexpr quelt_error_t kAlreadyExists = 0x900D0368u;

constexpr int kSharedKeys = 16;
constexpr int kReaders = 4;
constexpr int kWriters = 3;
constexpr int kRounds = 1500;

class HashtableConcurrency : public ::testing::Test {
 protected:
  void SetUp() override {
    live_before_ = quelt_manager_mem_live_count();
    ASSERT_EQ(corx_datatypes_start(), 0u);
  }
  void TearDown() override {
    EXPECT_EQ(corx_datatypes_stop(), 0u);
    EXPECT_EQ(quelt_manager_mem_live_count(), live_before_) << "counted allocations leaked";
  }
  uint64_t live_before_ = 0;
};

std::string shared_key(int i) { return "shared" + std::to_string(i); }

// The size includes the terminating NUL, and the last argument asks for a copy, so the caller's
// strings may go out of scope.
quelt_error_t put(corx_hashtable* t, const std::string& key, const std::string& value) {
  return corx_hashtable_value_add(t, key.c_str(), value.c_str(), value.size() + 1, 1);
}

TEST_F(HashtableConcurrency, ReadersSeeWholeValuesWhileWritersReplaceAndRemove) {
  corx_hashtable* t = nullptr;
  ASSERT_EQ(corx_hashtable_create(&t, CORX_HASHTABLE_THREADSAFE, nullptr), 0u);
  for (int i = 0; i < kSharedKeys; ++i) ASSERT_EQ(put(t, shared_key(i), shared_key(i) + ":init"), 0u);

  std::atomic<int> bad_reads{0};
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int r = 0; r < kReaders; ++r) {
    threads.emplace_back([&, r] {
      std::vector<const char*> held;
      for (int j = 0; j < kRounds; ++j) {
        int i = (j + r) % kSharedKeys;
        std::string key = shared_key(i);
        // Mixed case: the table folds ASCII letters.
        if (j % 2) key[0] = 'S';
        void* data = nullptr;
        uint64_t size = 0;
        if (corx_hashtable_value_get(t, key.c_str(), 0, &data, &size) != 0) {
          failures++;
          continue;
        }
        const char* text = static_cast<const char*>(data);
        // The colon keeps shared1 from matching a value of shared10. Comparing the length with the
        // returned size checks that text and size come from the same value.
        std::string prefix = shared_key(i) + ":";
        if (strncmp(text, prefix.c_str(), prefix.size()) != 0 || strlen(text) + 1 != size) bad_reads++;
        // A handed-out value must stay intact after later replacements.
        if (j % 50 == 0) held.push_back(text);
        uint32_t n = 0;
        // Shared keys are replaced but not removed, so the count must not drop below 16 at any
        // moment.
        if (corx_hashtable_count(t, &n) != 0 || n < static_cast<uint32_t>(kSharedKeys)) failures++;
        // Indices run to 39, while the table holds at most 34 values: 16 shared and up to six per
        // writer between its add and its remove. Out of range is therefore a normal answer here.
        quelt_error_t rc = corx_hashtable_value_enum(t, static_cast<uint32_t>(j % 40), nullptr, nullptr,
                                                     nullptr);
        if (rc != 0 && rc != kOutOfRange) failures++;
        rc = corx_hashtable_key_enum(t, static_cast<uint32_t>(j % 40), nullptr, &n);
        if (rc != 0 && rc != kOutOfRange) failures++;
      }
      for (const char* text : held) {
        if (strncmp(text, "shared", 6) != 0) bad_reads++;
      }
    });
  }
  for (int w = 0; w < kWriters; ++w) {
    threads.emplace_back([&, w] {
      for (int j = 0; j < kRounds; ++j) {
        // 7 and 16 share no factor, so a writer visits all 16 shared keys in any 16 rounds
        // running.
        int i = (j * 7 + w) % kSharedKeys;
        std::string value = shared_key(i) + ":w" + std::to_string(w) + "-" + std::to_string(j);
        quelt_error_t rc =
            j % 2 ? put(t, shared_key(i), value)
                  : corx_hashtable_value_replace(t, shared_key(i).c_str(), 0, value.c_str(),
                                                 value.size() + 1, 1);
        if (rc != 0) failures++;
        std::string own = "w" + std::to_string(w) + "_" + std::to_string(j);
        if (put(t, own, own) != 0) failures++;
        // Removal trails insertion by five rounds, so each writer ends with its keys from rounds
        // 1495 to 1499 in the table. That gives the 16 + 3 * 5 = 31 keys expected below.
        if (j >= 5) {
          std::string old = "w" + std::to_string(w) + "_" + std::to_string(j - 5);
          if (corx_hashtable_value_remove(t, old.c_str(), 0, nullptr, nullptr) != 0) failures++;
        }
      }
    });
  }
  for (std::thread& th : threads) th.join();

  EXPECT_EQ(bad_reads.load(), 0);
  EXPECT_EQ(failures.load(), 0);
  uint32_t keys = 0;
  ASSERT_EQ(corx_hashtable_key_count(t, &keys), 0u);
  EXPECT_EQ(keys, static_cast<uint32_t>(kSharedKeys + kWriters * 5));
  EXPECT_EQ(corx_hashtable_delete(t), 0u);
}

std::atomic<int> g_released{0};
// Runs for records the table still owns when it is deleted. The callback has no context argument,
// hence the global counter.
void count_release(void* data, uint64_t) {
  g_released++;
  delete static_cast<int*>(data);
}

TEST_F(HashtableConcurrency, UniqueRegistryHandsEachValueToOneOwner) {
  g_released = 0;
  corx_hashtable* t = nullptr;
  ASSERT_EQ(corx_hashtable_create(&t, CORX_HASHTABLE_THREADSAFE | CORX_HASHTABLE_UNIQUE_KEYS,
                                  count_release),
            0u);
  constexpr int kIds = 200;
  std::atomic<int> added{0}, refused{0}, removed{0}, failures{0};
  std::vector<std::thread> threads;
  for (int w = 0; w < 4; ++w) {
    threads.emplace_back([&, w] {
      for (int j = 0; j < kIds; ++j) {
        // Every thread tries every identifier; exactly one wins each.
        std::string id = "ID" + std::to_string((j + w * 17) % kIds);
        // The table takes the record over only when the add succeeds; after a refusal or failure
        // this thread still owns it and deletes it.
        int* record = new int(j);
        quelt_error_t rc = corx_hashtable_value_add(t, id.c_str(), record, sizeof(int), 0);
        if (rc == 0) {
          added++;
        } else if (rc == kAlreadyExists) {
          refused++;
          delete record;
        } else {
          failures++;
          delete record;
        }
        if (w % 2 == 1 && j % 3 == 0) {
          void* data = nullptr;
          // The lower-case spelling finds the ID keys through letter folding. A successful removal
          // hands the pointer back without the release callback, so the remover deletes it.
          std::string other = "id" + std::to_string((j * 13) % kIds);
          rc = corx_hashtable_value_remove(t, other.c_str(), 0, &data, nullptr);
          if (rc == 0) {
            removed++;
            delete static_cast<int*>(data);
          } else if (rc != kNotFound) {
            failures++;
          }
        }
        uint32_t n = 0;
        if (corx_hashtable_value_count(t, id.c_str(), &n) != 0) failures++;
      }
    });
  }
  for (std::thread& th : threads) th.join();
  uint32_t left = 0;
  ASSERT_EQ(corx_hashtable_key_count(t, &left), 0u);
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(added.load() + refused.load(), 4 * kIds);
  // An identifier removed by one thread can be added again by another, so added may exceed 200;
  // the difference is what must match the keys left.
  EXPECT_EQ(static_cast<int>(left), added.load() - removed.load());
  EXPECT_EQ(corx_hashtable_delete(t), 0u);
  EXPECT_EQ(g_released.load(), static_cast<int>(left));
}

}  // namespace
