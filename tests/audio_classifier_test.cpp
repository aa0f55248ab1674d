/*
 * The audio suitability classifier against a scripted classifier engine:
 * what create accepts, the thresholds in force, the update rings, score and
 * verdict of both modes, the text slots, and the classifier as a query's
 * fingerprint session opens and reads it.
 */
#include <math.h>

#include <memory>
#include <string>
#include <vector>

#include "audio_classifier.h"
#include "internal.h"
#include "module_fixture.h"
#include "query.h"
#include "scripted_engine.h"

namespace {

// The key texts must match exactly: kRtd and kMqc name the kind of an update, kSpeech and kMusic
// are value keys inside a kRtd update.
constexpr const char* kRtd = "12_classifier_audio_classification_rtd_update";
constexpr const char* kMqc = "13_classifier_audio_classification_mqc_update";
constexpr const char* kSpeech = "classifier_audio_data_info_rtd_speech_val";
constexpr const char* kMusic = "classifier_audio_data_info_rtd_music_val";
// Serves in two places: as the value inside a kMqc update, and as the key in the engine's cls_info
// from which the quality text is read.
constexpr const char* kQuality = "classifier_audio_data_info_music_query_success_value";

// A null argument leaves its key out of the update altogether, which is how the tests script an
// unreadable value.
ScriptedUpdate rtd(const char* speech, const char* music) {
  ScriptedUpdate u{kRtd, {}};
  if (speech) u.values[kSpeech] = speech;
  if (music) u.values[kMusic] = music;
  return u;
}
/* A short-term update with the silence values the music-query mode needs. */
ScriptedUpdate rtd_full(const char* speech, const char* music) {
  ScriptedUpdate u = rtd(speech, music);
  u.values["classifier_audio_data_info_relative_silence_duration"] = "0.0";
  u.values["classifier_audio_data_info_relative_silence_ratio"] = "0.1";
  return u;
}
ScriptedUpdate mqc(const char* quality) { return ScriptedUpdate{kMqc, {{kQuality, quality}}}; }

// Owns a scripted engine and at most one directly created classifier. The audio bytes don't
// matter, since results come from the updates queued in the engine; a test scripts updates,
// writes, then reads the text slots.
class AudioClassifierTest : public ModuleTest {
 protected:
  void SetUp() override {
    ModuleTest::SetUp();
    // Needs manager_, so the base SetUp has to run first.
    engine_ = std::make_unique<ScriptedEngine>(manager_);
  }
  void TearDown() override {
    // The release comes before the engine's checks, because a live classifier still holds engine
    // objects. c_ may be null here: releasing null returns 0. The engine goes before the base
    // TearDown, as it was built on manager_.
    EXPECT_EQ(classifier_release(c_), 0u);
    EXPECT_TRUE(engine_->all_returned());
    EXPECT_EQ(engine_->misuse, 0);
    engine_.reset();
    ModuleTest::TearDown();
  }
  // Replaces the current classifier, so a test can call it repeatedly to start with an empty
  // history. A failed ASSERT leaves this helper but not the calling test.
  void create(uint32_t mode, float threshold = 0.0f) {
    ASSERT_EQ(classifier_release(c_), 0u);
    // A refused create leaves its output pointer untouched, so without this reset c_ would still
    // point at the released classifier and TearDown would release it twice.
    c_ = nullptr;
    ASSERT_EQ(classifier_create(manager_, mode, 44100, 16, 2, threshold, &c_), 0u);
  }
  /* One write that delivers `updates`. */
  void feed(std::vector<ScriptedUpdate> updates) {
    // One group is queued per write, so the group must be in place before classifier_write runs.
    engine_->update_groups.push_back(std::move(updates));
    ASSERT_EQ(classifier_write(c_, audio_, sizeof audio_), 0u);
  }
  // An error comes back as its decimal code in angle brackets, so it can't be mistaken for a
  // slot's number text and both cases compare as strings.
  std::string info(uint32_t selector) {
    const char* text = nullptr;
    quelt_error_t rc = classifier_info_get(c_, selector, &text);
    if (rc != 0) return "<" + std::to_string(rc) + ">";
    return text;
  }

