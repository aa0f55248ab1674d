/*
 * lookup_local_fixture.h - what the local catalog provider's suites share:
 * a small catalog written for the tests, a fixture that imports it into a
 * fresh file and starts the provider, and helpers that drive the provider
 * table and read its answers.
 */
#ifndef QUELT_TEST_LOOKUP_LOCAL_FIXTURE_H
#define QUELT_TEST_LOOKUP_LOCAL_FIXTURE_H

#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sqlite3.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "quelt_lookup_interface.h"
#include "quelt_lookup_local.h"
#include "quelt_manager.h"
#include "test_support.h"

namespace lookup_local_test {

using Pairs = std::vector<std::pair<std::string, std::string>>;

constexpr quelt_error_t kInvalidFormat = QUELT_ERR(0x82, QUELT_CODE_INVALID_FORMAT);
constexpr quelt_error_t kNotFoundWarn = QUELT_WARN(0x82, QUELT_CODE_NOT_FOUND);

/* The test catalog: eight albums (two with the same disc, one with two
 * discs, a compilation, one with a hostile title), contributors in several
 * scripts and two lyrics. */
inline const char* test_catalog_json() {
  return R"JSON({
 "format": "quelt-local-catalog", "version": 1,
 "contributors": [
  {"id": "HL", "name": "The Harbour Lights", "sortable": "Harbour Lights, The", "global_id": "G-HL",
   "qeuid": "0500000000000001"},
  {"id": "MB", "name": "Marée Basse", "alternate_names": [{"name": "Low Tide", "language": "eng"}]},
  {"id": "NG", "name": "Ночной Город"},
  {"id": "SB", "name": "さくらバンド"},
  {"id": "TP", "name": "臺北夜曲樂團"},
  {"id": "VA", "name": "Various Artists"},
  {"id": "KF", "name": "Kestrel & Finch", "collaboration": true},
  {"id": "HX", "name": "NEAR(AND) OR *"}
 ],
 "albums": [
  {"qeuid": "0100000000000001", "tui": "1001", "tui_tag": "TA", "mui": "9001", "media_id": "MA",
   "title": "Harbour Lights", "artist": "HL", "year": 1998, "genre": "Rock", "label": "Lantern Records",
   "language": "eng", "revision": 3,
   "external_ids": [{"source": "shopfront", "value": "SF-1"}],
   "alternate_titles": [{"title": "Lumières du port", "language": "fra"}],
   "discs": [{"toc": [150, 20000, 40000, 60000],
              "tracks": [{"title": "Harbour Lights", "qeuid": "0a00000000000011", "tui": "2011", "tui_tag": "TT"},
                         {"title": "Salt on the Window", "qeuid": "0a00000000000012"},
                         {"title": "Northbound", "qeuid": "0a00000000000013", "composer": "Alder Quayle"}]}]},
  {"qeuid": "0100000000000002", "tui": "1002", "title": "Harbour Lights (Club Edition)", "artist": "HL",
   "language": "eng",
   "discs": [{"toc": [150, 20000, 40000, 60000],
              "tracks": [{"title": "Harbour Lights"}, {"title": "Salt on the Window"}, {"title": "Northbound"}]}]},
  {"qeuid": "0100000000000003", "tui": "1003", "title": "Café Crème", "artist": "MB", "language": "fra",
   "discs": [{"toc": [150, 15000, 33000],
              "tracks": [{"title": "Café crème", "qeuid": "0a00000000000031"}, {"title": "Où va la marée ?"}]}]},
  {"qeuid": "0100000000000004", "tui": "1004", "title": "Ночь и Город", "artist": "NG", "language": "rus",
   "discs": [{"toc": [150, 10000, 22000, 35000, 47000],
              "tracks": [{"title": "Ночь"}, {"title": "Город"}, {"title": "Метро"}, {"title": "Снег"}]}]},
  {"qeuid": "0100000000000005", "tui": "1005", "title": "さくらの夜", "artist": "SB", "language": "jpn",
   "discs": [{"toc": [150, 9000, 21000], "tracks": [{"title": "さくらの夜"}, {"title": "夏のひかり"}]}]},
  {"qeuid": "0100000000000006", "tui": "1006", "title": "臺北夜曲", "artist": "TP", "language": "zho",
   "discs": [{"toc": [150, 12000, 25000, 36000],
              "tracks": [{"title": "臺北夜曲"}, {"title": "淡水暮色"}, {"title": "雨港"}]}]},
  {"qeuid": "0100000000000007", "title": "Songs from the Quay", "artist": "VA", "compilation": true,
   "language": "eng",
   "discs": [{"toc": [150, 11000, 23000, 34000],
              "tracks": [{"title": "Harbour Lights", "artist": "HL"}, {"title": "Café crème", "artist": "MB"},
                         {"title": "Wren Song", "artist": "KF"}]}]},
  {"qeuid": "0100000000000008", "title": "The Complete Harbour Lights", "artist": "HL", "language": "eng",
   "discs": [{"toc": [150, 30000, 50000], "tracks": [{"title": "Harbour Lights"}, {"title": "Northbound"}]},
             {"toc": [150, 17000, 31000, 52000],
              "tracks": [{"title": "Morning Static"}, {"title": "Copper Wire"}, {"title": "Dry Dock"}]}]},
  {"qeuid": "0100000000000009", "title": "Don't \"Stop\"; DROP TABLE album; --", "artist": "HX",
   "discs": [{"toc": [150, 5000], "tracks": [{"title": "title:x AND y*"}]}]}
 ],
 "lyrics": [
  {"qeuid": "0300000000000001", "title": "Harbour Lights", "artist": "HL", "language": "eng",
   "text": "The harbour lights are burning low and every boat is coming home", "track": "0a00000000000011"},
  {"qeuid": "0300000000000002", "title": "Café crème", "artist": "MB", "language": "fra",
   "text": "Un café crème au bord du quai, les mouettes chantent l'été"}
 ]
})JSON";
}

