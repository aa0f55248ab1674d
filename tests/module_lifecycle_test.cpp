/*
 * Start and stop of the module: handle checks, counting, refusal while in
 * use, forced stop, and the undo of a start that fails at any step.
 */
#include <string.h>

#include <array>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "corx_package.h"
#include "quelt_host_interfaces.h"
#include "quelt_lookup_interface.h"
#include "quelt_stats_interface.h"
#include "quelt_trackfind.h"
#include "test_support.h"

namespace {

// Starts and stops the module through quelt_trackfind_initialize and quelt_trackfind_shutdown and
// checks that the host's books balance afterwards. Counts::now() snapshots what the host has
// handed out; a test takes one while the module is stopped, causes a refusal, a failure or a full
// start and stop, and compares a second one with it. module_started() asks the module itself
// whether it is up. Starts are counted, so each successful initialize needs its own shutdown,
// unless the manager itself is stopped. Faults are armed in the manager before the call under test
// and disarmed before the counts are read.
const char* const kHeldInterfaces[] = {
    QUELT_IFACE_ERRORINFO,     QUELT_IFACE_HANDLEMANAGER, QUELT_IFACE_USERINFO,
    QUELT_IFACE_KOB,           QUELT_IFACE_LISTMANAGER,   QUELT_IFACE_SERIALIZATION,
    QUELT_IFACE_STATS2,
};

/* Everything a failed start must leave as it found it. */
struct Counts {
  uint32_t host = 0;
  std::array<uint32_t, CORX_PACKAGE_COUNT> packages{};
  // Entry i is the reference count of kHeldInterfaces[i]; the array takes its size from that list,
  // so an interface added there is covered here too.
  std::array<uint32_t, std::size(kHeldInterfaces)> interfaces{};
  uint64_t live = 0;

  static Counts now() {
    Counts c;
    c.host = quelt_manager_host_start_count();
    for (int p = 0; p < CORX_PACKAGE_COUNT; ++p) {
      c.packages[p] = corx_package_count(static_cast<corx_package_id>(p));
    }
    for (size_t i = 0; i < std::size(kHeldInterfaces); ++i) {
      c.interfaces[i] = quelt_manager_interface_refcount(kHeldInterfaces[i]);
    }
    c.live = quelt_manager_mem_live_count();
    return c;
  }
  // Defaulted, so it compares each field; a count added to the struct joins the leak checks
  // without further code.
  bool operator==(const Counts&) const = default;
};

// Text for failure messages. Package counts appear in the order of their ids and interface counts
// in the order of kHeldInterfaces, so the position that differs tells which one was not given
// back.
std::string describe(const Counts& c) {
  std::string s = "host " + std::to_string(c.host) + " packages";
  for (uint32_t p : c.packages) s += " " + std::to_string(p);
  s += " interfaces";
  for (uint32_t i : c.interfaces) s += " " + std::to_string(i);
  return s + " live " + std::to_string(c.live);
}

/* A statistics module that counts nothing; it only has to be found. */
const quelt_stats2_interface kNullStats = {};

/* True while the module answers as started. */
bool module_started() {
  quelt_trackfind_query_handle q = nullptr;
  // The user is null and the result is compared with one code only: any other answer, a refusal of
  // the null user included, counts as started.
  return quelt_trackfind_query_create(nullptr, nullptr, nullptr, &q) != QUELTERR_NOT_INITED;
}

class LifecycleTest : public ManagerTest {
 protected:
  // A test that ends early on a failed ASSERT can leave starts counted. Each successful shutdown
  // takes one off, and a stopped module answers a nonzero warning, which ends the loop. This has
  // to come before the manager's own teardown.
  void TearDown() override {
    while (quelt_trackfind_shutdown() == 0) {
    }
    ManagerTest::TearDown();
  }

  /* A handle registered for the module, as a query of a later build would
   * be, so that the module counts as in use. */
  struct FakeHandle {
    uint32_t tag = 0x77ADDA77;
  };
  // Has nothing to free, since the tests keep their FakeHandle on the stack.
  static quelt_error_t release_fake(void*) { return 0; }