  std::unique_ptr<ScriptedEngine> engine_;
  audio_classifier* c_ = nullptr;
  uint8_t audio_[64] = {};
};

TEST_F(AudioClassifierTest, CreateRefusals) {
  LogCapture log({0x81}, QUELT_LOG_WARNING);
  struct Row {
    const char* name;
    uint32_t mode, rate, bits;
    quelt_error_t engine_result;
    quelt_error_t result;
  };
  const Row rows[] = {
      {"48 kHz", CLASSIFIER_MODE_RTD, 48000, 16, 0, QUELTERR_UNSUPPORTED},
      {"1 Hz", CLASSIFIER_MODE_MUSIC_QUERY, 1, 16, 0, QUELTERR_UNSUPPORTED},
      {"32 bits", CLASSIFIER_MODE_RTD, 44100, 32, 0, QUELTERR_INVALID_ARG},
      {"mode 3", 3, 44100, 16, 0, QUELTERR_INVALID_ARG},
      {"the engine refuses", CLASSIFIER_MODE_RTD, 44100, 8, kEngineUnsupported, kEngineUnsupported},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Set anew for each row. The last row leaves the refusal in force, so the null-argument calls
    // after the loop run against an engine that would refuse.
    engine_->cls_create_result = row.engine_result;
    // A marker address that is not dereferenced; finding it unchanged shows that a refused create
    // doesn't write its output.
    audio_classifier* c = reinterpret_cast<audio_classifier*>(0x77);
    EXPECT_EQ(classifier_create(manager_, row.mode, row.rate, row.bits, 1, 0.5f, &c), row.result);
    EXPECT_EQ(c, reinterpret_cast<audio_classifier*>(0x77));
    EXPECT_TRUE(engine_->all_returned());
    // A refused create must also give back the classifier interface, or the count would stay above
    // 0.
    EXPECT_EQ(quelt_manager_interface_refcount(QUELT_IFACE_DSP_CLASSIFIER_AUDIO), 0u);
  }
  // Two rows have a bad rate, but the text includes the rate given, so the 1 Hz row doesn't add to
  // this count.
  EXPECT_EQ(log.count(QUELT_LOG_WARNING,
                      "Classification requires audio sample rate of 44100, 48000 provided. Classifier not started."),
            1u);
  EXPECT_EQ(classifier_create(manager_, CLASSIFIER_MODE_RTD, 44100, 16, 1, 0.5f, nullptr), QUELTERR_INVALID_ARG);
  EXPECT_EQ(classifier_create(nullptr, CLASSIFIER_MODE_RTD, 44100, 16, 1, 0.5f, &c_), QUELTERR_INVALID_ARG);
  // The newest recorded create is that of the 8-bit row: the engine records a create it refuses,
  // and the two null-argument calls, both 16-bit, didn't reach it.
  EXPECT_EQ(engine_->cls_created.back().format, 1u) << "8-bit audio goes to the engine as format 1";
}

TEST_F(AudioClassifierTest, ThresholdInForce) {
  struct Row {
    uint32_t mode;
    float given;
    const char* text;
  };
  // A threshold counts when it is above 0 and at most 1; otherwise the mode's default applies, 0.5
  // or 0.325. NaN must land on the default too, and since every ordered comparison with it is
  // false, a range check written as a rejection (below 0 or above 1) would let it through.
  const Row rows[] = {
      {CLASSIFIER_MODE_RTD, 0.0f, "0.500000"},         {CLASSIFIER_MODE_MUSIC_QUERY, 0.0f, "0.325000"},
      {CLASSIFIER_MODE_RTD, 1.0f, "1.000000"},         {CLASSIFIER_MODE_RTD, 1.5f, "0.500000"},
      {CLASSIFIER_MODE_MUSIC_QUERY, -0.2f, "0.325000"}, {CLASSIFIER_MODE_MUSIC_QUERY, 0.7f, "0.700000"},
      {CLASSIFIER_MODE_RTD, NAN, "0.500000"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.mode) + " " + std::to_string(row.given));
    create(row.mode, row.given);
    EXPECT_EQ(info(CLASSIFIER_INFO_THRESHOLD), row.text);
  }
}

