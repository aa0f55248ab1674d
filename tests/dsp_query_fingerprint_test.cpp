// Fingerprint sessions of a query on the real engines, as an application
// runs them: each algorithm completes after the audio its blocks need,
// silence and near-silence restart or end a fingerprint, audio without
// sound ends as insufficient, a TOC survives a second begin, and the
// classifier takes 44100 Hz only.
#include <math.h>

#include <string>
#include <vector>

#include "dsp_audio.h"
#include "module_fixture.h"
#include "query.h"
#include "quelt_dsp.h"

namespace {

constexpr uint32_t kRate = 44100;

// What a stretch of the audio holds.
enum class Piece { kMusic, kSilence, kHiss };

struct Stretch {
  Piece piece;
  double seconds;
};

// 16-bit stereo PCM of the stretches, one after the other.
std::string audio(const std::vector<Stretch>& stretches) {
  std::vector<float> mono;
  uint32_t seed = 1;
  for (const Stretch& s : stretches) {
    std::vector<float> part;
    switch (s.piece) {
      case Piece::kMusic: part = synth_music(s.seconds, kRate, seed++); break;
      case Piece::kSilence: part.assign(size_t(s.seconds * kRate), 0.0f); break;
      // Far below anything a listener hears, but not digital silence.
      case Piece::kHiss: part = white_noise(s.seconds, kRate, 0.0002f, seed++); break;
    }
    mono.insert(mono.end(), part.begin(), part.end());
  }
  return to_pcm(mono, 2, 2);
}

class QueryOnDspEngineTest : public ModuleTest {
 protected:
  void SetUp() override {
    ModuleTest::SetUp();
    ASSERT_EQ(quelt_dsp_start(manager_), 0u);
    q_ = new_query();
  }
  void TearDown() override {
    EXPECT_EQ(quelt_trackfind_query_release(q_), 0u);
    EXPECT_EQ(quelt_dsp_stop(), 0u);
    ModuleTest::TearDown();
  }
  trackfind_query* query() const { return reinterpret_cast<trackfind_query*>(q_); }
  void fresh_query() {
    EXPECT_EQ(quelt_trackfind_query_release(q_), 0u);
    q_ = new_query();
  }

  // Writes `pcm` in pieces of a tenth of a second until a write completes
  // the fingerprint; answers the seconds of audio written by then, or -1
  // when the audio ran out first.
  double write_until_complete(const std::string& pcm) {
    const size_t piece = kRate / 10 * 4;
    for (size_t at = 0; at < pcm.size(); at += piece) {
      uint32_t n = uint32_t(std::min(piece, pcm.size() - at));
      uint8_t complete = 0;
      quelt_error_t rc = quelt_trackfind_query_fingerprint_write(q_, pcm.data() + at, n, &complete);
      EXPECT_EQ(rc, 0u) << "at byte " << at;
      if (rc != 0) return -2;
      if (complete) return double(at + n) / (kRate * 4);
    }
    return -1;
  }
  std::string fp_data(quelt_error_t* rc_out) {
    const char* text = nullptr;
    *rc_out = quelt_trackfind_query_get_fp_data(q_, &text);
    return text ? text : "";
  }