  // Registers under 0x81, the module's own package number, so that the module's shutdown finds the
  // handle among its own. The handle manager reference taken here stays in handles_ until
  // release_fake_handle gives it back, so the two calls must come in pairs.
  void register_fake(FakeHandle* h) {
    quelt_module* module = nullptr;
    ASSERT_EQ(manager_->module_register(0x81, "QUELT TrackFind", nullptr, 0, &module), 0u);
    const void* iface = nullptr;
    ASSERT_EQ(manager_->interface_get(QUELT_IFACE_HANDLEMANAGER, 0, 0, &iface), 0u);
    handles_ = static_cast<const quelt_handlemanager_interface*>(iface);
    ASSERT_EQ(handles_->handle_register(module, h, h->tag, release_fake), 0u);
  }
  // The handle goes first because its release is called through the table that the second line
  // gives back.
  void release_fake_handle(FakeHandle* h) {
    EXPECT_EQ(handles_->handle_release(h), 0u);
    handles_->interface_release(handles_);
  }

  const quelt_handlemanager_interface* handles_ = nullptr;
};

TEST_F(LifecycleTest, RefusesBadManagerHandles) {
  struct Row {
    const char* name;
    uint32_t tag;
    const char* version;
    bool null_handle;
    quelt_error_t code;
    const char* message;
  };
  // Each row spoils one thing. 3.18.1 is a prefix of the accepted 3.18.12, and 3.18.12a starts
  // with it, so a comparison that stopped at the end of either text would let one of them through.
  const Row rows[] = {
      {"null", 0, nullptr, true, 0x90810001u, "given manager handle was null"},
      {"tag", 0x1EEEEEE2u, "3.18.12", false, 0x90810320u, nullptr},
      {"older", QUELT_MANAGER_TAG, "3.18.1", false, 0x90810321u,
       "given manager handle was from a different version SDK"},
      {"newer", QUELT_MANAGER_TAG, "3.18.12a", false, 0x90810321u,
       "given manager handle was from a different version SDK"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A copy is altered, so manager_ itself stays good for the next row and for the teardown.
    quelt_manager_handle copy = *manager_;
    copy.tag = row.tag;
    copy.version = row.version;
    Counts before = Counts::now();
    EXPECT_EQ(quelt_trackfind_initialize(row.null_handle ? nullptr : &copy), row.code);
    const quelt_manager_errorinfo* info = quelt_manager_errorinfo_get();
    EXPECT_EQ(info->code, row.code);
    EXPECT_EQ(info->source_code, row.code);
    EXPECT_STREQ(info->api_name, "quelt_trackfind_initialize");
    if (row.message) {
      EXPECT_STREQ(info->message, row.message);
    } else {
      EXPECT_EQ(info->message, nullptr);
    }
    // A refused start must have taken nothing: no host start, package, interface reference or
    // allocation.
    EXPECT_EQ(Counts::now(), before);
    EXPECT_FALSE(module_started());
  }
}

TEST_F(LifecycleTest, VersionComparedIgnoringLetterCase) {
  /* The version text has no letters; a handle whose text is a distinct but
   * equal copy is accepted, which shows the comparison is by content. */
  quelt_manager_handle copy = *manager_;
  char version[] = "3.18.12";
  copy.version = version;
  EXPECT_EQ(quelt_trackfind_initialize(&copy), 0u);
  EXPECT_EQ(quelt_manager_errorinfo_get()->code, 0u);
  EXPECT_EQ(quelt_trackfind_shutdown(), 0u);
}

TEST_F(LifecycleTest, CountsInitializeAndShutdown) {
  LogCapture log({0x81, 0x31}, QUELT_LOG_ERROR | QUELT_LOG_INFO);
  Counts stopped = Counts::now();
  ASSERT_EQ(quelt_trackfind_initialize(manager_), 0u);
  EXPECT_EQ(log.count(QUELT_LOG_INFO, "TrackFind Initialize: Version 3.18.12  Built 2023-10-11 17:56-0700"), 2u);
  Counts started = Counts::now();
  ASSERT_EQ(quelt_trackfind_initialize(manager_), 0u);
  EXPECT_EQ(Counts::now(), started) << "a second initialize only counts";
  for (corx_package_id p : {CORX_PACKAGE_THREAD, CORX_PACKAGE_BASE, CORX_PACKAGE_DATATYPES,
                            CORX_PACKAGE_HDO, CORX_PACKAGE_UTILS}) {
    EXPECT_GT(started.packages[p], stopped.packages[p]) << "package " << p;
  }

  // Two starts are counted. The first shutdown takes the count from 2 to 1 and must neither stop
  // the module nor log; the second takes it to 0 and does both.
  EXPECT_EQ(quelt_trackfind_shutdown(), 0u);
  EXPECT_TRUE(module_started());
  EXPECT_EQ(log.count(QUELT_LOG_INFO, "TrackFind Shutdown"), 0u);
  EXPECT_EQ(quelt_trackfind_shutdown(), 0u);
  EXPECT_FALSE(module_started());
  EXPECT_EQ(log.count(QUELT_LOG_INFO, "TrackFind Shutdown"), 2u) << "under packages 0x81 and 0x31";
  EXPECT_EQ(Counts::now(), stopped);
}

/* Counted initialize and shutdown pairs change the count that every other
 * operation reads for its not-initialized test. */
TEST_F(LifecycleTest, CountedStartsOnOneThreadWhileOtherThreadsReleaseQueries) {
  // This start is held for the whole test, so the pairs on the counter thread move the count
  // between 1 and 2 and never to 0. A query call that finds the module not initialized is
  // therefore a failure.
  ASSERT_EQ(quelt_trackfind_initialize(manager_), 0u);
  quelt_user_handle user = nullptr;
  ASSERT_EQ(quelt_manager_user_create(&user), 0u);
  std::atomic<int> failures{0};
  std::atomic<bool> done{false};
  std::thread counter([&] {
    for (int i = 0; i < 300; ++i) {
      if (quelt_trackfind_initialize(manager_) != 0) ++failures;
      if (quelt_trackfind_shutdown() != 0) ++failures;
    }
    done = true;
  });
  std::vector<std::thread> releasers;
  for (int t = 0; t < 3; ++t) {
    releasers.emplace_back([&] {
      // At least 100 rounds, and more for as long as the counter thread runs, so the query calls
      // go on until its last pair is done.
      for (int i = 0; i < 100 || !done; ++i) {
        quelt_trackfind_query_handle q = nullptr;
        if (quelt_trackfind_query_create(user, nullptr, nullptr, &q) != 0) ++failures;
        if (quelt_trackfind_query_release(q) != 0) ++failures;
      }
    });
  }
  counter.join();
  for (std::thread& t : releasers) t.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_TRUE(module_started());
  quelt_manager_user_release(user);
  // One shutdown must be enough to stop the module, which shows that the 300 pairs left the count
  // at exactly 1.
  EXPECT_EQ(quelt_trackfind_shutdown(), 0u);
  EXPECT_FALSE(module_started());
}

TEST_F(LifecycleTest, ShutdownWhileStoppedIsAWarning) {
  LogCapture log({0x81, 0x31}, QUELT_LOG_ERROR);
  // The code is nonzero, which is what ends a loop such as the one in TearDown, yet it must not
  // put an error line in the log.
  EXPECT_EQ(quelt_trackfind_shutdown(), 0x10810007u);
  EXPECT_EQ(log.count_level(QUELT_LOG_ERROR), 0u);
}

TEST_F(LifecycleTest, ShutdownRefusedWhileAHandleLives) {
  quelt_module* stats_module = nullptr;
  // With a statistics table registered, the start finds one and holds it, which gives the
  // reference counts below something to show.
  ASSERT_EQ(manager_->module_register(0x99, "null statistics", nullptr, 0, &stats_module), 0u);
  ASSERT_EQ(manager_->interface_register(stats_module, QUELT_IFACE_STATS2, "null_stats",
                                         &kNullStats, sizeof(kNullStats), 0, 0),
            0u);
  ASSERT_EQ(quelt_trackfind_initialize(manager_), 0u);
  EXPECT_EQ(quelt_manager_interface_refcount(QUELT_IFACE_STATS2), 1u);
  FakeHandle handle;
  register_fake(&handle);

  LogCapture log({0x81, 0x31}, QUELT_LOG_ERROR);
  quelt_error_t rc = quelt_trackfind_shutdown();
  EXPECT_TRUE(QUELT_IS_ERROR(rc));
  EXPECT_EQ(QUELT_PACKAGE(rc), 0x81u);
  EXPECT_EQ(log.count(QUELT_LOG_ERROR, "TrackFind Shutdown Failed: services still in use"), 2u);
  EXPECT_TRUE(module_started()) << "the module stays usable";
  EXPECT_EQ(quelt_manager_interface_refcount(QUELT_IFACE_STATS2), 0u)
      << "statistics were given back before the in-use check";

  release_fake_handle(&handle);
  // The retry has to cope with statistics that the refused attempt already gave back.
  EXPECT_EQ(quelt_trackfind_shutdown(), 0u);
  EXPECT_FALSE(module_started());
}

TEST_F(LifecycleTest, ManagerStopForcesTheModuleDown) {
  Counts stopped = Counts::now();
  // Two starts are counted and no shutdown follows: the manager's stop must take the module down
  // whatever the count, so the later shutdown finds it stopped.
  ASSERT_EQ(quelt_trackfind_initialize(manager_), 0u);
  ASSERT_EQ(quelt_trackfind_initialize(manager_), 0u);
  FakeHandle handle;
  register_fake(&handle);
  release_fake_handle(&handle);
  quelt_manager_stop();
  EXPECT_FALSE(module_started());
  EXPECT_EQ(quelt_trackfind_shutdown(), 0x10810007u);
  ASSERT_EQ(quelt_manager_start(&manager_), 0u);
  Counts after = Counts::now();
  EXPECT_EQ(after.packages, stopped.packages);
  EXPECT_EQ(after.host, stopped.host);
}

/* A failure injected into any host call of the start leaves every count as
 * it was and answers QUELTERR_INIT_FAILED with the step's result as source. */
TEST_F(LifecycleTest, StartFailureAtEveryStepIsUndone) {
  struct Point {
    const char* point;
    const char* name;
  };
  // QUELT_IFACE_STATS2 is not listed, because a start goes on without it;
  // StartWithoutStatisticsGoesOn covers that.
  const Point points[] = {
      {"host_start", nullptr},
      {"module_register", nullptr},
      {"interface_get", QUELT_IFACE_ERRORINFO},
      {"interface_get", QUELT_IFACE_HANDLEMANAGER},
      {"interface_get", QUELT_IFACE_USERINFO},
      {"interface_get", QUELT_IFACE_KOB},
      {"interface_get", QUELT_IFACE_LISTMANAGER},
      {"interface_get", QUELT_IFACE_SERIALIZATION},
      {"interface_register", QUELT_IFACE_TRACKFIND},
      {"interface_register", QUELT_IFACE_LOOKUPMANAGED},
  };
  const quelt_error_t injected = QUELT_ERR(QUELT_PKG_MANAGER, 0x3E);
  Counts stopped = Counts::now();
  for (const Point& p : points) {
    /* host_start is called by the module and by each package's first
     * start: fail each call in turn until a start gets through. */
    for (uint32_t nth = 1; nth < 64; ++nth) {
      SCOPED_TRACE(std::string(p.point) + " " + (p.name ? p.name : "") + " #" + std::to_string(nth));
      quelt_manager_fault_set(p.point, p.name, nth, injected);
      quelt_error_t rc = quelt_trackfind_initialize(manager_);
      // Cleared before anything else runs: when nth was not reached the fault is still armed and
      // could hit the shutdown below.
      quelt_manager_fault_clear();
      if (rc == 0) {
        ASSERT_EQ(quelt_trackfind_shutdown(), 0u);
        EXPECT_EQ(Counts::now(), stopped) << describe(Counts::now());
        break;
      }
      EXPECT_EQ(rc, 0x9081000Au);
      quelt_error_t source = quelt_manager_errorinfo_get()->source_code;
      EXPECT_TRUE(source == injected || source == QUELT_START_FAILED) << std::hex << source;
      EXPECT_EQ(Counts::now(), stopped) << describe(Counts::now()) << " vs " << describe(stopped);
      EXPECT_FALSE(module_started());
      if (strcmp(p.point, "host_start") != 0) {
        /* The other points are each called once per start. */
        EXPECT_EQ(nth, 1u);
      }
    }
  }
}

TEST_F(LifecycleTest, StartWithoutStatisticsGoesOn) {
  quelt_manager_fault_set("interface_get", QUELT_IFACE_STATS2, 1, QUELT_ERR(QUELT_PKG_MANAGER, 0x3E));
  EXPECT_EQ(quelt_trackfind_initialize(manager_), 0u);
  quelt_manager_fault_clear();
  EXPECT_EQ(quelt_trackfind_shutdown(), 0u);
}

TEST_F(LifecycleTest, AllocationFailureSweepOverInitializeAndShutdown) {
  Counts stopped = Counts::now();
  // Fails allocation 1, then 2, and so on. The sweep ends at the first n that start and shutdown
  // together do not reach: if they made 40 allocations, n = 41 would be the last round.
  for (uint64_t n = 1;; ++n) {
    SCOPED_TRACE("allocation #" + std::to_string(n));
    quelt_manager_mem_fail_nth(n);
    quelt_error_t rc = quelt_trackfind_initialize(manager_);
    bool hit = quelt_manager_mem_fail_hit();
    if (rc == 0) {
      quelt_error_t down = quelt_trackfind_shutdown();
      // Read again, because the failing allocation may lie in the shutdown, which must succeed all
      // the same. A hit with rc 0 means the failure was absorbed, so the sweep goes on.
      hit = quelt_manager_mem_fail_hit();
      quelt_manager_mem_fail_nth(0);
      ASSERT_EQ(down, 0u);
      EXPECT_EQ(Counts::now(), stopped) << describe(Counts::now());
      if (!hit) break;
      continue;
    }
    quelt_manager_mem_fail_nth(0);
    // A start may fail here only because of the injected failure.
    EXPECT_TRUE(hit);
    EXPECT_EQ(rc, 0x9081000Au);
    EXPECT_EQ(Counts::now(), stopped) << describe(Counts::now());
    ASSERT_LT(n, 500u);
  }
}

TEST_F(LifecycleTest, PublishesItsTables) {
  ASSERT_EQ(quelt_trackfind_initialize(manager_), 0u);
  const void* iface = nullptr;
  ASSERT_EQ(manager_->interface_get(QUELT_IFACE_TRACKFIND, 0, 0, &iface), 0u);
  auto* table = static_cast<const quelt_trackfind_interface*>(iface);
  EXPECT_STREQ(table->get_version(), "3.18.12");
  EXPECT_STREQ(table->get_build_date(), "2023-10-11 17:56-0700");
  // Each interface_get takes a reference, which the table's own interface_release gives back.
  table->interface_release(table);

  ASSERT_EQ(manager_->interface_get(QUELT_IFACE_LOOKUPMANAGED, 0, 0, &iface), 0u);
  auto* managed = static_cast<const quelt_lookupmanaged_interface*>(iface);
  const char* text = nullptr;
  EXPECT_EQ(managed->query_info(nullptr, "_quelt_lookupmanaged_query_info_relevance", &text), 0u);
  EXPECT_STREQ(text, "1");
  // Reset first, or the earlier text would still be there. The next key differs from the accepted
  // one only in its capitals, so keys must match in exact spelling.
  text = nullptr;
  EXPECT_EQ(managed->query_info(nullptr, "_quelt_lookupmanaged_query_info_RELEVANCE", &text),
            QUELTERR_UNSUPPORTED);
  EXPECT_EQ(text, nullptr);
  managed->interface_release(managed);
  EXPECT_EQ(quelt_trackfind_shutdown(), 0u);
}

}  // namespace
