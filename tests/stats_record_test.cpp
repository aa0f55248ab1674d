/*
 * The statistics record of batch searches: what a batch in the local
 * lookup mode reports to the statistics interface (sessions, events, keys,
 * items, errors), that nothing is reported in other modes or without the
 * interface, that failing statistics calls change no search's result, and
 * allocation failures. A scripted statistics table logs every call; one
 * case runs the real statistics module on a file and reads it back.
 */
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "quelt_stats.h"
#include "quelt_trackfind.h"
#include "scripted_provider.h"
#include "stats_fixture.h"
#include "test_support.h"

#include "corx_stringmap.h"
#include "internal.h"
#include "stats.h"

namespace {

// These masks are handed to the scripted provider, and start() also compares its mask with
// kLocalAll. An exact match is what makes it switch the new batch to local lookup, so a test that
// passes another mask must set the lookup mode itself.
constexpr uint32_t kLocalAll = 0x02 | 0x0100 | 0x0800 | 0x2000 | 0x2900;
constexpr uint32_t kOnlineAll = 0x11 | 0x0100 | 0x0800 | 0x2000 | 0x2900;

/* ---- scripted statistics table ---------------------------------------------------- */

struct StatsScript {
  // Each entry is the operation name followed by its arguments, in call order. The table functions
  // add it before they decide whether to fail, so a failed call is in the log as well.
  std::vector<std::string> calls;
  // An operation with no entry here succeeds with 0.
  std::map<std::string, quelt_error_t> fail; /* operation name -> result */
  // Makes one key fail while other keys still set. An empty string turns this check off.
  std::string fail_key;                      /* event keys that fail to set */
  // Counters that give each opened session and event its own non-null handle value.
  int sessions = 0, events = 0;
};
// The table functions get no context argument, so they reach the running test's script through
// this pointer. start() sets it and TearDown() clears it after the batch, the module and the user
// are gone, because releasing a batch still calls into the table.
StatsScript* g_script = nullptr;

quelt_error_t failing(const char* op) {
  auto it = g_script->fail.find(op);
  return it == g_script->fail.end() ? 0 : it->second;
}
// A null string is logged as "-", so an item without a matched identifier reads "item 1 ALB_ID A1
// -".
std::string text(const char* t) { return t ? t : "-"; }

// On failure the output handle is left untouched. On success the first session gets the value
// 0x101 and the next 0x102. These are plain numbers that the table never dereferences, so nothing
// has to be freed for them.
quelt_error_t s_begin(quelt_user_handle, const char* name, quelt_stats_session* out) {
  g_script->calls.push_back("begin " + text(name));
  if (quelt_error_t rc = failing("begin")) return rc;
  *out = reinterpret_cast<quelt_stats_session>(static_cast<uintptr_t>(0x100 + ++g_script->sessions));
  return 0;
}
quelt_error_t s_end(quelt_stats_session) {
  g_script->calls.push_back("end");
  return failing("end");
}
// Works like s_begin with a separate range: the first event is 0x1001. Only successful calls
// advance the counter.
quelt_error_t s_event(quelt_stats_session, const char* place, const char* kind, quelt_stats_event* out) {
  g_script->calls.push_back("event " + text(place) + " " + text(kind));
  if (quelt_error_t rc = failing("event")) return rc;
  *out = reinterpret_cast<quelt_stats_event>(static_cast<uintptr_t>(0x1000 + ++g_script->events));
  return 0;
}
// The single failing key is tested before the general "set" result, so a test can fail one key and
// see whether the keys after it are still reported.
quelt_error_t s_set(quelt_stats_event, const char* key, const char* value) {
  g_script->calls.push_back("set " + text(key) + "=" + text(value));
  if (!g_script->fail_key.empty() && g_script->fail_key == text(key)) return QUELT_ERR(0x86, QUELT_CODE_SYSTEM_ERROR);
  return failing("set");
}
quelt_error_t s_item(quelt_stats_event, uint32_t n, const char* key, const char* id, const char* matched) {
  g_script->calls.push_back("item " + std::to_string(n) + " " + text(key) + " " + text(id) + " " + text(matched));
  return failing("item");
}
quelt_error_t s_commit(quelt_stats_event) {
  g_script->calls.push_back("commit");
  return failing("commit");
}
quelt_error_t s_flush(quelt_user_handle) {
  g_script->calls.push_back("flush");
  return failing("flush");
}

// The entries are positional and must keep the order of the interface's members. The two null
// slots have no scripted function, so code that called them through this table would jump to a
// null pointer.
const quelt_stats2_interface kScriptTable = {nullptr, s_begin, nullptr, s_end, s_event,
                                             s_set,   s_item,  s_commit, s_flush};

/* ---- answers ------------------------------------------------------------------------ */

/* An album with an identifier, optionally with a matching track and a
 * matched-track identifier. */
quelt_kob_handle album(const std::string& qeuid, const char* track_qeuid = nullptr, const char* matched = nullptr) {
  quelt_kob_handle a = answers::with(answers::titled("quelt_ctx_album", ("Album " + qeuid).c_str(), "Ana"),
                                     "quelt_val_full_result", "1");
  answers::with(a, "quelt_val_qeuid", qeuid.c_str());
  if (matched) answers::with(a, "quelt_val_track_matched_ident", matched);
  if (track_qeuid) {
    quelt_kob_handle t = answers::titled("quelt_ctx_track", "Song", "Ana");
    answers::with(t, "quelt_val_qeuid", track_qeuid);
    answers::child(a, "quelt_ctx_track!matching", t);
  }
  return a;
}

/* An album answer of `count` albums; `stated`: with the count as a value,
 * else only as children (as the local catalog answers). */
quelt_kob_handle album_answer(uint32_t count, bool stated = true) {
  // The result code follows the count: none for 0, single for 1, multiple from 2 up. The second
  // album is the one that carries a matching track, so a count of 3 is expected to report A1, then
  // T2 with M2, then A3.
  quelt_kob_handle r = answers::response("quelt_ctx_response_album", count == 0   ? "quelt_result_no_match"
                                                                      : count == 1 ? "quelt_result_single_match"
                                                                                   : "quelt_result_multiexact_matches");
  if (stated) answers::with(r, "quelt_val_resultcount", std::to_string(count).c_str());
  for (uint32_t i = 1; i <= count; ++i) {
    std::string id = "A" + std::to_string(i);
    answers::child(r, "quelt_ctx_album!", i == 2 ? album(id, "T2", "M2") : album(id));
  }
  return r;
}

/* A match answer of three contributors, one of each identifier kind. */
quelt_kob_handle contributor_answer() {
  // The expected items show which identifier is chosen. The first contributor has just an artist
  // identifier and gives ART1. The second has both a global identifier on its name and C2, and the
  // global one wins, giving G2. The third has only C3 and falls back to it.
  quelt_kob_handle r = answers::response("quelt_ctx_response_match", "quelt_result_multiexact_matches");
  answers::with(r, "quelt_val_resultcount", "3");
  quelt_kob_handle a = answers::titled("quelt_ctx_contributor", "Ana", "Ana");
  answers::with(a, "_sdkmgr_val_artist_id", "ART1");
  answers::child(r, "quelt_ctx_response_match!", a);
  quelt_kob_handle g = answers::titled("quelt_ctx_contributor", "Bo", "Bo");
  quelt_kob_handle name = answers::with(answers::titled("quelt_ctx_name", "Bo", "Bo"), "quelt_val_globalid", "G2");
  answers::child(g, "quelt_ctx_name!off", name);
  answers::with(g, "_sdkmgr_val_contrib_id", "C2");
  answers::child(r, "quelt_ctx_response_match!", g);
  quelt_kob_handle c = answers::titled("quelt_ctx_contributor", "Cy", "Cy");
  answers::with(c, "_sdkmgr_val_contrib_id", "C3");
  answers::child(r, "quelt_ctx_response_match!", c);
  return r;
}

/* ---- fixture ----------------------------------------------------------------------- */

/* The manager, statistics (scripted, real or none, chosen before the
 * module starts), the module, a user and a scripted provider. */
class StatsRecordTest : public ManagerTest {
 protected:
  enum class Stats { Scripted, None, Real };

