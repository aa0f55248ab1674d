/*
 * A batch filled from several threads: entry creation and entry inputs
 * from eight threads on one batch while another thread keeps searching it.
 */
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "batch_fixture.h"

namespace {

using BatchThreadsTest = BatchTest;

TEST_F(BatchThreadsTest, EightThreadsFillEntriesWhileASearchRuns) {
  constexpr int kThreads = 8;
  constexpr int kPerThread = 25;  // 200 entries: all within the limit
  std::atomic<bool> filling{true};
  std::atomic<int> failures{0};
  std::atomic<int> searches{0};
  std::atomic<int> odd_results{0};
  std::atomic<bool> searching{false};
  std::thread searcher([&] {
    searching = true;
    while (filling.load()) {
      quelt_error_t rc = quelt_trackfind_batch_find_albums(b_);
      /* An entry made but not filled yet has no input to search by. */
      if (rc != 0 && rc != QUELTERR_BAD_VALUE) ++odd_results;
      ++searches;
    }
  });
  std::vector<std::thread> fillers;
  for (int t = 0; t < kThreads; ++t) {
    fillers.emplace_back([this, t, &failures, &searching] {
      /* Fill only once the searcher runs, so the two overlap. */
      while (!searching.load()) std::this_thread::yield();
      for (int i = 0; i < kPerThread; ++i) {
        std::string id = "t" + std::to_string(t) + "-" + std::to_string(i);
        std::string album = "Night " + id;
        std::string toc = "150 " + std::to_string(1000 + i);
        if (quelt_trackfind_batch_query_create(b_, id.c_str()) != 0 ||
            quelt_trackfind_batch_query_set_text(b_, id.c_str(), QUELT_TRACKFIND_FIELD_ALBUM, "draft") != 0 ||
            quelt_trackfind_batch_query_set_text(b_, id.c_str(), QUELT_TRACKFIND_FIELD_ALBUM, album.c_str()) != 0 ||
            (i % 2 && quelt_trackfind_batch_query_set_toc_string(b_, id.c_str(), toc.c_str()) != 0) ||
            quelt_trackfind_batch_query_create(b_, id.c_str()) != QUELTERR_ALREADY_EXISTS) {
          ++failures;
        }
      }
    });
  }
  for (std::thread& f : fillers) f.join();
  filling = false;
  searcher.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(odd_results.load(), 0);
  EXPECT_GT(searches.load(), 0);

  /* Every entry made it, with the input it was given last. */
  size_t before = provider_->requests.size();
  ASSERT_EQ(quelt_trackfind_batch_find_albums(b_), 0u);
  EXPECT_EQ(provider_->requests.size() - before, size_t{kThreads * kPerThread});
  EXPECT_EQ(quelt_trackfind_batch_query_create(b_, "one-more"), 0u);
  EXPECT_EQ(quelt_trackfind_batch_query_create(b_, "too-many"), QUELTERR_OUT_OF_RANGE);
  struct Row {
    const char* id;
    const char* lookup_type;
  };
  for (const Row& row : {Row{"t3-4", "TEXT"}, Row{"T7-5", "TOC"}}) {
    SCOPED_TRACE(row.id);
    quelt_error_t rc = 0;
    quelt_kob_handle answer = fetch(row.id, &rc);
    if (rc == QUELTWARN_NOT_FOUND) {
      /* The provider keeps ids exactly; ask under the created spelling. */
      std::string created(row.id);
      created[0] = 't';
      answer = fetch(created.c_str(), &rc);
    }
    ASSERT_EQ(rc, 0u);
    EXPECT_EQ(result_value(answer, "quelt_ctx_album!", "_sdkmgr_val_lookup_type"), row.lookup_type);
    quelt_manager_kob_release(answer);
  }
}

}  // namespace