/* A fresh file name under the temporary directory, removed (with its WAL
 * files) when the holder goes. Each holder of a test has a name of its
 * own. */
class TempCatalog {
 public:
  TempCatalog() {
    static int made = 0;
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = info ? std::string(info->test_suite_name()) + "_" + info->name() : "catalog";
    for (char& c : name) {
      if (c == '/') c = '_';
    }
    path_ = "/tmp/quelt_lookup_local_" + std::to_string(getpid()) + "_" + name + "_" + std::to_string(++made) + ".db";
    remove_files();
  }
  ~TempCatalog() { remove_files(); }
  const char* path() const { return path_.c_str(); }

 private:
  void remove_files() {
    std::remove(path_.c_str());
    std::remove((path_ + "-wal").c_str());
    std::remove((path_ + "-shm").c_str());
  }
  std::string path_;
};

/* One request as the module would add it. */
struct Request {
  Request(std::string t, std::string i = "TFD_1", Pairs d = {}, Pairs o = {})
      : type(std::move(t)), id(std::move(i)), data(std::move(d)), options(std::move(o)) {}
  std::string type;
  std::string id;
  Pairs data;
  Pairs options;
};

/* A response kob, released when the holder goes. */
class Kob {
 public:
  Kob() = default;
  explicit Kob(quelt_kob_handle k) : kob_(k) {}
  Kob(Kob&& o) noexcept : kob_(o.kob_) { o.kob_ = nullptr; }
  Kob& operator=(Kob&& o) noexcept {
    std::swap(kob_, o.kob_);
    return *this;
  }
  ~Kob() { quelt_manager_kob_release(kob_); }
  quelt_kob_handle get() const { return kob_; }
  explicit operator bool() const { return kob_ != nullptr; }

 private:
  quelt_kob_handle kob_ = nullptr;
};

/* Value `key` (ordinal 1) or "" when absent. */
inline std::string value(quelt_kob_handle kob, const char* key, uint32_t ordinal = 1) {
  const char* text = nullptr;
  if (!kob || quelt_manager_kob_value_get(kob, key, ordinal, &text) != 0 || !text) return "";
  return text;
}

inline uint32_t child_count(quelt_kob_handle kob, const char* key) {
  uint32_t n = 0;
  if (!kob || quelt_manager_kob_child_count(kob, key, &n) != 0) return 0;
  return n;
}

inline Kob child(quelt_kob_handle kob, const char* key, uint32_t ordinal = 1) {
  quelt_kob_handle c = nullptr;
  if (!kob || quelt_manager_kob_child_get(kob, key, ordinal, 0, &c) != 0) return Kob();
  return Kob(c);
}

/* The display text of an object's title (or, for a contributor, its
 * name). */
inline std::string display(quelt_kob_handle kob) {
  Kob t = child(kob, "quelt_ctx_title!off");
  if (t) return value(t.get(), "quelt_val_display");
  Kob n = child(kob, "quelt_ctx_name!off");
  return value(n.get(), "quelt_val_display");
}

inline std::string artist_display(quelt_kob_handle kob) {
  Kob a = child(kob, "quelt_ctx_artist!");
  Kob n = child(a.get(), "quelt_ctx_name!off");
  return value(n.get(), "quelt_val_display");
}

/* Display texts of every child under `key`, in order, joined by " | ". */
inline std::string displays(quelt_kob_handle response, const char* key) {
  std::string out;
  uint32_t n = child_count(response, key);
  for (uint32_t i = 1; i <= n; ++i) {
    Kob c = child(response, key, i);
    if (!out.empty()) out += " | ";
    out += display(c.get());
  }
  return out;
}

