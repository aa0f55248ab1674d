// The suitability classifier of a query's fingerprint session on the real
// classifier engine: the modes' engine types, options, update names and
// value keys meet, so that a query written steady music reads music values
// above speech values and a verdict. The fingerprint engine is scripted.
#include <math.h>
#include <stdlib.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "audio_classifier.h"
#include "classifier.h"
#include "module_fixture.h"
#include "query.h"
#include "scripted_engine.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr int kRate = 44100;

// Steady notes of a chord progression, each held half a second, with a few
// harmonics and a soft attack, as 16-bit stereo frames.
std::vector<int16_t> chords(double seconds) {
  static const double notes[][3] = {{261.63, 329.63, 392.00}, {220.00, 261.63, 329.63},
                                    {174.61, 220.00, 261.63}, {196.00, 246.94, 293.66}};
  size_t n = static_cast<size_t>(seconds * kRate);
  std::vector<int16_t> out(2 * n);
  for (size_t i = 0; i < n; ++i) {
    double t = double(i) / kRate;
    int note = static_cast<int>(t / 0.5) % 4;
    double in_note = fmod(t, 0.5);
    double env = in_note < 0.02 ? in_note / 0.02 : 1.0 - 0.3 * in_note;
    double v = 0;
    for (double f : notes[note]) {
      for (int h = 1; h <= 4; ++h) v += sin(2 * kPi * f * h * t) / h;
    }
    out[2 * i] = out[2 * i + 1] = static_cast<int16_t>(32767.0 * 0.12 * env * v);
  }
  return out;
}

class QueryOnClassifierEngineTest : public ModuleTest {
 protected:
  void SetUp() override {
    ModuleTest::SetUp();
    fingerprint_ = std::make_unique<ScriptedEngine>(manager_, true, false);
    fingerprint_->info["quelt_dsp_info_minblockreq"] = "1";
    fingerprint_->info["quelt_dsp_info_maxblockreq"] = "1";
    quelt_module* module = nullptr;
    ASSERT_EQ(manager_->module_register(0x9C, "classifier engine under test", nullptr, 0, &module), 0u);
    const quelt_dsp_classifier_audio_interface* table = dsp_classifier_audio_table();
    ASSERT_NE(table, nullptr);
    ASSERT_EQ(manager_->interface_register(module, QUELT_IFACE_DSP_CLASSIFIER_AUDIO, "dsp", table, sizeof *table, 0, 0),
              0u);
    q_ = new_query();
    ASSERT_EQ(quelt_trackfind_query_option_set(q_, QUELT_TRACKFIND_OPTION_ENABLE_AUDIO_SUITABILITY_PROCESSING, "1"), 0u);
  }
  void TearDown() override {
    EXPECT_EQ(quelt_trackfind_query_release(q_), 0u);
    EXPECT_TRUE(fingerprint_->all_returned());
    fingerprint_.reset();
    ModuleTest::TearDown();
  }
  /* Writes the audio in pieces of 4410 bytes; the fingerprint (of one
   * block) completes with the last piece. */
  void write_all(const std::vector<int16_t>& audio) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(audio.data());
    size_t size = audio.size() * sizeof(int16_t);
    fingerprint_->block_bytes = size;
    for (size_t at = 0; at < size; at += 4410) {
      uint32_t piece = static_cast<uint32_t>(std::min<size_t>(4410, size - at));
      ASSERT_EQ(quelt_trackfind_query_fingerprint_write(q_, bytes + at, piece, nullptr), 0u) << at;
    }
  }
  std::string info(const char* key) {
    const char* text = nullptr;
    quelt_error_t rc = quelt_trackfind_query_fingerprint_info_get(q_, key, &text);
    if (rc != 0) return "<" + std::to_string(rc) + ">";
    return text;
  }
  double number(const char* key) {
    std::string text = info(key);
    EXPECT_NE(text[0], '<') << key << " " << text;
    return atof(text.c_str());
  }

  std::unique_ptr<ScriptedEngine> fingerprint_;
  quelt_trackfind_query_handle q_ = nullptr;
};

