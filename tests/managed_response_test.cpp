/*
 * The managed response table: its query-info answers, and the judging of a
 * managed service's answer into a response data object with the album and
 * text rules, with and without echoed values; answers that cannot be
 * judged leave the answer and the out argument as they were, also when an
 * allocation fails at any point.
 */
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "find_fixture.h"
#include "quelt_host_interfaces.h"
#include "quelt_lookup_interface.h"

namespace {

// Builds managed answers by hand and checks how the lookup interface judges them. Shape describes
// an answer, answer() turns it into a tree of data objects, and managed_->response() changes that
// tree in place and hands it back through its out argument. The tests read the result with
// judged(), or compare two state() texts to show that nothing moved. They expect a return of 0
// either way, so an out argument still equal to kUntouched is the sign that no judging took place.
class ManagedResponseTest : public FindTest {
 protected:
  void SetUp() override {
    FindTest::SetUp();
    const void* table = nullptr;
    ASSERT_EQ(manager_->interface_get(QUELT_IFACE_LOOKUPMANAGED, 0, 0, &table), 0u);
    managed_ = static_cast<const quelt_lookupmanaged_interface*>(table);
  }
  void TearDown() override {
    // TearDown also runs after a failed SetUp, when managed_ may still be null. The table goes
    // back before the base fixture is torn down.
    if (managed_) managed_->interface_release(managed_);
    FindTest::TearDown();
  }

  static quelt_kob_handle native(const char* context) {
    quelt_kob_handle k = nullptr;
    EXPECT_EQ(quelt_manager_kob_native_create(context, 0, &k), 0u);
    return k;
  }
  // Takes over the caller's reference to the child: once added, the parent keeps it alive and the
  // reference is released. A child is therefore filled before it is passed in, as album() does
  // with the artist.
  static void add_child(quelt_kob_handle parent, const char* key, quelt_kob_handle child) {
    EXPECT_EQ(quelt_manager_kob_child_add(parent, key, child), 0u);
    quelt_manager_kob_release(child);
  }
  static quelt_kob_handle named(const char* context, const char* text) {
    quelt_kob_handle k = native(context);
    quelt_manager_kob_value_add(k, "quelt_val_display", text);
    return k;
  }
  /* A full album with a title, an artist and optionally an external id. */
  static quelt_kob_handle album(const char* title, const char* artist, const char* xid_source = nullptr) {
    quelt_kob_handle a = native("quelt_ctx_album");
    quelt_manager_kob_value_add(a, "quelt_val_full_result", "1");
    add_child(a, "quelt_ctx_title!off", named("quelt_ctx_title", title));
    quelt_kob_handle artist_kob = native("quelt_ctx_artist");
    add_child(artist_kob, "quelt_ctx_name!off", named("quelt_ctx_name", artist));
    add_child(a, "quelt_ctx_artist!", artist_kob);
    if (xid_source) {
      quelt_kob_handle x = native("quelt_ctx_xid");
      quelt_manager_kob_value_add(x, "quelt_val_xid_source", xid_source);
      add_child(a, "quelt_ctx_xid!", x);
    }
    return a;
  }

  // The defaults describe an album answer that can be judged, so a test sets just the fields its
  // case is about.
  struct Shape {
    const char* code = "quelt_result_multiexact_matches"; /* null: no response code */
    const char* type = "album";                           /* null: no response type */
    const char* raw_context = "quelt_ctx_response_album"; /* null: no raw answer */
    bool meta = true;
    bool data = true;
    std::vector<std::pair<const char*, const char*>> echo;
    std::vector<std::pair<const char*, const char*>> albums; /* title, artist */
  };

