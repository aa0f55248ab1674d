// Many threads share the online provider, its cache and the service.
#include <gtest/gtest.h>

#include <thread>

#include "online_fixture.h"

// cpp-httplib comes from Debian uninstrumented: the synchronization inside
// its server's thread pool is invisible to ThreadSanitizer, which then
// reports the pool's hand-overs as races. Only reports with a frame in that
// library are set aside; races in this project's code are still reported.
#if defined(__SANITIZE_THREAD__)
extern "C" __attribute__((visibility("default"))) const char* __tsan_default_suppressions() { return "race:libcpp-httplib.so\n"; }
#endif

namespace online_test {
namespace {

TEST_F(OnlineTest, ThreadsShareTheProviderItsCacheAndTheService) {
  TempFile cache("threads");
  start_online(cache.path());
  const std::vector<Request> requests = {
      toc("150 23775 40800 67200 80250 94275 109125"),
      toc("150 25425 38850 69525 88950"),
      {"quelt_lookup_type_album", {{"quelt_lookup_data_album_title", "harbour lights"}}},
      {"quelt_lookup_type_lyric", {{"quelt_lookup_data_lyric_fragment", "harbour lights are burning"}}},
  };
  std::vector<std::string> expected;
  for (const Request& r : requests) expected.push_back(run(local_, {r}).trees[0]);
  constexpr int kThreads = 8;
  constexpr int kRounds = 12;
  std::vector<std::string> failures(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) {
        size_t which = static_cast<size_t>(t + i) % requests.size();
        Request r = requests[which];
        // Half the threads read through the cache, half only ask the service.
        if (t % 2) r.options = kNoCache;
        Outcome o = run(online_, {r});
        if (o.execute != 0 || o.results[0] != 0 || o.trees[0] != expected[which]) {
          failures[static_cast<size_t>(t)] = "round " + std::to_string(i) + ": " + std::to_string(o.execute) + " " +
                                             (o.messages.empty() ? "" : o.messages[0]);
          return;
        }
      }
    });
  }
  for (std::thread& th : threads) th.join();
  for (const std::string& f : failures) EXPECT_EQ(f, "");
  // Every request is in the cache once.
  const Pairs only = {{"quelt_lookup_option_cache_usage", "quelt_lookup_option_value_cache_only"}};
  for (size_t i = 0; i < requests.size(); ++i) {
    Request r = requests[i];
    r.options = only;
    Outcome o = run(online_, {r});
    EXPECT_EQ(o.results[0], 0u);
    EXPECT_EQ(o.trees[0], expected[i]);
  }
}

}  // namespace
}  // namespace online_test