/* A compact text of a whole answer: code, range and each result with its
 * identifiers and tracks; two answers are the same when their texts are. */
inline std::string describe(quelt_kob_handle response) {
  std::string out = value(response, "_sdkmgr_val_response_code") + " " + value(response, "quelt_val_rangestart") + "-" +
                    value(response, "quelt_val_rangeend") + "/" + value(response, "quelt_val_rangecount");
  static const char* const kKeys[] = {"quelt_ctx_album!", "quelt_ctx_track!", "quelt_ctx_response_match!",
                                      "quelt_ctx_lyric!"};
  for (const char* key : kKeys) {
    uint32_t n = child_count(response, key);
    for (uint32_t i = 1; i <= n; ++i) {
      Kob c = child(response, key, i);
      out += "\n" + display(c.get()) + " [" + value(c.get(), "quelt_val_qeuid") + "] by " + artist_display(c.get());
      uint32_t tracks = child_count(c.get(), "quelt_ctx_track!");
      for (uint32_t t = 1; t <= tracks; ++t) {
        Kob tr = child(c.get(), "quelt_ctx_track!", t);
        out += "\n  " + value(tr.get(), "quelt_val_track_number") + ". " + display(tr.get());
      }
    }
  }
  return out;
}

/* Starts the manager, imports the test catalog into a fresh file and
 * starts the provider on it. */
class LocalProviderTest : public ManagerTest {
 protected:
  void SetUp() override {
    ManagerTest::SetUp();
    char message[512] = {0};
    ASSERT_EQ(
        quelt_lookup_local_catalog_import_text(catalog_.path(), catalog_json(), "test.json", message, sizeof message),
        0u)
        << message;
    ASSERT_EQ(quelt_lookup_local_start(manager_, catalog_.path()), 0u);
    const void* table = nullptr;
    ASSERT_EQ(manager_->interface_get(QUELT_IFACE_LOOKUP, QUELT_LOOKUP_CAP_LOCAL | QUELT_LOOKUP_CAP_TOC, 0, &table),
              0u);
    iface_ = static_cast<const quelt_lookup_interface*>(table);
  }
  void TearDown() override {
    if (iface_) iface_->interface_release(iface_);
    quelt_lookup_local_stop();
    ManagerTest::TearDown();
  }

  virtual const char* catalog_json() const { return test_catalog_json(); }

  /* Adds the requests to one lookup, executes it once and collects every
   * response (an empty Kob where get_response failed; its result in
   * `results`). */
  std::vector<Kob> run(const std::vector<Request>& requests, std::vector<quelt_error_t>* results = nullptr) {
    std::vector<Kob> out;
    quelt_lookup_handle lookup = nullptr;
    EXPECT_EQ(iface_->lookup_create(iface_, nullptr, nullptr, &lookup), 0u);
    if (!lookup) return out;
    for (const Request& r : requests) {
      EXPECT_EQ(iface_->lookup_add_request(lookup, r.type.c_str(), r.id.c_str(), "tfd", 0), 0u);
      for (const auto& [k, v] : r.data) {
        EXPECT_EQ(iface_->lookup_add_data(lookup, r.id.c_str(), k.c_str(), v.c_str(), 1), 0u);
      }
      for (const auto& [k, v] : r.options) {
        EXPECT_EQ(iface_->lookup_set_request_option(lookup, r.id.c_str(), k.c_str(), v.c_str()), 0u);
      }
    }
    EXPECT_EQ(iface_->lookup_execute(lookup, nullptr, nullptr), 0u);
    for (const Request& r : requests) {
      quelt_kob_handle response = nullptr;
      quelt_error_t rc = iface_->lookup_get_response(lookup, r.id.c_str(), &response);
      if (results) results->push_back(rc);
      out.emplace_back(rc == 0 ? response : nullptr);
    }
    EXPECT_EQ(iface_->lookup_release(lookup), 0u);
    return out;
  }

  /* Runs `request` on a fresh lookup, stopping at the first call that
   * fails and answering its code; on success `*out` describes the response.
   * The lookup is released on every path (the allocation sweeps run this). */
  quelt_error_t try_one(const Request& request, std::string* out) {
    quelt_lookup_handle lookup = nullptr;
    quelt_error_t rc = iface_->lookup_create(iface_, nullptr, nullptr, &lookup);
    if (rc) return rc;
    struct Release {
      const quelt_lookup_interface* iface;
      quelt_lookup_handle lookup;
      ~Release() { iface->lookup_release(lookup); }
    } release{iface_, lookup};
    const char* id = request.id.c_str();
    if ((rc = iface_->lookup_add_request(lookup, request.type.c_str(), id, "tfd", 0))) return rc;
    for (const auto& [k, v] : request.data) {
      if ((rc = iface_->lookup_add_data(lookup, id, k.c_str(), v.c_str(), 1))) return rc;
    }
    for (const auto& [k, v] : request.options) {
      if ((rc = iface_->lookup_set_request_option(lookup, id, k.c_str(), v.c_str()))) return rc;
    }
    if ((rc = iface_->lookup_execute(lookup, nullptr, nullptr))) return rc;
    quelt_kob_handle response = nullptr;
    if ((rc = iface_->lookup_get_response(lookup, id, &response))) return rc;
    *out = describe(response);
    quelt_manager_kob_release(response);
    return 0;
  }

