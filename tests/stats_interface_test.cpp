// The statistics interface as the identification module calls it: what a
// session, an event, its keys and its items become in the file, the calls
// it refuses, allocation failures, and several threads on one file.
#include <signal.h>
#include <sys/resource.h>

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

#include "stats_fixture.h"

using namespace stats_test;

namespace {

constexpr quelt_error_t kSystem = QUELT_ERR(0x86, QUELT_CODE_SYSTEM_ERROR);

/* Every write past the writer journal's present size refused (EFBIG, as a
 * full disk would refuse it) until released. */
class WritesRefused {
 public:
  WritesRefused() {
    getrlimit(RLIMIT_FSIZE, &saved_);
    old_handler_ = signal(SIGXFSZ, SIG_IGN);
    rlimit limit = saved_;
    limit.rlim_cur = static_cast<rlim_t>(file_size(writer_journal()));
    held_ = setrlimit(RLIMIT_FSIZE, &limit) == 0;
  }
  ~WritesRefused() { release(); }
  WritesRefused(const WritesRefused&) = delete;
  WritesRefused& operator=(const WritesRefused&) = delete;
  bool held() const { return held_; }
  void release() {
    if (!held_) return;
    setrlimit(RLIMIT_FSIZE, &saved_);
    signal(SIGXFSZ, old_handler_);
    held_ = false;
  }