TEST_F(AudioClassifierTest, RtdScoreAndVerdict) {
  create(CLASSIFIER_MODE_RTD);
  EXPECT_EQ(engine_->cls_created.back().type, 5u);
  EXPECT_TRUE(engine_->cls_options.empty());
  // Before the first update the verdict is a not-ready warning, while the number slots can already
  // be read as zero.
  EXPECT_EQ(info(CLASSIFIER_INFO_SUITABLE), "<" + std::to_string(QUELTWARN_NOT_READY) + ">");
  EXPECT_EQ(info(CLASSIFIER_INFO_SCORE), "0.000000");
  EXPECT_EQ(info(CLASSIFIER_INFO_SPEECH), "0.000000");
  EXPECT_EQ(info(CLASSIFIER_INFO_MUSIC), "0.000000");

  feed({rtd("0.1", "0.9"), rtd("0.1", "0.9")});
  // The expected scores fit sqrt((1 - speech) * music): here sqrt(0.9 * 0.9) = 0.9, above the
  // default threshold of 0.5.
  EXPECT_EQ(info(CLASSIFIER_INFO_SCORE), "0.900000");
  EXPECT_EQ(info(CLASSIFIER_INFO_SUITABLE), "1");
  EXPECT_EQ(info(CLASSIFIER_INFO_SPEECH), "0.100000");
  EXPECT_EQ(info(CLASSIFIER_INFO_MUSIC), "0.900000");

  /* A score exactly at the threshold is not enough. */
  create(CLASSIFIER_MODE_RTD);
  // sqrt((1 - 0.75) * 1) = 0.5. These values are exact in binary floating point, so the score
  // equals the threshold without rounding error.
  feed({rtd("0.75", "1")});
  EXPECT_EQ(info(CLASSIFIER_INFO_SCORE), "0.500000");
  EXPECT_EQ(info(CLASSIFIER_INFO_SUITABLE), "0");

  /* Twelve updates: the mean covers the last ten pairs only. */
  create(CLASSIFIER_MODE_RTD);
  feed({rtd("1", "0"), rtd("1", "0")});
  // Each of these pairs scores sqrt(1 * 0.64) = 0.8. Had the first two pairs, which score 0,
  // stayed in the window, the result would be 8 / 12 = 0.666667. The window carries over from
  // write to write.
  for (int i = 0; i < 10; ++i) feed({rtd("0", "0.64")});
  EXPECT_EQ(info(CLASSIFIER_INFO_SCORE), "0.800000");
  EXPECT_EQ(c_->history_count, 10u);

  /* Unreadable values count as 0; other updates change nothing. */
  create(CLASSIFIER_MODE_RTD);
  feed({rtd(nullptr, "0.9"), mqc("0.9"), ScriptedUpdate{"10_classifier_audio_classification_transition_cc", {}}});
  EXPECT_EQ(c_->history_count, 1u);
  EXPECT_EQ(info(CLASSIFIER_INFO_MUSIC), "0.000000") << "no speech value: the music value is not read";
  // The reverse case: the speech value is read and kept, and the missing music value alone counts
  // as 0.
  feed({rtd("0.2", nullptr)});
  EXPECT_EQ(info(CLASSIFIER_INFO_SPEECH), "0.200000");
  EXPECT_EQ(info(CLASSIFIER_INFO_MUSIC), "0.000000");
  // Covers the ignored kinds as well: an update that changes nothing must still be returned to the
  // engine.
  EXPECT_EQ(engine_->live_updates, 0) << "every update was given back";
}

TEST_F(AudioClassifierTest, MusicQueryScoreAndVerdict) {
  create(CLASSIFIER_MODE_MUSIC_QUERY);
  EXPECT_EQ(engine_->cls_created.back().type, 4u);
  ASSERT_EQ(engine_->cls_options.size(), 2u);
  EXPECT_EQ(engine_->cls_options[0], std::make_pair(std::string("classifier_audio_data_info_music_query_val"),
                                                    std::string("1")));
  EXPECT_EQ(engine_->cls_options[1], std::make_pair(std::string("classifier_audio_data_info_rtd_val"),
                                                    std::string("1")));
  EXPECT_EQ(info(CLASSIFIER_INFO_SUITABLE), "<" + std::to_string(QUELTWARN_NOT_READY) + ">");
  // In this mode the score is the last quality received; -1 marks that none has come yet, which 0
  // could not, being a possible quality.
  EXPECT_EQ(info(CLASSIFIER_INFO_SCORE), "-1.000000");

  /* Short-term pairs are kept only with both silence values. */
  feed({rtd("0.3", "0.6"), rtd_full("0.2", "0.7")});
  EXPECT_EQ(c_->history_count, 1u);
  EXPECT_EQ(info(CLASSIFIER_INFO_SPEECH), "0.200000");
  // A stored short-term pair is not enough for a verdict here; that waits for a quality update.
  EXPECT_EQ(info(CLASSIFIER_INFO_SUITABLE), "<" + std::to_string(QUELTWARN_NOT_READY) + ">");

  // Equal to the mode's default threshold. The comparison includes equality here, unlike the
  // short-term mode, where a score of 0.5 against 0.5 fails.
  feed({mqc("0.325")});
  EXPECT_EQ(info(CLASSIFIER_INFO_SUITABLE), "1") << "a quality at the threshold is enough";
  feed({mqc("0.3")});
  EXPECT_EQ(info(CLASSIFIER_INFO_SUITABLE), "0");
  // The newest quality replaces the one before; a mean of 0.325 and 0.3 would read 0.312500.
  EXPECT_EQ(info(CLASSIFIER_INFO_SCORE), "0.300000");
  feed({ScriptedUpdate{kMqc, {}}});
  EXPECT_EQ(info(CLASSIFIER_INFO_SCORE), "0.300000") << "an unreadable value leaves the last one";

  /* The quality text is the session's, cut to the slot's 24 characters. */
  EXPECT_EQ(info(CLASSIFIER_INFO_MUSIC_QUALITY), "<" + std::to_string(kEngineUnsupported) + ">");
  engine_->cls_info[kQuality] = "0.123456789012345678901234567890";
  EXPECT_EQ(info(CLASSIFIER_INFO_MUSIC_QUALITY), "0.1234567890123456789012");
}