  /* A managed answer of the given shape; *raw receives the raw answer
   * (not referenced) so a test can see whether it is still in place. */
  static quelt_kob_handle answer(const Shape& s, quelt_kob_handle* raw = nullptr) {
    quelt_kob_handle a = native("quelt_ctx_qe_response");
    for (const auto& e : s.echo) quelt_manager_kob_value_add(a, e.first, e.second);
    if (s.meta) {
      quelt_kob_handle m = native("quelt_ctx_qe_response_meta");
      if (s.code) quelt_manager_kob_value_add(m, "echo/tlrp_response_code", s.code);
      if (s.type) quelt_manager_kob_value_add(m, "echo/tfd_response_type", s.type);
      add_child(a, "quelt_ctx_qe_response_meta!", m);
    }
    if (s.data) {
      quelt_kob_handle d = native("quelt_ctx_qe_response_data");
      if (s.raw_context) {
        quelt_kob_handle r = native(s.raw_context);
        const char* key = strcmp(s.raw_context, "quelt_ctx_response_match") == 0 ? "quelt_ctx_response_match!"
                                                                                : "quelt_ctx_album!";
        for (const auto& al : s.albums) add_child(r, key, album(al.first, al.second));
        // Taken before add_child gives the reference away. The pointer stays good as long as the
        // tree holds the object, and the test must not release it.
        if (raw) *raw = r;
        // The raw answer hangs under the album key whatever its context. A text match answer
        // therefore starts under quelt_ctx_response_album! and is looked for under
        // quelt_ctx_response_match! after judging.
        add_child(d, "quelt_ctx_response_album!", r);
      }
      add_child(a, "quelt_ctx_qe_response_data!", d);
    }
    return a;
  }

  /* What an answer holds that the judging may change. */
  static std::string state(quelt_kob_handle a) {
    std::string out = "type=" + value(a, "quelt_val_response_type");
    quelt_kob_handle d = child_at(a, "quelt_ctx_qe_response_data!", 1);
    if (!d) return out + " no-data";
    // Both keys are recorded with their child count and the context of the first child, so a raw
    // match answer that moves from one key to the other shows up. An album answer keeps its key
    // and context, and there the response type written first tells the difference.
    for (const char* key : {"quelt_ctx_response_album!", "quelt_ctx_response_match!"}) {
      out += std::string(" ") + key + "=" + std::to_string(children(d, key));
      quelt_kob_handle c = child_at(d, key, 1);
      const char* context = nullptr;
      if (c && quelt_manager_kob_type_get(c, &context) == 0) out += std::string(":") + context;
      quelt_manager_kob_release(c);
    }
    quelt_manager_kob_release(d);
    return out;
  }

  /* The judged response under the data child. */
  static quelt_kob_handle judged(quelt_kob_handle a, const char* key) {
    quelt_kob_handle d = child_at(a, "quelt_ctx_qe_response_data!", 1);
    quelt_kob_handle r = child_at(d, key, 1);
    quelt_manager_kob_release(d);
    return r;
  }

  // Usable where a local variable named judged hides the method, as in the thread test.
  static quelt_kob_handle judged_child(quelt_kob_handle a) { return judged(a, "quelt_ctx_response_match!"); }

