/*
 * online_fixture.h - what the online suites share: the demo catalog in a
 * fresh file with the local provider started on it, the lookup service on
 * a loopback port in process, the online provider started against it, a
 * stand-in service that answers whatever bytes a test gives it, and a walk
 * of a whole answer object for comparisons.
 */
#ifndef QUELT_TEST_ONLINE_FIXTURE_H
#define QUELT_TEST_ONLINE_FIXTURE_H

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "kob.h"
#include "quelt_lookup_interface.h"
#include "quelt_lookup_local.h"
#include "quelt_lookup_online.h"
#include "quelt_manager.h"
#include "service.h"
#include "test_support.h"

namespace online_test {

using Pairs = std::vector<std::pair<std::string, std::string>>;

constexpr quelt_error_t kAborted = QUELT_WARN(0x85, QUELT_CODE_ABORTED);
constexpr quelt_error_t kNotAvailable = QUELT_ERR(0x85, QUELT_CODE_NOT_AVAILABLE);
constexpr quelt_error_t kTimeout = QUELT_ERR(0x85, QUELT_CODE_TIMEOUT);
constexpr quelt_error_t kHttp = QUELT_ERR(0x85, QUELT_LOOKUP_ONLINE_CODE_HTTP);
constexpr quelt_error_t kInvalidFormat = QUELT_ERR(0x85, QUELT_CODE_INVALID_FORMAT);
constexpr quelt_error_t kNotFound = QUELT_ERR(0x85, QUELT_CODE_NOT_FOUND);

/* A name under the temporary directory, removed with its SQLite companions
 * when the holder goes. */
class TempFile {
 public:
  explicit TempFile(const char* what) {
    static int made = 0;
    path_ = "/tmp/quelt_online_" + std::to_string(getpid()) + "_" + what + "_" + std::to_string(++made) + ".db";
    remove_files();
  }
  ~TempFile() { remove_files(); }
  const char* path() const { return path_.c_str(); }

 private:
  void remove_files() {
    for (const char* tail : {"", "-wal", "-shm"}) std::remove((path_ + tail).c_str());
  }
  std::string path_;
};

/* One request as the module would add it. */
struct Request {
  std::string type;
  Pairs data;
  Pairs options = {};
  std::string id = "TFD_1";
};

/* A whole answer object as text: context, values by key (in order within a
 * key) and children by key, read from the host's object itself rather than
 * by asking for known keys, so that two texts are equal exactly when a
 * reader could tell no difference. */
inline std::string tree(quelt_kob_handle kob, int indent = 0) {
  const quelt_kob_s* k = kob;
  std::string pad(static_cast<size_t>(indent) * 2, ' ');
  if (!k) return pad + "(none)\n";
  if (k->is_provider) return pad + "(provider object)\n";
  std::string out = pad + k->context + "\n";
  std::map<std::string, std::vector<std::string>> values;
  for (uint32_t i = 0; i < k->value_count; ++i) {
    std::string key = host_kob_item_key(k->values[i]);
    std::transform(key.begin(), key.end(), key.begin(), ::tolower);
    values[key].push_back(k->values[i].text);
  }
  for (const auto& [key, texts] : values) {
    for (const std::string& t : texts) out += pad + "  " + key + " = " + t + "\n";
  }
  std::map<std::string, std::vector<quelt_kob_handle>> children;
  for (uint32_t i = 0; i < k->child_count; ++i) {
    std::string key = host_kob_item_key(k->children[i]);
    std::transform(key.begin(), key.end(), key.begin(), ::tolower);
    children[key].push_back(k->children[i].kob);
  }
  for (const auto& [key, kids] : children) {
    for (quelt_kob_handle c : kids) out += pad + "  [" + key + "]\n" + tree(c, indent + 2);
  }
  return out;
}

inline std::string value(quelt_kob_handle kob, const char* key) {
  const char* text = nullptr;
  if (!kob || quelt_manager_kob_value_get(kob, key, 1, &text) != 0 || !text) return "";
  return text;
}

inline std::string recorded_message() {
  const quelt_manager_errorinfo* info = quelt_manager_errorinfo_get();
  return info && info->message ? info->message : "";
}

/* What the status callback saw. */
struct Statuses {
  std::vector<std::pair<uint32_t, uint64_t>> seen;  // (status, value)
  std::vector<uint32_t> sizes;
  // Sets the abort byte at the first status `abort_at` (0: never).
  uint32_t abort_at = 0;
  bool aborted = false;