TEST_F(AudioClassifierTest, WritesAndBadArguments) {
  create(CLASSIFIER_MODE_RTD);
  EXPECT_EQ(classifier_write(c_, audio_, 0), QUELTERR_INVALID_ARG);
  EXPECT_EQ(classifier_write(c_, nullptr, 10), QUELTERR_INVALID_ARG);
  EXPECT_EQ(classifier_write(nullptr, audio_, 10), QUELTERR_INVALID_ARG);
  // The arguments are valid from here on, so the error can only be the engine's, and it is handed
  // on unchanged.
  engine_->cls_write_result = kEngineInvalidArg;
  EXPECT_EQ(classifier_write(c_, audio_, 3), kEngineInvalidArg);
  engine_->cls_write_result = 0;
  EXPECT_EQ(classifier_write(c_, audio_, 3), 0u);
  // Two writes of 3 bytes were made, but the refused one is not counted.
  EXPECT_EQ(engine_->cls_bytes, 3u);
  const char* text = nullptr;
  EXPECT_EQ(classifier_info_get(c_, CLASSIFIER_INFO_COUNT, &text), QUELTERR_INVALID_ARG);
  EXPECT_EQ(classifier_info_get(c_, CLASSIFIER_INFO_SCORE, nullptr), QUELTERR_INVALID_ARG);
  // A classifier that create never set up is refused by its contents, whereas null is accepted as
  // nothing to release.
  audio_classifier stale = {};
  EXPECT_EQ(classifier_release(&stale), QUELTERR_INVALID_ARG);
  EXPECT_EQ(classifier_release(nullptr), 0u);
}

/* The classifier as a fingerprint session opens it. */
class QueryClassifierTest : public AudioClassifierTest {
 protected:
  // c_ stays null in this fixture; the classifier under test belongs to the query and is opened by
  // fingerprint_begin.
  void SetUp() override {
    AudioClassifierTest::SetUp();
    q_ = new_query();
    ASSERT_EQ(quelt_trackfind_query_option_set(q_, QUELT_TRACKFIND_OPTION_ENABLE_AUDIO_SUITABILITY_PROCESSING, "yes"),
              0u);
  }
  void TearDown() override {
    // The query goes first, because the base TearDown checks that the engine got everything back
    // and then destroys it.
    EXPECT_EQ(quelt_trackfind_query_release(q_), 0u);
    AudioClassifierTest::TearDown();
  }
  // Reads the query's internal struct behind the handle. The query owns the result, which is null
  // when the session has no classifier.
  audio_classifier* classifier() const { return reinterpret_cast<trackfind_query*>(q_)->classifier; }
  std::string option(const char* key) {
    const char* value = nullptr;
    if (quelt_trackfind_query_option_get(q_, key, &value) != 0) return "<error>";
    return value ? value : "<none>";
  }
  std::string fp_info(const char* key) {
    const char* text = nullptr;
    quelt_error_t rc = quelt_trackfind_query_fingerprint_info_get(q_, key, &text);
    if (rc != 0) return "<" + std::to_string(rc) + ">";
    return text;
  }
  quelt_trackfind_query_handle q_ = nullptr;
};