  void SetUp() override { ManagerTest::SetUp(); }
  // Kept apart from SetUp() so that a test can choose the statistics first. The interface has to
  // be registered, or the real module started, before the search module is initialized, and the
  // batch comes last because it needs the user.
  void start(Stats stats, uint32_t mask = kLocalAll) {
    g_script = &script_;
    if (stats == Stats::Scripted) {
      quelt_module* module = nullptr;
      ASSERT_EQ(manager_->module_register(0x9B, "scripted statistics", nullptr, 0, &module), 0u);
      ASSERT_EQ(manager_->interface_register(module, QUELT_IFACE_STATS2, "scripted", &kScriptTable,
                                             sizeof kScriptTable, 0, 0),
                0u);
    } else if (stats == Stats::Real) {
      ASSERT_EQ(quelt_stats_start(manager_, file().c_str()), 0u);
      real_ = true;
    }
    ASSERT_EQ(quelt_trackfind_initialize(manager_), 0u);
    started_ = true;
    ASSERT_EQ(quelt_manager_user_create(&user_), 0u);
    provider_ = std::make_unique<ScriptedProvider>(manager_, mask, 0);
    ASSERT_EQ(quelt_trackfind_batch_create(user_, nullptr, nullptr, &b_), 0u);
    if (mask == kLocalAll) {
      ASSERT_EQ(quelt_trackfind_batch_option_set(b_, QUELT_QUERYOPT_LOOKUP_MODE, QUELT_LOOKUPMODE_LOCAL), 0u);
    }
  }
  // Undoes start() in reverse order, with the batch released first and the real statistics stopped
  // last. Table tests call it in the middle of a test and the framework calls it again at the end,
  // so every handle and flag is reset to keep a second pass from releasing anything twice.
  void TearDown() override {
    // Turns off a pending allocation failure first, so that the cleanup below does not run into
    // it.
    quelt_manager_mem_fail_nth(0);
    if (b_) {
      // A test that releases the batch itself must set b_ to null, or it would be released a
      // second time here.
      EXPECT_EQ(quelt_trackfind_batch_release(b_), 0u);
    }
    provider_.reset();
    if (user_) quelt_manager_user_release(user_);
    if (started_) {
      EXPECT_EQ(quelt_trackfind_shutdown(), 0u);
    }
    if (real_) {
      EXPECT_EQ(quelt_stats_stop(), 0u);
    }
    b_ = nullptr;
    user_ = nullptr;
    started_ = real_ = false;
    g_script = nullptr;
    ManagerTest::TearDown();
  }
  std::string file() const { return dir_.file("stats.db"); }

