// The statistics file under other processes and faults: several writer
// processes at once, a writer killed midway, files that cannot be written
// or are not (or no longer) statistics files; and the report read from it.
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <zlib.h>

#include <functional>
#include <string>
#include <vector>

#include "stats_fixture.h"

extern char** environ;

using namespace stats_test;

namespace {

constexpr quelt_error_t kReadOnly = QUELT_ERR(0x86, QUELT_CODE_READ_ONLY);
constexpr quelt_error_t kNotFound = QUELT_ERR(0x86, QUELT_CODE_NOT_FOUND);
constexpr quelt_error_t kUnsupported = QUELT_ERR(0x86, QUELT_CODE_UNSUPPORTED);
constexpr quelt_error_t kSystem = QUELT_ERR(0x86, QUELT_CODE_SYSTEM_ERROR);
constexpr quelt_error_t kNotAStatsFile = QUELT_ERR(0x86, QUELT_STATS_CODE_NOT_A_STATS_FILE);
constexpr quelt_error_t kDamaged = QUELT_ERR(0x86, QUELT_STATS_CODE_DAMAGED);
constexpr quelt_error_t kTooSmall = QUELT_ERR(0x86, QUELT_CODE_BUFFER_TOO_SMALL);

// A running stats_writer whose standard output the test reads.
struct Writer {
  pid_t pid = -1;
  int out = -1;
};

Writer spawn_writer(const std::string& path, int count, int pause_us = 0, const char* extra = nullptr) {
  Writer w;
  int fds[2];
  if (pipe(fds) != 0) return w;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  std::string n = std::to_string(count), pause = std::to_string(pause_us);
  const char* argv[] = {QUELT_STATS_WRITER, path.c_str(), n.c_str(), pause.c_str(), extra, nullptr};
  if (posix_spawn(&w.pid, QUELT_STATS_WRITER, &actions, nullptr, const_cast<char**>(argv), environ) != 0) w.pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  w.out = fds[0];
  return w;
}

// Reads the writer's lines until it has acknowledged `wanted` commits (or
// ended, or 20 s passed); returns the last acknowledged number.
long read_acknowledged(Writer& w, long wanted, std::string* rest) {
  long last = 0;
  std::string pending;
  char buffer[4096];
  for (int waited = 0; last < wanted && waited < 20000;) {
    pollfd p = {w.out, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) {
      waited += 100;
      continue;
    }
    ssize_t got = read(w.out, buffer, sizeof buffer);
    if (got <= 0) break;
    pending.append(buffer, static_cast<size_t>(got));
    size_t end;
    while ((end = pending.find('\n')) != std::string::npos) {
      std::string line = pending.substr(0, end);
      pending.erase(0, end + 1);
      if (line.rfind("committed ", 0) == 0) last = std::stol(line.substr(10));
    }
  }
  if (rest) *rest = pending;
  return last;
}

int wait_writer(Writer& w) {
  int status = 0;
  waitpid(w.pid, &status, 0);
  close(w.out);
  return status;
}

// Events in the file that lack any of the keys and items a writer gives
// each (2 keys before its items, 1 after, 2 items): a torn event.
int64_t torn_events(const std::string& path) {
  return sql_number(path, "SELECT count(*) FROM events WHERE json_array_length(keys) != 3 OR json_array_length(items) != 2");
}

TEST(StatsProcessTest, FourWritersAtOnceLoseNoEvent) {
  TempDir dir;
  std::string path = dir.file("stats.db");
  constexpr int kWriters = 4, kEvents = 150;
  std::vector<Writer> writers;
  for (int i = 0; i < kWriters; ++i) writers.push_back(spawn_writer(path, kEvents));
  long acknowledged = 0;
  for (Writer& w : writers) {
    ASSERT_GT(w.pid, 0);
    acknowledged += read_acknowledged(w, kEvents, nullptr);
    int status = wait_writer(w);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  EXPECT_EQ(acknowledged, kWriters * kEvents);
  EXPECT_EQ(sql_number(path, "SELECT count(*) FROM events"), kWriters * kEvents);
  EXPECT_EQ(sql_number(path, "SELECT count(DISTINCT i.value ->> 3) FROM events, json_each(events.items) i"),
            kWriters * kEvents);
  EXPECT_EQ(sql_number(path, "SELECT count(DISTINCT process) FROM sessions WHERE ended_ms IS NOT NULL"), kWriters);
  EXPECT_EQ(torn_events(path), 0);
}

// A writer killed with SIGKILL at three points: every commit it had
// acknowledged is in the file, no event is torn, and the file takes new
// writers afterwards.
TEST(StatsProcessTest, KilledWriterLosesNoCommittedEvent) {
  TempDir dir;
  std::string path = dir.file("stats.db");
  int64_t before = 0;
  for (long kill_after : {1L, 37L, 160L}) {
    Writer w = spawn_writer(path, 1000000);
    ASSERT_GT(w.pid, 0);
    long acknowledged = read_acknowledged(w, kill_after, nullptr);
    ASSERT_GE(acknowledged, kill_after);
    kill(w.pid, SIGKILL);
    int status = wait_writer(w);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    int64_t now = sql_number(path, "SELECT count(*) FROM events");
    EXPECT_GE(now - before, acknowledged) << "killed after " << kill_after;
    EXPECT_EQ(torn_events(path), 0);
    EXPECT_EQ(sql_rows(path, "PRAGMA integrity_check"), "ok\n");
    before = now;
  }
  Writer w = spawn_writer(path, 5);
  EXPECT_EQ(read_acknowledged(w, 5, nullptr), 5);
  EXPECT_EQ(wait_writer(w), 0);
  EXPECT_EQ(sql_number(path, "SELECT count(*) FROM events"), before + 5);
  // The killed writers' sessions are there, never ended; the last one's
  // ended.
  EXPECT_EQ(sql_rows(path, "SELECT count(*), count(ended_ms), count(DISTINCT process) FROM sessions"), "4|1|4\n");
}

// A writer killed after its session's begin, events, flush and end reached
// only the journal (nothing folded yet): a report shows the session as it
// was left, its module, process and end time, and every event in it.
TEST(StatsProcessTest, SessionOnlyInTheJournalIsReportedAfterAKill) {
  struct Case {
    const char* how;
    const char* ended; /* ended_ms IS NOT NULL */
  };
  for (const Case& c : {Case{"die-after-flush", "0"}, Case{"die-after-end", "1"}}) {
    TempDir dir;
    std::string path = dir.file("stats.db");
    Writer w = spawn_writer(path, 25, 0, c.how);
    ASSERT_GT(w.pid, 0);
    EXPECT_EQ(read_acknowledged(w, 25, nullptr), 25) << c.how;
    int status = wait_writer(w);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << c.how << ": " << status;
    EXPECT_GT(journal_bytes(path), 0) << c.how;
    EXPECT_EQ(sql_rows(path, "SELECT count(*), module, process, " + std::string("ended_ms IS NOT NULL") +
                                 ", (SELECT count(*) FROM events WHERE session_id = sessions.id) FROM sessions"),
              "1|quelt_trackfind|" + std::to_string(w.pid) + "|" + c.ended + "|25\n")
        << c.how;
    EXPECT_EQ(sql_number(path, "SELECT count(*) FROM flushes"), 1) << c.how;
    EXPECT_EQ(journal_bytes(path), 0) << c.how;
    quelt_stats_report* report = nullptr;
    ASSERT_EQ(quelt_stats_report_read(path.c_str(), 5, &report, nullptr, 0), 0u);
    EXPECT_EQ(report->sessions, 1u);
    EXPECT_EQ(report->events, 25u);
    quelt_stats_report_free(report);
  }
}

// Runs `body` in a child process as the user "nobody" (when the tests run
// as root, for whom file modes do not bind) and returns its exit code.
int as_nobody(const std::function<int()>& body) {
  fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0)) _exit(100);
    _exit(body());
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 200;
}