 private:
  rlimit saved_{};
  sighandler_t old_handler_ = SIG_DFL;
  bool held_ = false;
};

TEST_F(StatsTest, EventIsWrittenWithItsKeysAndItemsInOrder) {
  quelt_stats_session session = begin();
  quelt_stats_event event = create(session);
  EXPECT_EQ(stats_->stats_event_set(event, "S_BY", "FIND_ALBUMS"), 0u);
  EXPECT_EQ(stats_->stats_event_add_item(event, 1, "TRK_ID", "0a01", "7"), 0u);
  EXPECT_EQ(stats_->stats_event_add_item(event, 2, "ALB_ID", "0102", nullptr), 0u);
  EXPECT_EQ(stats_->stats_event_set(event, "MATCH_TYPE", "MULTI_MATCH"), 0u);
  EXPECT_EQ(stats_->stats_event_set(event, "PREFERRED_LANG", ""), 0u);
  EXPECT_EQ(stats_->stats_event_set(event, "B_CNT", "201"), 0u);
  // Not written before its commit.
  EXPECT_EQ(events(), 0);
  EXPECT_EQ(stats_->stats_event_commit(event), 0u);
  EXPECT_EQ(events(), 1);
  EXPECT_EQ(sql_rows(path_, "SELECT module, ended_ms IS NULL FROM sessions"), "quelt_trackfind|1\n");
  EXPECT_EQ(sql_rows(path_,
                     "SELECT lookup_place, kind, find_type, match_kind, error_code, item_count, closed_by FROM events"),
            "LOCAL|TOC|FIND_ALBUMS|MULTI_MATCH|NULL|2|commit\n");
  // Keys in the order set; items with their place among all of them.
  EXPECT_EQ(sql_rows(path_, "SELECT keys, items FROM events"),
            "[[\"S_BY\",\"FIND_ALBUMS\"],[\"MATCH_TYPE\",\"MULTI_MATCH\"],[\"PREFERRED_LANG\",\"\"],"
            "[\"B_CNT\",\"201\"]]|[[1,1,\"TRK_ID\",\"0a01\",\"7\"],[2,2,\"ALB_ID\",\"0102\",null]]\n");
  EXPECT_EQ(stats_->stats_session_end(session), 0u);
  EXPECT_EQ(sql_number(path_, "SELECT ended_ms >= started_ms FROM sessions"), 1);
}

// The match kind and item count an event is filed under, from what it
// carries.
TEST_F(StatsTest, MatchKindFollowsTheEventsKeysAndItems) {
  struct Case {
    const char* name;
    std::vector<std::pair<const char*, const char*>> keys;
    std::vector<uint32_t> items;
    const char* expected; /* match_kind|item_count|error_code */
  };
  const Case cases[] = {
      {"toc answer keeps its own match type", {{"MATCH_TYPE", "NO_MATCH"}}, {}, "NO_MATCH|0|NULL"},
      {"match type wins over the items", {{"MATCH_TYPE", "EXACT_MATCH"}}, {1, 2}, "EXACT_MATCH|2|NULL"},
      {"text without results", {{"S_BY", "FIND_MATCHES"}, {"ALBUM", "x"}}, {}, "NO_MATCH|0|NULL"},
      {"one result, two items of it", {{"S_BY", "FIND_MATCHES"}}, {1, 1}, "EXACT_MATCH|1|NULL"},
      {"three results", {}, {1, 2, 3}, "MULTI_MATCH|3|NULL"},
      {"a result number seen again later counts once", {}, {1, 2, 1}, "MULTI_MATCH|2|NULL"},
      {"error only", {{"ERROR", "2424373249"}}, {}, "ERROR|0|2424373249"},
      {"error, then the next answer's items", {{"ERROR", "2424373249"}}, {1}, "EXACT_MATCH|1|2424373249"},
      {"the last match type counts", {{"MATCH_TYPE", "NO_MATCH"}, {"MATCH_TYPE", "MULTI_MATCH"}}, {},
       "MULTI_MATCH|0|NULL"},
  };
  quelt_stats_session session = begin();
  for (const Case& c : cases) {
    quelt_stats_event event = create(session);
    for (auto& [key, value] : c.keys) ASSERT_EQ(stats_->stats_event_set(event, key, value), 0u) << c.name;
    for (uint32_t n : c.items) ASSERT_EQ(stats_->stats_event_add_item(event, n, "ALB_ID", "id", nullptr), 0u);
    ASSERT_EQ(stats_->stats_event_commit(event), 0u) << c.name;
    EXPECT_EQ(sql_rows(path_, "SELECT match_kind, item_count, error_code FROM events ORDER BY id DESC LIMIT 1"),
              std::string(c.expected) + "\n")
        << c.name;
  }
  stats_->stats_session_end(session);
}

// Every call the interface refuses: what it answers, and that the thread's
// error record then says what to do. Each case runs on a fresh session and
// event.
TEST_F(StatsTest, RefusedCallsAnswerTheirCodeAndAMessage) {
  struct Handles {
    quelt_stats_session session;
    quelt_stats_event event;
  };
  uint32_t foreign[8] = {0x12345678u, 0, 0, 0, 0, 0, 0, 0};
  auto* foreign_user = reinterpret_cast<quelt_user_handle>(foreign);
  struct Case {
    const char* name;
    std::function<quelt_error_t(const quelt_stats2_interface*, Handles&)> call;
    quelt_error_t expected;
  };
  quelt_user_handle user = user_;
  const Case cases[] = {
      {"begin without a user", [](auto s, Handles&) { quelt_stats_session x; return s->stats_session_begin(nullptr, "m", &x); },
       kInvalidArg},
      {"begin with a foreign user",
       [&](auto s, Handles&) { quelt_stats_session x; return s->stats_session_begin(foreign_user, "m", &x); },
       kInvalidHandle},
      {"begin without a module name",
       [&](auto s, Handles&) { quelt_stats_session x; return s->stats_session_begin(user, "", &x); }, kInvalidArg},
      {"begin without an out pointer", [&](auto s, Handles&) { return s->stats_session_begin(user, "m", nullptr); },
       kInvalidArg},
      {"end without a session", [](auto s, Handles&) { return s->stats_session_end(nullptr); }, kInvalidArg},
      {"end of an event", [](auto s, Handles& h) {
         return s->stats_session_end(reinterpret_cast<quelt_stats_session>(h.event)); }, kInvalidHandle},
      {"end twice", [](auto s, Handles& h) { s->stats_session_end(h.session); return s->stats_session_end(h.session); },
       kInvalidHandle},
      {"event on an ended session",
       [](auto s, Handles& h) {
         s->stats_session_end(h.session);
         quelt_stats_event x;
         return s->stats_event_create(h.session, "LOCAL", "TOC", &x);
       },
       kInvalidHandle},
      {"event without a kind",
       [](auto s, Handles& h) { quelt_stats_event x; return s->stats_event_create(h.session, "LOCAL", "", &x); },
       kInvalidArg},
      {"event without a place",
       [](auto s, Handles& h) { quelt_stats_event x; return s->stats_event_create(h.session, nullptr, "TOC", &x); },
       kInvalidArg},
      {"event with an endless kind",
       [](auto s, Handles& h) {
         std::string kind(100000, 'K');
         quelt_stats_event x;
         return s->stats_event_create(h.session, "LOCAL", kind.c_str(), &x);
       },
       kInvalidArg},
      {"set on a session", [](auto s, Handles& h) {
         return s->stats_event_set(reinterpret_cast<quelt_stats_event>(h.session), "K", "V"); }, kInvalidHandle},
      {"set after the commit", [](auto s, Handles& h) { s->stats_event_commit(h.event); return s->stats_event_set(h.event, "K", "V"); },
       kInvalidHandle},
      {"set without a key", [](auto s, Handles& h) { return s->stats_event_set(h.event, nullptr, "V"); }, kInvalidArg},
      {"set with an empty key", [](auto s, Handles& h) { return s->stats_event_set(h.event, "", "V"); }, kInvalidArg},
      {"set without a value", [](auto s, Handles& h) { return s->stats_event_set(h.event, "K", nullptr); }, kInvalidArg},
      {"set past the event's size",
       [](auto s, Handles& h) {
         std::string big(600000, 'v');
         s->stats_event_set(h.event, "K", big.c_str());
         return s->stats_event_set(h.event, "K", big.c_str());
       },
       kInvalidArg},
      {"item number 0", [](auto s, Handles& h) { return s->stats_event_add_item(h.event, 0, "ALB_ID", "a", nullptr); },
       kInvalidArg},
      {"item without an identifier",
       [](auto s, Handles& h) { return s->stats_event_add_item(h.event, 1, "ALB_ID", "", nullptr); }, kInvalidArg},
      {"item without a key", [](auto s, Handles& h) { return s->stats_event_add_item(h.event, 1, nullptr, "a", nullptr); },
       kInvalidArg},
      {"item after the session's end",
       [](auto s, Handles& h) { s->stats_session_end(h.session); return s->stats_event_add_item(h.event, 1, "A", "a", nullptr); },
       kInvalidHandle},
      {"commit without an event", [](auto s, Handles&) { return s->stats_event_commit(nullptr); }, kInvalidArg},
      {"commit twice", [](auto s, Handles& h) { s->stats_event_commit(h.event); return s->stats_event_commit(h.event); },
       kInvalidHandle},
      {"flush without a user", [](auto s, Handles&) { return s->stats_flush(nullptr); }, kInvalidArg},
      {"flush with a foreign user", [&](auto s, Handles&) { return s->stats_flush(foreign_user); }, kInvalidHandle},
  };
  for (const Case& c : cases) {
    Handles h{begin(), nullptr};
    h.event = create(h.session);
    EXPECT_EQ(c.call(stats_, h), c.expected) << c.name;
    EXPECT_FALSE(recorded_message().empty()) << c.name;
    // Whatever the case left open is closed, and never twice.
    stats_->stats_session_end(h.session);
  }
  // The cases' events still open at their session's end were written, and
  // nothing refused was.
  EXPECT_EQ(sql_number(path_, "SELECT count(*) FROM events, json_each(events.keys) k WHERE k.value ->> 0 = 'K'"), 1);
}

TEST_F(StatsTest, EventsLeftOpenAreWrittenAtTheSessionEndAndTheStop) {
  quelt_stats_session first = begin();
  quelt_stats_event at_end = create(first);
  stats_->stats_event_set(at_end, "ERROR", "2424373249");
  quelt_stats_session second = begin();
  quelt_stats_event at_stop = create(second, "TEXT");
  stats_->stats_event_set(at_stop, "ALBUM", "Harbour Lights");
  EXPECT_EQ(stats_->stats_session_end(first), 0u);
  stop();
  EXPECT_EQ(sql_rows(path_, "SELECT kind, match_kind, closed_by FROM events ORDER BY id"),
            "TOC|ERROR|session_end\nTEXT|NO_MATCH|stop\n");
  EXPECT_EQ(sql_number(path_, "SELECT count(*) FROM sessions WHERE ended_ms IS NOT NULL"), 2);
  // After the stop, handles of before are refused, begins too.
  start();
  EXPECT_EQ(stats_->stats_session_end(second), kInvalidHandle);
  EXPECT_EQ(stats_->stats_event_commit(at_stop), kInvalidHandle);
  stop();
  quelt_stats_session none = nullptr;
  EXPECT_EQ(kStatsInterface.stats_session_begin(user_, "quelt_trackfind", &none), kNotInited);
  EXPECT_EQ(kStatsInterface.stats_flush(user_), kNotInited);
  EXPECT_EQ(quelt_stats_stop(), QUELT_WARN(0x86, QUELT_CODE_NOT_INITED));
}

TEST_F(StatsTest, StartsCountAndKeepToOneFile) {
  EXPECT_EQ(quelt_stats_start(manager_, path_.c_str()), 0u);
  std::string other = dir_.file("other.db");
  EXPECT_EQ(quelt_stats_start(manager_, other.c_str()), kInvalidArg);
  EXPECT_NE(recorded_message().find("already started on"), std::string::npos) << recorded_message();
  EXPECT_EQ(quelt_stats_start(nullptr, path_.c_str()), kInvalidArg);
  EXPECT_EQ(quelt_stats_start(manager_, ""), kInvalidArg);
  EXPECT_EQ(quelt_stats_stop(), 0u);
  // Still started once: a session works.
  quelt_stats_session session = begin();
  EXPECT_EQ(stats_->stats_session_end(session), 0u);
}

// A commit the journal refuses (a full disk, an I/O error) keeps its
// event; the next commit, the flush or the session's end writes it.
TEST_F(StatsTest, RefusedCommitKeepsItsEventForTheNextWrite) {
  quelt_stats_session session = begin();
  for (int round = 0; round < 3; ++round) {
    WritesRefused refused;
    ASSERT_TRUE(refused.held());
    quelt_stats_event event = create(session);
    stats_->stats_event_set(event, "S_BY", "FIND_ALBUMS");
    EXPECT_EQ(stats_->stats_event_commit(event), kSystem);
    EXPECT_NE(recorded_message().find("could not be written"), std::string::npos) << recorded_message();
    EXPECT_NE(recorded_message().find("is kept"), std::string::npos) << recorded_message();
    EXPECT_EQ(stats_->stats_flush(user_), kSystem);
    refused.release();
    EXPECT_EQ(events(), round * 2);
    // Round 0: the next commit writes both; 1: the flush; 2: the end.
    quelt_stats_event next = create(session);
    stats_->stats_event_set(next, "S_BY", "FIND_ALBUMS");
    if (round == 0) {
      EXPECT_EQ(stats_->stats_event_commit(next), 0u);
    }
    if (round == 1) {
      EXPECT_EQ(stats_->stats_flush(user_), 0u);
      EXPECT_EQ(stats_->stats_event_commit(next), 0u);
    }
    if (round == 2) {
      EXPECT_EQ(stats_->stats_event_commit(next), 0u);
      EXPECT_EQ(stats_->stats_session_end(session), 0u);
    }
    EXPECT_EQ(events(), round * 2 + 2);
  }
}

// A session that ends while the journal refuses writes is kept until a
// flush can write its end.
TEST_F(StatsTest, SessionEndedWhileRefusedIsWrittenByTheFlush) {
  quelt_stats_session session = begin();
  quelt_stats_event event = create(session);
  EXPECT_EQ(stats_->stats_event_commit(event), 0u);
  WritesRefused refused;
  ASSERT_TRUE(refused.held());
  EXPECT_EQ(stats_->stats_session_end(session), kSystem);
  EXPECT_EQ(stats_->stats_session_end(session), kInvalidHandle);
  refused.release();
  EXPECT_EQ(stats_->stats_flush(user_), 0u);
  EXPECT_EQ(sql_rows(path_, "SELECT count(*), (SELECT ended_ms IS NOT NULL FROM sessions) FROM events"), "1|1\n");
}

// A batch's calls (begin, commits, flush, end) never wait for the file:
// another SQLite writer holding it locked holds none of them up. Their
// records are folded in once the file is free.
TEST_F(StatsTest, FileLockedByAnotherWriterHoldsUpNoBatchCall) {
  stop();
  stats_state().busy_ms = 30;
  start();
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(path_.c_str(), &other), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  for (int batch = 0; batch < 2; ++batch) {
    quelt_stats_session session = nullptr;
    ASSERT_EQ(stats_->stats_session_begin(user_, "quelt_trackfind", &session), 0u) << recorded_message();
    for (int i = 0; i < 3; ++i) {
      quelt_stats_event event = create(session);
      ASSERT_EQ(stats_->stats_event_commit(event), 0u) << recorded_message();
    }
    EXPECT_EQ(stats_->stats_flush(user_), 0u) << recorded_message();
    EXPECT_EQ(stats_->stats_session_end(session), 0u) << recorded_message();
  }
  ASSERT_EQ(sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(other);
  EXPECT_EQ(sql_rows(path_, "SELECT count(*), (SELECT count(*) FROM sessions WHERE ended_ms IS NOT NULL) FROM events"),
            "6|2\n");
}

// The writer's journal removed (or replaced) under it: its flush folds
// what it had appended there into the file, from the descriptor it still
// holds, and goes on in a new journal. Nothing acknowledged is lost with it.
TEST_F(StatsTest, FlushAfterTheJournalWasRemovedKeepsEveryEvent) {
  quelt_stats_session session = begin();
  for (int i = 0; i < 3; ++i) ASSERT_EQ(stats_->stats_event_commit(create(session)), 0u);
  std::string removed = writer_journal();
  ASSERT_EQ(remove(removed.c_str()), 0);
  ASSERT_EQ(stats_->stats_flush(user_), 0u) << recorded_message();
  // In the file already, without a fold by anyone else.
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open_v2(path_.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  sqlite3_stmt* stmt = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT count(*) FROM events", -1, &stmt, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
  EXPECT_EQ(sqlite3_column_int(stmt, 0), 3);
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  EXPECT_NE(writer_journal(), removed);
  EXPECT_GT(file_size(writer_journal()), 0);
  // Later records of the same session go to the new journal.
  ASSERT_EQ(stats_->stats_event_commit(create(session)), 0u);
  EXPECT_EQ(stats_->stats_session_end(session), 0u);
  EXPECT_EQ(sql_rows(path_, "SELECT count(*), count(ended_ms), (SELECT count(*) FROM events) FROM sessions"), "1|1|4\n");
}

// Past its size bound a writer moves on to a new journal and the fold
// thread folds the old one while the writer goes on: the journals stay
// small, every event arrives once, and the session spread over several
// journals is whole.
TEST_F(StatsTest, WriterMovesOnAtTheBoundAndTheFoldThreadFoldsTheOld) {
  quelt_stats_session session = begin();
  std::string first = writer_journal();
  std::string value(900, 'v');
  constexpr int kEvents = 3000; /* some 2.8 MB of records */
  for (int i = 0; i < kEvents; ++i) {
    quelt_stats_event event = create(session);
    std::string id = "E" + std::to_string(i);
    ASSERT_EQ(stats_->stats_event_set(event, "S_BY", value.c_str()), 0u);
    ASSERT_EQ(stats_->stats_event_add_item(event, 1, "ALB_ID", id.c_str(), nullptr), 0u);
    ASSERT_EQ(stats_->stats_event_commit(event), 0u) << recorded_message();
  }
  EXPECT_NE(writer_journal(), first);
  // The fold thread folds and removes the journals left behind: only the
  // current one stays.
  for (int waited = 0; journal_bytes(path_) > file_size(writer_journal()) && waited < 20000; waited += 10) {
    usleep(10000);
  }
  EXPECT_EQ(file_size(first), -1);
  EXPECT_EQ(journal_bytes(path_), file_size(writer_journal()));
  EXPECT_LT(file_size(writer_journal()), 1100000);
  EXPECT_EQ(stats_->stats_session_end(session), 0u);
  EXPECT_EQ(sql_rows(path_, "SELECT count(*), count(DISTINCT i.value ->> 3), (SELECT count(*) FROM sessions),"
                            " (SELECT module || '|' || (ended_ms IS NOT NULL) FROM sessions)"
                            " FROM events, json_each(events.items) i"),
            std::to_string(kEvents) + "|" + std::to_string(kEvents) + "|1|quelt_trackfind|1\n");
}

// Every allocation of a session's life fails in turn: each call answers 0
// or NO_MEMORY, nothing leaks, and each event reaches the file with exactly
// the keys and items whose calls answered 0.
TEST_F(StatsTest, AllocationFailureSweep) {
  stop();
  uint64_t live = quelt_manager_mem_live_count();
  bool finished = false;
  std::string expected;
  for (uint64_t n = 1; n < 400 && !finished; ++n) {
    quelt_manager_mem_fail_nth(n);
    quelt_error_t rc = quelt_stats_start(manager_, path_.c_str());
    std::vector<quelt_error_t> results;
    if (rc == 0) {
      const void* table = nullptr;
      ASSERT_EQ(manager_->interface_get(QUELT_IFACE_STATS2, 0, 0, &table), 0u);
      auto* s = static_cast<const quelt_stats2_interface*>(table);
      quelt_stats_session session = nullptr;
      results.push_back(s->stats_session_begin(user_, "quelt_trackfind", &session));
      if (results.back() == 0) {
        for (int e = 0; e < 2; ++e) {
          quelt_stats_event event = nullptr;
          results.push_back(s->stats_event_create(session, "LOCAL", "TOC", &event));
          if (results.back() != 0) continue;
          int keys = 0, items = 0;
          for (int k = 0; k < 20; ++k) {
            results.push_back(s->stats_event_set(event, "OPTION_KEY", "some value"));
            keys += results.back() == 0;
          }
          results.push_back(s->stats_event_add_item(event, 1, "TRK_ID", "0a00000000000011", "0a00000000000011"));
          items += results.back() == 0;
          // A commit refused for want of memory keeps its event: it is
          // written later, at the latest by the stop.
          results.push_back(s->stats_event_commit(event));
          expected += std::to_string(keys) + "/" + std::to_string(items) + "\n";
        }
        results.push_back(s->stats_flush(user_));
        results.push_back(s->stats_session_end(session));
      }
      s->interface_release(table);
      results.push_back(quelt_stats_stop());
    } else {
      EXPECT_EQ(rc, kNoMemory) << "allocation " << n;
    }
    finished = !quelt_manager_mem_fail_hit();
    quelt_manager_mem_fail_nth(0);
    for (quelt_error_t r : results) EXPECT_TRUE(r == 0 || r == kNoMemory) << "allocation " << n << ": " << std::hex << r;
    ASSERT_EQ(quelt_manager_mem_live_count(), live) << "allocation " << n;
  }
  EXPECT_TRUE(finished);
  EXPECT_EQ(sql_rows(path_, "SELECT json_array_length(keys) || '/' || json_array_length(items) FROM events ORDER BY id"),
            expected);
  start();
}

// Several threads, each with sessions of its own, write to one file
// through the one module; every event arrives whole.
TEST_F(StatsTest, ThreadsWritingOneFileLoseNothing) {
  constexpr int kThreads = 8, kEvents = 150;
  std::vector<std::thread> threads;
  const quelt_stats2_interface* s = stats_;
  quelt_user_handle user = user_;
  std::atomic<int> failures{0};
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([s, user, t, &failures] {
      quelt_stats_session session = nullptr;
      if (s->stats_session_begin(user, "quelt_trackfind", &session)) {
        ++failures;
        return;
      }
      for (int i = 0; i < kEvents; ++i) {
        quelt_stats_event event = nullptr;
        std::string id = std::to_string(t) + "-" + std::to_string(i);
        bool ok = s->stats_event_create(session, "LOCAL", "TOC", &event) == 0 &&
                  s->stats_event_set(event, "S_BY", "FIND_ALBUMS") == 0 &&
                  s->stats_event_add_item(event, 1, "ALB_ID", id.c_str(), nullptr) == 0 &&
                  s->stats_event_commit(event) == 0;
        if (!ok) ++failures;
        if (i % 50 == 49 && s->stats_flush(user) != 0) ++failures;
      }
      if (s->stats_session_end(session)) ++failures;
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(events(), kThreads * kEvents);
  EXPECT_EQ(sql_number(path_, "SELECT count(DISTINCT i.value ->> 3) FROM events, json_each(events.items) i"),
            kThreads * kEvents);
  EXPECT_EQ(sql_number(path_, "SELECT count(*) FROM sessions WHERE ended_ms IS NOT NULL"), kThreads);
}

// Reports read while threads write: each sees a whole state (events
// never fewer than before, every counted event's day counted too).
TEST_F(StatsTest, ReportsReadWhileThreadsWrite) {
  constexpr int kThreads = 4, kEvents = 100;
  const quelt_stats2_interface* s = stats_;
  quelt_user_handle user = user_;
  std::atomic<bool> done{false};
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([s, user, &failures] {
      quelt_stats_session session = nullptr;
      if (s->stats_session_begin(user, "quelt_trackfind", &session)) {
        ++failures;
        return;
      }
      for (int i = 0; i < kEvents; ++i) {
        quelt_stats_event event = nullptr;
        if (s->stats_event_create(session, "LOCAL", "TEXT", &event) || s->stats_event_set(event, "ALBUM", "A") ||
            s->stats_event_commit(event)) {
          ++failures;
        }
      }
      s->stats_session_end(session);
    });
  }
  std::string path = path_;
  std::thread reader([&] {
    uint64_t last = 0;
    while (!done) {
      quelt_stats_report* r = nullptr;
      if (quelt_stats_report_read(path.c_str(), 5, &r, nullptr, 0) != 0) {
        ++failures;
        break;
      }
      uint64_t by_day = 0;
      for (uint32_t d = 0; d < r->day_count; ++d) by_day += r->days[d].events;
      if (r->events < last || by_day != r->events) ++failures;
      last = r->events;
      quelt_stats_report_free(r);
    }
  });
  for (std::thread& t : threads) t.join();
  done = true;
  reader.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(events(), kThreads * kEvents);
}

// The manager's last stop stops the module too, writing what was open.
TEST_F(StatsTest, ManagerStopWritesWhatWasOpen) {
  quelt_stats_session session = begin();
  quelt_stats_event event = create(session);
  stats_->stats_event_set(event, "S_BY", "FIND_ALBUMS");
  stats_->interface_release(stats_);
  stats_ = nullptr;
  ASSERT_EQ(quelt_manager_stop(), 0u);
  EXPECT_EQ(sql_rows(path_, "SELECT closed_by FROM events"), "stop\n");
  EXPECT_EQ(quelt_stats_stop(), QUELT_WARN(0x86, QUELT_CODE_NOT_INITED));
  ASSERT_EQ(quelt_manager_start(&manager_), 0u);
}

}  // namespace
