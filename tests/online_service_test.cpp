// The lookup service as a hostile client meets it: every bad call gets a
// clear HTTP error and the service goes on serving; and the executable
// starts, answers and stops on SIGTERM.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <nlohmann/json.hpp>

#include "httplib.h"
#include "online_fixture.h"

namespace online_test {
namespace {

using nlohmann::json;

// The ids run from R0 upward and never repeat within one body, since the service refuses a call
// whose ids repeat. The same helper therefore serves the good calls and the ones that are meant to
// fail on their count, answer size or time alone.
std::string lookup_call(size_t requests, const std::string& toc_text = "150 23775 40800 67200 80250 94275 109125") {
  json r = json::array();
  for (size_t i = 0; i < requests; ++i) {
    r.push_back({{"id", "R" + std::to_string(i)},
                 {"type", "quelt_lookup_type_album"},
                 {"tag", "tfd"},
                 {"data", json::array({json::array({"quelt_lookup_data_toc", toc_text})})}});
  }
  return json{{"version", 1}, {"requests", r}}.dump();
}

struct HostileCase {
  const char* name;
  std::string body;
  int status;
  const char* code;  // the error code the body names
};

class ServiceTest : public OnlineTest {
 protected:
  // Each call opens its own client, so a connection the service closed after an error cannot spoil
  // the next check, and port_ is read afresh after a restart. The result is empty when no HTTP
  // answer came back, so callers assert it before they dereference it.
  httplib::Result post(const std::string& body) {
    httplib::Client c("127.0.0.1", port_);
    c.set_read_timeout(10, 0);
    return c.Post("/v1/lookup", body, "application/json");
  }
  // An ASSERT that fails here returns from this helper alone; the calling test records the failure
  // and carries on.
  void expect_serving() {
    httplib::Client c("127.0.0.1", port_);
    auto health = c.Get("/v1/health");
    ASSERT_TRUE(health);
    EXPECT_EQ(health->status, 200);
    auto good = post(lookup_call(1));
    ASSERT_TRUE(good);
    EXPECT_EQ(good->status, 200);
    EXPECT_NE(good->body.find("\"nodes\""), std::string::npos);
  }
};

TEST_F(ServiceTest, HostileCallsGetAClearErrorAndTheServiceGoesOn) {
  // Room for 10,000 requests in one body, so that their count is refused.
  stop_service();
  // 4u << 20 is 4,194,304 bytes. One request from lookup_call takes about 138 bytes, so 10,000 of
  // them come to about 1.4 MB and pass the size check.
  limits_.max_body_bytes = 4u << 20;
  start_service();
  // The brackets balance, so this is valid JSON of 10,000 bytes: neither syntax nor size can be
  // the ground for refusal, which leaves the depth.
  const std::string deep = std::string(5000, '[') + std::string(5000, ']');
  // Each body should break one rule, so that its code shows which check fired. The oversized body
  // is all spaces, which is not JSON either, so 413 shows that size is judged before content. The
  // 30 brackets sit inside an object, an array and another object, which makes 33 levels. The cut
  // at 60 characters falls inside the TOC string of the first request, after "150 23775 40".
  const HostileCase cases[] = {
      {"body over the bound", std::string(limits_.max_body_bytes + 10, ' '), 413, "http_413"},
      {"deep JSON", deep, 400, "too_deep"},
      {"deep inside a request",
       R"({"version":1,"requests":[{"id":"a","type":"t","tag":"","data":)" + std::string(30, '[') +
           std::string(30, ']') + "}]}",
       400, "too_deep"},
      {"invalid UTF-8", "{\"version\":1,\"requests\":[{\"id\":\"\xff\xfe\",\"type\":\"t\",\"tag\":\"\"}]}", 400, "bad_json"},
      {"not JSON", "hello", 400, "bad_json"},
      {"cut short", lookup_call(3).substr(0, 60), 400, "bad_json"},
      {"an array", "[]", 400, "bad_call"},
      {"no version", R"({"requests":[]})", 400, "bad_version"},
      {"another version", R"({"version":7,"requests":[]})", 400, "bad_version"},
      {"no requests", R"({"version":1,"requests":[]})", 400, "bad_call"},
      {"10,000 requests", lookup_call(10000), 413, "too_many_requests"},
      {"request without id", R"({"version":1,"requests":[{"type":"t","tag":""}]})", 400, "bad_call"},
      {"ids repeat",
       R"({"version":1,"requests":[{"id":"a","type":"t","tag":""},{"id":"a","type":"t","tag":""}]})", 400,
       "bad_call"},
      {"pair of a number", R"({"version":1,"requests":[{"id":"a","type":"t","tag":"","data":[["k",1]]}]})", 400,
       "bad_call"},
      {"key with a space", R"({"version":1,"requests":[{"id":"a","type":"t","tag":"","data":[["a b","1"]]}]})", 400,
       "bad_call"},
      {"NUL in a text",
       R"({"version":1,"requests":[{"id":"a","type":"t","tag":"","data":[["k","x\u0000y"]]}]})", 400, "bad_call"},
      {"flag not a number", R"({"version":1,"requests":[{"id":"a","type":"t","tag":"","flag":"1"}]})", 400,
       "bad_call"},
  };
  for (const HostileCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto res = post(c.body);
    ASSERT_TRUE(res) << httplib::to_string(res.error());
    EXPECT_EQ(res->status, c.status);
    // With exceptions off, a body that is not JSON gives a discarded value, which the is_object
    // check turns into a plain failure that shows the body.
    json body = json::parse(res->body, nullptr, false);
    ASSERT_TRUE(body.is_object()) << res->body;
    EXPECT_EQ(body["error"]["code"], c.code) << res->body;
    EXPECT_FALSE(body["error"]["message"].get<std::string>().empty());
    // Checking after each case, inside its trace, ties a service that stopped answering to the
    // body that caused it.
    expect_serving();
  }
  // An unknown endpoint names the right one.
  httplib::Client client("127.0.0.1", port_);
  auto res = client.Get("/lookup");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 404);
  EXPECT_NE(res->body.find("/v1/lookup"), std::string::npos);
}

// The fixture's server must still hold port_ here. The refusal matters because on Linux two
// sockets that both set SO_REUSEPORT can share a port, and calls would then be split between the
// servers.
TEST_F(ServiceTest, ASecondServerOnTheSamePortIsRefused) {
  trackfind_server::HttpServer second(service_.get(), nullptr);
  std::string why;
  EXPECT_FALSE(second.bind("127.0.0.1", port_, &why));
  EXPECT_NE(why.find("cannot listen on 127.0.0.1:" + std::to_string(port_)), std::string::npos) << why;
}

// A well-formed call gets 200 even when each request in it fails: the errors sit in the entries of
// "responses", in the order of the requests.
TEST_F(ServiceTest, ARequestTheCatalogRefusesIsAnsweredWithItsReason) {
  auto res = post(R"({"version":1,"requests":[{"id":"a","type":"quelt_lookup_type_video","tag":""},)"
                  R"({"id":"b","type":"quelt_lookup_type_album","tag":"","data":[["quelt_lookup_data_toc","1"]]}]})");
  ASSERT_TRUE(res);
  ASSERT_EQ(res->status, 200);
  json body = json::parse(res->body);
  ASSERT_EQ(body["responses"].size(), 2u);
  EXPECT_EQ(body["responses"][0]["error"]["code"], "0x9082000B");
  EXPECT_EQ(body["responses"][1]["error"]["code"], "0x908200C4");
  EXPECT_NE(body["responses"][1]["error"]["message"].get<std::string>().find("TOC"), std::string::npos);
}

TEST_F(ServiceTest, SlowClientsAndLongCallsAreCutOffAndOthersServed) {
  stop_service();
  limits_.io_timeout_ms = 300;
  limits_.call_timeout_ms = 1;
  // Above the 3000 requests sent below, so that the call is stopped by its time and not refused
  // for its count.
  limits_.max_requests = 5000;
  limits_.max_body_bytes = 4u << 20;
  start_service();
  // A client that sends half a head and stalls is dropped.
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port_));
  ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  // The empty line that ends an HTTP head is missing, so the server keeps waiting for more header
  // lines. The write below leaves out the array's closing NUL.
  const char half[] = "POST /v1/lookup HTTP/1.1\r\nContent-Length: 100\r\n";
  ASSERT_EQ(write(fd, half, sizeof half - 1), static_cast<ssize_t>(sizeof half - 1));
  // Meanwhile others are served.
  httplib::Client c("127.0.0.1", port_);
  auto health = c.Get("/v1/health");
  ASSERT_TRUE(health);
  EXPECT_EQ(health->status, 200);
  // Bounds the read: if the server never drops the client, read returns -1 after 3 seconds instead
  // of hanging the test. A close gives 0 and an error answer gives a positive count, and both
  // pass. The 2-second check leaves ample room over the 300 ms I/O limit.
  timeval wait = {3, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  char buf[256];
  auto started = std::chrono::steady_clock::now();
  ssize_t n = read(fd, buf, sizeof buf);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
  EXPECT_GE(n, 0) << "the stalled client was not dropped";
  close(fd);
  // A call that outlasts its time is stopped between requests with 503.
  auto res = post(lookup_call(3000, "150 10000"));
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 503);
  EXPECT_NE(res->body.find("\"timeout\""), std::string::npos) << res->body.substr(0, 300);
}

