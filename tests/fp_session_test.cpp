/*
 * Fingerprint sessions against a scripted engine: the begin checks, the
 * engine parameters each algorithm and option gives, which blocks are kept
 * and when a fingerprint is complete, silence restarting or ending a run,
 * the engine's end status, a TOC beside a session, reset on begin and on
 * release, hostile writes, and allocation failures over a whole session.
 */
#include <atomic>
#include <memory>
#include <thread>
#include <sstream>
#include <string>
#include <vector>

#include "corx_vector.h"
#include "find_fixture.h"
#include "query.h"
#include "scripted_engine.h"

namespace {

// Gives each test a scripted engine and one query on it. A test sets the engine's limits and block
// classes, calls begin and then writes; what the query kept shows in the text the engine builds,
// "fp:" followed by the numbers of the blocks.
class FpSessionTest : public ModuleTest {
 protected:
  void SetUp() override {
    ModuleTest::SetUp();
    engine_ = std::make_unique<ScriptedEngine>(manager_);
    q_ = new_query();
  }
  void TearDown() override {
    // A test that releases the query itself sets q_ to null, so it is not released twice.
    if (q_) {
      EXPECT_EQ(quelt_trackfind_query_release(q_), 0u);
    }
    // Checked after the query is gone, because its release is what gives back an open session and
    // the blocks kept. The engine is destroyed only after its counts are read, and before the
    // module underneath it stops.
    EXPECT_TRUE(engine_->all_returned()) << "sessions " << engine_->live_sessions << " blocks "
                                         << engine_->live_blocks << " texts " << engine_->live_texts;
    EXPECT_EQ(engine_->misuse, 0) << "a call on an object already given back";
    engine_.reset();
    ModuleTest::TearDown();
  }

  trackfind_query* query() const { return reinterpret_cast<trackfind_query*>(q_); }

  quelt_error_t begin(const char* algorithm, uint32_t rate = 44100, uint32_t bits = 16, uint32_t channels = 2) {
    return quelt_trackfind_query_fingerprint_begin(q_, algorithm, rate, bits, channels);
  }
  // Sets the fewest and the most blocks the engine asks for, as text. The module reads them during
  // begin, so this has to come before begin to affect a session.
  void limits(const char* min, const char* max) {
    engine_->info["quelt_dsp_info_minblockreq"] = min;
    engine_->info["quelt_dsp_info_maxblockreq"] = max;
  }
  /* Writes one block of audio: "1" or "0" for the complete flag, or the
   * result code in angle brackets ("-" when the flag was left alone). */
  std::string write_block() {
    // Seven is neither answer the module gives, so a flag still at 7 afterwards was not written.
    // This separates "not complete" from "left alone".
    uint8_t complete = 7;
    quelt_error_t rc = quelt_trackfind_query_fingerprint_write(q_, audio_, 100, &complete);
    if (rc != 0) return "<" + hex(rc) + (complete == 7 ? "" : " flag written") + ">";
    return complete == 7 ? "-" : std::to_string(complete);
  }
  /* `n` writes in turn, their answers joined. */
  std::string writes(int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += write_block();
    return out;
  }
  /* The fingerprint data as get answers it. */
  std::string fp_data() {
    const char* text = "untouched";
    quelt_error_t rc = quelt_trackfind_query_get_fp_data(q_, &text);
    if (rc != 0) return "<" + hex(rc) + ">";
    return text ? text : "<none>";
  }
  uint32_t retained() const {
    uint32_t n = 0;
    corx_vector2_count(query()->fp_blocks, &n);
    return n;
  }
  static std::string hex(quelt_error_t rc) {
    std::ostringstream s;
    s << std::hex << rc;
    return s.str();
  }
  // Turns "4 1 4" into the queue 4, 1, 4. The engine takes one class for each block it makes, so
  // the text scripts what the blocks sound like without any real audio.
  static std::deque<uint32_t> classes(const char* text) {
    std::deque<uint32_t> out;
    std::istringstream s(text);
    for (uint32_t c; s >> c;) out.push_back(c);
    return out;
  }