TEST_F(QueryClassifierTest, ModeOfEachAlgorithm) {
  struct Row {
    const char* algorithm;
    const char* quality;
    uint32_t mode; /* 0: no classifier */
    const char* threshold;
  };
  // For the two stream algorithms weakbits_8 and weakbits_4 select the short-term mode, while
  // weakbits_9 or no quality option selects the music-query mode. The other two algorithms open
  // without a classifier even with the option on.
  const Row rows[] = {
      {QUELT_TRACKFIND_FP_3STREAM, nullptr, CLASSIFIER_MODE_MUSIC_QUERY, "0.325000"},
      {QUELT_TRACKFIND_FP_6STREAM, "quelt_trackfind_audio_quality_weakbits_9", CLASSIFIER_MODE_MUSIC_QUERY, "0.325000"},
      {QUELT_TRACKFIND_FP_3STREAM, "quelt_trackfind_audio_quality_weakbits_8", CLASSIFIER_MODE_RTD, "0.500000"},
      {QUELT_TRACKFIND_FP_6STREAM, "quelt_trackfind_audio_quality_weakbits_4", CLASSIFIER_MODE_RTD, "0.500000"},
      {QUELT_TRACKFIND_FP_STREAMFP, nullptr, 0, "0.0"},
      {QUELT_TRACKFIND_FP_FILE, nullptr, 0, "0.0"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.algorithm) + " " + (row.quality ? row.quality : "-"));
    ASSERT_EQ(quelt_trackfind_query_release(q_), 0u);
    // A fresh query for each row keeps a quality option, or a threshold written back by begin,
    // from reaching the next row. TearDown releases the last one.
    q_ = new_query();
    ASSERT_EQ(quelt_trackfind_query_option_set(q_, QUELT_TRACKFIND_OPTION_ENABLE_AUDIO_SUITABILITY_PROCESSING, "1"), 0u);
    if (row.quality) {
      ASSERT_EQ(quelt_trackfind_query_option_set(q_, QUELT_TRACKFIND_OPTION_AUDIO_QUALITY, row.quality), 0u);
    }
    ASSERT_EQ(quelt_trackfind_query_fingerprint_begin(q_, row.algorithm, 44100, 16, 2), 0u);
    if (row.mode) {
      ASSERT_NE(classifier(), nullptr);
      EXPECT_EQ(classifier()->mode, row.mode);
    } else {
      EXPECT_EQ(classifier(), nullptr);
      EXPECT_EQ(fp_info("quelt_trackfind_audio_info_suitability_score"), "<" + std::to_string(QUELTERR_CALL_ORDER) + ">");
      EXPECT_STREQ(last_error()->message, "Classifier options must be enabled");
    }
    // Opening a classifier writes the threshold in force back to the option with six decimals; the
    // plain "0.0" shows the option was left alone.
    EXPECT_EQ(option(QUELT_TRACKFIND_OPTION_AUDIO_SUITABILITY_THRESHOLD), row.threshold);
  }
}

TEST_F(QueryClassifierTest, ThresholdOptionAndRefusals) {
  ASSERT_EQ(quelt_trackfind_query_option_set(q_, QUELT_TRACKFIND_OPTION_AUDIO_SUITABILITY_THRESHOLD, "0.75"), 0u);
  ASSERT_EQ(quelt_trackfind_query_fingerprint_begin(q_, QUELT_TRACKFIND_FP_3STREAM, 44100, 8, 1), 0u);
  EXPECT_EQ(option(QUELT_TRACKFIND_OPTION_AUDIO_SUITABILITY_THRESHOLD), "0.750000");
  EXPECT_EQ(engine_->cls_created.back().format, 1u);
  EXPECT_EQ(engine_->cls_created.back().channels, 1u);

  /* The classifier refuses other rates and sample sizes; the fingerprint
   * session stays open. */
  EXPECT_EQ(quelt_trackfind_query_fingerprint_begin(q_, QUELT_TRACKFIND_FP_3STREAM, 48000, 16, 2), QUELTERR_UNSUPPORTED);
  EXPECT_NE(reinterpret_cast<trackfind_query*>(q_)->fp_session, nullptr);
  // The earlier begin had opened a classifier, so null shows that it was dropped and not carried
  // into the new session.
  EXPECT_EQ(classifier(), nullptr);
  EXPECT_EQ(quelt_trackfind_query_fingerprint_begin(q_, QUELT_TRACKFIND_FP_3STREAM, 44100, 32, 2), QUELTERR_INVALID_ARG);
  engine_->cls_create_result = kEngineUnsupported;
  // Rate, sample size and channels are acceptable here, so this refusal comes from the engine's
  // scripted result.
  EXPECT_EQ(quelt_trackfind_query_fingerprint_begin(q_, QUELT_TRACKFIND_FP_3STREAM, 44100, 16, 2), 0x9081000Bu);
  engine_->cls_create_result = 0;
}