TEST_F(QueryOnClassifierEngineTest, ShortTermValuesOfSteadyMusic) {
  ASSERT_EQ(quelt_trackfind_query_option_set(q_, QUELT_TRACKFIND_OPTION_AUDIO_QUALITY,
                                             "quelt_trackfind_audio_quality_weakbits_6"),
            0u);
  ASSERT_EQ(quelt_trackfind_query_fingerprint_begin(q_, QUELT_TRACKFIND_FP_6STREAM, 44100, 16, 2), 0u);
  audio_classifier* c = reinterpret_cast<trackfind_query*>(q_)->classifier;
  ASSERT_NE(c, nullptr);
  ASSERT_EQ(c->mode, CLASSIFIER_MODE_RTD);
  write_all(chords(4.0));
  EXPECT_GE(c->history_count, 6u) << "an update about every half second";
  double music = number(QUELT_TRACKFIND_AUDIO_INFO_SUITABILITY_MUSIC);
  double speech = number(QUELT_TRACKFIND_AUDIO_INFO_SUITABILITY_SPEECH);
  double score = number(QUELT_TRACKFIND_AUDIO_INFO_SUITABILITY_SCORE);
  EXPECT_GT(music, speech);
  for (double v : {music, speech, score}) {
    EXPECT_GE(v, 0.0);
    EXPECT_LE(v, 1.0);
  }
  EXPECT_EQ(info(QUELT_TRACKFIND_FP_INFO_SUITABLE_FOR_QUERY), score > 0.5 ? "1" : "0");
  EXPECT_EQ(info(QUELT_TRACKFIND_FP_INFO_SUITABLE_FOR_QUERY), "1") << "steady music is worth a lookup";
}

TEST_F(QueryOnClassifierEngineTest, MusicQueryValueOfSteadyMusic) {
  ASSERT_EQ(quelt_trackfind_query_fingerprint_begin(q_, QUELT_TRACKFIND_FP_3STREAM, 44100, 16, 2), 0u);
  audio_classifier* c = reinterpret_cast<trackfind_query*>(q_)->classifier;
  ASSERT_NE(c, nullptr);
  ASSERT_EQ(c->mode, CLASSIFIER_MODE_MUSIC_QUERY);
  EXPECT_EQ(info(QUELT_TRACKFIND_AUDIO_INFO_SUITABILITY_SCORE), "-1.000000");
  write_all(chords(4.0));
  EXPECT_GE(c->history_count, 1u) << "short-term values come with the silence values the mode needs";
  double quality = number(QUELT_TRACKFIND_AUDIO_INFO_SUITABILITY_SCORE);
  EXPECT_GE(quality, 0.0);
  EXPECT_LE(quality, 1.0);
  double live = number(QUELT_TRACKFIND_AUDIO_INFO_SUITABILITY_MUSIC_QUALITY);
  EXPECT_NEAR(live, quality, 1e-3) << "the session's value and the last update agree";
  EXPECT_EQ(info(QUELT_TRACKFIND_FP_INFO_SUITABLE_FOR_QUERY), quality >= 0.325 ? "1" : "0");
}

TEST_F(QueryOnClassifierEngineTest, EightBitAudioAndPartFramesReachTheEngine) {
  /* 8-bit audio goes to the engine as its format 1; a write that is not a
   * whole frame of stereo 16-bit audio is put back together by the engine. */
  ASSERT_EQ(quelt_trackfind_query_fingerprint_begin(q_, QUELT_TRACKFIND_FP_3STREAM, 44100, 8, 1), 0u);
  uint8_t silence[441] = {};
  for (uint8_t& b : silence) b = 128;
  EXPECT_EQ(quelt_trackfind_query_fingerprint_write(q_, silence, sizeof silence, nullptr), 0u);
  ASSERT_EQ(quelt_trackfind_query_fingerprint_begin(q_, QUELT_TRACKFIND_FP_3STREAM, 44100, 16, 2), 0u);
  EXPECT_EQ(quelt_trackfind_query_fingerprint_write(q_, silence, 3, nullptr), 0u);
}

}  // namespace
