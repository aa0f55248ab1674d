/*
 * The managed provider's spool as a hostile peer may leave it: payloads
 * named by the provider whatever the request identifiers say, refusals of
 * executes that cannot write, answers that are malformed, too large, links
 * or not files, payloads the service refuses once with an answer naming
 * the fault, and many threads writing payloads into one spool.
 */
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "managed_fixture.h"
#include "quelt_lookup_interface.h"
#include "quelt_lookup_local.h"
#include "quelt_lookup_managed.h"
#include "wire.h"

namespace {

using nlohmann::json;

constexpr quelt_error_t kPayloadCreated = QUELT_WARN(0x87, QUELT_CODE_PAYLOAD_CREATED);
constexpr quelt_error_t kInvalidArg = QUELT_ERR(0x87, QUELT_CODE_INVALID_ARG);
constexpr quelt_error_t kInvalidFormat = QUELT_ERR(0x87, QUELT_CODE_INVALID_FORMAT);
constexpr quelt_error_t kNotFound = QUELT_ERR(0x87, QUELT_CODE_NOT_FOUND);
constexpr quelt_error_t kNotAvailable = QUELT_ERR(0x87, QUELT_CODE_NOT_AVAILABLE);
constexpr quelt_error_t kUnsupported = QUELT_ERR(0x87, QUELT_CODE_UNSUPPORTED);
constexpr quelt_error_t kCallOrder = QUELT_ERR(0x87, QUELT_CODE_CALL_ORDER);

constexpr const char* kToc = "150 23775 40800 67200 80250 94275 109125";
constexpr const char* kId = "0123456789abcdef0123456789abcdef";

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void put(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

class ManagedSpoolTest : public ManagedTest {
 protected:
  static void SetUpTestSuite() { SetUpWork("/tmp/managed_spool_XXXXXX"); }

  void SetUp() override {
    ManagedTest::SetUp();
    if (HasFatalFailure()) return;
    const void* table = nullptr;
    ASSERT_EQ(manager_->interface_get(QUELT_IFACE_LOOKUP, QUELT_LOOKUP_CAP_MANAGED, 0, &table), 0u);
    provider_ = static_cast<const quelt_lookup_interface*>(table);
  }
  void TearDown() override {
    if (provider_) provider_->interface_release(provider_);
    ManagedTest::TearDown();
  }

  /* The names in the spool, sorted. */
  std::vector<std::string> listing() const {
    std::vector<std::string> out;
    std::string names = run_capture("ls -A '" + spool_ + "'");
    std::stringstream s(names);
    for (std::string line; std::getline(s, line);) out.push_back(line);
    return out;
  }
  static std::string run_capture(const std::string& command) {
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    char buffer[4096];
    size_t n;
    while (p && (n = fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
    if (p) pclose(p);
    return out;
  }

  /* A managed find by TOC through the module; the payload's identifier. */
  std::string toc_payload() {
    quelt_trackfind_query_handle q = new_query();
    EXPECT_EQ(quelt_trackfind_query_option_set(q, QUELT_QUERYOPT_LOOKUP_MODE, QUELT_LOOKUPMODE_MANAGED), 0u);
    EXPECT_EQ(quelt_trackfind_query_set_toc_string(q, kToc), 0u);
    quelt_kob_handle r = nullptr;
    EXPECT_EQ(quelt_trackfind_query_find_albums(q, &r), QUELTWARN_PAYLOAD_CREATED);
    quelt_trackfind_query_release(q);
    std::lock_guard<std::mutex> hold(lock_);
    return payloads_.empty() ? "" : payloads_.back();
  }

  std::string path(const std::string& name) const { return spool_ + "/" + name; }

  const quelt_lookup_interface* provider_ = nullptr;
};

TEST_F(ManagedSpoolTest, PayloadsAreNamedByTheProviderAndEchoWhatJudgesTheAnswer) {
  struct Row {
    const char* name;
    const char* type;
    std::vector<std::pair<const char*, const char*>> data, options;
    json echo;
  };
  const Row rows[] = {
      {"toc", "quelt_lookup_type_album", {{"quelt_lookup_data_toc", kToc}}, {},
       {{"lookup_type", "quelt_lookup_type_album"}, {"response_type", "album"}}},
      {"album text with options", "quelt_lookup_type_album",
       {{"quelt_lookup_data_album_title", "Harbour Lights"}, {"quelt_lookup_data_album_artist", "The Harbour Lights"}},
       {{"quelt_lookup_option_result_single", "1"}, {"quelt_lookup_option_result_preferxid", "shopfront"}},
       {{"lookup_type", "quelt_lookup_type_album"}, {"response_type", "text"}, {"album_title", "Harbour Lights"},
        {"album_artist", "The Harbour Lights"}, {"return_single", "1"}, {"prefer_xid", "shopfront"}}},
      {"preset", "quelt_lookup_type_album", {}, {{"quelt_lookup_option_preset", "x"}},
       {{"lookup_type", "quelt_lookup_type_album"}, {"response_type", "text"}}},
      {"match", "quelt_lookup_type_text_match",
       {{"quelt_lookup_data_track_title", "Northbound"}, {"quelt_lookup_data_track_artist", "A"},
        {"quelt_lookup_data_composer", "C"}},
       {},
       {{"lookup_type", "quelt_lookup_type_text_match"}, {"response_type", "text"}, {"track_title", "Northbound"},
        {"track_artist", "A"}, {"composer", "C"}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    payloads_.clear();
    quelt_lookup_handle h = nullptr;
    ASSERT_EQ(provider_->lookup_create(provider_, nullptr, nullptr, &h), 0u);
    /* A request identifier that would escape the spool as a path. */
    const char* id = "../../escape/TFD_1";
    ASSERT_EQ(provider_->lookup_add_request(h, row.type, id, "tfd", 0), 0u);
    for (const auto& d : row.data) ASSERT_EQ(provider_->lookup_add_data(h, id, d.first, d.second, 1), 0u);
    for (const auto& o : row.options) ASSERT_EQ(provider_->lookup_set_request_option(h, id, o.first, o.second), 0u);
    EXPECT_EQ(provider_->lookup_execute(h, user_, nullptr), kPayloadCreated);
    quelt_kob_handle none = nullptr;
    EXPECT_EQ(provider_->lookup_get_response(h, id, &none), kPayloadCreated);
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(provider_->lookup_release(h), 0u);
    ASSERT_EQ(payloads_.size(), 1u);
    const std::string name = payloads_[0] + ".payload.json";
    EXPECT_EQ(payloads_[0].size(), 32u);
    EXPECT_EQ(payloads_[0].find_first_not_of("0123456789abcdef"), std::string::npos);
    struct stat st;
    ASSERT_EQ(lstat(path(name).c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    json payload = json::parse(slurp(path(name)));
    EXPECT_EQ(payload["payload_id"], payloads_[0]);
    EXPECT_EQ(payload["request"]["id"], id);
    EXPECT_EQ(payload["echo"], row.echo);
    EXPECT_EQ(system(("rm '" + path(name) + "'").c_str()), 0);
  }
  EXPECT_TRUE(listing().empty()) << "nothing but the payloads was written";
  struct stat st;
  EXPECT_NE(stat((work_ + "/escape").c_str(), &st), 0);
}

TEST_F(ManagedSpoolTest, LookupsThatCannotWriteTheirPayloadAreRefused) {
  put(work_ + "/plain-file", "x");
  struct Row {
    const char* name;
    const char* service_url; /* null: the start's spool */
    const char* type;
    quelt_error_t add_rc, execute_rc;
  };
  const std::string file_url = "file://" + work_ + "/plain-file";
  const Row rows[] = {
      {"relative spool", "file://spool", "quelt_lookup_type_album", 0, kInvalidArg},
      {"missing spool", "file:///nonexistent/spool", "quelt_lookup_type_album", 0, kNotAvailable},
      {"spool is a file", file_url.c_str(), "quelt_lookup_type_album", 0, kNotAvailable},
      {"track lookups", nullptr, "quelt_lookup_type_track", kUnsupported, kPayloadCreated},
      {"lyric lookups", nullptr, "quelt_lookup_type_lyric", kUnsupported, kPayloadCreated},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    quelt_lookup_handle h = nullptr;
    ASSERT_EQ(provider_->lookup_create(provider_, nullptr, nullptr, &h), 0u);
    if (row.service_url) {
      ASSERT_EQ(provider_->lookup_set_option(h, "quelt_lookup_option_serviceurl", row.service_url), 0u);
    }
    EXPECT_EQ(provider_->lookup_add_request(h, row.type, "TFD_1", "tfd", 0), row.add_rc);
    if (row.add_rc) {
      EXPECT_NE(last_error()->message, nullptr);
    }
    quelt_error_t rc = provider_->lookup_execute(h, user_, nullptr);
    EXPECT_EQ(rc, row.execute_rc);
    if (QUELT_IS_ERROR(rc)) {
      ASSERT_NE(last_error()->message, nullptr);
      EXPECT_GT(strlen(last_error()->message), 20u) << "a message says what to do";
    }
    EXPECT_EQ(provider_->lookup_execute(h, user_, nullptr), kCallOrder) << "a lookup is executed once";
    EXPECT_EQ(provider_->lookup_add_request(h, "quelt_lookup_type_album", "TFD_2", "tfd", 0), kCallOrder);
    provider_->lookup_release(h);
  }
  EXPECT_EQ(listing().size(), 0u) << "an execute without requests writes nothing";
}

TEST_F(ManagedSpoolTest, AnswersThatCannotBeHandedOverSayWhy) {
  const std::string good_nodes = R"([{"context":"quelt_ctx_response_album","values":[],"children":[]}])";
  auto doc = [&](const std::string& body) { return R"({"version":1,"payload_id":")" + std::string(kId) + "\"," + body + "}"; };
  const std::string echo = R"("echo":{"lookup_type":"quelt_lookup_type_album","response_type":"album"})";
  struct Row {
    const char* name;
    std::string text; /* the answer file; empty: none */
    quelt_error_t rc;
  };
  const Row rows[] = {
      {"no answer yet", "", kNotFound},
      {"not JSON", "{", kInvalidFormat},
      {"not an object", "[]", kInvalidFormat},
      {"no version", R"({"payload_id":")" + std::string(kId) + "\"}", kInvalidFormat},
      {"another payload", R"({"version":1,"payload_id":"ffffffffffffffffffffffffffffffff"})", kInvalidFormat},
      {"too deep", std::string(100, '[') + std::string(100, ']'), kInvalidFormat},
      {"service error", doc(R"("error":{"code":"0x908200C4","message":"the TOC is unusable"})"), QUELT_ERR(0x87, 0xC4)},
      {"malformed error", doc(R"("error":{"code":"boom","message":1})"), kInvalidFormat},
      {"warning as error", doc(R"("error":{"code":"0x10820003","message":"x"})"), kInvalidFormat},
      {"no echo", doc(R"("response_code":"x","nodes":)" + good_nodes), kInvalidFormat},
      {"no response code", doc(echo + R"(,"nodes":)" + good_nodes), kInvalidFormat},
      {"bad nodes", doc(echo + R"(,"response_code":"x","nodes":[{"context":1}])"), kInvalidFormat},
      {"child loop", doc(echo + R"(,"response_code":"x","nodes":[{"context":"a","values":[],"children":[["b!",0]]}])"),
       kInvalidFormat},
      {"echo not text", doc(R"("echo":{"response_type":"album","album_title":5},"response_code":"x","nodes":)" + good_nodes),
       kInvalidFormat},
      {"judging fails", doc(R"("echo":{"response_type":"text","lookup_type":"quelt_lookup_type_album"},"response_code":"x","nodes":[{"context":"quelt_ctx_response_track","values":[],"children":[]}])"),
       kInvalidFormat},
      {"good", doc(echo + R"(,"response_code":"quelt_result_no_matches","nodes":)" + good_nodes), 0},
  };
  const std::string answer_path = path(std::string(kId) + ".answer.json");
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    unlink(answer_path.c_str());
    if (!row.text.empty()) put(answer_path, row.text);
    quelt_kob_handle untouched = reinterpret_cast<quelt_kob_handle>(0x77), out = untouched;
    EXPECT_EQ(quelt_lookup_managed_answer(spool_.c_str(), kId, user_, &out), row.rc);
    if (row.rc) {
      EXPECT_EQ(out, untouched);
      ASSERT_NE(last_error()->message, nullptr);
    } else {
      ASSERT_NE(out, untouched);
      quelt_manager_kob_release(out);
    }
  }
  /* Files that are no answers. */
  unlink(answer_path.c_str());
  ASSERT_EQ(symlink((work_ + "/elsewhere.json").c_str(), answer_path.c_str()), 0);
  put(work_ + "/elsewhere.json", rows[15].text);
  quelt_kob_handle out = nullptr;
  EXPECT_EQ(quelt_lookup_managed_answer(spool_.c_str(), kId, user_, &out), kInvalidFormat) << "a link is not followed";
  unlink(answer_path.c_str());
  ASSERT_EQ(mkfifo(answer_path.c_str(), 0600), 0);
  EXPECT_EQ(quelt_lookup_managed_answer(spool_.c_str(), kId, user_, &out), kInvalidFormat) << "a FIFO is not read";
  unlink(answer_path.c_str());
  ASSERT_EQ(truncate((put(answer_path, ""), answer_path).c_str(), QUELT_LOOKUP_MANAGED_MAX_ANSWER_BYTES + 1), 0);
  EXPECT_EQ(quelt_lookup_managed_answer(spool_.c_str(), kId, user_, &out), kInvalidFormat) << "too large";
  for (const char* bad : {"../../etc/passwd", "0123456789ABCDEF0123456789ABCDEF", "0123", ""}) {
    EXPECT_EQ(quelt_lookup_managed_answer(spool_.c_str(), bad, user_, &out), kInvalidArg) << bad;
  }
  EXPECT_EQ(quelt_lookup_managed_answer("/nonexistent", kId, user_, &out), kNotAvailable);
  EXPECT_EQ(quelt_lookup_managed_answer(spool_.c_str(), kId, nullptr, &out), kInvalidArg);
}

TEST_F(ManagedSpoolTest, ServiceRefusesHostilePayloadsOnceAndAnswersTheRest) {
  const std::string good = toc_payload();
  ASSERT_FALSE(good.empty());
  auto payload_name = [](char digit) { return std::string(32, digit) + ".payload.json"; };
  auto answer_name = [](char digit) { return std::string(32, digit) + ".answer.json"; };
  put(path(payload_name('1')), "not json");
  put(path(payload_name('2')), R"({"version":1,"payload_id":"22222222222222222222222222222222"})");
  put(path(payload_name('3')), std::string(QUELT_LOOKUP_MANAGED_MAX_PAYLOAD_BYTES + 1, ' '));
  put(work_ + "/secret.json", slurp(path(good + ".payload.json")));
  ASSERT_EQ(symlink((work_ + "/secret.json").c_str(), path(payload_name('4')).c_str()), 0);
  ASSERT_EQ(mkfifo(path(payload_name('5')).c_str(), 0600), 0);
  json lyric = json::parse(slurp(path(good + ".payload.json")));
  lyric["payload_id"] = std::string(32, '6');
  lyric["request"]["type"] = "quelt_lookup_type_lyric";
  put(path(payload_name('6')), lyric.dump());
  json bad_pairs = lyric;
  bad_pairs["payload_id"] = std::string(32, '7');
  bad_pairs["request"]["type"] = "quelt_lookup_type_album";
  bad_pairs["request"]["data"] = json::array({json::array({"quelt lookup data", "x"})});
  put(path(payload_name('7')), bad_pairs.dump());
  put(path("notes.txt"), "left alone");
  put(path("NOT-A-PAYLOAD.payload.json"), "{}");

  struct Met {
    std::string file;
    quelt_error_t rc;
    std::string message;
  };
  std::vector<Met> met;
  auto report = [](void* data, const char* file, quelt_error_t rc, const char* message) {
    static_cast<std::vector<Met>*>(data)->push_back({file, rc, message ? message : ""});
  };
  uint32_t answered = 0;
  ASSERT_EQ(quelt_lookup_managed_serve(manager_, spool_.c_str(), QUELT_LOOKUP_CAP_LOCAL, user_, report, &met, &answered), 0u);
  EXPECT_EQ(answered, 8u);
  std::set<std::string> refused;
  for (const Met& m : met) {
    if (m.rc) {
      refused.insert(m.file);
      EXPECT_FALSE(m.message.empty()) << m.file;
    }
  }
  EXPECT_EQ(refused, (std::set<std::string>{payload_name('1'), payload_name('2'), payload_name('3'), payload_name('4'),
                                            payload_name('5'), payload_name('6'), payload_name('7'),
                                            "NOT-A-PAYLOAD.payload.json"}));
  for (char digit : std::string("1234567")) {
    SCOPED_TRACE(digit);
    json a = json::parse(slurp(path(answer_name(digit))));
    EXPECT_EQ(a["payload_id"], std::string(32, digit));
    EXPECT_EQ(a["error"]["code"], "0x90870009");
    quelt_kob_handle out = nullptr;
    EXPECT_EQ(quelt_lookup_managed_answer(spool_.c_str(), std::string(32, digit).c_str(), user_, &out), kInvalidFormat);
  }
  EXPECT_EQ(slurp(work_ + "/secret.json"), slurp(path(good + ".payload.json"))) << "the link's target is untouched";
  EXPECT_EQ(slurp(path("notes.txt")), "left alone");
  quelt_kob_handle out = nullptr;
  ASSERT_EQ(quelt_lookup_managed_answer(spool_.c_str(), good.c_str(), user_, &out), 0u);
  quelt_manager_kob_release(out);

  met.clear();
  ASSERT_EQ(quelt_lookup_managed_serve(manager_, spool_.c_str(), QUELT_LOOKUP_CAP_LOCAL, user_, report, &met, &answered), 0u);
  EXPECT_EQ(answered, 0u) << "what has an answer is not answered again";
  ASSERT_EQ(met.size(), 1u);
  EXPECT_EQ(met[0].file, "NOT-A-PAYLOAD.payload.json");
  for (const std::string& name : listing()) EXPECT_NE(name.substr(0, 5), ".tmp-") << "no temporary file is left";
  EXPECT_EQ(quelt_lookup_managed_serve(manager_, "/nonexistent", QUELT_LOOKUP_CAP_LOCAL, user_, nullptr, nullptr, nullptr),
            kNotAvailable);
}

TEST_F(ManagedSpoolTest, AllocationFailuresInTheHandOverGiveAnErrorAndLeakNothing) {
  const std::string id = toc_payload();
  ASSERT_EQ(quelt_lookup_managed_serve(manager_, spool_.c_str(), QUELT_LOOKUP_CAP_LOCAL, user_, nullptr, nullptr, nullptr), 0u);
  bool done = false;
  for (uint64_t n = 1; !done && n < 5000; ++n) {
    quelt_kob_handle untouched = reinterpret_cast<quelt_kob_handle>(0x77), out = untouched;
    quelt_manager_mem_fail_nth(n);
    quelt_error_t rc = quelt_lookup_managed_answer(spool_.c_str(), id.c_str(), user_, &out);
    bool hit = quelt_manager_mem_fail_hit();
    quelt_manager_mem_fail_nth(0);
    if (rc == 0) {
      quelt_manager_kob_release(out);
      done = !hit;
    } else {
      EXPECT_TRUE(hit) << "allocation " << n << ": only a failed allocation may fail it (" << rc << ")";
      EXPECT_TRUE(QUELT_IS_ERROR(rc));
      EXPECT_EQ(out, untouched);
    }
    EXPECT_EQ(quelt_manager_module_live_count(0x81), 0u);
  }
  EXPECT_TRUE(done);
}

TEST_F(ManagedSpoolTest, BatchWritesOnePayloadPerEntry) {
  quelt_trackfind_batch_handle batch = nullptr;
  ASSERT_EQ(quelt_trackfind_batch_create(user_, nullptr, nullptr, &batch), 0u);
  ASSERT_EQ(quelt_trackfind_batch_option_set(batch, QUELT_QUERYOPT_LOOKUP_MODE, QUELT_LOOKUPMODE_MANAGED), 0u);
  ASSERT_EQ(quelt_trackfind_batch_query_create(batch, "disc"), 0u);
  ASSERT_EQ(quelt_trackfind_batch_query_set_toc_string(batch, "disc", kToc), 0u);
  ASSERT_EQ(quelt_trackfind_batch_query_create(batch, "../title"), 0u);
  ASSERT_EQ(quelt_trackfind_batch_query_set_text(batch, "../title", QUELT_TRACKFIND_FIELD_ALBUM, "Harbour Lights"), 0u);
  EXPECT_EQ(quelt_trackfind_batch_find_albums(batch), QUELTWARN_PAYLOAD_CREATED);
  EXPECT_STREQ(last_error()->message, "Managed Lookup Mode Query Payload Created.");
  ASSERT_EQ(payloads_.size(), 2u);
  std::set<std::string> requests;
  for (const std::string& id : payloads_) {
    json p = json::parse(slurp(path(id + ".payload.json")));
    requests.insert(p["request"]["id"].get<std::string>());
  }
  EXPECT_EQ(requests, (std::set<std::string>{"disc", "../title"}));
  EXPECT_EQ(listing().size(), 2u);
  quelt_trackfind_batch_release(batch);
}

TEST_F(ManagedSpoolTest, ManyThreadsWritePayloadsIntoOneSpool) {
  constexpr int kThreads = 8, kFinds = 15;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([this] {
      for (int i = 0; i < kFinds; ++i) toc_payload();
    });
  }
  for (std::thread& t : threads) t.join();
  std::set<std::string> ids(payloads_.begin(), payloads_.end());
  EXPECT_EQ(ids.size(), static_cast<size_t>(kThreads * kFinds)) << "every payload has its own identifier";
  EXPECT_EQ(listing().size(), ids.size()) << "and its own file";
  for (const std::string& id : ids) {
    json p = json::parse(slurp(path(id + ".payload.json")), nullptr, false);
    ASSERT_FALSE(p.is_discarded()) << id;
    EXPECT_EQ(p["payload_id"], id);
  }
}

}  // namespace
