/*
 * batch_fixture.h - a find fixture with batch helpers: a status recorder,
 * a batch made for each test, and answers shaped by the request kind.
 */
#ifndef QUELT_BATCH_FIXTURE_H
#define QUELT_BATCH_FIXTURE_H

#include <string>
#include <utility>
#include <vector>

#include "find_fixture.h"

using Reports = std::vector<std::pair<uint32_t, uint32_t>>;

/* Status reports seen by a batch callback; may abort at one percentage or
 * run an action from inside the callback once, at a chosen report. */
struct BatchProgress {
  Reports reports;
  uint32_t abort_at = 1000;
  std::function<void()> inside;
  size_t inside_at = 1; /* the report (from 1) that runs `inside` */
  std::vector<uint64_t> bytes_sent;
};

inline void batch_on_status(void* data, uint32_t status, uint32_t percent, uint64_t sent, uint64_t,
                            uint8_t* abort) {
  auto* p = static_cast<BatchProgress*>(data);
  p->reports.emplace_back(status, percent);
  p->bytes_sent.push_back(sent);
  if (status == QUELT_STATUS_PROGRESS && percent == p->abort_at) *abort = 1;
  if (p->inside && p->reports.size() == p->inside_at) {
    auto inside = std::move(p->inside);
    p->inside = nullptr;
    inside();
  }
}

/* An album answer of `count` full albums (none needs completing), or for
 * a match search a match answer. The first is titled as the request's
 * album title, when it has one, and the others "<title> 2", ...; without
 * a title they are "<id> 1", .... */
inline quelt_kob_handle batch_answer(const RecordedRequest& r, uint32_t count = 3) {
  bool match = r.type == "quelt_lookup_type_text_match";
  std::vector<std::string> asked = ScriptedProvider::values(r.data, "quelt_lookup_data_album_title");
  quelt_kob_handle a = answers::response(match ? "quelt_ctx_response_match" : "quelt_ctx_response_album",
                                         count == 1 ? "quelt_result_single_match" : "quelt_result_multiexact_matches");
  for (uint32_t i = 1; i <= count; ++i) {
    std::string title = asked.empty() ? r.id + " " + std::to_string(i)
                                      : i == 1 ? asked[0] : asked[0] + " " + std::to_string(i);
    quelt_kob_handle album = answers::with(answers::titled("quelt_ctx_album", title.c_str(), "Ana"),
                                           "quelt_val_full_result", "1");
    answers::child(a, match ? "quelt_ctx_response_match!" : "quelt_ctx_album!", album);
  }
  return a;
}

class BatchTest : public FindTest {
 public:
  /* Public, so tables of cases can call them through a fixture pointer. */
  void SetUp() override {
    FindTest::SetUp();
    provider_->answer = [](const RecordedRequest& r) { return batch_answer(r); };
    ASSERT_EQ(quelt_trackfind_batch_create(user_, batch_on_status, &progress_, &b_), 0u);
  }
  void TearDown() override {
    EXPECT_EQ(quelt_trackfind_batch_release(b_), 0u);
    FindTest::TearDown();
  }

  ScriptedProvider& provider() { return *provider_; }
  void add(const char* id) { ASSERT_EQ(quelt_trackfind_batch_query_create(b_, id), 0u) << id; }
  void add_text(const char* id, const char* album) {
    add(id);
    ASSERT_EQ(quelt_trackfind_batch_query_set_text(b_, id, QUELT_TRACKFIND_FIELD_ALBUM, album), 0u);
  }
  void add_toc(const char* id, const char* toc) {
    add(id);
    ASSERT_EQ(quelt_trackfind_batch_query_set_toc_string(b_, id, toc), 0u);
  }
  void add_fp(const char* id, const char* fp) {
    add(id);
    ASSERT_EQ(quelt_trackfind_batch_query_set_fp_data(b_, id, fp, QUELT_TRACKFIND_FP_FILE), 0u);
  }
  /* The answer of one entry, or null with the result in `rc`. */
  quelt_kob_handle fetch(const char* id, quelt_error_t* rc = nullptr) {
    quelt_kob_handle kob = nullptr;
    quelt_error_t r = quelt_trackfind_batch_response_get(b_, id, &kob);
    if (rc) *rc = r;
    return r == 0 ? kob : nullptr;
  }
  /* A value of the first result of an answer. */
  static std::string result_value(quelt_kob_handle response, const char* child_key, const char* key) {
    quelt_kob_handle first = child_at(response, child_key, 1);
    if (!first) return "<no result>";
    std::string text = value(first, key);
    quelt_manager_kob_release(first);
    return text;
  }

  BatchProgress progress_;
  quelt_trackfind_batch_handle b_ = nullptr;
};

#endif /* QUELT_BATCH_FIXTURE_H */
