// The online provider against the lookup service on loopback: the same
// answers as the local provider for the same catalog, byte counts through
// the status callback, an abort midway, and every way the service can fail.
#include <gtest/gtest.h>
#include <signal.h>

#include "online_fixture.h"
#include "wire.h"
#include "quelt_trackfind.h"

namespace online_test {
namespace {

// Compares the online lookup provider with the local one and confronts it with services that fail.
// start_online() brings the provider up as online_; run() sends a list of requests through either
// provider and returns the code of the call with the results, messages and answer trees. The
// requests here are shared samples that tests pick by position, so [0] must stay the exact TOC,
// [3] the plain title and [5] the one with full results. FakeService gives a fixed reply where a
// test needs a faulty or repeatable service. The last test reaches the provider through the
// module's own queries.
const std::vector<Request>& demo_requests() {
  static const std::vector<Request> kRequests = {
      toc("150 23775 40800 67200 80250 94275 109125"),
      toc("182 23807 40844 67232 80262 94307 109190"),                    // near: fuzzy
      toc("150 1000 2000"),                                               // nothing
      {"quelt_lookup_type_album", {{"quelt_lookup_data_album_title", "harbour lights"}}},
      {"quelt_lookup_type_album", {{"quelt_lookup_data_album_title", "harbuor lihgts"}}},  // misspelt
      {"quelt_lookup_type_album",
       {{"quelt_lookup_data_album_title", "Café Crème"}},
       {{"quelt_lookup_option_full_result", "1"}, {"quelt_lookup_option_xids", "1"},
        {"quelt_lookup_option_alternates", "1"}, {"quelt_lookup_option_sortable", "1"}}},
      {"quelt_lookup_type_track", {{"quelt_lookup_data_track_title", "northbound"}}},
      {"quelt_lookup_type_text_match", {{"quelt_lookup_data_album_artist", "harbour"}}},
      {"quelt_lookup_type_lyric", {{"quelt_lookup_data_lyric_fragment", "harbour lights are burning"}}},
      {"quelt_lookup_type_album", {{"quelt_lookup_data_tui", "100001"}}},
      {"quelt_lookup_type_track", {{"quelt_lookup_data_qeuid", "0100000000000203"}}},
      {"quelt_lookup_type_album",
       {{"quelt_lookup_data_album_title", "harbour"}, {"quelt_lookup_data_result_range_start", "2"},
        {"quelt_lookup_data_result_range_end", "3"}}},
  };
  return kRequests;
}

TEST_F(OnlineTest, AnswersOnlineAreTheLocalAnswers) {
  start_online(nullptr);
  for (const Request& r : demo_requests()) {
    Request online = r;
    // The cache is kept out of the single requests, so that each answer compared here has come
    // over the network.
    online.options.insert(online.options.end(), kNoCache.begin(), kNoCache.end());
    Outcome here = run(local_, {r});
    Outcome there = run(online_, {online});
    SCOPED_TRACE(r.data.front().second);
    ASSERT_EQ(there.execute, 0u) << (there.messages.empty() ? "" : there.messages[0]);
    ASSERT_EQ(there.results, here.results);
    // Holds for the request that matches nothing too: an empty result is still a response object
    // with a tree, not a missing one.
    EXPECT_FALSE(here.trees[0].empty());
    EXPECT_EQ(there.trees[0], here.trees[0]);
  }
  // Every request in one call answers the same as each alone.
  std::vector<Request> all = demo_requests();
  // The ids must differ within one call, since a lookup refuses a second request with an id it
  // already has.
  for (size_t i = 0; i < all.size(); ++i) all[i].id = "R" + std::to_string(i);
  Outcome here = run(local_, all);
  Outcome there = run(online_, all, {});
  // 12 requests sent alone and one call that carries all of them make 13; a combined call split
  // into several would show here.
  EXPECT_EQ(calls(), demo_requests().size() + 1);
  EXPECT_EQ(there.results, here.results);
  EXPECT_EQ(there.trees, here.trees);
}

// The service writes every value and child an answer holds, not only the
// keys of the answers known today: a fingerprint match's position and
// strength, a key no lookup uses yet, keys spelt in capitals.
TEST_F(OnlineTest, EveryKeyOfAnAnswerCrossesTheWire) {
  // Builds response -> album -> extra by hand, with the album hung under the response twice, and
  // sends it through the wire format without a service.
  quelt_kob_handle response = nullptr, album = nullptr, extra = nullptr;
  ASSERT_EQ(quelt_manager_kob_native_create("quelt_ctx_response_album", 0, &response), 0u);
  ASSERT_EQ(quelt_manager_kob_native_create("quelt_ctx_album", 0, &album), 0u);
  ASSERT_EQ(quelt_manager_kob_native_create("quelt_ctx_someday", 0, &extra), 0u);
  const std::pair<const char*, const char*> values[] = {
      {"quelt_val_match_position_ms", "12000"}, {"quelt_val_match_strength", "0.93"},
      {"quelt_val_match_speed_permille", "1000"}, {"x_vendor_val_not_known_here", "kept"},
      {"QUELT_VAL_YEAR", "1998"},               {"quelt_val_year", "1999"},
  };
  for (const auto& [key, text] : values) ASSERT_EQ(quelt_manager_kob_value_add(album, key, text), 0u);
  ASSERT_EQ(quelt_manager_kob_value_add(extra, "quelt_val_display", "later"), 0u);
  ASSERT_EQ(quelt_manager_kob_child_add(album, "quelt_ctx_someday!", extra), 0u);
  ASSERT_EQ(quelt_manager_kob_child_add(response, "quelt_ctx_album!", album), 0u);
  ASSERT_EQ(quelt_manager_kob_child_add(response, "quelt_ctx_album!matching", album), 0u);
  nlohmann::json nodes;
  ASSERT_EQ(online_wire::kob_to_nodes(response, &nodes), 0u);
  // Response, album and extra. The album is named by two child entries that point to the same
  // node, so a fourth node would mean it had been copied.
  EXPECT_EQ(nodes.size(), 3u) << "a shared child is written once";
  quelt_kob_handle read = nullptr;
  std::string why;
  quelt_error_t host_rc = 0;
  // Goes through dump and parse rather than passing the JSON object on, so the text form is tested
  // as well.
  ASSERT_TRUE(online_wire::nodes_to_kob(nlohmann::json::parse(nodes.dump()), &read, &why, &host_rc)) << why;
  // Comparing the whole trees also covers the second child entry and the nested object, which the
  // single search below does not.
  EXPECT_EQ(tree(read), tree(response));
  EXPECT_NE(tree(read).find("x_vendor_val_not_known_here = kept"), std::string::npos);
  for (quelt_kob_handle k : {read, response, album, extra}) quelt_manager_kob_release(k);
}

TEST_F(OnlineTest, ByteCountsAreTheBodiesOnTheWire) {
  start_online(nullptr);
  Statuses st;
  // The second request needs an id of its own because both samples carry the same default one.
  Outcome o = run(online_, {demo_requests()[0], [] {
                              Request r = demo_requests()[3];
                              r.id = "TFD_2";
                              return r;
                            }()},
                  {}, &st);
  ASSERT_EQ(o.execute, 0u);
  // The service's access log counts the same bodies.
  std::string line = last_log_line(1);
  // Reads a number out of the log line by plain search. The + 3 skips the two quotes and the
  // colon: for bytes_in, 8 letters + 3 puts the read 11 characters after the opening quote. A
  // missing field gives 0.
  auto field = [&line](const std::string& name) {
    size_t at = line.find("\"" + name + "\":");
    return at == std::string::npos ? 0ull : std::stoull(line.substr(at + name.size() + 3));
  };
  // The request body is reported by a single status 10, while the answer may arrive in pieces,
  // each with a status 11; that is why only the sums are compared with the log.
  EXPECT_EQ(st.count(10), 1u);
  EXPECT_EQ(st.sum(10), field("bytes_in"));
  EXPECT_GE(st.count(11), 1u);
  EXPECT_EQ(st.sum(11), field("bytes_out"));
  // Without this, a log line that lacked the field would read as 0 and could agree with a callback
  // that counted nothing.
  EXPECT_GT(field("bytes_out"), 0u);
  for (uint32_t size : st.sizes) EXPECT_EQ(size, 32u);
  ASSERT_FALSE(st.seen.empty());
  // Status 8 opens the call and status 9 closes it with the value 100, so the byte counts lie
  // between the two.
  EXPECT_EQ(st.seen.front().first, 8u);
  EXPECT_EQ(st.seen.back(), std::make_pair(9u, uint64_t{100}));
}

TEST_F(OnlineTest, AbortMidwayStopsTheTransferAndAnswersNothing) {
  TempFile cache("cache");
  start_online(cache.path());
  // Enough requests that the answer comes in several pieces.
  std::vector<Request> many;
  for (int i = 0; i < 40; ++i) {
    Request r = demo_requests()[5];
    r.id = "R" + std::to_string(i);
    many.push_back(r);
  }
  Statuses st;
  // The callback asks for the abort at the first status 11, which is when the first piece of the
  // answer has arrived.
  st.abort_at = 11;
  Outcome o = run(online_, many, {}, &st);
  EXPECT_EQ(o.execute, kAborted);
  EXPECT_EQ(st.count(11), 1u) << "the transfer went on after the abort";
  // Status 9 marks a completed call, so an aborted one must not report it.
  EXPECT_EQ(st.count(9), 0u);
  // The requests share one transfer, so none of them may keep an answer from the part that did
  // arrive.
  for (quelt_error_t rc : o.results) EXPECT_EQ(rc, kAborted);
  // Nothing of the aborted call was cached: a cache-only lookup finds none.
  Request again = many[0];
  again.options = {{"quelt_lookup_option_cache_usage", "quelt_lookup_option_value_cache_only"}};
  Outcome cached = run(online_, {again});
  EXPECT_EQ(cached.results[0], kNotFound);
  // An abort at the start sends nothing.
  size_t before = calls();
  // Status 8 comes before anything is sent, so the service's call count must not move.
  Statuses early;
  early.abort_at = 8;
  EXPECT_EQ(run(online_, {many[0]}, {}, &early).execute, kAborted);
  EXPECT_EQ(calls(), before);
}

// One faulty reply and what the provider must make of it. message_part is only searched for within
// the message, so the rest of the wording may change.
struct FailureCase {
  const char* name;
  std::string reply;  // what the stand-in service answers ("" : nothing, ever)
  quelt_error_t expected;
  const char* message_part;
};

TEST_F(OnlineTest, EveryFailureOfTheServiceGivesItsCodeAndMessage) {
  // The start of a well-formed answer up to the nodes value. A row that uses it adds the node list
  // and then closes the response, the list and the whole object with }]}, so that only the part
  // under test is wrong.
  const std::string good_head = R"({"version":1,"responses":[{"id":"TFD_1","nodes":)";
  // Where http_reply is given a third argument it is the length announced, not the one sent.
  // 100000000 exceeds the limit of 33554432 bytes (32 * 1024 * 1024) and must be refused on the
  // announcement alone, as the body is just {}; 4000 is more than the body holds, so the
  // connection ends early.
  const FailureCase cases[] = {
      {"HTTP 500", http_reply(500, R"({"error":{"code":"x","message":"disk on fire"}})"), kHttp, "HTTP 500: disk on fire"},
      {"HTTP 503 without a body", http_reply(503, ""), kHttp, "HTTP 503"},
      {"not JSON", http_reply(200, "<html>hello</html>"), kInvalidFormat, "not complete JSON"},
      {"announced too large", http_reply(200, "{}", 100000000), kInvalidFormat, "larger than the 33554432 bytes"},
      {"cut short", http_reply(200, good_head + "[{\"context\":", 4000), kInvalidFormat, "before its answer was complete"},
      {"ends early but parses", http_reply(200, R"({"version":1})"), kInvalidFormat, "one response for each"},
      {"another version", http_reply(200, R"({"version":2,"responses":[]})"), kInvalidFormat, "version 1"},
      {"another id", http_reply(200, R"({"version":1,"responses":[{"id":"X","nodes":[]}]})"), kInvalidFormat,
       "not for request"},
      {"child names a later node",
       http_reply(200, good_head + R"([{"context":"a","values":[],"children":[["b!",1]]},{"context":"b","values":[],"children":[]}]}]})"),
       kInvalidFormat, "earlier node"},
      {"value not text",
       http_reply(200, good_head + R"([{"context":"a","values":[["k",5]],"children":[]}]}]})"), kInvalidFormat,
       "[key, text]"},
      {"too deep", http_reply(200, std::string(40, '[') + std::string(40, ']')), kInvalidFormat, "nests too deeply"},
      {"a success code as error",
       http_reply(200, R"({"version":1,"responses":[{"id":"TFD_1","error":{"code":"0x00000000","message":"ok"}}]})"), 0,
       ""},
      {"no answer at all", "", kTimeout, "sent nothing for"},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    FakeService fake(c.reply);
    // The short limit of 300 milliseconds keeps the row without an answer from holding up the
    // test.
    start_online(nullptr, 0, 300);
    Outcome o = run(online_, {toc("150 23775 40800 67200 80250 94275 109125")}, {{"quelt_lookup_option_serviceurl", fake.url()}});
    // Expected 0 means that the transfer and the envelope are good, so the call as a whole
    // succeeds and the fault shows only in the result of the one request.
    if (c.expected == 0) {
      // A peer's "error" that is no error code is still a failure.
      EXPECT_EQ(o.execute, 0u);
      EXPECT_EQ(o.results[0], kInvalidFormat);
      continue;
    }
    EXPECT_EQ(o.execute, c.expected);
    ASSERT_FALSE(o.messages.empty());
    EXPECT_NE(o.messages[0].find(c.message_part), std::string::npos) << o.messages[0];
    EXPECT_NE(o.results[0], 0u);
  }
}

TEST_F(OnlineTest, AServiceThatIsDownOrUnnamedIsReportedAsSuch) {
  start_online(nullptr);
  int free_port = 0;
  {
    FakeService probe("x");
    free_port = std::stoi(probe.url().substr(17));
  }
  struct Case {
    std::string url;
    quelt_error_t expected;
    const char* part;
  } cases[] = {
      {"http://127.0.0.1:" + std::to_string(free_port), kNotAvailable, "cannot be reached"},
      {"ftp://127.0.0.1/", QUELT_ERR(0x85, QUELT_CODE_INVALID_ARG), "not an http:// or https://"},
      {"http://", QUELT_ERR(0x85, QUELT_CODE_INVALID_ARG), "not an http:// or https://"},
      {"http://127.0.0.1:65536", QUELT_ERR(0x85, QUELT_CODE_INVALID_ARG), "a port from 1 to 65535"},
      {"http://127.0.0.1:", QUELT_ERR(0x85, QUELT_CODE_INVALID_ARG), "a port from 1 to 65535"},
      {"http://[::1", QUELT_ERR(0x85, QUELT_CODE_INVALID_ARG), "not an http:// or https://"},
      // A host no DNS name can be, which the HTTP library would recurse over
      // until the stack ran out.
      {"http://" + std::string(100000, 'a') + ":1", QUELT_ERR(0x85, QUELT_CODE_INVALID_ARG), "at most 253"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    Statuses st;
    Outcome o = run(online_, {toc("150 23775 40800 67200 80250 94275 109125")}, {{"quelt_lookup_option_serviceurl", c.url}}, &st);
    EXPECT_EQ(o.execute, c.expected);
    ASSERT_FALSE(o.messages.empty());
    EXPECT_NE(o.messages[0].find(c.part), std::string::npos) << o.messages[0];
    // The failure reaches the status callback as an error status too.
    ASSERT_EQ(st.count(14), 1u);
    // Status 14 carries the error code as its value, and with exactly one such status the sum is
    // that code.
    EXPECT_EQ(st.sum(14), c.expected);
  }
  // A network interface that does not exist is named.
  Outcome o = run(online_, {toc("150 23775 40800 67200 80250 94275 109125")},
                  {{"quelt_lookup_option_networkintf", "nosuchif0"}});
  EXPECT_NE(o.execute, 0u);
  ASSERT_FALSE(o.messages.empty());
  EXPECT_NE(o.messages[0].find("nosuchif0"), std::string::npos) << o.messages[0];
  // The loopback interface works.
  EXPECT_EQ(run(online_, {toc("150 23775 40800 67200 80250 94275 109125")}, {{"quelt_lookup_option_networkintf", "lo"}}).execute, 0u);
}

TEST_F(OnlineTest, AnAnswerThatTricklesEndsAtTheCallTimeout) {
  // Each byte comes well inside the read timeout; the whole would take
  // minutes.
  FakeService fake(http_reply(200, std::string(5000, ' ')), 5);
  // The read timeout of 2000 starts again with each byte and so does not help here; the limit of
  // 400 for the whole call is the one that has to act.
  start_online(nullptr, 0, 2000, 400);
  auto started = std::chrono::steady_clock::now();
  Outcome o = run(online_, {toc("150 23775 40800 67200 80250 94275 109125")}, {{"quelt_lookup_option_serviceurl", fake.url()}});
  // Leaves room above the 400 milliseconds for a slow machine, yet stays far below the time the
  // whole reply would need.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3));
  EXPECT_EQ(o.execute, kTimeout);
  ASSERT_FALSE(o.messages.empty());
  EXPECT_NE(o.messages[0].find("a whole call may take"), std::string::npos) << o.messages[0];
}

TEST_F(OnlineTest, APeerThatClosesWhileTheCallIsSentEndsNoProcess) {
  FakeService fake("close");
  start_online(nullptr);
  // The in-process service ignores SIGPIPE for the whole process; an
  // application need not.
  auto before = signal(SIGPIPE, SIG_DFL);
  // A call of some megabytes, so that writing it meets the closed socket.
  std::vector<Request> big;
  // 40 titles of 100000 bytes make about 4 MB, too much to fit in the socket buffers before the
  // close is noticed.
  for (int i = 0; i < 40; ++i) {
    big.push_back({"quelt_lookup_type_album", {{"quelt_lookup_data_album_title", std::string(100000, 'a')}}, {},
                   "R" + std::to_string(i)});
  }
  // Which code comes back depends on whether the close is met while sending or while waiting for
  // the answer. Both are right, and the rounds give the timing a chance to vary.
  for (int round = 0; round < 3; ++round) {
    Outcome o = run(online_, big, {{"quelt_lookup_option_serviceurl", fake.url()}});
    EXPECT_TRUE(o.execute == kNotAvailable || o.execute == kInvalidFormat) << std::hex << o.execute;
  }
  // With the default action a delivered SIGPIPE would already have ended the test program. This
  // also rules out one that was held back by a signal mask and would strike as soon as the mask
  // was lifted.
  sigset_t pending;
  sigpending(&pending);
  EXPECT_EQ(sigismember(&pending, SIGPIPE), 0) << "a SIGPIPE was left pending";
  // Puts back what signal() returned above, because the in-process service relies on SIGPIPE being
  // ignored.
  signal(SIGPIPE, before);
}

TEST_F(OnlineTest, TextsThatAreNotUtf8AreRefusedWhenAdded) {
  start_online(nullptr);
  quelt_lookup_handle lookup = nullptr;
  ASSERT_EQ(online_->lookup_create(online_, nullptr, nullptr, &lookup), 0u);
  EXPECT_EQ(online_->lookup_add_request(lookup, "quelt_lookup_type_album", "TFD_1", "tfd", 0), 0u);
  // 0xE9 is é in Latin-1, but in UTF-8 it opens a sequence of three bytes, and here the text ends
  // after it.
  EXPECT_EQ(online_->lookup_add_data(lookup, "TFD_1", "quelt_lookup_data_album_title", "caf\xe9", 1),
            QUELT_ERR(0x85, QUELT_CODE_INVALID_INPUT_TEXT));
  EXPECT_NE(recorded_message().find("not valid UTF-8"), std::string::npos) << recorded_message();
  // 0xFF occurs nowhere in UTF-8. Options go through the same check as data.
  EXPECT_EQ(online_->lookup_set_option(lookup, "quelt_lookup_option_x", "\xff"), QUELT_ERR(0x85, QUELT_CODE_INVALID_INPUT_TEXT));
  // A key with a space is refused as an argument: it is valid UTF-8, so this is a different check
  // from the one on the texts.
  EXPECT_EQ(online_->lookup_add_data(lookup, "TFD_1", "bad key", "x", 1), QUELT_ERR(0x85, QUELT_CODE_INVALID_ARG));
  EXPECT_EQ(online_->lookup_add_request(lookup, "quelt_lookup_type_video", "TFD_2", "tfd", 0),
            QUELT_ERR(0x85, QUELT_CODE_UNSUPPORTED));
  EXPECT_EQ(online_->lookup_add_request(lookup, "quelt_lookup_type_album", "TFD_1", "tfd", 0),
            QUELT_ERR(0x85, QUELT_CODE_ALREADY_EXISTS));
  // Data for an id that was never added is only a warning, unlike the refusals above.
  EXPECT_EQ(online_->lookup_add_data(lookup, "TFD_9", "quelt_lookup_data_toc", "1", 1), QUELT_WARN(0x85, QUELT_CODE_NOT_FOUND));
  EXPECT_EQ(online_->lookup_release(lookup), 0u);
  // A handle of another kind is refused, not followed.
  uint32_t not_a_lookup[8] = {0x10CA1100u};
  EXPECT_EQ(online_->lookup_release(reinterpret_cast<quelt_lookup_handle>(not_a_lookup)),
            QUELT_ERR(0x85, QUELT_CODE_INVALID_HANDLE));
}

TEST_F(OnlineTest, AnHttpsServiceIsAskedOnlyWithACertificateThatChainsToATrustedOne) {
  TempFile cert("cert"), key("key");
  // The certificate is its own issuer, so it chains to nothing but itself. The subjectAltName has
  // to hold the address, because the client checks the certificate against the host it dialled.
  // The openssl program must be on the path.
  std::string make = std::string("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout ") +
                     key.path() + " -out " + cert.path() +
                     " -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 -days 2 >/dev/null 2>&1";
  ASSERT_EQ(system(make.c_str()), 0) << "openssl could not make a test certificate";
  trackfind_server::TlsFiles tls{cert.path(), key.path()};
  // Serves the same service_ object as the plain server, so a correct answer over TLS equals the
  // local one.
  trackfind_server::HttpServer secure(service_.get(), nullptr, &tls);
  std::string why;
  // Port 0 lets the system choose a free port, which secure.port() then reports.
  ASSERT_TRUE(secure.bind("127.0.0.1", 0, &why)) << why;
  secure.serve_in_background();
  const std::string https = "https://127.0.0.1:" + std::to_string(secure.port());
  const std::string expected = run(local_, {toc("150 23775 40800 67200 80250 94275 109125")}).trees[0];
  struct Case {
    std::string url;
    const char* ca_file;
    quelt_error_t expected;
    const char* part;
  } cases[] = {
      {https, cert.path(), 0, ""},
      {https, nullptr, kNotAvailable, "TLS"},
      {"http://127.0.0.1:" + std::to_string(secure.port()), cert.path(), kInvalidFormat, "closed the connection"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url + (c.ca_file ? " trusting the test certificate" : " trusting the system's"));
    // The trusted file is given when the provider starts, so each row needs a stop and a new start
    // instead of an option on the lookup.
    stop_online();
    quelt_lookup_online_settings s = {};
    s.size = sizeof s;
    s.service_url = c.url.c_str();
    s.ca_file = c.ca_file;
    s.read_timeout_ms = 2000;
    ASSERT_EQ(quelt_lookup_online_start(manager_, &s), 0u);
    const void* table = nullptr;
    // Fetched anew for each row, and asked for by the online capability so that the local provider
    // is not returned. run() then uses it through online_.
    ASSERT_EQ(manager_->interface_get(QUELT_IFACE_LOOKUP, QUELT_LOOKUP_CAP_ONLINE | QUELT_LOOKUP_CAP_TOC, 0, &table), 0u);
    online_ = static_cast<const quelt_lookup_interface*>(table);
    Outcome o = run(online_, {toc("150 23775 40800 67200 80250 94275 109125")});
    // Plain HTTP to a TLS port: the service drops the call while it is
    // sent or before an answer, as the timing goes; either is named.
    if (c.expected == kInvalidFormat && o.execute == kNotAvailable) {
      ASSERT_FALSE(o.messages.empty());
      EXPECT_NE(o.messages[0].find(c.part), std::string::npos) << o.messages[0];
      continue;
    }
    EXPECT_EQ(o.execute, c.expected) << (o.messages.empty() ? "" : o.messages[0]);
    if (c.expected == 0) {
      EXPECT_EQ(o.trees[0], expected);
    } else {
      ASSERT_FALSE(o.messages.empty());
      EXPECT_NE(o.messages[0].find(c.part), std::string::npos) << o.messages[0];
    }
  }
  // The provider goes down before the server that it may still be connected to.
  stop_online();
  secure.stop();
}

// Fails host allocation 1, 2, 3 ... while the provider builds an answer
// (from the cache, then from a stand-in service replaying the real
// service's answer, so that no other thread allocates meanwhile): each
// failure gives the host's NO_MEMORY and leaves nothing behind.
TEST_F(OnlineTest, EveryAllocationFailureWhileBuildingAnAnswerLeavesNothing) {
  TempFile cache("sweep");
  start_online(cache.path());
  Request r{"quelt_lookup_type_album", {{"quelt_lookup_data_album_title", "harbour"}},
            {{"quelt_lookup_option_full_result", "1"}}};
  const std::string expected = run(local_, {r}).trees[0];
  // Fills the cache, which the first path below then reads with the network left out.
  ASSERT_EQ(run(online_, {r}).execute, 0u);
  // The service's own answer, replayed.
  std::string body = R"({"version":1,"requests":[{"id":"TFD_1","type":"quelt_lookup_type_album","tag":"tfd",)"
                     R"("data":[["quelt_lookup_data_album_title","harbour"]],"options":[["quelt_lookup_option_full_result","1"]]}]})";
  trackfind_server::Reply real = service_->lookup(body);
  ASSERT_EQ(real.status, 200);
  FakeService replay(http_reply(200, real.body));
  struct Path {
    const char* name;
    Pairs request_options;
    Pairs lookup_options;
  } paths[] = {
      {"cache", {{"quelt_lookup_option_cache_usage", "quelt_lookup_option_value_cache_only"}}, {}},
      {"network", kNoCache, {{"quelt_lookup_option_serviceurl", replay.url()}}},
  };
  for (const Path& p : paths) {
    SCOPED_TRACE(p.name);
    Request asked = r;
    asked.options.insert(asked.options.end(), p.request_options.begin(), p.request_options.end());
    bool ran_through = false;
    uint64_t failed = 0;
    // Raises the failing allocation by one each round until a lookup finishes without reaching it.
    // The limit of 5000 only keeps a faulty run from going on for ever, and ran_through then
    // reports it.
    for (uint64_t n = 1; n < 5000 && !ran_through; ++n) {
      // Taken before the lookup exists, so that after its release the count must be back at
      // exactly this value.
      uint64_t live = quelt_manager_mem_live_count();
      quelt_lookup_handle lookup = nullptr;
      ASSERT_EQ(online_->lookup_create(online_, nullptr, nullptr, &lookup), 0u);
      ASSERT_EQ(online_->lookup_add_request(lookup, asked.type.c_str(), "TFD_1", "tfd", 0), 0u);
      for (const auto& [k, v] : asked.data) ASSERT_EQ(online_->lookup_add_data(lookup, "TFD_1", k.c_str(), v.c_str(), 1), 0u);
      for (const auto& [k, v] : asked.options) ASSERT_EQ(online_->lookup_set_request_option(lookup, "TFD_1", k.c_str(), v.c_str()), 0u);
      for (const auto& [k, v] : p.lookup_options) ASSERT_EQ(online_->lookup_set_option(lookup, k.c_str(), v.c_str()), 0u);
      // Armed only after the lookup is set up, so that n counts from the first allocation of the
      // execute call.
      quelt_manager_mem_fail_nth(n);
      quelt_error_t rc = online_->lookup_execute(lookup, nullptr, nullptr);
      bool hit = quelt_manager_mem_fail_hit();
      // Disarmed before the response is fetched, so that a failure there can only stem from the
      // execute call.
      quelt_manager_mem_fail_nth(0);
      quelt_kob_handle response = nullptr;
      quelt_error_t got = online_->lookup_get_response(lookup, "TFD_1", &response);
      if (!hit) {
        EXPECT_EQ(rc, 0u);
        ASSERT_EQ(got, 0u);
        EXPECT_EQ(tree(response), expected);
        ran_through = true;
      } else {
        // Compares the code part alone, so it does not matter which package reports the failure.
        EXPECT_EQ(QUELT_CODE(rc), QUELT_CODE_NO_MEMORY) << "allocation " << n << std::hex << " rc " << rc;
        EXPECT_NE(got, 0u);
        ++failed;
      }
      quelt_manager_kob_release(response);
      EXPECT_EQ(online_->lookup_release(lookup), 0u);
      EXPECT_EQ(quelt_manager_mem_live_count(), live) << "allocation " << n;
    }
    EXPECT_TRUE(ran_through);
    // Guards against a sweep that proves little: a run that got through after a few rounds would
    // not have built the answer from host allocations.
    EXPECT_GT(failed, 20u) << "the answer was built with fewer allocations than its objects";
  }
}

TEST_F(OnlineTest, StartsCountAndALookupOutlivesTheLastStop) {
  start_online(nullptr);
  quelt_lookup_online_settings s = {};
  s.size = sizeof s;
  // start_online counted the first start, so this makes two, and the stop after it leaves the
  // provider running.
  ASSERT_EQ(quelt_lookup_online_start(manager_, &s), 0u);  // a second start counts
  EXPECT_EQ(quelt_lookup_online_stop(), 0u);
  quelt_lookup_handle lookup = nullptr;
  ASSERT_EQ(online_->lookup_create(online_, nullptr, nullptr, &lookup), 0u);
  const char* id = "TFD_1";
  ASSERT_EQ(online_->lookup_add_request(lookup, "quelt_lookup_type_album", id, "tfd", 0), 0u);
  ASSERT_EQ(online_->lookup_add_data(lookup, id, "quelt_lookup_data_toc", "150 23775 40800 67200 80250 94275 109125", 1), 0u);
  quelt_kob_handle response = nullptr;
  // A response can be asked for only after the execute call; before it the answer is a call order
  // error, not an empty response.
  EXPECT_EQ(online_->lookup_get_response(lookup, id, &response), QUELT_ERR(0x85, QUELT_CODE_CALL_ORDER));
  // The last stop: the lookup made before it still runs.
  const quelt_lookup_interface* iface = online_;
  online_ = nullptr;
  EXPECT_EQ(quelt_lookup_online_stop(), 0u);
  // One stop too many is a warning, in the same way as for the module's shutdown.
  EXPECT_EQ(quelt_lookup_online_stop(), QUELT_WARN(0x85, QUELT_CODE_NOT_INITED));
  EXPECT_EQ(iface->lookup_execute(lookup, nullptr, nullptr), 0u) << recorded_message();
  ASSERT_EQ(iface->lookup_get_response(lookup, id, &response), 0u);
  EXPECT_EQ(value(response, "_sdkmgr_val_response_code"), "quelt_result_single_match");
  quelt_manager_kob_release(response);
  // Once executed, a lookup takes no more data; the stop has nothing to do with this refusal.
  EXPECT_EQ(iface->lookup_add_data(lookup, id, "quelt_lookup_data_toc", "1", 1), QUELT_ERR(0x85, QUELT_CODE_CALL_ORDER));
  EXPECT_EQ(iface->lookup_release(lookup), 0u);
  // A new lookup is refused until the next start.
  quelt_lookup_handle late = nullptr;
  // The table is still valid because the test holds its reference, but the provider behind it is
  // stopped. The message must name the call that would start it.
  EXPECT_EQ(iface->lookup_create(iface, nullptr, nullptr, &late), QUELT_ERR(0x85, QUELT_CODE_NOT_INITED));
  EXPECT_NE(recorded_message().find("quelt_lookup_online_start"), std::string::npos) << recorded_message();
  // Comes last, as the calls above go through this table.
  iface->interface_release(iface);
}

TEST_F(OnlineTest, ServiceRefusalOfOneRequestLeavesTheOthersAnswered) {
  start_online(nullptr);
  // The offsets fall instead of rising, so the TOC is invalid, and the service is the one to say
  // so.
  Request bad = toc("9 8 7");
  bad.id = "BAD";
  Request good = toc("150 23775 40800 67200 80250 94275 109125");
  Outcome o = run(online_, {bad, good});
  // The call succeeds as a whole. Results keep the order of the requests, so the refusal is at 0
  // and the good answer at 1.
  ASSERT_EQ(o.execute, 0u);
  EXPECT_EQ(o.results[0], QUELT_ERR(0x85, QUELT_CODE_INVALID_TOC));
  EXPECT_NE(o.messages[0].find("TOC"), std::string::npos) << o.messages[0];
  EXPECT_EQ(o.results[1], 0u);
}


// The module's own find, in the online modes, through the provider.
struct AppStatuses {
  std::vector<uint32_t> statuses;
  uint64_t sent = 0, received = 0;
  static void callback(void* data, uint32_t status, uint32_t, uint64_t sent, uint64_t received, uint8_t*) {
    auto* self = static_cast<AppStatuses*>(data);
    self->statuses.push_back(status);
    // Checked against the values stored by the previous call before they are replaced: a total may
    // stand still but must not fall.
    EXPECT_GE(sent, self->sent);
    EXPECT_GE(received, self->received);
    self->sent = sent;
    self->received = received;
  }
};

TEST_F(OnlineTest, TheModuleFindsOnlineWithByteCountsForTheApplication) {
  TempFile cache("module");
  start_online(cache.path());
  ASSERT_EQ(quelt_trackfind_initialize(manager_), 0u);
  quelt_user_handle user = nullptr;
  ASSERT_EQ(quelt_manager_user_create(&user), 0u);
  // Runs one complete find and returns its code. On success out becomes the result count, a space
  // and the id of the first album; on failure it is the recorded message. An empty service leaves
  // the service option unset, so the one from start_online is used.
  auto find = [&](const char* mode, const std::string& service, AppStatuses* st, std::string* out) {
    quelt_trackfind_query_handle q = nullptr;
    EXPECT_EQ(quelt_trackfind_query_create(user, AppStatuses::callback, st, &q), 0u);
    EXPECT_EQ(quelt_trackfind_query_set_toc_string(q, "150 23775 40800 67200 80250 94275 109125"), 0u);
    EXPECT_EQ(quelt_trackfind_query_option_set(q, QUELT_QUERYOPT_LOOKUP_MODE, mode), 0u);
    if (!service.empty()) {
      EXPECT_EQ(quelt_trackfind_query_option_set(q, QUELT_QUERYOPT_SERVICE_URL, service.c_str()), 0u);
    }
    // Stays null when the find fails, so nothing is read from it on that path.
    quelt_kob_handle response = nullptr;
    quelt_error_t rc = quelt_trackfind_query_find_albums(q, &response);
    if (rc == 0) {
      *out = value(response, "quelt_val_resultcount") + " ";
      quelt_kob_handle album = nullptr;
      // Ordinal 1 is the first album. With no album the text ends after the count and the space.
      if (quelt_manager_kob_child_get(response, "quelt_ctx_album!", 1, 0, &album) == 0) {
        *out += value(album, "quelt_val_qeuid");
        quelt_manager_kob_release(album);
      }
    } else {
      *out = recorded_message();
    }
    quelt_manager_kob_release(response);
    quelt_trackfind_query_release(q);
    return rc;
  };
  AppStatuses local_st, online_st, cached_st, down_st;
  std::string local_answer, online_answer, cached_answer, down_answer;
  ASSERT_EQ(find(QUELT_LOOKUPMODE_LOCAL, "", &local_st, &local_answer), 0u) << local_answer;
  // One album found, with its id after the space; the later finds are measured against this text.
  EXPECT_EQ(local_answer, "1 0100000000000201");
  // Goes over the network and, in this mode, also fills the cache that the third find uses.
  ASSERT_EQ(find(QUELT_LOOKUPMODE_ONLINE, "", &online_st, &online_answer), 0u) << online_answer;
  EXPECT_EQ(online_answer, local_answer);
  // The application saw the bytes the service logged.
  std::string line = last_log_line(1);
  auto field = [&line](const std::string& name) {
    size_t at = line.find("\"" + name + "\":");
    return at == std::string::npos ? 0ull : std::stoull(line.substr(at + name.size() + 3));
  };
  // The module passes on the provider's counts unchanged, so its totals equal the body sizes that
  // the service logged.
  EXPECT_EQ(online_st.sent, field("bytes_in"));
  EXPECT_EQ(online_st.received, field("bytes_out"));
  EXPECT_NE(std::find(online_st.statuses.begin(), online_st.statuses.end(), QUELT_STATUS_SENDING), online_st.statuses.end());
  // A second find is answered from the cache, without the network.
  size_t before = calls();
  ASSERT_EQ(find(QUELT_LOOKUPMODE_ONLINE, "", &cached_st, &cached_answer), 0u);
  EXPECT_EQ(cached_answer, local_answer);
  // Unchanged although the mode is the same as before: the cached answer is used without asking
  // the service.
  EXPECT_EQ(calls(), before);
  EXPECT_EQ(cached_st.received, 0u);
  // Without the cache and without a service the find fails with the reason.
  EXPECT_NE(find(QUELT_LOOKUPMODE_ONLINE_NOCACHE, "http://127.0.0.1:1", &down_st, &down_answer), 0u);
  EXPECT_NE(down_answer.find("cannot be reached"), std::string::npos) << down_answer;
  // The user goes before the shutdown, while the module it was used with is still up.
  quelt_manager_user_release(user);
  EXPECT_EQ(quelt_trackfind_shutdown(), 0u);
}

}  // namespace
}  // namespace online_test
