// Counted memory and injected allocation failures.
#include <gtest/gtest.h>

#include <string.h>

#include <thread>
#include <vector>

#include "quelt_host.h"
#include "quelt_manager_test.h"

namespace {

TEST(HostMemory, BlocksAreCountedUntilFreed) {
  // The counters cover the whole process, so the checks compare with the values found here and not
  // with zero.
  uint64_t live = quelt_manager_mem_live_count();
  uint64_t attempts = quelt_manager_mem_alloc_count();
  void* a = mem_alloc(16);
  // A request for zero bytes still yields a block of its own, which is counted and has to be
  // freed.
  void* b = mem_alloc(0);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(quelt_manager_mem_live_count(), live + 2);
  void* c = mem_realloc(a, 4096);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(quelt_manager_mem_live_count(), live + 2) << "a realloc moves a block, it adds none";
  // Growing a null pointer acts as a plain allocation and adds a third live block.
  void* d = mem_realloc(nullptr, 8);
  EXPECT_EQ(quelt_manager_mem_live_count(), live + 3);
  // Two mem_alloc and two mem_realloc calls make four attempts; a realloc counts here although it
  // adds no live block.
  EXPECT_EQ(quelt_manager_mem_alloc_count(), attempts + 4);
  mem_free(c);
  mem_free(b);
  mem_free(d);
  mem_free(nullptr);
  EXPECT_EQ(quelt_manager_mem_live_count(), live);
}

TEST(HostMemory, OnlyTheNthAllocationFails) {
  // Counting starts at this call, so a and b succeed, c gets null and d succeeds again because the
  // failure is spent.
  quelt_manager_mem_fail_nth(3);
  EXPECT_EQ(quelt_manager_mem_fail_hit(), 0);
  void* a = mem_alloc(8);
  void* b = mem_alloc(8);
  EXPECT_EQ(quelt_manager_mem_fail_hit(), 0);
  void* c = mem_alloc(8);
  EXPECT_EQ(quelt_manager_mem_fail_hit(), 1);
  void* d = mem_alloc(8);
  EXPECT_NE(a, nullptr);
  EXPECT_NE(b, nullptr);
  EXPECT_EQ(c, nullptr);
  EXPECT_NE(d, nullptr);
  mem_free(a);
  mem_free(b);
  mem_free(d);
  // Arming also resets the hit flag: it stood at 1 after c and must read 0 at the end.
  quelt_manager_mem_fail_nth(1);
  quelt_manager_mem_fail_nth(0);  // disarmed before it fired
  void* e = mem_alloc(8);
  EXPECT_NE(e, nullptr);
  EXPECT_EQ(quelt_manager_mem_fail_hit(), 0);
  mem_free(e);
}

TEST(HostMemory, FailedReallocKeepsTheBlock) {
  char* p = static_cast<char*>(mem_alloc(4));
  ASSERT_NE(p, nullptr);
  memcpy(p, "abc", 4);
  uint64_t live = quelt_manager_mem_live_count();
  quelt_manager_mem_fail_nth(1);
  // A realloc counts as an allocation for the injected failure. On null the old block stays with
  // the caller, unchanged and still live, so p must be freed below.
  EXPECT_EQ(mem_realloc(p, 1 << 20), nullptr);
  EXPECT_EQ(quelt_manager_mem_fail_hit(), 1);
  EXPECT_EQ(quelt_manager_mem_live_count(), live);
  EXPECT_STREQ(p, "abc");
  mem_free(p);
}

TEST(HostMemory, ExactlyOneFailureAcrossThreads) {
  constexpr int kThreads = 8;
  constexpr int kPerThread = 1000;
  // This arms attempt 4000 of 8000. Which thread meets it is left to scheduling, so only the sum
  // over the threads is checked.
  quelt_manager_mem_fail_nth(kThreads * kPerThread / 2);
  // Each thread writes only its own element and the sum is read after the joins, so no lock is
  // needed.
  std::vector<int> failures(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &failures] {
      for (int i = 0; i < kPerThread; ++i) {
        void* p = mem_alloc(32);
        if (!p) ++failures[t];
        mem_free(p);
      }
    });
  }
  for (auto& th : threads) th.join();
  int total = 0;
  for (int f : failures) total += f;
  EXPECT_EQ(total, 1);
  // Compared with zero and not with a starting count, so a block left over by an earlier test in
  // the same process fails here too.
  EXPECT_EQ(quelt_manager_mem_live_count(), 0u);
}