  void add_toc(const char* id) {
    ASSERT_EQ(quelt_trackfind_batch_query_create(b_, id), 0u);
    ASSERT_EQ(quelt_trackfind_batch_query_set_toc_string(b_, id, "150 18072 32800"), 0u);
  }
  void add_text(const char* id, std::initializer_list<std::pair<const char*, const char*>> fields) {
    ASSERT_EQ(quelt_trackfind_batch_query_create(b_, id), 0u);
    for (auto& f : fields) ASSERT_EQ(quelt_trackfind_batch_query_set_text(b_, id, f.first, f.second), 0u);
  }
  /* Fetches and summarizes an answer: result, count and first lookup type. */
  std::string fetch(const char* id) {
    quelt_kob_handle kob = nullptr;
    quelt_error_t rc = quelt_trackfind_batch_response_get(b_, id, &kob);
    std::string out = std::to_string(rc);
    if (rc == 0) {
      const char* count = nullptr;
      quelt_manager_kob_value_get(kob, "quelt_val_resultcount", 1, &count);
      // The count is copied into the string before the answer that holds it is released.
      out += " count=" + text(count);
      quelt_manager_kob_release(kob);
    }
    const quelt_manager_errorinfo* info = quelt_manager_errorinfo_get();
    out += " record=" + std::to_string(info ? info->code : 0) + ":" + text(info ? info->message : nullptr);
    return out;
  }
  /* The calls logged since `from`. */
  std::vector<std::string> calls(size_t from = 0) const {
    return std::vector<std::string>(script_.calls.begin() + static_cast<long>(from), script_.calls.end());
  }