  std::unique_ptr<ScriptedEngine> engine_;
  quelt_trackfind_query_handle q_ = nullptr;
  // The zeros do not stand for silence: the scripted engine never reads them, and silence comes
  // from the scripted classes.
  uint8_t audio_[400] = {};
};

TEST_F(FpSessionTest, BeginRefusesBadArguments) {
  struct Row {
    const char* name;
    quelt_trackfind_query_handle query;
    const char* algorithm;
    uint32_t rate, bits, channels;
    quelt_error_t result;
    const char* message;
  };
  // Zero or missing values are INVALID_ARG without a text, while values that are present but not
  // handled are UNSUPPORTED with one. The text prints the number as signed, so 0xFFFFFFFF appears
  // as -1. The stale handle points at real memory that holds no query, so it is the handle check
  // that refuses it.
  const Row rows[] = {
      {"no query", nullptr, QUELT_TRACKFIND_FP_FILE, 44100, 16, 2, QUELTERR_INVALID_ARG, nullptr},
      {"no algorithm", q_, nullptr, 44100, 16, 2, QUELTERR_INVALID_ARG, nullptr},
      {"empty algorithm", q_, "", 44100, 16, 2, QUELTERR_INVALID_ARG, nullptr},
      {"no rate", q_, QUELT_TRACKFIND_FP_FILE, 0, 16, 2, QUELTERR_INVALID_ARG, nullptr},
      {"no bits", q_, QUELT_TRACKFIND_FP_FILE, 44100, 0, 2, QUELTERR_INVALID_ARG, nullptr},
      {"no channels", q_, QUELT_TRACKFIND_FP_FILE, 44100, 16, 0, QUELTERR_INVALID_ARG, nullptr},
      {"24 bits", q_, QUELT_TRACKFIND_FP_FILE, 44100, 24, 2, QUELTERR_UNSUPPORTED, "24 bit audio samples unsupported."},
      {"4 billion bits", q_, QUELT_TRACKFIND_FP_FILE, 44100, 0xFFFFFFFFu, 2, QUELTERR_UNSUPPORTED,
       "-1 bit audio samples unsupported."},
      {"3 channels", q_, QUELT_TRACKFIND_FP_FILE, 44100, 16, 3, QUELTERR_UNSUPPORTED, "3 channel audio unsupported."},
      {"a stale handle", reinterpret_cast<quelt_trackfind_query_handle>(audio_), QUELT_TRACKFIND_FP_FILE, 44100, 16,
       2, QUELTERR_INVALID_HANDLE, nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(quelt_trackfind_query_fingerprint_begin(row.query, row.algorithm, row.rate, row.bits, row.channels),
              row.result);
    EXPECT_STREQ(last_error()->message, row.message);
    EXPECT_STREQ(last_error()->api_name, "quelt_trackfind_query_fingerprint_begin");
    // Read from the fixture's query in each row, also in those that pass another handle: no
    // refusal may leave a session behind.
    EXPECT_EQ(query()->fp_session, nullptr);
  }
  EXPECT_TRUE(engine_->created.empty());
  EXPECT_EQ(quelt_manager_interface_refcount(QUELT_IFACE_DSP_FINGERPRINT), 0u) << "every refusal gave the engine back";
}

// Stands outside the fixture, whose SetUp always registers an engine, and therefore starts and
// stops the manager and the module itself.
TEST(FpSessionNoEngineTest, BeginWithoutAnEngine) {
  const quelt_manager_handle* manager = nullptr;
  ASSERT_EQ(quelt_manager_start(&manager), 0u);
  ASSERT_EQ(quelt_trackfind_initialize(manager), 0u);
  quelt_user_handle user = nullptr;
  ASSERT_EQ(quelt_manager_user_create(&user), 0u);
  quelt_trackfind_query_handle q = nullptr;
  ASSERT_EQ(quelt_trackfind_query_create(user, nullptr, nullptr, &q), 0u);
  EXPECT_EQ(quelt_trackfind_query_fingerprint_begin(q, QUELT_TRACKFIND_FP_FILE, 44100, 16, 2), QUELTERR_NOT_AVAILABLE);
  EXPECT_STREQ(quelt_manager_errorinfo_get()->message, "DSP module has not been initialized.");
  // Given back in the reverse order of creation: the query, the user it was made for, the module,
  // then the manager.
  EXPECT_EQ(quelt_trackfind_query_release(q), 0u);
  quelt_manager_user_release(user);
  EXPECT_EQ(quelt_trackfind_shutdown(), 0u);
  quelt_manager_stop();
}

TEST_F(FpSessionTest, EngineParametersOfEachAlgorithmAndOption) {
  struct Row {
    const char* algorithm;
    const char* quality;  /* audio-quality option, or none */
    const char* duration; /* audio-duration option, or none */
    uint32_t bits;
    uint32_t code;
    const char* config; /* null: none */
    uint32_t format;
  };
  // Sample sizes of 8, 16 and 32 bits give formats 1, 2 and 3. Only streamfp passes its options on
  // as a config text, quality first, and leaves out what is not set. The other kinds have no
  // config; for 3stream the quality shows in the code, 4 becoming 14. Duration values match in any
  // case, but algorithm names do not: the upper-case name gets code 0 like an unknown one, and
  // begin still succeeds.
  const Row rows[] = {
      {QUELT_TRACKFIND_FP_FILE, nullptr, nullptr, 16, 1, nullptr, 2},
      {QUELT_TRACKFIND_FP_FILE, "quelt_trackfind_audio_quality_weakbits_4", nullptr, 8, 1, nullptr, 1},
      {QUELT_TRACKFIND_FP_STREAMFP, nullptr, nullptr, 32, 30, nullptr, 3},
      {QUELT_TRACKFIND_FP_STREAMFP, "quelt_trackfind_audio_quality_weakbits_10", "quelt_trackfind_audio_duration_6secs",
       16, 30, "audio_quality=10,duration=6", 2},
      {QUELT_TRACKFIND_FP_STREAMFP, nullptr, "QUELT_TRACKFIND_AUDIO_DURATION_6SECS", 16, 30, "duration=6", 2},
      {QUELT_TRACKFIND_FP_STREAMFP, "quelt_trackfind_audio_quality_weakbits_4", nullptr, 16, 30, "audio_quality=4", 2},
      {QUELT_TRACKFIND_FP_3STREAM, nullptr, nullptr, 16, 4, nullptr, 2},
      {QUELT_TRACKFIND_FP_3STREAM, "quelt_trackfind_audio_quality_weakbits_4", nullptr, 16, 14, nullptr, 2},
      {QUELT_TRACKFIND_FP_6STREAM, "quelt_trackfind_audio_quality_weakbits_9", "quelt_trackfind_audio_duration_9secs",
       16, 9, nullptr, 2},
      {"quelt_trackfind_fp_other", nullptr, nullptr, 16, 0, nullptr, 2},
      {"QUELT_TRACKFIND_FP_FILE", nullptr, nullptr, 16, 0, nullptr, 2},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.algorithm) + " " + (row.quality ? row.quality : "-") + " " +
                 (row.duration ? row.duration : "-"));
    // Options stay on a query, so each row starts from a new one.
    quelt_trackfind_query_handle q = new_query();
    if (row.quality) {
      ASSERT_EQ(quelt_trackfind_query_option_set(q, QUELT_TRACKFIND_OPTION_AUDIO_QUALITY, row.quality), 0u);
    }
    if (row.duration) {
      ASSERT_EQ(quelt_trackfind_query_option_set(q, QUELT_TRACKFIND_OPTION_AUDIO_DURATION, row.duration), 0u);
    }
    // Rate and channels differ from the defaults of begin(), so the checks below show that the
    // values given here arrive, and not some fixed ones.
    ASSERT_EQ(quelt_trackfind_query_fingerprint_begin(q, row.algorithm, 22050, row.bits, 1), 0u);
    // Refers to the newest entry of the engine's list and is used only until the next begin adds
    // another.
    const ScriptedEngine::Created& c = engine_->created.back();
    EXPECT_EQ(c.code, row.code);
    EXPECT_EQ(c.has_config, row.config != nullptr);
    if (row.config) {
      EXPECT_EQ(c.config, row.config);
    }
    EXPECT_EQ(c.format, row.format);
    EXPECT_EQ(c.rate, 22050u);
    EXPECT_EQ(c.channels, 1u);
    EXPECT_EQ(c.user, user_);
    EXPECT_STREQ(reinterpret_cast<trackfind_query*>(q)->inputs->fp_kind, row.algorithm);
    EXPECT_EQ(quelt_trackfind_query_release(q), 0u);
  }
  /* The rate is the engine's to judge. */
  for (uint32_t rate : {1u, 10000000u, 0xFFFFFFFFu}) {
    EXPECT_EQ(begin(QUELT_TRACKFIND_FP_FILE, rate), 0u);
    EXPECT_EQ(engine_->created.back().rate, rate);
  }
}