TEST_F(ServiceTest, AnswersPastTheBoundAreRefusedWhole) {
  stop_service();
  // For this to hold, twenty answers must exceed 4096 bytes, about 205 bytes each, while a single
  // one still fits.
  limits_.max_answer_bytes = 4096;
  start_service();
  auto res = post(lookup_call(20));
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 413);
  EXPECT_NE(res->body.find("answer_too_large"), std::string::npos) << res->body;
  auto one = post(lookup_call(1));
  ASSERT_TRUE(one);
  EXPECT_EQ(one->status, 200);
}

TEST(ServerProgram, StartsAnswersAndStopsOnSigterm) {
  TempFile catalog("program");
  char message[512] = {0};
  ASSERT_EQ(quelt_lookup_local_catalog_import(catalog.path(), QUELT_DEMO_CATALOG, message, sizeof message), 0u)
      << message;
  // Port 0 lets the system pick a free port, which server.port() then reports. The catalog file is
  // declared first, so it is destroyed after the server that uses it.
  ServerProcess server({QUELT_SERVER_PATH, "--catalog", catalog.path(), "--port", "0"});
  ASSERT_NE(server.port(), 0) << server.first_line();
  httplib::Client c("127.0.0.1", server.port());
  auto res = c.Post("/v1/lookup", lookup_call(2), "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  std::string log;
  int status = server.stop(&log);
  // A process killed by the default action of SIGTERM would not count as exited, so this and the
  // zero status show that the program handled the signal and ended by itself.
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // One JSON access-log line for the call, then the stop.
  EXPECT_NE(log.find("\"path\":\"/v1/lookup\""), std::string::npos) << log;
  EXPECT_NE(log.find("\"requests\":2"), std::string::npos) << log;
  EXPECT_NE(log.find("SIGTERM"), std::string::npos) << log;
}

TEST(ServerProgram, BadArgumentsAndMissingCatalogsSayWhatToDo) {
  // Status 2 stands for a bad command line and 1 for a catalog that cannot be opened. Each case
  // has to fail at startup, because the loop below reads until the program's output ends and a
  // running server would block it.
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* part;
  } cases[] = {
      {{}, 2, "--catalog FILE is required"},
      {{"--catalog", "/nonexistent/x.db"}, 1, "x.db"},
      {{"--catalog", "x", "--port", "70000"}, 2, "--port needs a whole number from 0 to 65535"},
      {{"--catalog", "x", "--threads"}, 2, "missing value after --threads"},
      {{"--frobnicate", "1"}, 2, "unknown option --frobnicate"},
      {{"--catalog", "x", "--tls-cert", "c.pem"}, 2, "--tls-cert and --tls-key go together"},
  };
  for (const Case& c : cases) {
    std::string command = QUELT_SERVER_PATH;
    // The single quotes keep the shell from splitting or expanding an argument, so no argument in
    // the table may contain a single quote.
    for (const std::string& a : c.args) command += " '" + a + "'";
    // popen captures standard output alone, so standard error is joined to it for the message to
    // be found.
    command += " 2>&1";
    FILE* p = popen(command.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string text;
    char buf[1024];
    for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) text.append(buf, n);
    // pclose returns a wait status, not the exit code, hence WEXITSTATUS below; the shell passes
    // on the status of the program it ran.
    int status = pclose(p);
    SCOPED_TRACE(command);
    EXPECT_EQ(WEXITSTATUS(status), c.status);
    EXPECT_NE(text.find(c.part), std::string::npos) << text;
  }
}

}  // namespace
}  // namespace online_test
