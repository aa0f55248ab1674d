// Eight threads querying one catalog at once get the same answers as one
// thread alone.
#include <thread>

#include "lookup_local_fixture.h"

namespace lookup_local_test {
namespace {

// Runs one fixed workload on a single thread to get a reference, then on eight threads at once,
// and compares the results as text. The requests cover exact and fuzzy TOCs, text, tracks,
// matches, an identifier and a lyric, so different kinds of lookup overlap.
const std::vector<Request>& workload() {
  static const std::vector<Request> requests = {
      {"quelt_lookup_type_album",
       "toc",
       {{"quelt_lookup_data_toc", "150 20000 40000 60000"}},
       {{"quelt_lookup_option_full_result", "1"}}},
      {"quelt_lookup_type_album", "fuzzy", {{"quelt_lookup_data_toc", "182 15032 33032"}}},
      {"quelt_lookup_type_album", "text", {{"quelt_lookup_data_album_title", "harbour"}}},
      {"quelt_lookup_type_track", "tracks", {{"quelt_lookup_data_track_title", "northbound"}}},
      {"quelt_lookup_type_text_match", "match", {{"quelt_lookup_data_album_artist", "marée basse"}}},
      {"quelt_lookup_type_album", "id", {{"quelt_lookup_data_qeuid", "0100000000000008"}}},
      {"quelt_lookup_type_lyric", "lyric", {{"quelt_lookup_data_lyric_fragment", "mouettes"}}},
  };
  return requests;
}

class ThreadsTest : public LocalProviderTest {
 protected:
  std::string answers() {
    std::string out;
    for (const Kob& k : run(workload())) out += describe(k.get()) + "\n--\n";
    return out;
  }
};

TEST_F(ThreadsTest, ConcurrentLookupsAgreeWithOneThread) {
  // Computed before any thread starts, so the reference cannot be affected by them.
  const std::string expected = answers();
  ASSERT_NE(expected.find("Café Crème"), std::string::npos);
  constexpr int kThreads = 8;
  constexpr int kRounds = 5;
  std::vector<std::string> got(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      std::string mine;
      for (int r = 0; r < kRounds; ++r) {
        std::string a = answers();
        // Keeps a differing answer for the report; an empty string afterwards means every round
        // agreed.
        if (a != expected) mine = a;
      }
      // Each thread writes only its own element of a vector that is never resized meanwhile, so no
      // lock is needed.
      got[t] = mine.empty() ? expected : mine;
    });
  }
  for (std::thread& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(got[t], expected) << "thread " << t;
}

// More threads than the connection pool has shards, started in waves:
// threads that find their own shard empty take connections parked by
// others or open new ones, answers still agree, and a stop while the pool
// holds every connection closes them all (the fixture checks that no
// memory is left).
TEST_F(ThreadsTest, MoreThreadsThanPoolShardsShareConnections) {
  const std::string expected = answers();
  constexpr int kThreads = 24;
  std::vector<int> wrong(kThreads, 0);
  for (int wave = 0; wave < 2; ++wave) {
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        if (answers() != expected) ++wrong[t];
      });
    }
    for (std::thread& th : threads) th.join();
  }
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(wrong[t], 0) << "thread " << t;
}

// Lookups made on many threads outlive a stop and are executed and released
// on other threads than made them: each still answers, and the catalog
// closes once, when the last of them goes (the fixture checks that no
// memory is left; the sanitizers, that nothing is freed twice or used
// after).
TEST_F(ThreadsTest, LookupsReleasedOnOtherThreadsAfterAStopCloseTheCatalogOnce) {
  constexpr int kThreads = 8;
  constexpr int kPerThread = 10;
  std::vector<std::vector<quelt_lookup_handle>> made(kThreads);
  std::vector<int> errors(kThreads, 0);
  auto each_thread = [&](auto step) {
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) threads.emplace_back([&, t] { step(t); });
    for (std::thread& th : threads) th.join();
  };
  each_thread([&](int t) {
    for (int i = 0; i < kPerThread; ++i) {
      quelt_lookup_handle lookup = nullptr;
      if (iface_->lookup_create(iface_, nullptr, nullptr, &lookup) != 0 ||
          iface_->lookup_add_request(lookup, "quelt_lookup_type_album", "x", "tfd", 0) != 0 ||
          iface_->lookup_add_data(lookup, "x", "quelt_lookup_data_tui", "1003", 1) != 0) {
        ++errors[t];
      }
      made[t].push_back(lookup);
    }
  });
  ASSERT_EQ(quelt_lookup_local_stop(), 0u);
  each_thread([&](int t) {
    for (quelt_lookup_handle lookup : made[(t + 1) % kThreads]) {
      quelt_kob_handle response = nullptr;
      if (iface_->lookup_execute(lookup, nullptr, nullptr) != 0 ||
          iface_->lookup_get_response(lookup, "x", &response) != 0 ||
          displays(response, "quelt_ctx_album!") != "Café Crème") {
        ++errors[t];
      }
      quelt_manager_kob_release(response);
      if (iface_->lookup_release(lookup) != 0) ++errors[t];
    }
  });
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(errors[t], 0) << "thread " << t;
  ASSERT_EQ(quelt_lookup_local_start(manager_, catalog_.path()), 0u);
}

}  // namespace
}  // namespace lookup_local_test