  static void callback(void* data, const quelt_lookup_status* s, uint8_t* abort) {
    auto* self = static_cast<Statuses*>(data);
    self->seen.emplace_back(s->status, s->value);
    self->sizes.push_back(s->size);
    if (self->abort_at && s->status == self->abort_at && !self->aborted) {
      self->aborted = true;
      *abort = 1;
    }
  }
  uint64_t sum(uint32_t status) const {
    uint64_t n = 0;
    for (const auto& [st, v] : seen) n += st == status ? v : 0;
    return n;
  }
  size_t count(uint32_t status) const {
    size_t n = 0;
    for (const auto& [st, v] : seen) n += st == status;
    return n;
  }
};

/* The outcome of one lookup. */
struct Outcome {
  quelt_error_t execute = 0;
  std::vector<quelt_error_t> results;
  std::vector<std::string> trees;  // "" where get_response failed
  std::vector<std::string> messages;
};

/* Runs the requests in one lookup on `iface`, with the lookup options
 * `options`, and collects every answer. */
inline Outcome run(const quelt_lookup_interface* iface, const std::vector<Request>& requests, const Pairs& options = {},
                   Statuses* statuses = nullptr) {
  Outcome out;
  quelt_lookup_handle lookup = nullptr;
  EXPECT_EQ(iface->lookup_create(iface, statuses ? Statuses::callback : nullptr, statuses, &lookup), 0u);
  if (!lookup) return out;
  for (const Request& r : requests) {
    EXPECT_EQ(iface->lookup_add_request(lookup, r.type.c_str(), r.id.c_str(), "tfd", 0), 0u);
    for (const auto& [k, v] : r.data) EXPECT_EQ(iface->lookup_add_data(lookup, r.id.c_str(), k.c_str(), v.c_str(), 1), 0u);
    for (const auto& [k, v] : r.options) {
      EXPECT_EQ(iface->lookup_set_request_option(lookup, r.id.c_str(), k.c_str(), v.c_str()), 0u);
    }
  }
  for (const auto& [k, v] : options) EXPECT_EQ(iface->lookup_set_option(lookup, k.c_str(), v.c_str()), 0u);
  out.execute = iface->lookup_execute(lookup, nullptr, nullptr);
  if (QUELT_IS_ERROR(out.execute)) out.messages.push_back(recorded_message());
  for (const Request& r : requests) {
    quelt_kob_handle response = nullptr;
    quelt_error_t rc = iface->lookup_get_response(lookup, r.id.c_str(), &response);
    out.results.push_back(rc);
    out.trees.push_back(rc == 0 ? tree(response) : "");
    if (rc != 0) out.messages.push_back(recorded_message());
    quelt_manager_kob_release(response);
  }
  EXPECT_EQ(iface->lookup_release(lookup), 0u);
  return out;
}

/* A stand-in service on a loopback port: answers every connection with
 * `reply` (raw bytes, headers included) after reading the request, holds
 * the connection without answering when `reply` is empty, and closes it
 * unread when `reply` is "close". */
class FakeService {
 public:
  explicit FakeService(std::string reply, int trickle_ms = 0) : reply_(std::move(reply)), trickle_ms_(trickle_ms) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t n = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &n);
    port_ = ntohs(a.sin_port);
    listen(fd_, 8);
    thread_ = std::thread([this] { serve(); });
  }
  ~FakeService() {
    stop_ = true;
    shutdown(fd_, SHUT_RDWR);
    close(fd_);
    thread_.join();
    for (int c : held_) close(c);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  void serve() {
    while (!stop_) {
      int c = accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      if (reply_ == "close") {
        close(c);
        continue;
      }
      // Read the head and the body the Content-Length announces.
      std::string got;
      char buf[4096];
      size_t need = std::string::npos;
      while (need == std::string::npos || got.size() < need) {
        ssize_t n = read(c, buf, sizeof buf);
        if (n <= 0) break;
        got.append(buf, static_cast<size_t>(n));
        size_t head = got.find("\r\n\r\n");
        if (head != std::string::npos && need == std::string::npos) {
          size_t cl = got.find("Content-Length: ");
          size_t length = cl == std::string::npos ? 0 : std::stoul(got.substr(cl + 16));
          need = head + 4 + length;
        }
      }
      if (reply_.empty()) {
        held_.push_back(c);
        continue;
      }
      if (trickle_ms_) {
        // A byte at a time, each well inside any read timeout.
        for (char b : reply_) {
          if (stop_ || write(c, &b, 1) != 1) break;
          std::this_thread::sleep_for(std::chrono::milliseconds(trickle_ms_));
        }
      } else {
        ssize_t w = write(c, reply_.data(), reply_.size());
        (void)w;
      }
      close(c);
    }
  }
  std::string reply_;
  int trickle_ms_ = 0;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::vector<int> held_;
  std::thread thread_;
};