  stats_test::TempDir dir_;
  StatsScript script_;
  bool started_ = false, real_ = false;
  quelt_user_handle user_ = nullptr;
  std::unique_ptr<ScriptedProvider> provider_;
  quelt_trackfind_batch_handle b_ = nullptr;
};

using Calls = std::vector<std::string>;

/* The keys and items of one event per kind of answer. A batch always
 * holds a single-result, a range-start and a range-size option; its
 * events carry the range start only. */
TEST_F(StatsRecordTest, EventPerAnswerKind) {
  struct Row {
    const char* name;
    bool matches;  /* a match search, else an album search */
    bool toc;      /* a TOC entry, else a text entry */
    std::function<quelt_kob_handle()> answer;
    Calls expected; /* from the event on */
  };
  // The TOC rows report the number of entries, a match type and options, while the text rows have
  // none of these. A text search without a hit lists the searched fields instead of items. Where
  // the count is not stated the children are counted, so two children still give MULTI_MATCH.
  const Row rows[] = {
      {"TOC, no album", false, true, [] { return album_answer(0); },
       {"event LOCAL TOC", "set B_CNT=1", "set S_BY=FIND_ALBUMS", "set MATCH_TYPE=NO_MATCH", "set EQ_DATA=1",
        "set RESULT_RANGE_START=1", "commit"}},
      {"TOC, one album", false, true, [] { return album_answer(1); },
       {"event LOCAL TOC", "set B_CNT=1", "set S_BY=FIND_ALBUMS", "item 1 ALB_ID A1 -", "set MATCH_TYPE=EXACT_MATCH",
        "set EQ_DATA=1", "set RESULT_RANGE_START=1", "commit"}},
      {"TOC, three albums, one with a matching track", false, true, [] { return album_answer(3); },
       {"event LOCAL TOC", "set B_CNT=1", "set S_BY=FIND_ALBUMS", "item 1 ALB_ID A1 -", "item 2 TRK_ID T2 M2",
        "item 3 ALB_ID A3 -", "set MATCH_TYPE=MULTI_MATCH", "set EQ_DATA=1", "set RESULT_RANGE_START=1", "commit"}},
      {"text, no album: what was searched", false, false, [] { return album_answer(0); },
       {"event LOCAL TEXT", "set S_BY=FIND_ALBUMS", "set ARTIST=Bea", "set TRACK=Song", "commit"}},
      {"text, two albums", false, false, [] { return album_answer(2); },
       {"event LOCAL TEXT", "set S_BY=FIND_ALBUMS", "item 1 ALB_ID A1 -", "item 2 TRK_ID T2 M2", "commit"}},
      {"TOC, two albums, the count only as children", false, true, [] { return album_answer(2, false); },
       {"event LOCAL TOC", "set B_CNT=1", "set S_BY=FIND_ALBUMS", "item 1 ALB_ID A1 -", "item 2 TRK_ID T2 M2",
        "set MATCH_TYPE=MULTI_MATCH", "set EQ_DATA=1", "set RESULT_RANGE_START=1", "commit"}},
      {"text, no album, the count only as children", false, false, [] { return album_answer(0, false); },
       {"event LOCAL TEXT", "set S_BY=FIND_ALBUMS", "set ARTIST=Bea", "set TRACK=Song", "commit"}},
      {"match, contributors", true, false, contributor_answer,
       {"event LOCAL TEXT", "set S_BY=FIND_MATCHES", "item 1 CTRB_A_ID ART1 -", "item 2 CTRB_G_ID G2 -",
        "item 3 CTRB_C_ID C3 -", "commit"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Each row needs a module started afresh with an empty log. The old fixture is torn down
    // before the script is replaced, so the calls made by its release do not land in the new log.
    TearDown();
    script_ = StatsScript();
    SetUp();
    start(Stats::Scripted);
    // The provider keeps its own copy of the row's builder and makes a new answer for each
    // request.
    auto make = row.answer;
    provider_->answer = [make](const RecordedRequest&) { return make(); };
    // Turns the equalizer option on for every row. It shows up as EQ_DATA=1 in the TOC events and
    // not at all in the text events.
    for (auto& [k, v] : std::vector<std::pair<const char*, const char*>>{
             {QUELT_TRACKFIND_OPTION_ENABLE_EQ, "1"}}) {
      ASSERT_EQ(quelt_trackfind_batch_option_set(b_, k, v), 0u) << k;
    }
    if (row.toc) add_toc("E");
    else add_text("E", {{QUELT_TRACKFIND_FIELD_ALBUM_ARTIST, "Bea"}, {QUELT_TRACKFIND_FIELD_TITLE, "Song"}});
    ASSERT_EQ(row.matches ? quelt_trackfind_batch_find_matches(b_) : quelt_trackfind_batch_find_albums(b_), 0u);
    // The search itself only opens the session. The event is written when the answer is fetched,
    // so the mark is taken after this check.
    EXPECT_EQ(calls(), (Calls{"begin quelt_trackfind"}));
    size_t mark = script_.calls.size();
    fetch("E");
    EXPECT_EQ(calls(mark), row.expected);
    mark = script_.calls.size();
    ASSERT_EQ(quelt_trackfind_batch_release(b_), 0u);
    b_ = nullptr;
    // Releasing the batch flushes before it ends the session.
    EXPECT_EQ(calls(mark), (Calls{"flush", "end"}));
  }
}

/* Other lookup modes, and no interface: nothing recorded, same answers. */
TEST_F(StatsRecordTest, OnlyLocalModeIsRecorded) {
  struct Row {
    const char* name;
    Stats stats;
    uint32_t mask;
    // The 8 calls of the local row are begin, event, B_CNT, S_BY, one item, MATCH_TYPE,
    // RESULT_RANGE_START and commit. There is no EQ_DATA because the option is not set here, and
    // flush and end come later, when the batch is released.
    size_t calls;
  };
  const Row rows[] = {{"local, interface", Stats::Scripted, kLocalAll, 8},
                      {"online, interface", Stats::Scripted, kOnlineAll, 0},
                      {"local, no interface", Stats::None, kLocalAll, 0}};
  std::string first;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TearDown();
    script_ = StatsScript();
    SetUp();
    start(row.stats, row.mask);
    // start() sets the mode for the local mask alone, so the online row chooses its mode here.
    if (row.mask == kOnlineAll) {
      ASSERT_EQ(quelt_trackfind_batch_option_set(b_, QUELT_QUERYOPT_LOOKUP_MODE, QUELT_LOOKUPMODE_ONLINE), 0u);
    }
    provider_->answer = [](const RecordedRequest&) { return album_answer(1); };
    add_toc("C");
    ASSERT_EQ(quelt_trackfind_batch_find_albums(b_), 0u);
    std::string answer = fetch("C");
    // The first row's answer becomes the reference, so the online row and the row without
    // statistics must give the same result, count and error record.
    if (first.empty()) first = answer;
    EXPECT_EQ(answer, first);
    EXPECT_EQ(script_.calls.size(), row.calls) << ::testing::PrintToString(script_.calls);
  }
}

/* A failed response read records its code in decimal on the open event,
 * which the next fetch of the batch then fills and commits. */
TEST_F(StatsRecordTest, ErrorTextOnFailedRead) {
  start(Stats::Scripted);
  // The entry BAD gets no answer at all, which makes its fetch fail while OK still finds one
  // album.
  provider_->answer = [](const RecordedRequest& r) { return r.id == "BAD" ? nullptr : album_answer(1); };
  add_toc("BAD");
  add_toc("OK");
  ASSERT_EQ(quelt_trackfind_batch_find_albums(b_), 0u);
  size_t mark = script_.calls.size();
  std::string failed = fetch("BAD");
  ASSERT_NE(failed.substr(0, 2), "0 ");
  // Exactly two calls are expected: the event is opened and the error is set on it. There is no
  // commit yet.
  ASSERT_EQ(calls(mark).size(), 2u);
  EXPECT_EQ(calls(mark)[0], "event LOCAL TOC");
  ASSERT_EQ(calls(mark)[1].rfind("set ERROR=", 0), 0u);
  /* The decimal text of the raw result, whatever the provider answered. */
  std::string number = calls(mark)[1].substr(10);
  EXPECT_GT(std::stoull(number), 0u);
  EXPECT_EQ(number.find_first_not_of("0123456789"), std::string::npos);
  mark = script_.calls.size();
  fetch("OK");
  // The first call is a set and not a new event, which shows that the event opened by the failed
  // fetch is reused. The count is 2 because the batch holds two entries.
  EXPECT_EQ(calls(mark).front(), "set B_CNT=2") << "the open event is kept";
  EXPECT_EQ(calls(mark).back(), "commit");
}

/* The record's own steps, called directly. */
TEST_F(StatsRecordTest, RecordSteps) {
  start(Stats::Scripted);
  corx_stringmap* options = nullptr;
  ASSERT_EQ(corx_stringmap_create(&options, 0), 0u);
  trackfind_stats_record* r = nullptr;
  // A mode that is not recorded is no error: the call succeeds and gives a null record.
  ASSERT_EQ(_trackfind_stats_create(user_, QUELT_LOOKUPMODE_ONLINE, &r), 0u);
  EXPECT_EQ(r, nullptr);
  EXPECT_EQ(_trackfind_stats_create(user_, "", &r), QUELTERR_INVALID_ARG);
  EXPECT_EQ(_trackfind_stats_create(nullptr, QUELT_LOOKUPMODE_LOCAL, &r), QUELTERR_INVALID_ARG);
  ASSERT_EQ(_trackfind_stats_create(user_, QUELT_LOOKUPMODE_LOCAL, &r), 0u);
  ASSERT_NE(r, nullptr);
  // The steps have a fixed order: create, begin, kind, then the values, commit, and finally end or
  // release. Opening an event before the session is refused, as is committing without a session.
  EXPECT_EQ(_trackfind_stats_kind(r, "TOC"), QUELTERR_INVALID_ARG) << "no session yet";
  EXPECT_EQ(_trackfind_stats_commit(r), QUELTERR_INVALID_ARG);
  ASSERT_EQ(_trackfind_stats_begin(r, "FIND_ALBUMS"), 0u);
  EXPECT_EQ(_trackfind_stats_begin(r, "FIND_ALBUMS"), QUELTERR_INVALID_ARG) << "session already open";
  // With a session but no event, commit and error succeed and log nothing, whereas setting a key
  // is refused.
  EXPECT_EQ(_trackfind_stats_commit(r), 0u) << "commit without an event";
  EXPECT_EQ(_trackfind_stats_error(r, options, QUELTERR_INVALID_ARG), 0u) << "no event: nothing recorded";
  EXPECT_EQ(_trackfind_stats_set(r, "K", "V"), QUELTERR_INVALID_ARG) << "no event";
  ASSERT_EQ(_trackfind_stats_kind(r, "TOC"), 0u);
  // A second kind while an event is open succeeds without opening another one, so the final log
  // holds the TOC event and no TEXT event.
  ASSERT_EQ(_trackfind_stats_kind(r, "TEXT"), 0u) << "keeps the open event";
  EXPECT_EQ(_trackfind_stats_set(r, "K", ""), QUELTERR_INVALID_ARG);
  EXPECT_EQ(_trackfind_stats_error(r, nullptr, 1), QUELTERR_INVALID_ARG);
  ASSERT_EQ(_trackfind_stats_error(r, options, QUELTERR_INVALID_ARG), 0u);
  ASSERT_EQ(_trackfind_stats_commit(r), 0u);
  EXPECT_EQ(_trackfind_stats_end(r), 0u);
  EXPECT_EQ(_trackfind_stats_kind(r, "TOC"), QUELTERR_INVALID_ARG) << "after the end";
  // Ending twice is allowed and the second call logs nothing. The release further down adds
  // nothing either, so flush and end each appear once in the log.
  EXPECT_EQ(_trackfind_stats_end(r), 0u);
  EXPECT_EQ(_trackfind_stats_end(nullptr), QUELTERR_INVALID_ARG);
  // Memory that does not hold a record must be refused with an error and not used as one.
  uint32_t not_a_record[4] = {0x12345678u, 0, 0, 0};
  EXPECT_EQ(_trackfind_stats_commit(reinterpret_cast<trackfind_stats_record*>(not_a_record)), QUELTERR_INVALID_ARG);
  EXPECT_EQ(_trackfind_stats_release(r), 0u);
  EXPECT_EQ(_trackfind_stats_release(nullptr), 0u);
  corx_stringmap_delete(options);
  // The number is QUELTERR_INVALID_ARG written in decimal: 0x90810001 is 2424373249. The refused
  // calls above left no trace in the log.
  EXPECT_EQ(calls(), (Calls{"begin quelt_trackfind", "event LOCAL TOC", "set ERROR=2424373249", "commit", "flush",
                            "end"}));
}

/* The option keys of a TOC event: their order, the ones a batch answer
 * leaves out, and the failures that end them. */
TEST_F(StatsRecordTest, TocOptionKeys) {
  struct Row {
    const char* name;
    uint8_t batch;
    const char* fail_key;
    Calls expected; /* after S_BY and MATCH_TYPE */
  };
  const Row rows[] = {
      {"single query", 0, "", {"set CLASSICAL_DATA=1", "set EQ_DATA=0", "set RESULT_SINGLE=true",
                               "set RESULT_RANGE_SIZE=5", "set RESULT_REVISION_CHECK=1"}},
      {"batch", 1, "", {"set CLASSICAL_DATA=1", "set EQ_DATA=0", "set RESULT_REVISION_CHECK=1"}},
      {"classical fails, equalizer goes on", 1, "CLASSICAL_DATA",
       {"set CLASSICAL_DATA=1", "set EQ_DATA=0", "set RESULT_REVISION_CHECK=1"}},
      {"equalizer fails: the end", 1, "EQ_DATA", {"set CLASSICAL_DATA=1", "set EQ_DATA=0"}},
  };
  start(Stats::Scripted);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The rows share one started fixture, so the log and the failing key are reset here, and each
    // row makes its own options and record.
    script_.calls.clear();
    script_.fail_key = row.fail_key;
    corx_stringmap* options = nullptr;
    ASSERT_EQ(corx_stringmap_create(&options, 0), 0u);
    // The options are added in the reverse of the expected order, so a log that merely followed
    // the order of insertion would not match.
    for (auto& [k, v] : std::vector<std::pair<const char*, const char*>>{
             {QUELT_TRACKFIND_OPTION_REVISION_CHECK, "1"},
             {QUELT_TRACKFIND_RESULT_RANGE_SIZE, "5"},
             {QUELT_TRACKFIND_SINGLE_RESULT, "true"},
             {QUELT_TRACKFIND_OPTION_ENABLE_EQ, "0"},
             {QUELT_TRACKFIND_OPTION_ENABLE_CLASSICAL, "1"}}) {
      ASSERT_EQ(corx_stringmap_value_add(options, k, v), 0u);
    }
    quelt_kob_handle answer = album_answer(0);
    trackfind_stats_record* r = nullptr;
    ASSERT_EQ(_trackfind_stats_create(user_, QUELT_LOOKUPMODE_LOCAL, &r), 0u);
    ASSERT_EQ(_trackfind_stats_begin(r, "FIND_ALBUMS"), 0u);
    ASSERT_EQ(_trackfind_stats_kind(r, "TOC"), 0u);
    quelt_error_t rc = _trackfind_stats_details(r, options, nullptr, answer, row.batch);
    // A failure to set the classical key is swallowed and the later keys follow. A failure on the
    // equalizer key is returned and stops the list, so the revision check is missing from that
    // row.
    EXPECT_EQ(rc != 0, std::string(row.fail_key) == "EQ_DATA");
    // The record is released with its event still open. The expected log goes straight to flush
    // and end, so a release closes the session but does not commit the event.
    EXPECT_EQ(_trackfind_stats_release(r), 0u);
    quelt_manager_kob_release(answer);
    corx_stringmap_delete(options);
    Calls expected = {"begin quelt_trackfind", "event LOCAL TOC", "set S_BY=FIND_ALBUMS", "set MATCH_TYPE=NO_MATCH"};
    expected.insert(expected.end(), row.expected.begin(), row.expected.end());
    expected.insert(expected.end(), {"flush", "end"});
    EXPECT_EQ(script_.calls, expected);
  }
}

/* A text answer of a context the record does not know is refused and
 * logged. */
TEST_F(StatsRecordTest, UnknownTextContextIsLogged) {
  start(Stats::Scripted);
  // The capture must exist before the refused call, since it is what collects the log lines
  // counted below.
  LogCapture log({0x81}, 0x01);
  corx_stringmap* options = nullptr;
  ASSERT_EQ(corx_stringmap_create(&options, 0), 0u);
  quelt_kob_handle answer = answers::with(answers::response("quelt_ctx_response_lyric", "quelt_result_single_match"),
                                          "quelt_val_resultcount", "1");
  trackfind_stats_record* r = nullptr;
  ASSERT_EQ(_trackfind_stats_create(user_, QUELT_LOOKUPMODE_LOCAL, &r), 0u);
  ASSERT_EQ(_trackfind_stats_begin(r, "FIND_MATCHES"), 0u);
  ASSERT_EQ(_trackfind_stats_kind(r, "TEXT"), 0u);
  EXPECT_EQ(_trackfind_stats_details(r, options, nullptr, answer, 1), QUELTERR_UNSUPPORTED);
  size_t logged = 0;
  // Adds one for each line that has both this code and this source, so log lines from elsewhere do
  // not disturb the count.
  for (const LogLine& l : log.lines()) logged += l.code == QUELTERR_UNSUPPORTED && l.source == "quelt_trackfind_stats";
  EXPECT_EQ(logged, 1u);
  EXPECT_EQ(_trackfind_stats_release(r), 0u);
  quelt_manager_kob_release(answer);
  corx_stringmap_delete(options);
}

/* Every statistics call failing in turn: the search and every fetch
 * answer exactly what they answer with statistics working. */
TEST_F(StatsRecordTest, FailingStatisticsLeaveResultsUnchanged) {
  // The empty first entry is the run in which nothing fails. It must stay first because its
  // outcome becomes the baseline for all the others.
  const char* ops[] = {"", "begin", "event", "set", "item", "commit", "flush", "end"};
  std::string baseline;
  for (const char* op : ops) {
    SCOPED_TRACE(op);
    TearDown();
    script_ = StatsScript();
    SetUp();
    // The failure is set before start(), so it already holds for the first call into the table.
    if (*op) script_.fail[op] = QUELT_ERR(0x86, QUELT_CODE_SYSTEM_ERROR);
    start(Stats::Scripted);
    provider_->answer = [](const RecordedRequest& r) { return r.id == "T" ? contributor_answer() : album_answer(3); };
    ASSERT_EQ(quelt_trackfind_batch_option_set(b_, QUELT_TRACKFIND_OPTION_ENABLE_CLASSICAL, "1"), 0u);
    add_toc("C");
    add_text("T", {{QUELT_TRACKFIND_FIELD_TITLE, "Night"}});
    std::string got = std::to_string(quelt_trackfind_batch_find_albums(b_));
    got += " | " + fetch("C") + " | " + fetch("T") + " | " + fetch("C");
    // The result of the release is compared too, which covers the flush and end calls made there.
    got += " | " + std::to_string(quelt_trackfind_batch_release(b_));
    b_ = nullptr;
    if (baseline.empty()) baseline = got;
    EXPECT_EQ(got, baseline);
    // Guards against an empty proof: equal results would mean nothing if the table had never been
    // called. Even when begin fails there is an entry, because calls are logged before they fail.
    EXPECT_FALSE(script_.calls.empty());
  }
}

/* A damaged answer that claims more results than it holds asks only for
 * those it holds. */
TEST_F(StatsRecordTest, ResultCountBeyondChildren) {
  start(Stats::Scripted);
  provider_->answer = [](const RecordedRequest&) {
    quelt_kob_handle r = album_answer(1);
    // One album is present while the stated count is two billion. Trusting the count would mean
    // asking for that many albums.
    return answers::with(r, "quelt_val_resultcount", "2000000000");
  };
  add_toc("C");
  ASSERT_EQ(quelt_trackfind_batch_find_albums(b_), 0u);
  size_t mark = script_.calls.size();
  fetch("C");
  size_t items = 0;
  // Searching backwards from position 0 can match only at the start, so this counts the calls that
  // begin with "item ".
  for (const std::string& c : calls(mark)) items += c.rfind("item ", 0) == 0;
  EXPECT_LE(items, 1u);
  // The event must still be completed in spite of the wrong count.
  EXPECT_EQ(calls(mark).back(), "commit");
}

/* The real statistics module receives what a batch reports. */
TEST_F(StatsRecordTest, RealModuleReadBack) {
  start(Stats::Real);
  provider_->answer = [](const RecordedRequest& r) { return album_answer(r.id == "C1" ? 3 : 0); };
  add_toc("C1");
  add_toc("C2");
  ASSERT_EQ(quelt_trackfind_batch_find_albums(b_), 0u);
  fetch("C1");
  fetch("C2");
  // The release flushes and ends the session, so it has to come before the file is read back.
  ASSERT_EQ(quelt_trackfind_batch_release(b_), 0u);
  b_ = nullptr;
  quelt_stats_report* report = nullptr;
  char message[256] = {};
  ASSERT_EQ(quelt_stats_report_read(file().c_str(), 10, &report, message, sizeof message), 0u) << message;
  // Both fetches belong to the one session of the batch. Each makes an event, but C2 found no
  // album, so there are 2 events and 1 hit.
  EXPECT_EQ(report->sessions, 1u);
  EXPECT_EQ(report->events, 2u);
  EXPECT_EQ(report->hits, 1u);
  std::map<std::string, uint64_t> ids;
  for (uint32_t i = 0; i < report->identifier_count; ++i) ids[report->identifiers[i].value] = report->identifiers[i].events;
  // The second album is known by its track T2, so neither A2 nor the matched identifier M2 is
  // expected among the identifiers.
  EXPECT_EQ(ids, (std::map<std::string, uint64_t>{{"A1", 1}, {"A3", 1}, {"T2", 1}}));
  quelt_stats_report_free(report);
}

/* Records on several threads report into one statistics module at once
 * (as batches of several threads do): every committed event arrives, one
 * session per record. */
TEST_F(StatsRecordTest, ThreadsRecordEveryEvent) {
  start(Stats::Real);
  constexpr int kThreads = 4, kRecords = 5, kEvents = 6;
  std::vector<std::thread> threads;
  // Each thread writes to its own element, so no lock is needed. The threads count failures
  // instead of asserting, and the totals are checked after they have been joined.
  std::vector<int> failures(kThreads, 0);
  for (int t = 0; t < kThreads; ++t) {
    // The thread number is captured by value because the loop changes it. Everything else is
    // captured by reference, which holds because the threads are joined before those variables go
    // away.
    threads.emplace_back([&, t] {
      corx_stringmap* options = nullptr;
      if (corx_stringmap_create(&options, 0) != 0) {
        ++failures[t];
        return;
      }
      quelt_kob_handle answer = album_answer(2);
      for (int r = 0; r < kRecords; ++r) {
        trackfind_stats_record* record = nullptr;
        // If the creation fails, begin is skipped and the record is still null. The release below
        // accepts null, so both failures share one path.
        if (_trackfind_stats_create(user_, QUELT_LOOKUPMODE_LOCAL, &record) != 0 ||
            _trackfind_stats_begin(record, "FIND_ALBUMS") != 0) {
          ++failures[t];
          (void)_trackfind_stats_release(record);
          continue;
        }
        for (int e = 0; e < kEvents; ++e) {
          failures[t] += _trackfind_stats_kind(record, "TOC") != 0;
          failures[t] += _trackfind_stats_details(record, options, nullptr, answer, 1) != 0;
          failures[t] += _trackfind_stats_commit(record) != 0;
        }
        // Ends the record's session, so all sessions are closed by the time the threads are joined
        // and the report is read.
        failures[t] += _trackfind_stats_release(record) != 0;
      }
      quelt_manager_kob_release(answer);
      corx_stringmap_delete(options);
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(failures, std::vector<int>(kThreads, 0));
  quelt_stats_report* report = nullptr;
  char message[256] = {};
  ASSERT_EQ(quelt_stats_report_read(file().c_str(), 10, &report, message, sizeof message), 0u) << message;
  // Four threads with 5 records each give 20 sessions, and 6 events in each make 120. Every answer
  // holds two albums, so all 120 events count as hits.
  EXPECT_EQ(report->sessions, uint64_t{kThreads * kRecords});
  EXPECT_EQ(report->events, uint64_t{kThreads * kRecords * kEvents});
  EXPECT_EQ(report->hits, report->events);
  quelt_stats_report_free(report);
}

/* Each allocation failing in turn over a local search and its fetches
 * with the real module: results are an error or success, nothing leaks,
 * nothing crashes. */
TEST_F(StatsRecordTest, AllocationFailureSweep) {
  start(Stats::Real);
  provider_->answer = [](const RecordedRequest& r) { return r.id == "T" ? album_answer(0) : album_answer(3); };
  /* A first run without failure lets every lazily made state exist. */
  uint64_t live = 0;
  bool finished = false;
  // Round 0 runs without a failure and sets the reference for the live count. Round n then fails
  // the nth allocation, until a round ends without reaching its failure. The upper limit keeps the
  // loop from running forever.
  for (uint64_t n = 0; n < 5000 && !finished; ++n) {
    SCOPED_TRACE(n);
    quelt_trackfind_batch_handle b = nullptr;
    ASSERT_EQ(quelt_trackfind_batch_create(user_, nullptr, nullptr, &b), 0u);
    ASSERT_EQ(quelt_trackfind_batch_option_set(b, QUELT_QUERYOPT_LOOKUP_MODE, QUELT_LOOKUPMODE_LOCAL), 0u);
    ASSERT_EQ(quelt_trackfind_batch_query_create(b, "C"), 0u);
    ASSERT_EQ(quelt_trackfind_batch_query_set_toc_string(b, "C", "150 18072 32800"), 0u);
    ASSERT_EQ(quelt_trackfind_batch_query_create(b, "T"), 0u);
    ASSERT_EQ(quelt_trackfind_batch_query_set_text(b, "T", QUELT_TRACKFIND_FIELD_ALBUM, "Night"), 0u);
    // Armed after the batch has been filled, so the failures fall on the search and the fetches
    // and not on the preparation.
    quelt_manager_mem_fail_nth(n);
    quelt_error_t rc = quelt_trackfind_batch_find_albums(b);
    quelt_error_t all = rc;
    for (const char* id : {"C", "T"}) {
      quelt_kob_handle kob = nullptr;
      // After a failed search nothing is fetched: the search's error stands in for the result and
      // the handle stays null.
      quelt_error_t f = rc == 0 ? quelt_trackfind_batch_response_get(b, id, &kob) : rc;
      if (f == 0) quelt_manager_kob_release(kob);
      else EXPECT_EQ(kob, nullptr);
      if (f != 0) all = f;
    }
    // An armed failure that was not hit means that n is past the last allocation, so the sweep is
    // complete. Round 0 arms nothing and therefore cannot end it.
    finished = n > 0 && !quelt_manager_mem_fail_hit();
    // Disarmed before the release, so that freeing the batch cannot meet the failure and the live
    // count is taken under normal conditions.
    quelt_manager_mem_fail_nth(0);
    if (all != 0) {
      // Besides real errors, a "not found" code is accepted as an outcome of a failed allocation.
      EXPECT_TRUE(QUELT_IS_ERROR(all) || QUELT_CODE(all) == QUELT_CODE_NOT_FOUND) << std::hex << all;
    }
    EXPECT_EQ(quelt_trackfind_batch_release(b), 0u);
    if (n == 0) {
      // Taken after the release of the first batch, so state that is made once and kept is part of
      // the reference and is not mistaken for a leak later.
      live = quelt_manager_mem_live_count();
    } else {
      EXPECT_EQ(quelt_manager_mem_live_count(), live) << "leaked at allocation " << n;
    }
    if (finished) {
      // The last round met no failure, so the search and both fetches must have succeeded, even
      // after all the failed rounds before it.
      EXPECT_EQ(all, 0u);
    }
  }
}

}  // namespace