  quelt_trackfind_query_handle q_ = nullptr;
};

// Each algorithm on music: when the fingerprint completes, and what the
// text looks like once built.
TEST_F(QueryOnDspEngineTest, EachAlgorithmCompletesAfterTheAudioItNeeds) {
  struct Row {
    const char* name;
    const char* algorithm;
    const char* duration;  // the duration option, or null
    double audio_s;
    double complete_from, complete_to;  // -1: only end completes it
    const char* text_starts;
  };
  const Row rows[] = {
      {"file kind takes up to 120 s", QUELT_TRACKFIND_FP_FILE, nullptr, 25, -1, -1, "AQ"},
      {"3stream takes one block of 3 s", QUELT_TRACKFIND_FP_3STREAM, nullptr, 10, 3.0, 3.2, "<"},
      {"6stream takes two blocks", QUELT_TRACKFIND_FP_6STREAM, nullptr, 10, 6.0, 6.2, "<"},
      {"streamfp takes its duration", QUELT_TRACKFIND_FP_STREAMFP, QUELT_TRACKFIND_AUDIO_DURATION_3SECS, 10, 3.0, 3.2,
       "<"},
      {"streamfp of 9 s", QUELT_TRACKFIND_FP_STREAMFP, QUELT_TRACKFIND_AUDIO_DURATION_9SECS, 12, 9.0, 9.2, "<"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    if (row.duration) {
      ASSERT_EQ(quelt_trackfind_query_option_set(q_, QUELT_TRACKFIND_OPTION_AUDIO_DURATION, row.duration), 0u);
    }
    ASSERT_EQ(quelt_trackfind_query_fingerprint_begin(q_, row.algorithm, kRate, 16, 2), 0u);
    double at = write_until_complete(audio({{Piece::kMusic, row.audio_s}}));
    if (row.complete_from < 0) {
      EXPECT_EQ(at, -1);
    } else {
      EXPECT_GE(at, row.complete_from);
      EXPECT_LE(at, row.complete_to);
    }
    ASSERT_EQ(quelt_trackfind_query_fingerprint_end(q_), 0u);
    quelt_error_t rc = 0;
    std::string text = fp_data(&rc);
    EXPECT_EQ(rc, 0u);
    EXPECT_EQ(text.rfind(row.text_starts, 0), 0u) << text.substr(0, 40);
    if (row.text_starts[0] == 'A') {
      EXPECT_EQ(text.find_first_of(" \t\r\n"), std::string::npos) << "one base64 word";
    }
    fresh_query();
  }
}

// Silent stretches before the fingerprint has its minimum start it over;
// after enough audio they end it.
TEST_F(QueryOnDspEngineTest, SilenceRestartsOrEndsAFingerprint) {
  struct Row {
    const char* name;
    const char* algorithm;
    std::vector<Stretch> audio;
    double complete_from, complete_to;
  };
  const Row rows[] = {
      {"digital silence below the minimum starts over", QUELT_TRACKFIND_FP_STREAMFP,
       {{Piece::kMusic, 1}, {Piece::kSilence, 1}, {Piece::kMusic, 4}}, 5.0, 5.2},
      {"near-silence below the minimum starts over", QUELT_TRACKFIND_FP_STREAMFP,
       {{Piece::kMusic, 2}, {Piece::kHiss, 1}, {Piece::kMusic, 4}}, 6.0, 6.2},
      {"silence after the minimum ends the fingerprint early", QUELT_TRACKFIND_FP_6STREAM,
       {{Piece::kMusic, 3}, {Piece::kSilence, 3}, {Piece::kMusic, 6}}, 6.0, 6.2},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ASSERT_EQ(quelt_trackfind_query_option_set(q_, QUELT_TRACKFIND_OPTION_AUDIO_DURATION,
                                               QUELT_TRACKFIND_AUDIO_DURATION_3SECS),
              0u);
    ASSERT_EQ(quelt_trackfind_query_fingerprint_begin(q_, row.algorithm, kRate, 16, 2), 0u);
    double at = write_until_complete(audio(row.audio));
    EXPECT_GE(at, row.complete_from);
    EXPECT_LE(at, row.complete_to);
    quelt_error_t rc = 0;
    EXPECT_FALSE(fp_data(&rc).empty());
    EXPECT_EQ(rc, 0u);
    fresh_query();
  }
}

// Audio that never holds enough sound: get and the finds say so.
TEST_F(QueryOnDspEngineTest, SoundlessAudioEndsAsInsufficient) {
  const std::vector<Stretch> cases[] = {
      {{Piece::kSilence, 8}},
      {{Piece::kHiss, 8}},
      {{Piece::kMusic, 1}, {Piece::kSilence, 2}},  // a run shorter than the minimum, then silence
  };
  for (const auto& stretches : cases) {
    ASSERT_EQ(quelt_trackfind_query_option_set(q_, QUELT_TRACKFIND_OPTION_AUDIO_DURATION,
                                               QUELT_TRACKFIND_AUDIO_DURATION_3SECS),
              0u);
    ASSERT_EQ(quelt_trackfind_query_fingerprint_begin(q_, QUELT_TRACKFIND_FP_STREAMFP, kRate, 16, 2), 0u);
    EXPECT_EQ(write_until_complete(audio(stretches)), -1);
    ASSERT_EQ(quelt_trackfind_query_fingerprint_end(q_), 0u);
    quelt_error_t rc = 0;
    EXPECT_EQ(fp_data(&rc), "");
    EXPECT_EQ(rc, QUELTWARN_INSUFFICIENT_AUDIO);
    for (auto find : {quelt_trackfind_query_find_albums, quelt_trackfind_query_find_tracks}) {
      quelt_kob_handle response = nullptr;
      EXPECT_EQ(find(q_, &response), QUELTWARN_INSUFFICIENT_AUDIO);
      EXPECT_EQ(response, nullptr);
      ASSERT_NE(last_error(), nullptr);
      EXPECT_STREQ(last_error()->message, "Insufficient non-silent audio provided.");
    }
  }
}

TEST_F(QueryOnDspEngineTest, ATocSurvivesASecondBegin) {
  ASSERT_EQ(quelt_trackfind_query_set_toc_string(q_, "150 23775 40800 67200"), 0u);
  ASSERT_EQ(quelt_trackfind_query_fingerprint_begin(q_, QUELT_TRACKFIND_FP_3STREAM, kRate, 16, 2), 0u);
  EXPECT_GT(write_until_complete(audio({{Piece::kMusic, 4}})), 0);
  ASSERT_EQ(quelt_trackfind_query_fingerprint_begin(q_, QUELT_TRACKFIND_FP_6STREAM, kRate, 16, 2), 0u);
  EXPECT_TRUE(trackfind_input_set_has_toc(query()->inputs));
  EXPECT_EQ(query()->fp_complete, 0u);
  EXPECT_GT(write_until_complete(audio({{Piece::kMusic, 7}})), 0);
  quelt_error_t rc = 0;
  EXPECT_FALSE(fp_data(&rc).empty());
  EXPECT_TRUE(trackfind_input_set_has_toc(query()->inputs));
}

// The classifier works on 44100 Hz audio only; the fingerprint engine
// takes any rate.
TEST_F(QueryOnDspEngineTest, TheClassifierTakes44100HzOnly) {
  ASSERT_EQ(quelt_trackfind_query_option_set(q_, QUELT_TRACKFIND_OPTION_ENABLE_AUDIO_SUITABILITY_PROCESSING, "1"), 0u);
  EXPECT_EQ(quelt_trackfind_query_fingerprint_begin(q_, QUELT_TRACKFIND_FP_3STREAM, 48000, 16, 2), QUELTERR_UNSUPPORTED);
  ASSERT_EQ(quelt_trackfind_query_fingerprint_begin(q_, QUELT_TRACKFIND_FP_3STREAM, kRate, 16, 2), 0u);
  EXPECT_GT(write_until_complete(audio({{Piece::kMusic, 4}})), 0);
  const char* suitable = nullptr;
  EXPECT_EQ(quelt_trackfind_query_fingerprint_info_get(q_, "quelt_trackfind_query_fp_info_suitable_for_query", &suitable),
            0u);
  EXPECT_STREQ(suitable, "1") << "music suits a query";
  ASSERT_EQ(quelt_trackfind_query_option_set(q_, QUELT_TRACKFIND_OPTION_ENABLE_AUDIO_SUITABILITY_PROCESSING, "0"), 0u);
  EXPECT_EQ(quelt_trackfind_query_fingerprint_begin(q_, QUELT_TRACKFIND_FP_3STREAM, 48000, 16, 2), 0u);
}

}  // namespace