/* An HTTP reply with a JSON body. */
inline std::string http_reply(int status, const std::string& body, long length = -1) {
  return "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Type: application/json\r\nContent-Length: " +
         std::to_string(length < 0 ? static_cast<long>(body.size()) : length) + "\r\nConnection: close\r\n\r\n" + body;
}

/* The demo catalog in a fresh file, the local provider on it, the lookup
 * service on a loopback port and the online provider pointed at it. */
class OnlineTest : public ManagerTest {
 protected:
  void SetUp() override {
    ManagerTest::SetUp();
    char message[512] = {0};
    ASSERT_EQ(quelt_lookup_local_catalog_import(catalog_.path(), QUELT_DEMO_CATALOG, message, sizeof message), 0u)
        << message;
    ASSERT_EQ(quelt_lookup_local_start(manager_, catalog_.path()), 0u);
    const void* table = nullptr;
    ASSERT_EQ(manager_->interface_get(QUELT_IFACE_LOOKUP, QUELT_LOOKUP_CAP_LOCAL | QUELT_LOOKUP_CAP_TOC, 0, &table), 0u);
    local_ = static_cast<const quelt_lookup_interface*>(table);
    start_service();
  }
  void TearDown() override {
    stop_online();
    stop_service();
    if (local_) local_->interface_release(local_);
    quelt_lookup_local_stop();
    if (log_) fclose(log_);
    ManagerTest::TearDown();
  }