// The counts are kept per thread and summed when read: blocks made on one
// thread and freed on another, and blocks a thread leaves behind when it
// ends, are counted exactly, as are the attempts of every thread.
TEST(HostMemory, CountsStayExactWhileBlocksChangeThreads) {
  constexpr int kThreads = 8;
  constexpr int kPerThread = 500;
  const uint64_t live = quelt_manager_mem_live_count();
  const uint64_t attempts = quelt_manager_mem_alloc_count();
  std::vector<std::vector<void*>> made(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &made] {
      for (int i = 0; i < kPerThread; ++i) made[t].push_back(mem_alloc(24 + i % 100));
    });
  }
  for (auto& th : threads) th.join();
  // Every maker has ended; its blocks are still live.
  EXPECT_EQ(quelt_manager_mem_live_count(), live + kThreads * kPerThread);
  EXPECT_EQ(quelt_manager_mem_alloc_count(), attempts + kThreads * kPerThread);
  threads.clear();
  for (int t = 0; t < kThreads; ++t) {
    // Each thread frees the blocks of another.
    threads.emplace_back([t, &made] {
      for (void* p : made[(t + 1) % kThreads]) mem_free(p);
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(quelt_manager_mem_live_count(), live);
}

// Freed small blocks come back through the host's per-thread cache: they
// are counted like new ones, an armed failure still fails, every size gets
// a block at least as large as asked, and blocks made by a thread that has
// ended are freed like any other.
TEST(HostMemory, ReusedBlocksBehaveLikeNewOnes) {
  uint64_t live = quelt_manager_mem_live_count();
  std::vector<char*> blocks;
  // Steps of 7 give 158 sizes from 0 to 1099. Freeing them all before the rounds below gives those
  // rounds freed blocks to reuse.
  for (size_t size = 0; size <= 1100; size += 7) {
    char* p = static_cast<char*>(mem_alloc(size));
    ASSERT_NE(p, nullptr);
    blocks.push_back(p);
  }
  for (char* p : blocks) mem_free(p);
  EXPECT_EQ(quelt_manager_mem_live_count(), live);
  blocks.clear();
  for (int round = 0; round < 3; ++round) {
    for (size_t size = 0; size <= 1100; size += 7) {
      char* p = static_cast<char*>(mem_alloc(size));
      ASSERT_NE(p, nullptr);
      memset(p, 0x5A, size);  // the whole asked size is writable
      blocks.push_back(p);
    }
    EXPECT_EQ(quelt_manager_mem_live_count(), live + blocks.size());
    for (char* p : blocks) mem_free(p);
    blocks.clear();
  }
  // Leaves a freed block of the very size asked for next, so the armed failure must fire even when
  // a cached block could serve the request.
  void* reused = mem_alloc(40);
  mem_free(reused);
  quelt_manager_mem_fail_nth(1);
  EXPECT_EQ(mem_alloc(40), nullptr);
  EXPECT_EQ(quelt_manager_mem_fail_hit(), 1);
  std::vector<void*> from_other;
  std::thread([&from_other] {
    for (int i = 0; i < 200; ++i) {
      // The sizes cycle through 24, 40, 56, 72 and 88 bytes.
      void* p = mem_alloc(24 + i % 5 * 16);
      mem_free(mem_alloc(24 + i % 5 * 16));  // leaves blocks in that thread's cache
      from_other.push_back(p);
    }
  }).join();
  // The join has already ended the allocating thread, so these frees happen on a different thread
  // from the one that made the blocks.
  for (void* p : from_other) mem_free(p);
  EXPECT_EQ(quelt_manager_mem_live_count(), live);
}

TEST(HostMemory, Helpers) {
  char a[8] = "abcdefg";
  char b[8] = {};
  EXPECT_EQ(mem_copy(b, a, 8), b);
  EXPECT_EQ(mem_compare(a, b, 8), 0);
  // Source and target overlap: "abc" moves one place to the right over "bcd", which gives
  // "aabcefg".
  EXPECT_EQ(mem_move(a + 1, a, 3), a + 1);
  EXPECT_STREQ(a, "aabcefg");
  EXPECT_EQ(mem_fill(b, 'x', 3), b);
  EXPECT_LT(mem_compare("abc", "abd", 3), 0);
  // With length zero nothing is read, so null pointers compare as equal.
  EXPECT_EQ(mem_compare(nullptr, nullptr, 0), 0);
  EXPECT_EQ(b[0], 'x');
}

}  // namespace