  const quelt_lookupmanaged_interface* managed_ = nullptr;
};

// Unlike null, this value shows whether the out argument was written at all. It points to no
// object, so it must never be read through or released.
const quelt_kob_handle kUntouched = reinterpret_cast<quelt_kob_handle>(0x77);

// The key is compared exactly: another case, a trailing space, an empty text and null are all
// unsupported, and the out text then keeps its old value.
TEST_F(ManagedResponseTest, QueryInfoAnswersOnlyTheRelevanceKey) {
  struct Row {
    const char* key;
    quelt_error_t rc;
  } rows[] = {
      {"_quelt_lookupmanaged_query_info_relevance", 0},
      {"_QUELT_LOOKUPMANAGED_QUERY_INFO_RELEVANCE", QUELTERR_UNSUPPORTED},
      {"_quelt_lookupmanaged_query_info_relevance ", QUELTERR_UNSUPPORTED},
      {"", QUELTERR_UNSUPPORTED},
      {nullptr, QUELTERR_UNSUPPORTED},
  };
  for (const Row& r : rows) {
    const char* text = "untouched";
    EXPECT_EQ(managed_->query_info(nullptr, r.key, &text), r.rc) << (r.key ? r.key : "(null)");
    EXPECT_STREQ(text, r.rc == 0 ? "1" : "untouched");
  }
  EXPECT_EQ(managed_->query_info(nullptr, "_quelt_lookupmanaged_query_info_relevance", nullptr), QUELTERR_INVALID_ARG);
}

TEST_F(ManagedResponseTest, AlbumAnswerWithoutEchoBecomesAnAlbumResponse) {
  Shape s;
  // Upper case has to work like the lower case of the default shape.
  s.type = "ALBUM";
  s.albums = {{"Night Songs", "Ada Vale"}, {"Day Songs", "Ada Vale"}};
  quelt_kob_handle a = answer(s);
  quelt_kob_handle out = kUntouched;
  EXPECT_EQ(managed_->response(a, user_, &out), 0u);
  ASSERT_EQ(out, a) << "the answer itself comes back";
  EXPECT_EQ(quelt_manager_kob_refcount(a), 2u) << "one reference for the caller";
  EXPECT_EQ(state(a), "type=quelt_ctx_response_album quelt_ctx_response_album!=1:quelt_ctx_response_album "
                      "quelt_ctx_response_match!=0");
  quelt_kob_handle r = judged(a, "quelt_ctx_response_album!");
  EXPECT_EQ(value(r, "quelt_val_resultcount"), "2");
  EXPECT_EQ(value(r, "quelt_val_decision"), "1");
  // Without echoed search text the albums keep the order of the raw answer.
  EXPECT_EQ(titles(r, "quelt_ctx_album!"), (std::vector<std::string>{"Night Songs", "Day Songs"}));
  quelt_kob_handle first = child_at(r, "quelt_ctx_album!", 1);
  EXPECT_EQ(value(first, "_sdkmgr_val_match_type"), "MULTI");
  quelt_manager_kob_release(first);
  quelt_manager_kob_release(r);
  // a and out are one handle with two references, so both releases are needed.
  quelt_manager_kob_release(out);
  quelt_manager_kob_release(a);
}

TEST_F(ManagedResponseTest, EchoedValuesJudgeTheAnswer) {
  struct Row {
    const char* name;
    Shape shape;
    const char* key;               /* child key of the judged response */
    const char* response_type;
    std::vector<std::string> titles;
    const char* decision;
  };
  Shape single;
  // Here the flag is the text true and further down it is 1; both count as set.
  single.echo = {{"meta/echo/return_single", "true"}};
  single.albums = {{"Night Songs", "Ada Vale"}, {"Day Songs", "Ada Vale"}};
  Shape match;
  match.type = "text";
  match.raw_context = "quelt_ctx_response_match";
  match.code = "quelt_result_fuzzy_matches";
  match.echo = {{"meta/echo/lookup_type", "quelt_lookup_type_text_match"}, {"meta/echo/album_title", "Night Songs"}};
  match.albums = {{"Unrelated Noise", "Someone Else"}, {"Night Songs", "Ada Vale"}};
  Shape text_album = match;
  text_album.raw_context = "quelt_ctx_response_album";
  text_album.echo = {{"meta/echo/lookup_type", "quelt_lookup_type_album"}, {"meta/echo/album_title", "Day Songs"},
                     {"meta/echo/album_artist", "Ada Vale"}};
  // The raw order differs from the expected one: Day Songs equals the echoed title and moves from
  // second to first, Day Songs Live follows, and Night Songs drops from first to last.
  text_album.albums = {{"Night Songs", "Ada Vale"}, {"Day Songs", "Ada Vale"}, {"Day Songs Live", "Ada Vale"}};
  Shape text_single = text_album;
  // Ordering comes before the cut to one result. The first raw album is Night Songs, yet Day Songs
  // is expected, while the shape named single, which has no echoed text, keeps Night Songs.
  text_single.echo.push_back({"meta/echo/return_single", "1"});
  Row rows[] = {
      {"single of two albums", single, "quelt_ctx_response_album!", "quelt_ctx_response_album", {"Night Songs"}, "1"},
      {"match search drops the weak album", match, "quelt_ctx_response_match!", "quelt_ctx_response_match",
       {"Night Songs"}, "1"},
      {"text album search ordered by score", text_album, "quelt_ctx_response_album!", "quelt_ctx_response_album",
       {"Day Songs", "Day Songs Live", "Night Songs"}, "1"},
      {"text album search reduced to one", text_single, "quelt_ctx_response_album!", "quelt_ctx_response_album",
       {"Day Songs"}, "1"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    quelt_kob_handle a = answer(row.shape);
    quelt_kob_handle out = kUntouched;
    EXPECT_EQ(managed_->response(a, user_, &out), 0u);
    ASSERT_EQ(out, a);
    EXPECT_EQ(value(a, "quelt_val_response_type"), row.response_type);
    quelt_kob_handle r = judged(a, row.key);
    ASSERT_NE(r, nullptr);
    const char* context = nullptr;
    quelt_manager_kob_type_get(r, &context);
    EXPECT_STREQ(context, row.response_type);
    const char* result_key =
        strcmp(row.key, "quelt_ctx_response_match!") == 0 ? "quelt_ctx_response_match!" : "quelt_ctx_album!";
    EXPECT_EQ(titles(r, result_key), row.titles);
    EXPECT_EQ(value(r, "quelt_val_decision"), row.decision);
    if (row.shape.type && strcmp(row.shape.type, "text") == 0) {
      quelt_kob_handle first = child_at(r, result_key, 1);
      EXPECT_NE(value(first, "quelt_val_txtmatchscore").substr(0, 1), "<") << "text results carry their score";
      quelt_manager_kob_release(first);
    }
    quelt_manager_kob_release(r);
    quelt_manager_kob_release(out);
    quelt_manager_kob_release(a);
  }
}

TEST_F(ManagedResponseTest, AnswersThatCannotBeJudgedAreLeftAsTheyCame) {
  struct Row {
    const char* name;
    Shape shape;
  };
  Shape no_meta;
  no_meta.meta = false;
  Shape no_code;
  no_code.code = nullptr;
  Shape no_type;
  no_type.type = nullptr;
  Shape no_data;
  no_data.data = false;
  Shape no_raw;
  no_raw.raw_context = nullptr;
  // A text answer needs the echoed lookup type, as album and match searches are judged into
  // different responses.
  Shape text_without_lookup_type;
  text_without_lookup_type.type = "text";
  text_without_lookup_type.echo = {{"meta/echo/album_title", "Night Songs"}};
  Shape text_of_tracks;
  text_of_tracks.type = "text";
  // A raw answer of tracks is not judged, even with a lookup type that works for albums.
  text_of_tracks.raw_context = "quelt_ctx_response_track";
  text_of_tracks.echo = {{"meta/echo/lookup_type", "quelt_lookup_type_album"}};
  Shape bad_text;
  bad_text.type = "text";
  // C3 opens a two-byte UTF-8 sequence and 28 is no continuation byte, so the echoed title is
  // invalid UTF-8 and is refused as search text.
  bad_text.echo = {{"meta/echo/lookup_type", "quelt_lookup_type_album"}, {"meta/echo/album_title", "\xC3\x28"}};
  Row rows[] = {
      {"no meta child", no_meta},     {"no response code", no_code},
      {"no response type", no_type},  {"no data child", no_data},
      {"no raw answer", no_raw},      {"text without lookup type", text_without_lookup_type},
      {"text answer of tracks", text_of_tracks}, {"echoed text refused", bad_text},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    quelt_kob_handle raw = nullptr;
    quelt_kob_handle a = answer(row.shape, &raw);
    const std::string before = state(a);
    quelt_kob_handle out = kUntouched;
    EXPECT_EQ(managed_->response(a, user_, &out), 0u) << "the slot always answers 0";
    EXPECT_EQ(out, kUntouched);
    EXPECT_EQ(state(a), before);
    EXPECT_EQ(quelt_manager_kob_refcount(a), 1u);
    if (raw) {
      // state() sees counts and contexts but not which object is there. Comparing handles also
      // catches a raw answer replaced by a copy.
      quelt_kob_handle still = judged(a, "quelt_ctx_response_album!");
      EXPECT_EQ(still, raw) << "the raw answer stays in place";
      quelt_manager_kob_release(still);
    }
    quelt_manager_kob_release(a);
  }
  EXPECT_EQ(quelt_manager_module_live_count(0x81), 0u) << "no temporary query left behind";
}

TEST_F(ManagedResponseTest, AllocationFailuresLeaveTheAnswerAsItCame) {
  Shape text;
  text.type = "text";
  text.raw_context = "quelt_ctx_response_match";
  text.echo = {{"meta/echo/lookup_type", "quelt_lookup_type_text_match"},
               {"meta/echo/album_title", "Night Songs"},
               {"meta/echo/return_single", "1"}};
  text.albums = {{"Night Songs", "Ada Vale"}, {"Night Songs Again", "Ada Vale"}};
  Shape album;
  album.albums = {{"Night Songs", "Ada Vale"}, {"Day Songs", "Ada Vale"}};
  for (const Shape* shape : {&album, &text}) {
    bool done = false;
    uint64_t runs = 0;
    // Each round fails the nth allocation of the judging on a fresh answer. If judging took 12
    // allocations, rounds 1 to 12 would each hit a failure and round 13 would run without one and
    // end the sweep, with runs at 13. The limit of 2000 ends a sweep that never gets there.
    for (uint64_t n = 1; !done && n < 2000; ++n, ++runs) {
      SCOPED_TRACE("allocation " + std::to_string(n));
      quelt_kob_handle raw = nullptr;
      // The answer is built and recorded before the failure is armed, so its own allocations are
      // not counted.
      quelt_kob_handle a = answer(*shape, &raw);
      const std::string before = state(a);
      quelt_kob_handle out = kUntouched;
      quelt_manager_mem_fail_nth(n);
      EXPECT_EQ(managed_->response(a, user_, &out), 0u);
      bool hit = quelt_manager_mem_fail_hit();
      // Disarmed before the checks, so that nothing they allocate can fail; the hit flag is read
      // first, while it still belongs to this run.
      quelt_manager_mem_fail_nth(0);
      if (out == kUntouched) {
        EXPECT_TRUE(hit) << "only a failed allocation may stop the judging";
        EXPECT_EQ(state(a), before);
        // Looked up under the album key for both shapes, since an unjudged match answer is still
        // there.
        quelt_kob_handle still = judged(a, "quelt_ctx_response_album!");
        EXPECT_EQ(still, raw);
        quelt_manager_kob_release(still);
      } else {
        EXPECT_EQ(out, a);
        EXPECT_NE(state(a), before);
        quelt_manager_kob_release(out);
        // Judging may succeed although an allocation failed. That round is accepted but does not
        // end the sweep, which goes on until a success without a failure.
        done = !hit;
      }
      quelt_manager_kob_release(a);
      EXPECT_EQ(quelt_manager_module_live_count(0x81), 0u);
    }
    EXPECT_TRUE(done) << "the sweep reached a run without failure";
    // The last run had no failure, so more than five runs mean at least five failed allocations.
    EXPECT_GT(runs, 5u) << "the judging allocates; each allocation was failed once";
  }
}

TEST_F(ManagedResponseTest, ThreadsJudgeTheirOwnAnswersAtOnce) {
  Shape text;
  text.type = "text";
  text.raw_context = "quelt_ctx_response_match";
  text.echo = {{"meta/echo/lookup_type", "quelt_lookup_type_text_match"}, {"meta/echo/album_title", "Night Songs"}};
  text.albums = {{"Night Songs", "Ada Vale"}, {"Night Songs Again", "Ada Vale"}};
  std::atomic<int> judged{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    // The threads share the shape, the interface and user_, and each builds and releases its own
    // answers.
    threads.emplace_back([&] {
      for (int i = 0; i < 20; ++i) {
        quelt_kob_handle a = answer(text);
        // Null rather than kUntouched, because out is released below whether or not it was
        // written.
        quelt_kob_handle out = nullptr;
        managed_->response(a, user_, &out);
        quelt_kob_handle r = judged_child(a);
        if (out == a && r) ++judged;
        quelt_manager_kob_release(r);
        quelt_manager_kob_release(out);
        quelt_manager_kob_release(a);
      }
    });
  }
  for (std::thread& t : threads) t.join();
  // 8 threads with 20 answers each make 160; a single answer left unjudged lowers the count.
  EXPECT_EQ(judged.load(), 160);
}

}  // namespace