  void start_service() {
    std::string why;
    service_ = std::make_unique<trackfind_server::Service>(limits_);
    ASSERT_TRUE(service_->open(manager_, &why)) << why;
    if (!log_) log_ = tmpfile();
    http_ = std::make_unique<trackfind_server::HttpServer>(service_.get(), log_);
    ASSERT_TRUE(http_->bind("127.0.0.1", port_, &why)) << why;
    port_ = http_->port();
    http_->serve_in_background();
  }
  void stop_service() {
    http_.reset();
    if (service_) earlier_calls_ += service_->calls();
    service_.reset();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

  /* Starts the online provider with the given cache file (null: none). */
  void start_online(const char* cache_path, uint64_t cache_bytes = 0, uint32_t read_timeout_ms = 2000,
                    uint32_t call_timeout_ms = 0) {
    stop_online();
    std::string service_url = url();
    quelt_lookup_online_settings s = {};
    s.size = sizeof s;
    s.service_url = service_url.c_str();
    s.cache_path = cache_path;
    s.cache_max_bytes = cache_bytes;
    s.connect_timeout_ms = 1000;
    s.read_timeout_ms = read_timeout_ms;
    s.call_timeout_ms = call_timeout_ms;
    ASSERT_EQ(quelt_lookup_online_start(manager_, &s), 0u) << recorded_message();
    const void* table = nullptr;
    ASSERT_EQ(manager_->interface_get(QUELT_IFACE_LOOKUP, QUELT_LOOKUP_CAP_ONLINE | QUELT_LOOKUP_CAP_TOC, 0, &table),
              0u);
    online_ = static_cast<const quelt_lookup_interface*>(table);
  }
  void stop_online() {
    if (!online_) return;
    online_->interface_release(online_);
    online_ = nullptr;
    quelt_lookup_online_stop();
  }

  /* Lookup calls that reached the service (any of its runs) so far. */
  size_t calls() const { return earlier_calls_ + (service_ ? service_->calls() : 0); }

  /* Lines of the access log, once it has at least `at_least` (the service
   * writes a call's line after sending its answer); waits up to 2 s. */
  size_t log_lines(size_t at_least) {
    size_t n = 0;
    for (int i = 0; i < 2000 && (n = lines_logged()) < at_least; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return n;
  }
  size_t lines_logged() {
    fflush(log_);
    rewind(log_);
    size_t n = 0;
    for (int c; (c = fgetc(log_)) != EOF;) n += c == '\n';
    fseek(log_, 0, SEEK_END);
    return n;
  }
  /* The last access-log line, once there are `lines` of them. */
  std::string last_log_line(size_t lines) {
    log_lines(lines);
    fflush(log_);
    rewind(log_);
    std::string line, last;
    for (int c; (c = fgetc(log_)) != EOF;) {
      if (c == '\n') {
        last = line;
        line.clear();
      } else {
        line += static_cast<char>(c);
      }
    }
    fseek(log_, 0, SEEK_END);
    return last;
  }

  TempFile catalog_{"catalog"};
  trackfind_server::Limits limits_;
  int port_ = 0;
  size_t earlier_calls_ = 0;
  FILE* log_ = nullptr;
  std::unique_ptr<trackfind_server::Service> service_;
  std::unique_ptr<trackfind_server::HttpServer> http_;
  const quelt_lookup_interface* local_ = nullptr;
  const quelt_lookup_interface* online_ = nullptr;
};

inline Request toc(const std::string& offsets) { return {"quelt_lookup_type_album", {{"quelt_lookup_data_toc", offsets}}}; }

inline const Pairs kNoCache = {{"quelt_lookup_option_cache_usage", "quelt_lookup_option_value_nocache"}};

// The trackfind-server program started with `args` (the program's own name
// first), its port read from the line it prints when it listens; stop()
// sends SIGTERM and gives the exit status and everything it wrote to its
// standard error.
class ServerProcess {
 public:
  explicit ServerProcess(const std::vector<std::string>& args) {
    int out[2], err[2];
    if (pipe(out) != 0 || pipe(err) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      std::vector<char*> argv;
      for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      dup2(out[1], 1);
      dup2(err[1], 2);
      close(out[0]);
      close(err[0]);
      execv(argv[0], argv.data());
      _exit(127);
    }
    close(out[1]);
    close(err[1]);
    out_ = out[0];
    err_ = err[0];
    char ch;
    while (read(out_, &ch, 1) == 1 && ch != '\n') line_ += ch;
    if (line_.rfind("listening on 127.0.0.1:", 0) == 0) port_ = std::stoi(line_.substr(line_.rfind(':') + 1));
  }
  ~ServerProcess() {
    if (pid_ > 0 && !stopped_) stop(nullptr);
    if (out_ >= 0) close(out_);
    if (err_ >= 0) close(err_);
  }
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  int port() const { return port_; }               // 0 when it never listened
  const std::string& first_line() const { return line_; }

  // SIGTERM, then the wait; the status as waitpid gives it, and the log.
  int stop(std::string* log) {
    int status = -1;
    kill(pid_, SIGTERM);
    waitpid(pid_, &status, 0);
    stopped_ = true;
    char buf[4096];
    std::string said;
    for (ssize_t n; (n = read(err_, buf, sizeof buf)) > 0;) said.append(buf, static_cast<size_t>(n));
    if (log) *log = said;
    return status;
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1, err_ = -1, port_ = 0;
  bool stopped_ = false;
  std::string line_;
};

}  // namespace online_test

#endif /* QUELT_TEST_ONLINE_FIXTURE_H */