void write_file(const std::string& path, const std::string& bytes) {
  FILE* f = fopen(path.c_str(), "wb");
  ASSERT_TRUE(f);
  fwrite(bytes.data(), 1, bytes.size(), f);
  fclose(f);
}

void exec_sql(const std::string& path, const char* sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
  sqlite3_close(db);
}

// A statistics file with one event in it, closed.
void make_stats_file(const std::string& path) {
  Writer w = spawn_writer(path, 1);
  ASSERT_EQ(read_acknowledged(w, 1, nullptr), 1);
  ASSERT_EQ(wait_writer(w), 0);
}

class StatsFileTest : public ManagerTest {
 protected:
  TempDir dir_;
};

// Files a start and a report must refuse, each with its code and a message
// that names the file and what to do.
TEST_F(StatsFileTest, UnusableFilesGiveAClearError) {
  struct Case {
    const char* name;
    std::function<void(const std::string&)> make;
    quelt_error_t start;  /* quelt_stats_start */
    quelt_error_t report; /* quelt_stats_report_read */
    const char* says;
  };
  const Case cases[] = {
      {"missing directory", [](const std::string&) {}, kSystem, kNotFound, "cannot open"},
      {"a directory", [](const std::string& p) { mkdir(p.c_str(), 0755); }, kNotAStatsFile, kNotAStatsFile,
       "directory"},
      {"a text file", [](const std::string& p) { write_file(p, std::string(5000, 'x')); }, kNotAStatsFile,
       kNotAStatsFile, "not a statistics file"},
      {"another program's database",
       [](const std::string& p) { exec_sql(p, "CREATE TABLE songs(x); INSERT INTO songs VALUES(1)"); },
       kNotAStatsFile, kNotAStatsFile, "another program"},
      {"a newer schema",
       [](const std::string& p) {
         make_stats_file(p);
         exec_sql(p, "PRAGMA user_version=99");
       },
       kUnsupported, kUnsupported, "newer than this build"},
      {"cut short",
       [](const std::string& p) {
         make_stats_file(p);
         exec_sql(p, "PRAGMA journal_mode=DELETE");
         struct stat st;
         stat(p.c_str(), &st);
         truncate(p.c_str(), st.st_size / 2);
       },
       kDamaged, kDamaged, "damaged"},
  };
  for (const Case& c : cases) {
    std::string path = c.name == std::string("missing directory") ? dir_.file("none/stats.db") : dir_.file("s.db");
    c.make(path);
    EXPECT_EQ(quelt_stats_start(manager_, path.c_str()), c.start) << c.name;
    if (c.start == 0) {
      quelt_stats_stop();
    } else {
      EXPECT_NE(recorded_message().find(c.says), std::string::npos) << c.name << ": " << recorded_message();
      EXPECT_NE(recorded_message().find(path), std::string::npos) << c.name << ": " << recorded_message();
    }
    quelt_stats_report* report = nullptr;
    char message[512] = "";
    EXPECT_EQ(quelt_stats_report_read(path.c_str(), 10, &report, message, sizeof message), c.report) << c.name;
    EXPECT_EQ(report, nullptr);
    EXPECT_NE(std::string(message).find(c.says == std::string("cannot open") ? "no statistics file" : c.says),
              std::string::npos)
        << c.name << ": " << message;
    std::string command = "rm -rf '" + path + "'*";
    ASSERT_EQ(system(command.c_str()), 0);
  }
}