  /* One request; its response. */
  Kob one(const Request& request, quelt_error_t* result = nullptr) {
    std::vector<quelt_error_t> results;
    std::vector<Kob> all = run({request}, &results);
    if (result) *result = results.empty() ? 0xFFFFFFFFu : results[0];
    return all.empty() ? Kob() : std::move(all[0]);
  }

  TempCatalog catalog_;
  const quelt_lookup_interface* iface_ = nullptr;
};

/* How a child process of run_child ended. */
struct ChildEnd {
  bool in_time = false; /* ended before the deadline (else it was killed) */
  int status = 0;       /* waitpid status */
  std::string out;      /* what its body answered */
};

/* Runs `body` in a child process (as the user "nobody" when `unprivileged`
 * and the tests run as root, so that file modes bind it) and collects the
 * text it answers; kills it when it has not ended after `seconds`. Lets a
 * test bound an operation that might never end, or watch one killed
 * midway. */
inline ChildEnd run_child(const std::function<std::string()>& body, double seconds, bool unprivileged = false) {
  ChildEnd end;
  int fds[2];
  if (pipe(fds) != 0) return end;
  fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    if (unprivileged && geteuid() == 0) {
      if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) _exit(3);
    }
    std::string out = body();
    ssize_t written = write(fds[1], out.data(), out.size());
    _exit(written == static_cast<ssize_t>(out.size()) ? 0 : 4);
  }
  close(fds[1]);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  char buffer[4096];
  while (true) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p = {fds[0], POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    ssize_t n = read(fds[0], buffer, sizeof buffer);
    if (n <= 0) {
      end.in_time = true;
      break;
    }
    end.out.append(buffer, static_cast<size_t>(n));
  }
  close(fds[0]);
  if (!end.in_time) kill(pid, SIGKILL);
  waitpid(pid, &end.status, 0);
  return end;
}

/* The integer the first row of `sql` holds in the catalog file at `path`,
 * read on a read-only connection of its own; -1 when it cannot be read. */
// Runs `sql` on the catalog file at `path` directly (to damage or reshape
// it for a test); a failure fails the test.
inline void exec(const std::string& path, const char* sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  char* error = nullptr;
  EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
  sqlite3_free(error);
  sqlite3_close(db);
}

inline int64_t catalog_scalar(const std::string& path, const char* sql) {
  sqlite3* db = nullptr;
  int64_t v = -1;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &s, nullptr) == SQLITE_OK && sqlite3_step(s) == SQLITE_ROW) {
      v = sqlite3_column_int64(s, 0);
    }
    sqlite3_finalize(s);
  }
  sqlite3_close(db);
  return v;
}

/* The message of the calling thread's error record ("" when none). */
inline std::string recorded_message() {
  const quelt_manager_errorinfo* info = quelt_manager_errorinfo_get();
  return info && info->message ? info->message : "";
}

/* Fails allocation 1, 2, 3 ... of `scenario` in turn until it runs through:
 * every failure answers NO_MEMORY with no text and leaves nothing behind,
 * and the run that no failure reaches gives `expected`. */
template <class Scenario>
void expect_allocation_sweep(Scenario scenario, const std::string& expected) {
  for (uint64_t n = 1; n < 10000; ++n) {
    uint64_t live = quelt_manager_mem_live_count();
    std::string got;
    quelt_manager_mem_fail_nth(n);
    quelt_error_t rc = scenario(&got);
    bool hit = quelt_manager_mem_fail_hit();
    quelt_manager_mem_fail_nth(0);
    EXPECT_EQ(quelt_manager_mem_live_count(), live) << "allocation " << n;
    if (!hit) {
      EXPECT_EQ(rc, 0u);
      EXPECT_EQ(got, expected);
      return;
    }
    ASSERT_NE(rc, 0u) << "allocation " << n;
    EXPECT_EQ(QUELT_CODE(rc), QUELT_CODE_NO_MEMORY) << "allocation " << n << " rc " << std::hex << rc;
    EXPECT_TRUE(got.empty());
  }
  ADD_FAILURE() << "the scenario never ran through";
}

}  // namespace lookup_local_test

#endif /* QUELT_TEST_LOOKUP_LOCAL_FIXTURE_H */