TEST_F(QueryClassifierTest, InfoKeysThroughTheQuery) {
  engine_->info["quelt_dsp_info_minblockreq"] = "1";
  engine_->info["quelt_dsp_info_maxblockreq"] = "4";
  // The same size as audio_, so each write below supplies one block.
  engine_->block_bytes = 64;
  ASSERT_EQ(quelt_trackfind_query_option_set(q_, QUELT_TRACKFIND_OPTION_AUDIO_QUALITY,
                                             "quelt_trackfind_audio_quality_weakbits_6"),
            0u);
  ASSERT_EQ(quelt_trackfind_query_fingerprint_begin(q_, QUELT_TRACKFIND_FP_6STREAM, 44100, 16, 2), 0u);
  // The script depends on this mode: its updates lack the silence values, and the music-query mode
  // would not keep such pairs.
  ASSERT_EQ(classifier()->mode, CLASSIFIER_MODE_RTD);
  // One group for each of the two writes: 0.1 and 0.9 with the first, 0.3 and 0.8 with the second.
  engine_->update_groups = {{rtd("0.1", "0.9")}, {rtd("0.3", "0.8")}};
  uint8_t complete = 0;
  ASSERT_EQ(quelt_trackfind_query_fingerprint_write(q_, audio_, sizeof audio_, &complete), 0u);
  EXPECT_EQ(complete, 0u);
  EXPECT_EQ(engine_->cls_bytes, sizeof audio_) << "the classifier gets the same bytes";
  // A classifier read directly gives a verdict after one update, but the query still answers
  // not-ready while the write reports complete as 0. The score can be read already.
  EXPECT_EQ(fp_info("quelt_trackfind_query_fp_info_suitable_for_query"), "<" + std::to_string(QUELTWARN_NOT_READY) + ">");
  // The upper-case key shows that info keys match regardless of case.
  EXPECT_EQ(fp_info("QUELT_TRACKFIND_AUDIO_INFO_SUITABILITY_SCORE"), "0.900000");
  ASSERT_EQ(quelt_trackfind_query_fingerprint_write(q_, audio_, sizeof audio_, &complete), 0u);
  EXPECT_EQ(complete, 1u);
  EXPECT_EQ(fp_info("quelt_trackfind_query_fp_info_suitable_for_query"), "1");
  // Speech and music show the newest pair, not a mean over both writes, which would give 0.2 and
  // 0.85.
  EXPECT_EQ(fp_info("quelt_trackfind_audio_info_suitability_speech"), "0.300000");
  EXPECT_EQ(fp_info("quelt_trackfind_audio_info_suitability_music"), "0.800000");
  engine_->cls_info[kQuality] = "0.4";
  // The engine's own text is passed on as it is, without the six decimals of the computed slots.
  EXPECT_EQ(fp_info("quelt_trackfind_audio_info_suitability_music_quality"), "0.4");

  // Must survive the refused calls below, which shows that an error leaves the caller's pointer
  // unchanged.
  const char* text = "untouched";
  EXPECT_EQ(quelt_trackfind_query_fingerprint_info_get(q_, "", &text), QUELTERR_INVALID_ARG);
  EXPECT_STREQ(last_error()->message, "Info key is empty.");
  EXPECT_EQ(quelt_trackfind_query_fingerprint_info_get(q_, "quelt_trackfind_audio_info_suitability_score", nullptr),
            QUELTERR_INVALID_ARG);
  EXPECT_STREQ(last_error()->message, "Return value pointer is invalid.");
  EXPECT_EQ(quelt_trackfind_query_fingerprint_info_get(q_, "quelt_trackfind_no_such_info", &text), QUELTERR_INVALID_ARG);
  // An unknown key returns the same code as an empty one but carries no message, so the text from
  // the call before must not linger.
  EXPECT_EQ(last_error()->message, nullptr);
  EXPECT_STREQ(text, "untouched");
}

}  // namespace
