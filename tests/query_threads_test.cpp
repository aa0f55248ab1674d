/*
 * Queries used from several threads: each thread with its own queries, and
 * two threads setting options on one shared query under its lock.
 */
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "module_fixture.h"
#include "query.h"

namespace {

using QueryThreadsTest = ModuleTest;

// Runs queries on several threads and counts what goes wrong in an atomic, which the main thread
// checks once all of them have been joined. In the first test each thread creates, fills, reads
// and releases its own queries, and only the user handle is shared. In the second, two threads
// write different options of one query, whose flag bits live in the same 64-bit word.
TEST_F(QueryThreadsTest, EachThreadDrivesItsOwnQueries) {
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([this, t, &failures] {
      for (int i = 0; i < 40; ++i) {
        quelt_trackfind_query_handle q = nullptr;
        if (quelt_trackfind_query_create(user_, nullptr, nullptr, &q) != 0) {
          ++failures;
          continue;
        }
        // The second offset differs for each thread and round, from 300 to 339 for t = 0 up to 800
        // to 839 for t = 5, and stays above 150.
        std::string toc = "150 " + std::to_string(300 + t * 100 + i);
        const char* value = nullptr;
        if (quelt_trackfind_query_set_toc_string(q, toc.c_str()) != 0 ||
            quelt_trackfind_query_set_text(q, QUELT_TRACKFIND_FIELD_ALBUM, "Blue") != 0 ||
            quelt_trackfind_query_option_set(q, QUELT_TRACKFIND_OPTION_ENABLE_XIDS, "1") != 0 ||
            quelt_trackfind_query_option_get(q, QUELT_TRACKFIND_OPTION_ENABLE_XIDS, &value) != 0 ||
            std::string(value) != "1") {
          ++failures;
        }
        if (quelt_trackfind_query_release(q) != 0) ++failures;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
}

TEST_F(QueryThreadsTest, TwoThreadsSetOptionsOnOneQuery) {
  quelt_trackfind_query_handle q = new_query();
  std::atomic<int> failures{0};
  auto writer = [&](const char* key, const char* on, const char* off) {
    for (int i = 0; i < 500; ++i) {
      if (quelt_trackfind_query_option_set(q, key, i % 2 ? on : off) != 0) ++failures;
      const char* value = nullptr;
      // Reads a key that neither thread writes, so reads mix with the other thread's writes.
      if (quelt_trackfind_query_option_get(q, QUELT_TRACKFIND_RESULT_RANGE_START, &value) != 0) {
        ++failures;
      }
    }
  };
  std::thread a(writer, QUELT_TRACKFIND_OPTION_ENABLE_XIDS, "true", "false");
  std::thread b(writer, QUELT_TRACKFIND_OPTION_ENABLE_CONTENT, "true", "false");
  // Both threads must have ended before data_flags is read directly.
  a.join();
  b.join();
  EXPECT_EQ(failures.load(), 0);
  /* Both ended on "true" (i = 499 is odd): neither lost the other's bit. */
  EXPECT_EQ(reinterpret_cast<trackfind_query*>(q)->data_flags, (uint64_t{1} << 49) | (uint64_t{1} << 50));
  EXPECT_EQ(quelt_trackfind_query_release(q), 0u);
}

}  // namespace