/* Each write is one block of the scripted classes; the flags are the
 * complete flag of each write in turn. */
TEST_F(FpSessionTest, BlockRulesOfEachAlgorithm) {
  struct Row {
    const char* name;
    const char* algorithm;
    const char* min;
    const char* max;
    const char* classes;
    const char* flags;
    const char* data; /* after end when the flags do not complete */
  };
  // Class 1 is silence, 2 near silence, 3 too little content, and 0 is unreadable; 4 and the
  // others count as audio. Take "4 2 4 4 4" with a minimum of 3: block 1 is kept, block 2 finds
  // one block where three are needed and drops it, and blocks 3 to 5 remain. In "5 0 9" block 2 is
  // dropped without a restart, so two of three blocks are kept and the run stays open.
  const Row rows[] = {
      {"3stream completes after the first block", QUELT_TRACKFIND_FP_3STREAM, "1", "4", "4", "1", "fp:1"},
      {"6stream completes after the second", QUELT_TRACKFIND_FP_6STREAM, "1", "4", "4 4", "01", "fp:1,2"},
      {"6stream keeps a maximum below two", QUELT_TRACKFIND_FP_6STREAM, "1", "1", "4", "1", "fp:1"},
      {"3stream keeps the maximum of a minimum above one", QUELT_TRACKFIND_FP_3STREAM, "2", "3", "4 4 4", "001",
       "fp:1,2,3"},
      {"streamfp takes the engine's lengths", QUELT_TRACKFIND_FP_STREAMFP, "3", "3", "4 4 4", "001", "fp:1,2,3"},
      {"silence after enough audio ends it", QUELT_TRACKFIND_FP_FILE, "2", "6", "4 4 1", "001", "fp:1,2"},
      {"near silence below the minimum starts over", QUELT_TRACKFIND_FP_FILE, "3", "6", "4 2 4 4 4", "00000",
       "fp:3,4,5"},
      {"too little content counts as silence", QUELT_TRACKFIND_FP_FILE, "2", "9", "4 3 4 4 3", "00001", "fp:3,4"},
      {"leading silence keeps nothing", QUELT_TRACKFIND_FP_FILE, "1", "4", "1 1 4", "000", "fp:3"},
      {"other classes are audio, unreadable ones are dropped", QUELT_TRACKFIND_FP_FILE, "1", "3", "5 0 9", "000",
       "fp:1,3"},
      {"an engine without a minimum", QUELT_TRACKFIND_FP_FILE, "-", "2", "4 1", "01", "fp:1"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The engine is shared by all rows, but options, inputs and kept blocks belong to the query,
    // so the query is replaced.
    quelt_trackfind_query_release(q_);
    q_ = new_query();
    limits(row.min, row.max);
    // Erasing the entry makes the engine fail to answer at all. Begin goes on without a minimum,
    // and one kept block is then enough for silence to end the run.
    if (std::string(row.min) == "-") engine_->info.erase("quelt_dsp_info_minblockreq");
    engine_->classes = classes(row.classes);
    // The engine numbers its blocks from 1 across sessions. Restarting the count lets each row
    // name its blocks from 1.
    engine_->blocks_made = 0;
    ASSERT_EQ(begin(row.algorithm), 0u);
    std::string flags;
    for (size_t i = 0; i < strlen(row.flags); ++i) flags += write_block();
    EXPECT_EQ(flags, row.flags);
    // A completing write has already built the fingerprint; only an open run needs end to build
    // from what was kept.
    if (!query()->fp_complete) {
      EXPECT_EQ(std::string(row.flags).back(), '0');
      EXPECT_EQ(quelt_trackfind_query_fingerprint_end(q_), 0u);
    }
    EXPECT_EQ(fp_data(), row.data);
    EXPECT_EQ(fp_data(), row.data) << "a second get builds again from the same blocks";
    EXPECT_STREQ(query()->inputs->fp_kind, row.algorithm);
    // The file kind has no algorithm name or version. The stream kinds take both from the engine
    // when the fingerprint is built.
    bool alias = std::string(row.algorithm) != QUELT_TRACKFIND_FP_FILE;
    EXPECT_STREQ(query()->inputs->fp_algorithm, alias ? "QEFPX" : nullptr);
    EXPECT_STREQ(query()->inputs->fp_algorithm_version, alias ? "1.1" : nullptr);
    EXPECT_EQ(query()->fp_audio_state, TRACKFIND_FP_AUDIO_OK);
  }
}

TEST_F(FpSessionTest, SilenceBelowTheMinimumLeavesInsufficientAudio) {
  // Two blocks of audio are fewer than the minimum of three, so the silent third block drops them
  // both instead of ending the run.
  limits("3", "6");
  engine_->classes = classes("4 4 1");
  ASSERT_EQ(begin(QUELT_TRACKFIND_FP_FILE), 0u);
  EXPECT_EQ(writes(3), "000") << "audio is still taken";
  EXPECT_EQ(retained(), 0u);
  // End itself succeeds with nothing kept. The shortage is reported by the calls that want the
  // fingerprint, get and the finds.
  EXPECT_EQ(quelt_trackfind_query_fingerprint_end(q_), 0u);
  EXPECT_EQ(fp_data(), "<" + hex(QUELTWARN_INSUFFICIENT_AUDIO) + ">");
  for (auto find : {quelt_trackfind_query_find_albums, quelt_trackfind_query_find_tracks}) {
    quelt_kob_handle response = nullptr;
    EXPECT_EQ(find(q_, &response), QUELTWARN_INSUFFICIENT_AUDIO);
    EXPECT_EQ(response, nullptr);
    EXPECT_STREQ(last_error()->message, "Insufficient non-silent audio provided.");
  }
  /* A new run of audio makes the state good again. */
  engine_->classes = classes("4 4 4");
  // No block is written after this begin, so begin alone clears the insufficient state. The find
  // now lacks an input, which is NO_INPUT and no longer the warning about audio.
  ASSERT_EQ(begin(QUELT_TRACKFIND_FP_FILE), 0u);
  quelt_kob_handle response = nullptr;
  EXPECT_EQ(quelt_trackfind_query_find_tracks(q_, &response), QUELTERR_NO_INPUT);
  EXPECT_STREQ(last_error()->message, "No suitable input provided to perform Track search.");
}

TEST_F(FpSessionTest, EngineStatusAtTheEnd) {
  struct Row {
    uint32_t status;
    std::string get;
    quelt_error_t find;
  };
  // Status 2 is the engine's way to say too little audio. A status the module does not know, here
  // 7, is treated like 1, as no usable input. The first row has to stay first: its text names
  // block 1, and the numbering runs on through the later rows.
  const Row rows[] = {
      {0, "fp:1", 0},
      {1, "<" + hex(QUELTERR_NO_INPUT) + ">", QUELTERR_NO_INPUT},
      {2, "<" + hex(QUELTWARN_INSUFFICIENT_AUDIO) + ">", QUELTWARN_INSUFFICIENT_AUDIO},
      {7, "<" + hex(QUELTERR_NO_INPUT) + ">", QUELTERR_NO_INPUT},
  };
  limits("1", "4");
  for (const Row& row : rows) {
    SCOPED_TRACE(row.status);
    // Set before the session runs, but it takes effect only at end: the write before it still
    // answers normally.
    engine_->end_status = row.status;
    ASSERT_EQ(begin(QUELT_TRACKFIND_FP_FILE), 0u);
    EXPECT_EQ(write_block(), "0");
    EXPECT_EQ(quelt_trackfind_query_fingerprint_end(q_), 0u);
    EXPECT_EQ(fp_data(), row.get);
    if (row.find != 0) {
      quelt_kob_handle response = nullptr;
      EXPECT_EQ(quelt_trackfind_query_find_albums(q_, &response), row.find);
    }
  }
}

TEST_F(FpSessionTest, CallOrder) {
  const char* text = "untouched";
  // The complete pointer may be null, so this call is refused for its order and not for its
  // arguments.
  EXPECT_EQ(quelt_trackfind_query_fingerprint_write(q_, audio_, 100, nullptr), QUELTERR_CALL_ORDER);
  EXPECT_STREQ(last_error()->message, "Function quelt_trackfind_query_fingerprint_begin must be called beforehand.");
  EXPECT_EQ(quelt_trackfind_query_fingerprint_end(q_), QUELTERR_CALL_ORDER);
  EXPECT_STREQ(last_error()->message, "Function quelt_trackfind_query_fingerprint_begin must be called beforehand");
  EXPECT_EQ(quelt_trackfind_query_get_fp_data(q_, &text), QUELTERR_CALL_ORDER);
  EXPECT_STREQ(last_error()->message,
               "Functions quelt_trackfind_query_fingerprint_begin or quelt_trackfind_query_set_fp_data must be called "
               "before this function.");
  EXPECT_EQ(quelt_trackfind_query_fingerprint_info_get(q_, "quelt_trackfind_audio_info_suitability_score", &text),
            QUELTERR_CALL_ORDER);
  EXPECT_STREQ(last_error()->message, "Classifier options must be enabled");
  // None of the refused calls above wrote the pointer, so a caller's old value survives a
  // CALL_ORDER answer.
  EXPECT_STREQ(text, "untouched");

  /* Data set by the application is answered without a session. */
  ASSERT_EQ(quelt_trackfind_query_set_fp_data(q_, " my fingerprint ", QUELT_TRACKFIND_FP_FILE), 0u);
  // The blanks around the text are gone: set_fp_data trims what it stores.
  EXPECT_EQ(fp_data(), "my fingerprint");

  /* Right after begin there is no data yet, and that is no error. */
  ASSERT_EQ(begin(QUELT_TRACKFIND_FP_6STREAM), 0u);
  // Here the pointer is written, with null. Otherwise the helper would answer "untouched".
  EXPECT_EQ(fp_data(), "<none>");
  EXPECT_EQ(quelt_trackfind_query_get_fp_data(q_, nullptr), 0u) << "the out pointer may be left out";
}

TEST_F(FpSessionTest, WritingAfterCompletion) {
  limits("1", "4");
  ASSERT_EQ(begin(QUELT_TRACKFIND_FP_3STREAM), 0u);
  EXPECT_EQ(write_block(), "1");
  EXPECT_EQ(engine_->ends, 1u) << "the completing write ends the engine's audio";
  // The angle brackets hold no "flag written", so a write refused after completion leaves the
  // caller's flag alone.
  EXPECT_EQ(write_block(), "<" + hex(QUELTERR_CALL_ORDER) + ">");
  EXPECT_STREQ(last_error()->message, "The fingerprint is already complete.");
  // The refused write is stopped in the module and does not reach the engine.
  EXPECT_EQ(engine_->writes, 1u);
  EXPECT_EQ(quelt_trackfind_query_fingerprint_end(q_), 0u);
  EXPECT_EQ(engine_->ends, 1u) << "end after completion does nothing more";
  EXPECT_EQ(fp_data(), "fp:1");
  EXPECT_EQ(engine_->live_blocks, 1) << "only the kept block is held";
}

// Runs one failure after another on a single query. The engine keeps numbering blocks throughout,
// so the numbers in the expected texts depend on every earlier write that made a block, and adding
// a step shifts them.
TEST_F(FpSessionTest, EngineFailures) {
  limits("2", "4");
  /* A session that could not be opened leaves none behind. */
  engine_->create_result = kEngineUnsupported;
  // The result carries the code of the engine's failure under this module's own number. No session
  // was stored, so the write that follows is out of order.
  EXPECT_EQ(begin(QUELT_TRACKFIND_FP_FILE), 0x9081000Bu);
  EXPECT_EQ(write_block(), "<" + hex(QUELTERR_CALL_ORDER) + ">");
  engine_->create_result = 0;

  /* A maximum that cannot be read fails begin; the session stays. */
  engine_->info.erase("quelt_dsp_info_maxblockreq");
  EXPECT_EQ(begin(QUELT_TRACKFIND_FP_FILE), 0x9081000Bu);
  EXPECT_NE(query()->fp_session, nullptr);
  // This write makes block 1. The failed begin still left a session that takes audio, and the next
  // begin replaces it.
  EXPECT_EQ(write_block(), "0");
  limits("2", "4");

  /* A refused write keeps the session and the blocks; the engine's account
   * of the failure is the message. */
  ASSERT_EQ(begin(QUELT_TRACKFIND_FP_FILE), 0u);
  EXPECT_EQ(write_block(), "0");
  engine_->write_result = kEngineInvalidArg;
  // The module asks the engine for this text after a failed call and uses it as its message. It is
  // erased below so that it does not explain the later failures.
  engine_->info["quelt_dsp_info_error"] = "dsp_fp_write: 3 bytes are not a whole frame";
  EXPECT_EQ(write_block(), "<90810001>");
  EXPECT_STREQ(last_error()->message, "dsp_fp_write: 3 bytes are not a whole frame");
  engine_->info.erase("quelt_dsp_info_error");
  engine_->write_result = 0;
  // Still the one block from before the refused write; the next write adds to it as if nothing had
  // happened.
  EXPECT_EQ(retained(), 1u);
  EXPECT_EQ(write_block(), "0");
  EXPECT_EQ(retained(), 2u);

  /* A failed build leaves no data; a missing alias fails the build of a
   * stream kind after the data is stored. */
  engine_->build_result = kEngineUnsupported;
  // Two blocks are kept and four would complete the run, so end is the call that builds, and the
  // engine's failure to build comes back from it.
  EXPECT_EQ(quelt_trackfind_query_fingerprint_end(q_), 0x9081000Bu);
  EXPECT_EQ(query()->inputs->fp_data, nullptr);
  engine_->build_result = 0;
  engine_->info.erase("quelt_dsp_info_alias_version");
  ASSERT_EQ(begin(QUELT_TRACKFIND_FP_6STREAM), 0u);
  // The first write keeps block 4. The second keeps block 5, which completes a 6stream: the flag
  // is set and the text stored, then the missing version fails the build. The third finds the
  // fingerprint complete and is refused.
  EXPECT_EQ(writes(3), "0<" + hex(QUELTERR_BAD_VALUE) + " flag written><" + hex(QUELTERR_CALL_ORDER) + ">")
      << "the write that completes says so even when the build fails";
  EXPECT_STREQ(query()->inputs->fp_data, "fp:4,5");
  // The stored text is not enough for get. It builds again, meets the missing version again and
  // reports that.
  EXPECT_EQ(fp_data(), "<" + hex(QUELTERR_BAD_VALUE) + ">");
  engine_->info["quelt_dsp_info_alias_version"] = "1.1";

  /* A write that fails after its blocks completed the fingerprint still
   * builds it; the flag is left alone since the engine refused the audio. */
  limits("1", "4");
  ASSERT_EQ(begin(QUELT_TRACKFIND_FP_3STREAM), 0u);
  // Makes the engine fail after it has handed over its block, while write_result above fails
  // before any block is made.
  engine_->write_result_after = QUELT_ERR(0x56, QUELT_CODE_NO_MEMORY);
  EXPECT_EQ(write_block(), "<" + hex(QUELTERR_NO_MEMORY) + ">");
  engine_->write_result_after = 0;
  // The block completed the run although the write reported an error. A caller that sees the error
  // can still call end and get the fingerprint.
  EXPECT_EQ(query()->fp_complete, 1u);
  EXPECT_STREQ(query()->inputs->fp_data, "fp:6");
  EXPECT_EQ(quelt_trackfind_query_fingerprint_end(q_), 0u);
  EXPECT_EQ(fp_data(), "fp:6");
}

TEST_F(FpSessionTest, ATocSurvivesASecondBegin) {
  limits("1", "4");
  ASSERT_EQ(quelt_trackfind_query_set_toc_string(q_, "150 300 450"), 0u);
  ASSERT_EQ(begin(QUELT_TRACKFIND_FP_3STREAM), 0u);
  EXPECT_EQ(write_block(), "1");
  EXPECT_TRUE(trackfind_input_set_has_toc(query()->inputs));
  EXPECT_STREQ(query()->inputs->fp_data, "fp:1");

  ASSERT_EQ(begin(QUELT_TRACKFIND_FP_6STREAM), 0u);
  EXPECT_TRUE(trackfind_input_set_has_toc(query()->inputs)) << "the TOC stays for one lookup with the fingerprint";
  // The second begin starts from nothing kept, so the block of the first session cannot count
  // towards the two that a 6stream needs.
  EXPECT_EQ(retained(), 0u);
  EXPECT_EQ(query()->fp_complete, 0u);
  EXPECT_EQ(query()->fp_audio_state, TRACKFIND_FP_AUDIO_OK);
  EXPECT_EQ(engine_->live_sessions, 1) << "the first session was closed";
  EXPECT_EQ(engine_->live_blocks, 0) << "its block was given back";
  EXPECT_STREQ(query()->inputs->fp_kind, QUELT_TRACKFIND_FP_6STREAM);
  EXPECT_EQ(writes(2), "01");
  // Block 1 went to the first session, so the second consists of blocks 2 and 3.
  EXPECT_EQ(fp_data(), "fp:2,3");

  /* Without a TOC a begin drops the other inputs. */
  ASSERT_EQ(quelt_trackfind_query_set_text(q_, QUELT_TRACKFIND_FIELD_ALBUM, "Blue"), 0u);
  ASSERT_EQ(begin(QUELT_TRACKFIND_FP_FILE), 0u);
  EXPECT_FALSE(trackfind_input_set_has_text(query()->inputs));
  // Three begins ran on this query, and they share a single reference that the query takes and
  // gives back.
  EXPECT_EQ(quelt_manager_interface_refcount(QUELT_IFACE_DSP_FINGERPRINT), 1u) << "one engine reference per query";
}

/* A session's fingerprint goes to the lookups as set data would, beside a
 * TOC held by the query. */
TEST_F(FpSessionTest, TheSessionsFingerprintGoesToTheLookups) {
  // The base fixture here has no find provider, so the test registers one for online lookups; it
  // goes away at the end of the test, before TearDown.
  ScriptedProvider provider(manager_, kOnlineAll);
  provider.answer = [](const RecordedRequest& r) {
    bool track = r.type == "quelt_lookup_type_track";
    quelt_kob_handle a = answers::response(track ? "quelt_ctx_response_track" : "quelt_ctx_response_album",
                                           "quelt_result_single_match");
    quelt_kob_handle result = answers::titled(track ? "quelt_ctx_track" : "quelt_ctx_album", "Night Song", "Ana");
    return answers::child(a, track ? "quelt_ctx_track!" : "quelt_ctx_album!",
                          answers::with(result, "quelt_val_full_result", "1"));
  };
  limits("1", "4");
  ASSERT_EQ(quelt_trackfind_query_set_toc_string(q_, "150 300 450"), 0u);
  ASSERT_EQ(begin(QUELT_TRACKFIND_FP_6STREAM), 0u);
  EXPECT_EQ(writes(2), "01");
  // Albums come first and tracks second, which fixes the places of the two requests checked below.
  // The count of two also shows that neither find sent a further request.
  for (auto find : {quelt_trackfind_query_find_albums, quelt_trackfind_query_find_tracks}) {
    quelt_kob_handle response = nullptr;
    ASSERT_EQ(find(q_, &response), 0u);
    quelt_manager_kob_release(response);
  }
  ASSERT_EQ(provider.requests.size(), 2u);
  const Pairs& toc = provider.requests[0].data;
  EXPECT_EQ(provider.requests[0].type, "quelt_lookup_type_album");
  EXPECT_TRUE(ScriptedProvider::values(toc, "quelt_lookup_data_fpx_querydata").empty()) << "albums go by the TOC";
  const Pairs& fp = provider.requests[1].data;
  // Tracks have no TOC lookup, so the same query now sends the fingerprint, with the name and
  // version that the engine gave when it was built.
  EXPECT_EQ(provider.requests[1].type, "quelt_lookup_type_track");
  EXPECT_EQ(ScriptedProvider::values(fp, "quelt_lookup_data_fpx_querydata"), std::vector<std::string>{"fp:1,2"});
  EXPECT_EQ(ScriptedProvider::values(fp, "quelt_lookup_data_fpx_algname"), std::vector<std::string>{"QEFPX"});
  EXPECT_EQ(ScriptedProvider::values(fp, "quelt_lookup_data_fpx_algver"), std::vector<std::string>{"1.1"});
}

TEST_F(FpSessionTest, ReleaseGivesEverythingBack) {
  // With a minimum above one, 3stream does not stop after its first block but goes on to the
  // maximum of four. Two writes therefore leave an open session with blocks still held, the state
  // this test wants to release.
  limits("3", "4");
  ASSERT_EQ(quelt_trackfind_query_option_set(q_, QUELT_TRACKFIND_OPTION_ENABLE_AUDIO_SUITABILITY_PROCESSING, "1"), 0u);
  ASSERT_EQ(begin(QUELT_TRACKFIND_FP_3STREAM), 0u);
  EXPECT_EQ(writes(2), "00");
  EXPECT_EQ(engine_->live_blocks, 2);
  EXPECT_EQ(engine_->live_cls_sessions, 1);
  EXPECT_EQ(quelt_trackfind_query_release(q_), 0u);
  // Tells TearDown that the query is already gone. The engine's counts are checked here as well,
  // right after the release.
  q_ = nullptr;
  EXPECT_TRUE(engine_->all_returned());
  EXPECT_EQ(quelt_manager_interface_refcount(QUELT_IFACE_DSP_FINGERPRINT), 0u);
  EXPECT_EQ(quelt_manager_interface_refcount(QUELT_IFACE_DSP_CLASSIFIER_AUDIO), 0u);
}

/* The module hands the bytes to the engine as they are; the engine judges
 * them. The scripted engine never reads the audio, so a size larger than the
 * buffer shows only that the module does not read or copy it either. */
TEST_F(FpSessionTest, HostileWrites) {
  struct Row {
    const char* name;
    bool null_data;
    uint32_t size;
    bool classifier;
    quelt_error_t result;
    uint64_t engine_bytes;
  };
  // Without the classifier an empty write is accepted and missing data is refused by the engine,
  // hence the engine's code. With the classifier on, an empty write is refused as INVALID_ARG,
  // with or without a pointer.
  const Row rows[] = {
      {"0 bytes", false, 0, false, 0, 0},
      {"1 byte", false, 1, false, 0, 1},
      {"an odd size of 16-bit audio", false, 3, false, 0, 3},
      {"2^31 bytes", false, 0x80000000u, false, 0, 0x80000000u},
      {"4 GiB less one", false, 0xFFFFFFFFu, false, 0, 0xFFFFFFFFu},
      {"no data", true, 100, false, 0x90810001u, 0},
      {"0 bytes with the classifier", false, 0, true, QUELTERR_INVALID_ARG, 0},
      {"no data and no size with the classifier", true, 0, true, QUELTERR_INVALID_ARG, 0},
      {"an odd size with the classifier", false, 3, true, 0, 3},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    quelt_trackfind_query_release(q_);
    q_ = new_query();
    engine_->bytes_written = 0;
    // Blocks of 2^30 bytes keep every row incomplete: even 4 GiB less one holds fewer than four
    // such blocks, which is below the minimum of 4, so the flag is 0 wherever the write succeeds.
    engine_->block_bytes = 1u << 30;
    limits("4", "9");
    ASSERT_EQ(quelt_trackfind_query_option_set(q_, QUELT_TRACKFIND_OPTION_ENABLE_AUDIO_SUITABILITY_PROCESSING,
                                               row.classifier ? "1" : "0"),
              0u);
    ASSERT_EQ(begin(QUELT_TRACKFIND_FP_3STREAM), 0u);
    uint8_t complete = 7;
    EXPECT_EQ(quelt_trackfind_query_fingerprint_write(q_, row.null_data ? nullptr : audio_, row.size, &complete),
              row.result);
    EXPECT_EQ(engine_->bytes_written, row.engine_bytes);
    if (row.result == 0) {
      EXPECT_EQ(complete, 0u);
    }
    // End succeeds in every row, also after a refused write and with no audio at all.
    EXPECT_EQ(quelt_trackfind_query_fingerprint_end(q_), 0u);
  }
}

/* Writes from two threads to one session, with a third reading it, all
 * under the query's lock: every block arrives once and is kept in order of
 * arrival. */
TEST_F(FpSessionTest, ThreadsWriteAndReadOneSession) {
  // Both limits lie far above the 300 blocks written. A run that completed would refuse the
  // remaining writes with CALL_ORDER and count them as failures.
  limits("1000", "1000");
  ASSERT_EQ(quelt_trackfind_query_option_set(q_, QUELT_TRACKFIND_OPTION_ENABLE_AUDIO_SUITABILITY_PROCESSING, "1"), 0u);
  ASSERT_EQ(begin(QUELT_TRACKFIND_FP_3STREAM), 0u);
  // The threads only count failures; the checks are made by the test's own thread after they have
  // ended.
  std::atomic<int> failures{0};
  std::atomic<bool> writing{true};
  auto writer = [&] {
    for (int i = 0; i < 150; ++i) {
      if (quelt_trackfind_query_fingerprint_write(q_, audio_, 100, nullptr) != 0) ++failures;
    }
  };
  std::thread a(writer), b(writer);
  std::thread reader([&] {
    // Stops after 100 rounds or once the writers are done, whichever comes first. Reading before
    // the fingerprint exists is no error, so any result other than 0 counts as a failure.
    for (int i = 0; i < 100 && writing; ++i) {
      const char* text = nullptr;
      if (quelt_trackfind_query_get_fp_data(q_, &text) != 0) ++failures;
      if (quelt_trackfind_query_fingerprint_info_get(q_, "quelt_trackfind_audio_info_suitability_score", &text) != 0) {
        ++failures;
      }
    }
  });
  a.join();
  b.join();
  // Cleared only after both writers have been joined, so the reader can overlap with all of their
  // work.
  writing = false;
  reader.join();
  EXPECT_EQ(failures.load(), 0);
  // Two writers with 150 writes of one block each; a lost or doubled block would change the sum.
  EXPECT_EQ(retained(), 300u);
  ASSERT_EQ(quelt_trackfind_query_fingerprint_end(q_), 0u);
  std::vector<uint32_t> expected(300);
  for (uint32_t i = 0; i < 300; ++i) expected[i] = i + 1;
  // The engine numbers blocks as it makes them, so 1 to 300 in sequence shows that making a block
  // and keeping it are one step, which the other writer cannot get between.
  EXPECT_EQ(engine_->builds.back(), expected);
}

/* Allocation failures anywhere in a whole session: the result says
 * NO_MEMORY and nothing stays behind. */
TEST_F(FpSessionTest, AllocationFailureSweepOverASession) {
  struct Row {
    const char* name;
    const char* algorithm;
    bool classifier;
  };
  const Row rows[] = {
      {"file", QUELT_TRACKFIND_FP_FILE, false},
      {"6stream with the classifier", QUELT_TRACKFIND_FP_6STREAM, true},
  };
  limits("2", "3");
  for (const Row& row : rows) {
    for (uint64_t n = 1;; ++n) {
      SCOPED_TRACE(std::string(row.name) + " allocation #" + std::to_string(n));
      // The query of the fixture or of an earlier round goes before the live count is read, so the
      // count holds nothing that this round will free.
      if (q_) quelt_trackfind_query_release(q_);
      uint64_t live = quelt_manager_mem_live_count();
      q_ = new_query();
      if (row.classifier) {
        ASSERT_EQ(quelt_trackfind_query_option_set(q_, QUELT_TRACKFIND_OPTION_ENABLE_AUDIO_SUITABILITY_PROCESSING, "1"),
                  0u);
      }
      // The engine's scripts are set again in each round, so all rounds see the same updates and
      // block classes no matter where the one before broke off.
      engine_->update_groups = {{{"12_classifier_audio_classification_rtd_update",
                                  {{"classifier_audio_data_info_rtd_speech_val", "0.1"},
                                   {"classifier_audio_data_info_rtd_music_val", "0.9"},
                                   {"classifier_audio_data_info_relative_silence_duration", "0"},
                                   {"classifier_audio_data_info_relative_silence_ratio", "0"}}}}};
      // Covers a restart on the way: block 1 is kept, the silent block 2 drops it because the
      // minimum is 2, and blocks 3 and 4 are kept. For 6stream the fourth write completes the run;
      // for the file kind, with a maximum of 3, end has to build it.
      engine_->classes = classes("4 1 4 4 4");
      // Armed after the query and its option exist, so the first allocation counted is one made by
      // begin.
      quelt_manager_mem_fail_nth(n);
      const char* text = nullptr;
      std::vector<quelt_error_t> results;
      results.push_back(begin(row.algorithm));
      // Each step runs only if the one before succeeded. The last entry is therefore either the
      // first failure or the success of the whole session.
      for (int i = 0; i < 4 && results.back() == 0; ++i) {
        results.push_back(quelt_trackfind_query_fingerprint_write(q_, audio_, 100, nullptr));
      }
      if (results.back() == 0) results.push_back(quelt_trackfind_query_fingerprint_end(q_));
      if (results.back() == 0) results.push_back(quelt_trackfind_query_get_fp_data(q_, &text));
      if (results.back() == 0 && row.classifier) {
        results.push_back(
            quelt_trackfind_query_fingerprint_info_get(q_, "quelt_trackfind_audio_info_suitability_score", &text));
      }
      // Read before the failure is disarmed, and disarmed before the release, so that giving
      // things back is not disturbed.
      bool hit = quelt_manager_mem_fail_hit();
      quelt_manager_mem_fail_nth(0);
      if (results.back() != 0) {
        // The engine and the classifier allocate under the module as well, but whichever
        // allocation failed, the caller has to see this one code and not a code of a lower layer.
        EXPECT_EQ(results.back(), QUELTERR_NO_MEMORY) << results.size();
      }
      quelt_trackfind_query_release(q_);
      // Keeps the next round and TearDown from releasing the query again, since its release above
      // already belongs to this round's balance.
      q_ = nullptr;
      EXPECT_TRUE(engine_->all_returned());
      EXPECT_EQ(quelt_manager_mem_live_count(), live) << "nothing of the session remains";
      // The round in which no allocation failed made fewer than n of them, so every one has been
      // tried. That round must succeed from begin to the last get.
      if (!hit) {
        EXPECT_EQ(results.back(), 0u);
        EXPECT_GT(n, 5u) << "the sweep reached the session's allocations";
        break;
      }
      // A bound for the loop, in case the failure is hit in every round and the sweep would not
      // end.
      ASSERT_LT(n, 300u);
    }
  }
}

}  // namespace