// A file damaged inside (not in its header) is refused where the damage is
// first met: the start, or the fold at the last stop, which leaves the
// events in the journal; and by the report. A batch's calls never read the
// file, so the damage holds none of them up.
TEST_F(StatsFileTest, DamagedPagesGiveDamagedWhereTheyAreMet) {
  std::string path = dir_.file("s.db");
  Writer w = spawn_writer(path, 300);
  ASSERT_EQ(read_acknowledged(w, 300, nullptr), 300);
  ASSERT_EQ(wait_writer(w), 0);
  exec_sql(path, "PRAGMA journal_mode=DELETE");
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  // The second half of the file, where the latest events' pages are.
  std::string garbage(static_cast<size_t>(st.st_size / 2), '\xA5');
  int fd = open(path.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(pwrite(fd, garbage.data(), garbage.size(), st.st_size - static_cast<off_t>(garbage.size())),
            static_cast<ssize_t>(garbage.size()));
  close(fd);

  quelt_user_handle user = nullptr;
  ASSERT_EQ(quelt_manager_user_create(&user), 0u);
  quelt_error_t rc = quelt_stats_start(manager_, path.c_str());
  if (rc == 0) {
    const void* table = nullptr;
    ASSERT_EQ(manager_->interface_get(QUELT_IFACE_STATS2, 0, 0, &table), 0u);
    auto* s = static_cast<const quelt_stats2_interface*>(table);
    quelt_stats_session session = nullptr;
    ASSERT_EQ(s->stats_session_begin(user, "quelt_trackfind", &session), 0u) << recorded_message();
    quelt_stats_event event = nullptr;
    EXPECT_EQ(s->stats_event_create(session, "LOCAL", "TOC", &event), 0u);
    EXPECT_EQ(s->stats_event_commit(event), 0u) << recorded_message();
    EXPECT_EQ(s->stats_flush(user), 0u) << recorded_message();
    EXPECT_EQ(s->stats_session_end(session), 0u) << recorded_message();
    s->interface_release(table);
    rc = quelt_stats_stop();
    EXPECT_NE(recorded_message().find("stay in"), std::string::npos) << recorded_message();
    // The session and its event the fold could not put in the file are
    // still in the writer's journal.
    EXPECT_GT(journal_bytes(path), 0);
  }
  EXPECT_EQ(rc, kDamaged);
  EXPECT_NE(recorded_message().find("damaged"), std::string::npos) << recorded_message();
  quelt_manager_user_release(user);
  quelt_stats_report* report = nullptr;
  char message[512] = "";
  EXPECT_EQ(quelt_stats_report_read(path.c_str(), 10, &report, message, sizeof message), kDamaged) << message;
}

// A file and directory that cannot be written: a start is refused with
// READ_ONLY, a report still reads it.
TEST_F(StatsFileTest, ReadOnlyFileRefusesTheStartAndGivesItsReport) {
  std::string path = dir_.file("s.db");
  make_stats_file(path);
  chmod(path.c_str(), 0444);
  chmod(dir_.path().c_str(), 0555);
  const quelt_manager_handle* manager = manager_;
  int code = as_nobody([&]() {
    quelt_error_t rc = quelt_stats_start(manager, path.c_str());
    if (rc != kReadOnly) return 1;
    if (recorded_message().find("cannot be written") == std::string::npos) return 2;
    quelt_stats_report* report = nullptr;
    char message[512] = "";
    rc = quelt_stats_report_read(path.c_str(), 10, &report, message, sizeof message);
    if (rc != 0) {
      fprintf(stderr, "report: %08X %s\n", rc, message);
      return 3;
    }
    bool right = report->events == 1 && report->sessions == 1;
    quelt_stats_report_free(report);
    return right ? 0 : 4;
  });
  EXPECT_EQ(code, 0);
}

// What the report counts, and its JSON form, on a file of known events.
class StatsReportTest : public StatsTest {
 protected:
  void event(quelt_stats_session session, const char* kind, std::vector<std::pair<const char*, const char*>> keys,
             std::vector<std::pair<const char*, const char*>> items = {}) {
    quelt_stats_event e = create(session, kind);
    for (auto& [k, v] : keys) ASSERT_EQ(stats_->stats_event_set(e, k, v), 0u);
    uint32_t n = 0;
    for (auto& [k, v] : items) ASSERT_EQ(stats_->stats_event_add_item(e, ++n, k, v, nullptr), 0u);
    ASSERT_EQ(stats_->stats_event_commit(e), 0u);
  }
};

TEST_F(StatsReportTest, CountsKindsMatchesInputsAndDays) {
  quelt_stats_session s = begin();
  event(s, "TOC", {{"S_BY", "FIND_ALBUMS"}, {"MATCH_TYPE", "EXACT_MATCH"}}, {{"ALB_ID", "A1"}});
  event(s, "TOC", {{"S_BY", "FIND_ALBUMS"}, {"MATCH_TYPE", "MULTI_MATCH"}}, {{"ALB_ID", "A1"}, {"TRK_ID", "T\"2"}});
  event(s, "TOC", {{"S_BY", "FIND_ALBUMS"}, {"MATCH_TYPE", "NO_MATCH"}});
  event(s, "TEXT", {{"S_BY", "FIND_MATCHES"}, {"ALBUM", "Harbour\nLights"}, {"ARTIST", "Kestrel \xFF"}});
  event(s, "TEXT", {{"S_BY", "FIND_MATCHES"}, {"ALBUM", "Harbour\nLights"}});
  event(s, "TEXT", {{"ERROR", "2424373249"}});
  stats_->stats_session_end(s);

  quelt_stats_report* r = nullptr;
  char message[256] = "";
  ASSERT_EQ(quelt_stats_report_read(path_.c_str(), 2, &r, message, sizeof message), 0u) << message;
  EXPECT_EQ(r->sessions, 1u);
  EXPECT_EQ(r->events, 6u);
  EXPECT_EQ(r->hits, 2u);
  EXPECT_EQ(r->errors, 1u);
  ASSERT_EQ(r->day_count, 1u);
  std::string day = r->days[0].day;
  std::vector<char> json(4096);
  uint32_t needed = 0;
  ASSERT_EQ(quelt_stats_report_json(r, json.data(), static_cast<uint32_t>(json.size()), &needed), 0u);
  EXPECT_EQ(std::string(json.data()),
            "{\"sessions\":1,\"events\":6,\"hits\":2,\"errors\":1,\"hit_rate\":0.3333,"
            "\"kinds\":[{\"name\":\"TEXT\",\"events\":3,\"hits\":0},{\"name\":\"TOC\",\"events\":3,\"hits\":2}],"
            "\"find_types\":[{\"name\":\"FIND_ALBUMS\",\"events\":3,\"hits\":2},"
            "{\"name\":\"FIND_MATCHES\",\"events\":2,\"hits\":0},{\"name\":\"\",\"events\":1,\"hits\":0}],"
            "\"match_kinds\":[{\"name\":\"NO_MATCH\",\"events\":3,\"hits\":0},"
            "{\"name\":\"ERROR\",\"events\":1,\"hits\":0},{\"name\":\"EXACT_MATCH\",\"events\":1,\"hits\":1},"
            "{\"name\":\"MULTI_MATCH\",\"events\":1,\"hits\":1}],"
            "\"inputs\":[{\"key\":\"ALBUM\",\"value\":\"Harbour\\u000aLights\",\"events\":2},"
            "{\"key\":\"ARTIST\",\"value\":\"Kestrel \xEF\xBF\xBD\",\"events\":1}],"
            "\"identifiers\":[{\"key\":\"ALB_ID\",\"value\":\"A1\",\"events\":2},"
            "{\"key\":\"TRK_ID\",\"value\":\"T\\\"2\",\"events\":1}],"
            "\"days\":[{\"day\":\"" + day + "\",\"events\":6,\"hits\":2,\"errors\":1}]}");
  EXPECT_EQ(needed, strlen(json.data()) + 1);
  // Too small a buffer: the size needed, and an empty text.
  uint32_t again = 0;
  EXPECT_EQ(quelt_stats_report_json(r, json.data(), needed - 1, &again), kTooSmall);
  EXPECT_EQ(again, needed);
  EXPECT_EQ(json[0], 0);
  EXPECT_EQ(quelt_stats_report_json(r, nullptr, 0, &again), kTooSmall);
  EXPECT_EQ(quelt_stats_report_json(nullptr, json.data(), 10, &again), kInvalidArg);
  quelt_stats_report_free(r);

  for (uint32_t top : {0u, 10001u}) {
    r = nullptr;
    EXPECT_EQ(quelt_stats_report_read(path_.c_str(), top, &r, nullptr, 0), kInvalidArg);
    EXPECT_EQ(r, nullptr);
  }
}

TEST_F(StatsReportTest, EmptyFileReportsZeros) {
  quelt_stats_report* r = nullptr;
  ASSERT_EQ(quelt_stats_report_read(path_.c_str(), 5, &r, nullptr, 0), 0u);
  EXPECT_EQ(r->events, 0u);
  EXPECT_EQ(r->hit_rate, 0.0);
  EXPECT_EQ(r->kind_count, 0u);
  EXPECT_EQ(r->day_count, 0u);
  quelt_stats_report_free(r);
}

// The report reads while a writer process goes on, and allocation failures
// give NO_MEMORY without a leak.
TEST_F(StatsReportTest, ReportAllocationFailureSweep) {
  quelt_stats_session s = begin();
  for (int i = 0; i < 40; ++i) {
    std::string id = "A" + std::to_string(i % 7);
    event(s, i % 2 ? "TOC" : "TEXT", {{"S_BY", "FIND_ALBUMS"}, {"TRACK", id.c_str()}}, {{"ALB_ID", id.c_str()}});
  }
  stats_->stats_session_end(s);
  uint64_t live = quelt_manager_mem_live_count();
  bool finished = false;
  for (uint64_t n = 1; n < 200 && !finished; ++n) {
    quelt_manager_mem_fail_nth(n);
    quelt_stats_report* r = nullptr;
    quelt_error_t rc = quelt_stats_report_read(path_.c_str(), 100, &r, nullptr, 0);
    finished = !quelt_manager_mem_fail_hit();
    quelt_manager_mem_fail_nth(0);
    if (rc == 0) {
      EXPECT_TRUE(finished) << n;
      EXPECT_EQ(r->events, 40u);
      EXPECT_EQ(r->input_count, 7u);
    } else {
      EXPECT_EQ(rc, kNoMemory);
    }
    quelt_stats_report_free(r);
    ASSERT_EQ(quelt_manager_mem_live_count(), live) << n;
  }
  EXPECT_TRUE(finished);
}

// ---- the event journal --------------------------------------------------------

// The journal's bytes, and the records in it: each a 16-byte header whose
// bytes 8 to 11 hold the payload's length (little-endian).
std::string read_bytes(const std::string& path) {
  std::string bytes;
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return bytes;
  char buffer[65536];
  size_t got;
  while ((got = fread(buffer, 1, sizeof buffer, f)) > 0) bytes.append(buffer, got);
  fclose(f);
  return bytes;
}

std::vector<std::string> split_records(const std::string& journal) {
  std::vector<std::string> records;
  for (size_t at = 0; at + 16 <= journal.size();) {
    uint32_t length;
    memcpy(&length, journal.data() + at + 8, 4);
    records.push_back(journal.substr(at, 16 + length));
    at += 16 + length;
  }
  return records;
}

// The item identifiers of the file's events, in the order folded.
std::string folded_ids(const std::string& path) {
  return sql_rows(path, "SELECT group_concat(i.value ->> 3, ' ') FROM (SELECT * FROM events ORDER BY id) e,"
                        " json_each(e.items) i");
}

// A session's begin record and events E1..E3 committed to the writer's
// journal (the module still open); their records are then moved, changed,
// into the journal of a writer that is gone, and folded by a report. What a fold makes of a journal damaged in each way: a record
// that is not whole and sound is skipped (its bytes counted in
// folds.skipped_bytes) and the fold goes on with the next sound record, so
// one bad record never costs the committed events after it; a record seen
// twice is inserted once.
TEST_F(StatsTest, FoldSkipsDamagedRecordsAndKeepsTheRest) {
  struct Case {
    const char* name;
    std::function<std::string(const std::string& begin, const std::vector<std::string>& events)> change;
    const char* ids;
    bool skips;
    const char* module = "quelt_trackfind"; /* of the one session row */
  };
  const Case cases[] = {
      {"as written", [](const std::string& b, const std::vector<std::string>& r) { return b + r[0] + r[1] + r[2]; }, "E1 E2 E3", false},
      {"a tail cut short", [](const std::string& b, const std::vector<std::string>& r) { return b + r[0] + r[1] + r[2] + r[2].substr(0, 40); },
       "E1 E2 E3", true},
      {"a tail of the header only", [](const std::string& b, const std::vector<std::string>& r) { return b + r[0] + r[1] + r[2].substr(0, 10); },
       "E1 E2", true},
      {"a bad checksum in the middle",
       [](const std::string& b, const std::vector<std::string>& r) {
         std::string bad = r[1];
         bad[bad.size() - 5] ^= 0x20;
         return b + r[0] + bad + r[2];
       },
       "E1 E3", true},
      {"a damaged length in the middle",
       [](const std::string& b, const std::vector<std::string>& r) {
         std::string bad = r[1];
         bad[10] = '\x7F';
         return b + r[0] + bad + r[2];
       },
       "E1 E3", true},
      {"a record cut short in the middle (a short write)",
       [](const std::string& b, const std::vector<std::string>& r) { return b + r[0] + r[1].substr(0, 30) + r[1] + r[2]; }, "E1 E2 E3", true},
      {"garbage between records",
       [](const std::string& b, const std::vector<std::string>& r) { return b + r[0] + std::string(300, 'Q') + r[1] + r[2]; }, "E1 E2 E3",
       true},
      {"every record twice (a fold repeated)",
       [](const std::string& b, const std::vector<std::string>& r) { return b + r[0] + r[1] + r[2] + b + r[0] + r[1] + r[2]; }, "E1 E2 E3", false},
  };
  for (const Case& c : cases) {
    stop();
    for (const char* suffix : {"", "-wal", "-shm", "-events"}) remove((path_ + suffix).c_str());
    start();
    quelt_stats_session session = begin();
    for (const char* id : {"E1", "E2", "E3"}) {
      quelt_stats_event event = create(session);
      ASSERT_EQ(stats_->stats_event_add_item(event, 1, "ALB_ID", id, nullptr), 0u);
      ASSERT_EQ(stats_->stats_event_commit(event), 0u);
    }
    // The session's begin record, then the three events'.
    std::vector<std::string> records = split_records(read_bytes(writer_journal()));
    ASSERT_EQ(records.size(), 4u) << c.name;
    ASSERT_EQ(truncate(writer_journal().c_str(), 0), 0);
    std::string gone = path_ + "-events.00000000000000aa.00000001";
    write_file(gone, c.change(records[0], {records.begin() + 1, records.end()}));
    EXPECT_EQ(folded_ids(path_), std::string(c.ids) + "\n") << c.name;
    EXPECT_EQ(file_size(gone), -1) << c.name;
    EXPECT_EQ(sql_number(path_, "SELECT skipped_bytes > 0 FROM folds"), c.skips ? 1 : 0) << c.name;
    EXPECT_EQ(stats_->stats_session_end(session), 0u) << c.name;
    EXPECT_EQ(folded_ids(path_), std::string(c.ids) + "\n") << c.name;
    EXPECT_EQ(sql_rows(path_, "SELECT module, ended_ms IS NOT NULL, (SELECT count(DISTINCT session_id) FROM events)"
                              " FROM sessions"),
              std::string(c.module) + "|1|1\n")
        << c.name;
  }
}

// A writer killed inside the stop's fold, after the fold's transaction
// committed and before the journal was emptied: the file holds every
// event, the journal still holds them too, and the next fold inserts none
// twice.
TEST(StatsProcessTest, WriterKilledInTheFoldDoublesNothing) {
  TempDir dir;
  std::string path = dir.file("stats.db");
  Writer w = spawn_writer(path, 40, 0, "die-in-fold");
  ASSERT_GT(w.pid, 0);
  EXPECT_EQ(read_acknowledged(w, 40, nullptr), 40);
  int status = wait_writer(w);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
  EXPECT_GT(journal_bytes(path), 0);
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  sqlite3_stmt* stmt = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT count(*) FROM events", -1, &stmt, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
  EXPECT_EQ(sqlite3_column_int(stmt, 0), 40);  // before any fold again
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  EXPECT_EQ(sql_number(path, "SELECT count(*) FROM events"), 40);
  EXPECT_EQ(sql_number(path, "SELECT count(DISTINCT i.value ->> 3) FROM events, json_each(events.items) i"), 40);
  EXPECT_EQ(journal_bytes(path), 0);
  EXPECT_EQ(sql_rows(path, "PRAGMA integrity_check"), "ok\n");
  // A writer starting afterwards adds its own and nothing else.
  Writer next = spawn_writer(path, 5);
  EXPECT_EQ(read_acknowledged(next, 5, nullptr), 5);
  EXPECT_EQ(wait_writer(next), 0);
  EXPECT_EQ(sql_number(path, "SELECT count(*) FROM events"), 45);
}

// A record of a newer journal format, or of a record kind this build does
// not know (sound, with its checksum): the start and the report refuse it
// with UNSUPPORTED and leave the journal as it was.
TEST_F(StatsFileTest, NewerJournalFormatIsRefusedAndKept) {
  struct Case {
    uint16_t format, kind;
  };
  for (const Case& c : {Case{2, 0}, Case{1, 9}}) {
    TempDir dir;
    std::string path = dir.file("s.db");
    make_stats_file(path);
    std::string payload(64, 'x');
    std::string header(16, '\0');
    uint32_t magic = 0x4A535351u, length = static_cast<uint32_t>(payload.size());
    memcpy(&header[0], &magic, 4);
    memcpy(&header[4], &c.format, 2);
    memcpy(&header[6], &c.kind, 2);
    memcpy(&header[8], &length, 4);
    uLong crc = crc32(crc32(0L, reinterpret_cast<const Bytef*>(header.data()), 12),
                      reinterpret_cast<const Bytef*>(payload.data()), length);
    uint32_t crc32_value = static_cast<uint32_t>(crc);
    memcpy(&header[12], &crc32_value, 4);
    write_file(path + "-events", header + payload);
    EXPECT_EQ(quelt_stats_start(manager_, path.c_str()), kUnsupported) << c.format << "/" << c.kind;
    EXPECT_NE(recorded_message().find("newer than this build"), std::string::npos) << recorded_message();
    EXPECT_NE(recorded_message().find(path + "-events"), std::string::npos) << recorded_message();
    quelt_stats_report* report = nullptr;
    char message[512] = "";
    EXPECT_EQ(quelt_stats_report_read(path.c_str(), 10, &report, message, sizeof message), kUnsupported);
    EXPECT_NE(std::string(message).find("newer than this build"), std::string::npos) << message;
    EXPECT_EQ(file_size(path + "-events"), 80);
  }
}

// Where the journals cannot be made or folded: the start answers
// READ_ONLY naming what to fix; a report of a file whose last events are
// still in a journal it cannot fold answers READ_ONLY too. A journal left
// that cannot be written (only read and removed) is no obstacle.
TEST_F(StatsFileTest, UnwritableJournalGivesReadOnly) {
  struct Case {
    const char* name;
    mode_t dir, file, journal; /* 0: the journals removed */
    bool journal_events;       /* committed events left in a journal */
    quelt_error_t start, report;
    const char* start_says;
    const char* report_says;
  };
  const Case cases[] = {
      {"a directory that cannot be written", 0555, 0666, 0, false, kReadOnly, 0, "directory", ""},
      {"a journal left that cannot be written", 0777, 0666, 0444, true, 0, 0, "", ""},
      {"events left in a journal of a read-only file", 0555, 0444, 0444, true, kReadOnly, kReadOnly,
       "cannot be written", "still in"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    std::string path = dir.file("s.db");
    make_stats_file(path);
    if (c.journal_events) {
      Writer w = spawn_writer(path, 1000000);
      ASSERT_GE(read_acknowledged(w, 3, nullptr), 3);
      kill(w.pid, SIGKILL);
      wait_writer(w);
      ASSERT_GT(journal_bytes(path), 0);
    }
    std::string journals = "'" + path + "'-events*";
    std::string command = c.journal ? "chmod " + std::to_string(c.journal / 64) + std::to_string(c.journal / 8 % 8) +
                                          std::to_string(c.journal % 8) + " " + journals + " 2>/dev/null; true"
                                    : "rm -f " + journals;
    ASSERT_EQ(system(command.c_str()), 0);
    for (const char* suffix : {"-wal", "-shm"}) remove((path + suffix).c_str());
    chmod(path.c_str(), c.file);
    chmod(dir.path().c_str(), c.dir);
    const quelt_manager_handle* manager = manager_;
    int code = as_nobody([&]() {
      quelt_error_t rc = quelt_stats_start(manager, path.c_str());
      if (rc == 0) quelt_stats_stop();
      if (rc != c.start) {
        fprintf(stderr, "%s: start %08X %s\n", c.name, rc, recorded_message().c_str());
        return 1;
      }
      if (recorded_message().find(c.start_says) == std::string::npos) {
        fprintf(stderr, "%s: start says %s\n", c.name, recorded_message().c_str());
        return 2;
      }
      quelt_stats_report* report = nullptr;
      char message[512] = "";
      rc = quelt_stats_report_read(path.c_str(), 10, &report, message, sizeof message);
      bool counted = rc != 0 || report->events >= (c.journal_events ? 4u : 1u);
      quelt_stats_report_free(report);
      if (rc != c.report || (rc && std::string(message).find(c.report_says) == std::string::npos)) {
        fprintf(stderr, "%s: report %08X %s\n", c.name, rc, message);
        return 3;
      }
      return counted ? 0 : 4;
    });
    EXPECT_EQ(code, 0) << c.name;
  }
}

// A journal path that is no regular file of ours (a symbolic link planted
// beside the file, a FIFO): the start refuses it, writes nothing through
// it and says what to do.
TEST_F(StatsFileTest, JournalThatIsNoPlainFileIsRefused) {
  struct Case {
    const char* name;
    std::function<void(const std::string& journal, const std::string& victim)> make;
    const char* says;
  };
  const Case cases[] = {
      {"a symbolic link", [](const std::string& j, const std::string& v) { ASSERT_EQ(symlink(v.c_str(), j.c_str()), 0); },
       "symbolic link"},
      {"a FIFO", [](const std::string& j, const std::string&) { ASSERT_EQ(mkfifo(j.c_str(), 0644), 0); },
       "not a regular file"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    std::string path = dir.file("s.db"), victim = dir.file("victim.txt");
    write_file(victim, "keep me\n");
    c.make(path + "-events", victim);
    EXPECT_EQ(quelt_stats_start(manager_, path.c_str()), kNotAStatsFile) << c.name;
    EXPECT_NE(recorded_message().find(c.says), std::string::npos) << c.name << ": " << recorded_message();
    EXPECT_EQ(read_bytes(victim), "keep me\n") << c.name;
  }
}

// A file of schema 1 (no record ids, no folds row) is brought to schema 2
// by a start: its events stay, and new ones are folded in beside them.
TEST_F(StatsFileTest, SchemaOneFileIsUpgradedAndKeepsItsEvents) {
  std::string path = dir_.file("s.db");
  exec_sql(path,
           "PRAGMA journal_mode=WAL;"
           "CREATE TABLE sessions(id INTEGER PRIMARY KEY, module TEXT NOT NULL, process INTEGER NOT NULL,"
           " started_ms INTEGER NOT NULL, ended_ms INTEGER);"
           "CREATE TABLE events(id INTEGER PRIMARY KEY, session_id INTEGER NOT NULL REFERENCES sessions(id),"
           " lookup_place TEXT NOT NULL, kind TEXT NOT NULL, find_type TEXT NOT NULL, match_kind TEXT NOT NULL,"
           " error_code INTEGER, item_count INTEGER NOT NULL, committed_ms INTEGER NOT NULL, closed_by TEXT NOT NULL,"
           " keys TEXT NOT NULL, items TEXT NOT NULL);"
           "CREATE TABLE flushes(id INTEGER PRIMARY KEY CHECK (id = 1), flushed_ms INTEGER NOT NULL);"
           "INSERT INTO sessions VALUES(1, 'quelt_trackfind', 1, 1000, 2000);"
           "INSERT INTO events VALUES(1, 1, 'LOCAL', 'TOC', 'FIND_ALBUMS', 'EXACT_MATCH', NULL, 1, 1500, 'commit',"
           " '[]', '[[0,1,\"ALB_ID\",\"OLD\",null]]');"
           "PRAGMA application_id=1364415553; PRAGMA user_version=1;");
  Writer w = spawn_writer(path, 3);
  ASSERT_EQ(read_acknowledged(w, 3, nullptr), 3);
  ASSERT_EQ(wait_writer(w), 0);
  EXPECT_EQ(sql_number(path, "PRAGMA user_version"), 2);
  EXPECT_EQ(sql_number(path, "SELECT count(*) FROM events"), 4);
  EXPECT_EQ(sql_number(path, "SELECT count(*) FROM events WHERE record_id IS NULL"), 1);
  EXPECT_EQ(sql_rows(path, "PRAGMA integrity_check"), "ok\n");
}

}  // namespace
