// The audio classifier engine through its interface table, on audio made
// here: steady harmonic notes, a voiced signal with syllable-rate gaps and
// gliding pitch, and hostile signals.
#include <gtest/gtest.h>

#include <math.h>

#include <cmath>
#include <stdlib.h>
#include <string.h>

#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "classifier.h"
#include "classifier_internal.h"
#include "test_support.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
// Sessions accept this rate alone, so one half-second update covers 22050 mono samples.
constexpr int kRate = 44100;

// ---- synthesized audio (mono floats in -1..1) ------------------------------

// Steady notes of a slow chord progression, each held 0.5 s, with a few
// harmonics and a soft attack, as a sustained instrument plays them.
std::vector<float> music(double seconds) {
  // Each row is one chord as three fundamentals in Hz.
  static const double notes[][3] = {{261.63, 329.63, 392.00}, {220.00, 261.63, 329.63},
                                    {174.61, 220.00, 261.63}, {196.00, 246.94, 293.66}};
  size_t n = static_cast<size_t>(seconds * kRate);
  std::vector<float> out(n);
  for (size_t i = 0; i < n; ++i) {
    double t = double(i) / kRate;
    // The chord changes every 0.5 s and the progression repeats after 2 s: at t = 1.2 the index is
    // 2, the third row.
    int note = static_cast<int>(t / 0.5) % 4;
    double in_note = fmod(t, 0.5);
    // A 20 ms ramp avoids a click at each note's start. After it the level sinks slowly, from
    // 0.994 to 0.85 at the note's end.
    double env = in_note < 0.02 ? in_note / 0.02 : 1.0 - 0.3 * in_note;
    double v = 0;
    // Harmonic h has amplitude 1/h, so one note sums to at most 1 + 1/2 + 1/3 + 1/4, about 2.08.
    for (double f : notes[note])
      for (int h = 1; h <= 4; ++h) v += sin(2 * kPi * f * h * t) / h;
    // Three notes reach at most 6.25 together, and 0.12 brings that to 0.75, so the signal stays
    // clear of clipping.
    out[i] = static_cast<float>(0.12 * env * v);
  }
  return out;
}

// A voiced signal with a gliding pitch, cut into syllables of about 0.25 s
// with short gaps and a burst of noise between some, as speech sounds.
std::vector<float> speech_like(double seconds) {
  // The fixed seed gives the same samples on each call, so runs and sessions can be compared
  // exactly.
  std::mt19937 rng(7);
  std::normal_distribution<double> noise(0.0, 1.0);
  size_t n = static_cast<size_t>(seconds * kRate);
  std::vector<float> out(n);
  double phase = 0;
  for (size_t i = 0; i < n; ++i) {
    double t = double(i) / kRate;
    int syllable = static_cast<int>(t / 0.25);
    double in_syl = fmod(t, 0.25);
    // The pitch swings slowly by 30 Hz around 110 Hz and also rises by up to 10 Hz within each
    // syllable, so the harmonics keep moving, unlike those of the held notes in music().
    double pitch = 110 + 30 * sin(2 * kPi * 0.7 * t) + 40 * in_syl;
    // The phase is summed step by step because the pitch changes. Computing it as pitch times t
    // would bend the frequency and jump at syllable borders.
    phase += 2 * kPi * pitch / kRate;
    double v = 0;
    // The first 0.17 s of each 0.25 s is voiced. The half sine of the envelope is zero at both
    // ends, so the gap begins and ends without a click.
    if (in_syl < 0.17) {
      double env = sin(kPi * in_syl / 0.17);
      for (int h = 1; h <= 20; ++h) {
        double f = pitch * h;
        // Weights each harmonic by its frequency: peaks at 700 Hz and 1800 Hz over a floor of 0.1.
        // At a pitch of 100 Hz the seventh harmonic sits on the first peak and gets about 1.1,
        // while the twelfth, at 1200 Hz, gets about 0.27.
        double formant = exp(-pow((f - 700) / 300, 2)) + 0.5 * exp(-pow((f - 1800) / 400, 2)) + 0.1;
        v += env * formant * sin(h * phase);
      }
      v *= 0.15;
    } else if (syllable % 3 == 1 && in_syl < 0.21) {
      // Only syllables 1, 4, 7 and so on get noise, for the 40 ms after the voiced part: in
      // syllable 1 that is 0.42 s to 0.46 s. The other gaps stay at exact zero.
      v = 0.05 * noise(rng);
    }
    out[i] = static_cast<float>(v);
  }
  return out;
}

std::vector<float> constant(double seconds, float value) {
  return std::vector<float>(static_cast<size_t>(seconds * kRate), value);
}

std::vector<float> square(double seconds) {
  std::vector<float> out(static_cast<size_t>(seconds * kRate));
  // The sign flips every 220 samples, so a period is 440 samples, about 100 Hz, with each sample
  // at full scale.
  for (size_t i = 0; i < out.size(); ++i) out[i] = (i / 220) % 2 ? 1.0f : -1.0f;
  return out;
}

std::vector<float> white_noise(double seconds) {
  // Seeded for repeatable samples, as in speech_like().
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  std::vector<float> out(static_cast<size_t>(seconds * kRate));
  for (float& v : out) v = u(rng);
  return out;
}

std::vector<float> nyquist(double seconds) {
  std::vector<float> out(static_cast<size_t>(seconds * kRate));
  // Flipping the sign on each sample gives 22050 Hz, half the sample rate and the highest
  // frequency the format can hold.
  for (size_t i = 0; i < out.size(); ++i) out[i] = i % 2 ? 1.0f : -1.0f;
  return out;
}

// Interleaved PCM bytes: format 1 = unsigned 8-bit, 2 = signed 16-bit,
// 3 = signed 32-bit; both channels carry the signal.
std::vector<uint8_t> pcm(const std::vector<float>& x, uint32_t format, uint32_t channels) {
  // Formats 1 and 2 equal their byte width, but format 3 takes 4 bytes.
  uint32_t bytes = format == 3 ? 4 : format;
  std::vector<uint8_t> out(x.size() * bytes * channels);
  uint8_t* p = out.data();
  for (float v : x) {
    // Clamping first keeps the integer conversions below in range, whatever the generator returns.
    double c = v > 1 ? 1 : v < -1 ? -1 : v;
    for (uint32_t ch = 0; ch < channels; ++ch) {
      // Unsigned 8-bit audio has its zero at 128, so -1, 0 and 1 become 1, 128 and 255.
      if (format == 1) {
        *p = static_cast<uint8_t>(lround(c * 127.0) + 128);
      } else if (format == 2) {
        // Scaling by 32767 keeps both ends symmetric; -32768 is not produced.
        int16_t s = static_cast<int16_t>(lround(c * 32767.0));
        // The sample is copied in the machine's own byte order.
        memcpy(p, &s, 2);
      } else {
        // The scaling is done in double because a float cannot hold 2147483647 exactly; it would
        // round up to 2147483648, one past the largest int32_t.
        int32_t s = static_cast<int32_t>(llround(c * 2147483647.0));
        memcpy(p, &s, 4);
      }
      p += bytes;
    }
  }
  return out;
}

// ---- a session that records its updates ------------------------------------

const quelt_dsp_classifier_audio_interface* table() { return dsp_classifier_audio_table(); }

// One callback's values, copied out of the update record so that they can be read after the record
// is released.
struct Update {
  std::string name;
  std::map<std::string, double> values;
};

// record() asks each update for all of these. Which ones it finds depends on the kind of update.
const char* const kAllKeys[] = {CLS_KEY_SPEECH,        CLS_KEY_MUSIC,       CLS_KEY_SILENCE_DURATION,
                                CLS_KEY_SILENCE_RATIO, CLS_KEY_MUSIC_QUERY, CLS_KEY_FROM_CLASS,
                                CLS_KEY_TO_CLASS,      CLS_KEY_TIME,        CLS_KEY_AUDIO_TIME};

// The callback reaches this through its data pointer. Tests reset it by assignment, which keeps
// its address, but they must do so before open(), which stores the session here.
struct Recorder {
  std::vector<Update> updates;
  quelt_dsp_cls_session session = nullptr;  // for the callback's own calls
  quelt_error_t nested_write = 0;
  quelt_error_t nested_release = 0;
  bool try_nested = false;

  size_t count(const char* name) const {
    size_t n = 0;
    // The comparison adds 1 for each match, since the name is a std::string and compares by text.
    for (const Update& u : updates) n += u.name == name;
    return n;
  }
  std::vector<Update> of(const char* name) const {
    std::vector<Update> out;
    for (const Update& u : updates)
      if (u.name == name) out.push_back(u);
    return out;
  }
  // The verdict a speech/music caller forms from the last ten updates.
  double score() const {
    std::vector<Update> rtd = of(CLS_UPDATE_RTD);
    // With 14 updates this starts at index 4; with ten or fewer it takes them all.
    size_t from = rtd.size() > 10 ? rtd.size() - 10 : 0;
    double s = 0, m = 0;
    for (size_t i = from; i < rtd.size(); ++i) s += rtd[i].values.at(CLS_KEY_SPEECH), m += rtd[i].values.at(CLS_KEY_MUSIC);
    // Without updates there is nothing to average, and going on would divide by zero.
    if (rtd.size() == from) return 0;
    s /= double(rtd.size() - from);
    m /= double(rtd.size() - from);
    // The geometric mean of "not speech" and "music" is high only if both are: speech 0.2 with
    // music 0.8 gives 0.8, the reverse gives 0.2, and silence, with both at 0, gives 0.
    return sqrt((1 - s) * m);
  }
};

// The callback of most tests. It owns the record it is handed: it copies out the values it finds,
// then releases the record.
void record(quelt_dsp_cls_data update, const char* name, void* data) {
  auto* r = static_cast<Recorder*>(data);
  Update u{name, {}};
  for (const char* key : kAllKeys) {
    const char* text = nullptr;
    // A key the update lacks gets no map entry, so a later at() throws instead of reading as a
    // false zero.
    if (table()->dsp_cls_data_info_get(update, key, &text) == 0) u.values[key] = strtod(text, nullptr);
  }
  // Calls back into the session that is delivering this update. The results are stored and checked
  // once the outer write has returned.
  if (r->try_nested) {
    uint8_t byte = 0;
    r->nested_write = table()->dsp_cls_write(r->session, &byte, 1, 0);
    r->nested_release = table()->dsp_cls_release(r->session);
  }
  r->updates.push_back(u);
  EXPECT_EQ(table()->dsp_cls_data_release(update), 0u);
}

// Gives each test its own recorder and the helpers that open a session on it and feed it audio.
class ClassifierTest : public ManagerTest {
 protected:
  // Defaults to 16-bit mono. The session keeps a pointer to rec_, so the fixture must outlive it.
  quelt_dsp_cls_session open(uint32_t type, uint32_t format = 2, uint32_t channels = 1) {
    quelt_dsp_cls_session s = nullptr;
    EXPECT_EQ(table()->dsp_cls_create(type, 44100, format, channels, record, &rec_, &s), 0u);
    rec_.session = s;
    return s;
  }
  // Writes `bytes` in pieces of `piece` bytes.
  quelt_error_t write(quelt_dsp_cls_session s, const std::vector<uint8_t>& bytes, size_t piece) {
    for (size_t at = 0; at < bytes.size(); at += piece) {
      // The last piece may be shorter: 10 bytes in pieces of 4 go out as 4, 4 and 2.
      size_t k = bytes.size() - at < piece ? bytes.size() - at : piece;
      // Stops at the first error, leaving the remaining bytes unwritten.
      if (quelt_error_t r = table()->dsp_cls_write(s, bytes.data() + at, static_cast<uint32_t>(k), 0)) return r;
    }
    return 0;
  }
  Recorder rec_;
};

// ---- cadence and formats ---------------------------------------------------

struct FormatRow {
  const char* name;
  uint32_t format, channels;
  size_t piece;  // bytes per write
};

TEST_F(ClassifierTest, ValuesEveryHalfSecondInEveryFormat) {
  // Odd piece sizes cut through samples and frames: 999 bytes of 16-bit stereo are 249 frames and
  // 3 bytes over, and 3 bytes never hold a whole 32-bit sample. The session must carry the
  // remainder into the next write. A piece of 1 << 30 exceeds the audio, so it becomes one write.
  const FormatRow rows[] = {
      {"8-bit mono, odd writes", 1, 1, 1001},
      {"16-bit mono, one write", 2, 1, 1u << 30},
      {"16-bit stereo, odd writes", 2, 2, 999},
      {"32-bit mono", 3, 1, 4096},
      {"32-bit stereo, 3-byte writes", 3, 2, 3},
  };
  // 3.2 s is 141120 samples, or 6.4 half seconds; the last 0.2 s must give no update.
  std::vector<float> audio = music(3.2);
  for (const FormatRow& row : rows) {
    SCOPED_TRACE(row.name);
    rec_ = Recorder{};
    quelt_dsp_cls_session s = open(CLS_TYPE_RTD, row.format, row.channels);
    ASSERT_EQ(write(s, pcm(audio, row.format, row.channels), row.piece), 0u);
    std::vector<Update> rtd = rec_.of(CLS_UPDATE_RTD);
    ASSERT_EQ(rtd.size(), 6u) << "3.2 s of audio holds six half seconds";
    for (size_t i = 0; i < rtd.size(); ++i) {
      // An update carries the time at the end of its half second: 0.5 for the first, 3.0 for the
      // sixth.
      EXPECT_DOUBLE_EQ(rtd[i].values[CLS_KEY_AUDIO_TIME], 0.5 * double(i + 1));
      for (const char* key : {CLS_KEY_SPEECH, CLS_KEY_MUSIC, CLS_KEY_SILENCE_RATIO}) {
        EXPECT_GE(rtd[i].values.at(key), 0.0) << key;
        EXPECT_LE(rtd[i].values.at(key), 1.0) << key;
      }
      // Only its presence is checked, since a duration is not bound to the range 0 to 1.
      EXPECT_TRUE(rtd[i].values.count(CLS_KEY_SILENCE_DURATION));
    }
    EXPECT_EQ(rec_.count(CLS_UPDATE_MQC), 0u) << "type 5 reports no music-query value unless asked";
    EXPECT_GT(rec_.score(), 0.5) << "steady notes are music";
    EXPECT_EQ(table()->dsp_cls_release(s), 0u);
  }
}

// ---- types and options -----------------------------------------------------

struct OptionRow {
  const char* name;
  uint32_t type;
  // Set in this order after the session opens and before any audio is written.
  std::vector<std::pair<const char*, const char*>> options;
  // Expected number of updates of each kind.
  size_t rtd, mqc;
};

TEST_F(ClassifierTest, TypeAndOptionsChooseTheUpdates) {
  const OptionRow rows[] = {
      {"type 5", CLS_TYPE_RTD, {}, 4, 0},
      {"type 4", CLS_TYPE_MUSIC_QUERY, {}, 0, 4},
      {"type 4 with both", CLS_TYPE_MUSIC_QUERY, {{CLS_OPTION_MUSIC_QUERY, "1"}, {CLS_OPTION_RTD, "1"}}, 4, 4},
      {"type 5, short-term values off", CLS_TYPE_RTD, {{"CLASSIFIER_AUDIO_DATA_INFO_RTD_VAL", "0"}}, 0, 0},
      {"type 5 with the music-query value", CLS_TYPE_RTD, {{CLS_OPTION_MUSIC_QUERY, "1"}}, 4, 4},
  };
  // 2.1 s holds four complete half seconds, hence the fours in the table.
  std::vector<uint8_t> audio = pcm(music(2.1), 2, 1);
  for (const OptionRow& row : rows) {
    SCOPED_TRACE(row.name);
    rec_ = Recorder{};
    quelt_dsp_cls_session s = open(row.type);
    for (auto& [key, value] : row.options) EXPECT_EQ(table()->dsp_cls_option_set(s, key, value), 0u);
    ASSERT_EQ(write(s, audio, 8192), 0u);
    EXPECT_EQ(rec_.count(CLS_UPDATE_RTD), row.rtd);
    EXPECT_EQ(rec_.count(CLS_UPDATE_MQC), row.mqc);
    for (const Update& u : rec_.of(CLS_UPDATE_MQC)) {
      EXPECT_GE(u.values.at(CLS_KEY_MUSIC_QUERY), 0.0);
      EXPECT_LE(u.values.at(CLS_KEY_MUSIC_QUERY), 1.0);
    }
    EXPECT_EQ(table()->dsp_cls_release(s), 0u);
  }
}

TEST_F(ClassifierTest, BadOptionsAreRefused) {
  // Each kind of mistake has its own answer: an unknown key is unsupported, a value such as "yes"
  // or an empty one is a bad value, and a null session, key or value is an invalid argument.
  quelt_dsp_cls_session s = open(CLS_TYPE_MUSIC_QUERY);
  EXPECT_EQ(table()->dsp_cls_option_set(s, "classifier_audio_data_info_loudness", "1"), CLSERR_UNSUPPORTED);
  EXPECT_EQ(table()->dsp_cls_option_set(s, CLS_OPTION_RTD, "yes"), CLSERR_BAD_VALUE);
  EXPECT_EQ(table()->dsp_cls_option_set(s, CLS_OPTION_RTD, ""), CLSERR_BAD_VALUE);
  EXPECT_EQ(table()->dsp_cls_option_set(s, nullptr, "1"), CLSERR_INVALID_ARG);
  EXPECT_EQ(table()->dsp_cls_option_set(s, CLS_OPTION_RTD, nullptr), CLSERR_INVALID_ARG);
  EXPECT_EQ(table()->dsp_cls_option_set(nullptr, CLS_OPTION_RTD, "1"), CLSERR_INVALID_ARG);
  EXPECT_EQ(table()->dsp_cls_release(s), 0u);
}

// ---- what it hears ---------------------------------------------------------

struct ContentRow {
  const char* name;
  std::vector<float> (*make)(double);
  // 30 dB down is a factor of 10^(-30/20), about 0.0316. The verdict must not depend on loudness.
  float gain;
  bool is_music;
};

TEST_F(ClassifierTest, SteadyNotesAreMusicAndSyllablesAreSpeech) {
  const ContentRow rows[] = {
      {"steady harmonic notes", music, 1.0f, true},
      {"steady harmonic notes, 30 dB down", music, 0.0316f, true},
      {"voiced syllables", speech_like, 1.0f, false},
      {"voiced syllables, 30 dB down", speech_like, 0.0316f, false},
  };
  for (const ContentRow& row : rows) {
    SCOPED_TRACE(row.name);
    rec_ = Recorder{};
    // This type reports the music-query value by itself. The option adds the speech and music
    // values that score() needs, so both measures come from the same audio.
    quelt_dsp_cls_session s = open(CLS_TYPE_MUSIC_QUERY);
    ASSERT_EQ(table()->dsp_cls_option_set(s, CLS_OPTION_RTD, "1"), 0u);
    std::vector<float> audio = row.make(4.0);
    for (float& v : audio) v *= row.gain;
    // 4410 bytes are 2205 samples or 50 ms, so ten writes make up one update.
    ASSERT_EQ(write(s, pcm(audio, 2, 1), 4410), 0u);
    const char* quality = nullptr;
    // Read from the session rather than from an update, so it is the latest value after all 4 s.
    ASSERT_EQ(table()->dsp_cls_info_get(s, CLS_KEY_MUSIC_QUERY, &quality), 0u);
    if (row.is_music) {
      EXPECT_GT(rec_.score(), 0.5);
      EXPECT_GE(atof(quality), 0.325);
    } else {
      EXPECT_LT(rec_.score(), 0.5);
      EXPECT_LT(atof(quality), 0.325);
    }
    EXPECT_EQ(table()->dsp_cls_release(s), 0u);
  }
}

TEST_F(ClassifierTest, ChangesOfContentAreReportedAsTransitions) {
  // Speech for 3 s, then music for 4 s, so the one real change of content lies at 3.0 s.
  std::vector<float> audio = speech_like(3.0);
  std::vector<float> tail = music(4.0);
  audio.insert(audio.end(), tail.begin(), tail.end());
  quelt_dsp_cls_session s = open(CLS_TYPE_RTD);
  ASSERT_EQ(write(s, pcm(audio, 2, 1), 10000), 0u);
  std::vector<Update> c2c = rec_.of(CLS_UPDATE_TRANSITION_C2C);
  ASSERT_FALSE(c2c.empty());
  // Only the last transition is checked, as the speech part may cause others before it.
  const Update& last = c2c.back();
  EXPECT_EQ(last.values.at(CLS_KEY_FROM_CLASS), double(CLS_CLASS_SPEECH));
  EXPECT_EQ(last.values.at(CLS_KEY_TO_CLASS), double(CLS_CLASS_MUSIC));
  // The change can only be noticed after the music has begun.
  EXPECT_GT(last.values.at(CLS_KEY_TIME), 3.0);
  EXPECT_GE(rec_.count(CLS_UPDATE_TRANSITION_CC), c2c.size());
  EXPECT_EQ(table()->dsp_cls_release(s), 0u);

  // The same audio with transitions switched off must report none of either kind. The recorder is
  // cleared first so that the earlier ones do not count.
  rec_ = Recorder{};
  s = open(CLS_TYPE_RTD);
  ASSERT_EQ(table()->dsp_cls_option_set(s, CLS_OPTION_TRANSITIONS, "0"), 0u);
  ASSERT_EQ(write(s, pcm(audio, 2, 1), 10000), 0u);
  EXPECT_EQ(rec_.count(CLS_UPDATE_TRANSITION_C2C) + rec_.count(CLS_UPDATE_TRANSITION_CC), 0u);
  EXPECT_EQ(table()->dsp_cls_release(s), 0u);
}

// ---- refusals --------------------------------------------------------------

struct CreateRow {
  const char* name;
  uint32_t type, rate, format, channels;
  quelt_error_t expected;
  const char* in_message;  // part of the logged message
};

TEST_F(ClassifierTest, CreateRefusesWhatItCannotAnalyse) {
  // Apart from its one bad value, each row is a valid request, so the refusal can be traced to
  // that value.
  const CreateRow rows[] = {
      {"48 kHz", 5, 48000, 2, 1, CLSERR_UNSUPPORTED, "48000 Hz audio is not supported"},
      {"22.05 kHz", 4, 22050, 2, 1, CLSERR_UNSUPPORTED, "Resample the audio to 44100 Hz"},
      {"1 Hz", 5, 1, 2, 1, CLSERR_UNSUPPORTED, "1 Hz"},
      {"10 MHz", 5, 10000000, 2, 1, CLSERR_UNSUPPORTED, "10000000 Hz"},
      {"0 Hz", 5, 0, 2, 1, CLSERR_UNSUPPORTED, "0 Hz"},
      {"type 3", 3, 44100, 2, 1, CLSERR_UNSUPPORTED, "type 3 is unknown"},
      {"format 0", 5, 44100, 0, 1, CLSERR_UNSUPPORTED, "sample format 0"},
      {"format 4", 5, 44100, 4, 1, CLSERR_UNSUPPORTED, "sample format 4"},
      {"no channels", 5, 44100, 2, 0, CLSERR_UNSUPPORTED, "0 channels"},
      {"3 channels", 5, 44100, 2, 3, CLSERR_UNSUPPORTED, "3 channels"},
  };
  LogCapture log({CLS_PKG}, QUELT_LOG_ERROR | QUELT_LOG_WARNING);
  for (const CreateRow& row : rows) {
    SCOPED_TRACE(row.name);
    // Without this, a line logged for an earlier row could satisfy a later one: "0 Hz" is also
    // part of "10000000 Hz", from the row just before it.
    log.clear();
    // A marker that is never dereferenced. Finding it unchanged shows that a refused create leaves
    // the caller's handle alone.
    auto* untouched = reinterpret_cast<quelt_dsp_cls_session>(0x1);
    quelt_dsp_cls_session s = untouched;
    EXPECT_EQ(table()->dsp_cls_create(row.type, row.rate, row.format, row.channels, record, &rec_, &s), row.expected);
    EXPECT_EQ(s, untouched);
    bool found = false;
    // One matching line is enough; others may be logged beside it.
    for (const LogLine& l : log.lines()) found |= l.text.find(row.in_message) != std::string::npos;
    EXPECT_TRUE(found) << "the log says why: " << row.in_message;
  }
  EXPECT_EQ(table()->dsp_cls_create(5, 44100, 2, 1, record, &rec_, nullptr), CLSERR_INVALID_ARG);
}

// ---- hostile audio ---------------------------------------------------------

struct HostileRow {
  const char* name;
  std::vector<float> audio;
  bool silent;  // no usable sound: both values 0
};

TEST_F(ClassifierTest, HostileAudioGivesBoundedValues) {
  // A constant level carries no sound however high it is, so DC counts as silent just like zeros.
  // The other three signals only have to give bounded values, not a particular verdict.
  const HostileRow rows[] = {
      {"digital silence", constant(2.0, 0.0f), true},
      {"DC", constant(2.0, 0.7f), true},
      {"full-scale DC", constant(2.0, 1.0f), true},
      {"full-scale square", square(2.0), false},
      {"white noise", white_noise(2.0), false},
      {"full-scale Nyquist", nyquist(2.0), false},
  };
  for (const HostileRow& row : rows) {
    for (uint32_t format : {1u, 2u, 3u}) {
      SCOPED_TRACE(std::string(row.name) + ", format " + std::to_string(format));
      rec_ = Recorder{};
      quelt_dsp_cls_session s = open(CLS_TYPE_RTD, format, 2);
      ASSERT_EQ(table()->dsp_cls_option_set(s, CLS_OPTION_MUSIC_QUERY, "1"), 0u);
      ASSERT_EQ(write(s, pcm(row.audio, format, 2), 65536), 0u);
      // Exactly 2.0 s, so the fourth update depends on the very last frame being counted.
      ASSERT_EQ(rec_.count(CLS_UPDATE_RTD), 4u);
      for (const Update& u : rec_.updates)
        for (auto& [key, value] : u.values) {
          // strtod also parses "nan" and "inf", so a bad number in the engine's text would show up
          // here.
          EXPECT_TRUE(std::isfinite(value)) << key;
          // Times, durations and class numbers are not ratios and may exceed 1; they only have to
          // be finite.
          if (key != CLS_KEY_TIME && key != CLS_KEY_AUDIO_TIME && key != CLS_KEY_SILENCE_DURATION &&
              key != CLS_KEY_FROM_CLASS && key != CLS_KEY_TO_CLASS) {
            EXPECT_GE(value, 0.0) << key;
            EXPECT_LE(value, 1.0) << key;
          }
        }
      if (row.silent) {
        for (const Update& u : rec_.of(CLS_UPDATE_RTD)) {
          EXPECT_EQ(u.values.at(CLS_KEY_SPEECH), 0.0);
          EXPECT_EQ(u.values.at(CLS_KEY_MUSIC), 0.0);
        }
        for (const Update& u : rec_.of(CLS_UPDATE_MQC)) EXPECT_EQ(u.values.at(CLS_KEY_MUSIC_QUERY), 0.0);
      }
      EXPECT_EQ(table()->dsp_cls_release(s), 0u);
    }
  }
}

TEST_F(ClassifierTest, ByteByByteWritesMatchOneWrite) {
  // 1.2 s of 16-bit stereo is 211680 bytes, so the second session takes that many writes, and each
  // frame arrives in four parts.
  std::vector<uint8_t> bytes = pcm(speech_like(1.2), 2, 2);
  quelt_dsp_cls_session whole = open(CLS_TYPE_RTD, 2, 2);
  ASSERT_EQ(write(whole, bytes, bytes.size()), 0u);
  // A copy, because the recorder is reset for the second session.
  std::vector<Update> expected = rec_.updates;
  EXPECT_EQ(table()->dsp_cls_release(whole), 0u);

  rec_ = Recorder{};
  quelt_dsp_cls_session bytewise = open(CLS_TYPE_RTD, 2, 2);
  ASSERT_EQ(write(bytewise, bytes, 1), 0u);
  ASSERT_EQ(rec_.updates.size(), expected.size());
  // Exact equality of keys and numbers, with no tolerance: where the writes are cut must not
  // affect the arithmetic.
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(rec_.updates[i].values, expected[i].values);
  EXPECT_EQ(table()->dsp_cls_release(bytewise), 0u);
}

TEST_F(ClassifierTest, WriteArgumentsAreChecked) {
  quelt_dsp_cls_session s = open(CLS_TYPE_RTD);
  uint8_t byte = 0;
  // A length of 0 succeeds even with a null pointer. A null pointer with any other length is
  // refused, and so is 7 as the last argument.
  EXPECT_EQ(table()->dsp_cls_write(s, &byte, 0, 0), 0u) << "an empty write is no error";
  EXPECT_EQ(table()->dsp_cls_write(s, nullptr, 0, 0), 0u);
  EXPECT_EQ(table()->dsp_cls_write(s, nullptr, 1, 0), CLSERR_INVALID_ARG);
  EXPECT_EQ(table()->dsp_cls_write(s, nullptr, 0x80000000u, 0), CLSERR_INVALID_ARG);
  EXPECT_EQ(table()->dsp_cls_write(s, &byte, 1, 7), CLSERR_INVALID_ARG);
  EXPECT_EQ(table()->dsp_cls_write(nullptr, &byte, 1, 0), CLSERR_INVALID_ARG);
  // None of these calls may reach the callback.
  EXPECT_TRUE(rec_.updates.empty());
  EXPECT_EQ(table()->dsp_cls_release(s), 0u);
}

TEST_F(ClassifierTest, LongWriteKeepsTheCadence) {
  // Three minutes of stereo noise in one 31 MB write.
  std::vector<float> audio = white_noise(180.0);
  quelt_dsp_cls_session s = open(CLS_TYPE_MUSIC_QUERY, 2, 2);
  // 180 s * 44100 frames * 4 bytes is 31752000 bytes, which fits the 32-bit length of a single
  // write.
  std::vector<uint8_t> bytes = pcm(audio, 2, 2);
  ASSERT_EQ(table()->dsp_cls_write(s, bytes.data(), static_cast<uint32_t>(bytes.size()), 0), 0u);
  // Two updates per second for 180 s, all delivered within the one call.
  EXPECT_EQ(rec_.count(CLS_UPDATE_MQC), 360u);
  EXPECT_EQ(table()->dsp_cls_release(s), 0u);
}

// ---- values and handles ----------------------------------------------------

TEST_F(ClassifierTest, SessionValuesBeforeAndAfterUpdates) {
  quelt_dsp_cls_session s = open(CLS_TYPE_MUSIC_QUERY);
  struct Row {
    const char* key;
    // The music-query value starts at -1, outside its range of 0 to 1, so a caller can tell "not
    // measured yet" from a real 0. The last row spells its key in mixed case and must still be
    // found.
    const char* before;
  } rows[] = {{CLS_KEY_MUSIC_QUERY, "-1.000000"}, {CLS_KEY_SPEECH, "0.000000"}, {CLS_KEY_MUSIC, "0.000000"},
              {CLS_KEY_SILENCE_RATIO, "0.000000"}, {"Classifier_Audio_Data_Info_Audio_Time", "0.000000"}};
  for (const Row& row : rows) {
    const char* text = nullptr;
    ASSERT_EQ(table()->dsp_cls_info_get(s, row.key, &text), 0u) << row.key;
    EXPECT_STREQ(text, row.before) << row.key;
  }
  const char* text = nullptr;
  EXPECT_EQ(table()->dsp_cls_info_get(s, "classifier_audio_data_info_volume", &text), CLSERR_UNSUPPORTED);
  EXPECT_EQ(table()->dsp_cls_info_get(s, nullptr, &text), CLSERR_INVALID_ARG);
  EXPECT_EQ(table()->dsp_cls_info_get(s, CLS_KEY_MUSIC, nullptr), CLSERR_INVALID_ARG);
  // The failed calls must not have written to the output pointer.
  EXPECT_EQ(text, nullptr);

  // One second gives two updates, and the session then answers with the values of the later one.
  ASSERT_EQ(write(s, pcm(music(1.0), 2, 1), 100000), 0u);
  ASSERT_EQ(table()->dsp_cls_info_get(s, CLS_KEY_AUDIO_TIME, &text), 0u);
  EXPECT_STREQ(text, "1.000000");
  ASSERT_EQ(table()->dsp_cls_info_get(s, CLS_KEY_MUSIC_QUERY, &text), 0u);
  ASSERT_EQ(rec_.count(CLS_UPDATE_MQC), 2u);
  EXPECT_DOUBLE_EQ(atof(text), rec_.of(CLS_UPDATE_MQC).back().values.at(CLS_KEY_MUSIC_QUERY));
  EXPECT_EQ(table()->dsp_cls_release(s), 0u);
}

// Keeps the records it is handed, to read them after the write.
struct Keeper {
  // Owned by the test from the moment the callback gets them; each must be released once.
  std::vector<quelt_dsp_cls_data> kept;
  std::vector<std::string> names;
};

void keep(quelt_dsp_cls_data update, const char* name, void* data) {
  static_cast<Keeper*>(data)->kept.push_back(update);
  static_cast<Keeper*>(data)->names.push_back(name);
}

TEST_F(ClassifierTest, UpdateRecordsOutliveTheSession) {
  Keeper keeper;
  quelt_dsp_cls_session s = nullptr;
  ASSERT_EQ(table()->dsp_cls_create(CLS_TYPE_MUSIC_QUERY, 44100, 2, 1, keep, &keeper, &s), 0u);
  ASSERT_EQ(write(s, pcm(music(1.0), 2, 1), 3000), 0u);
  // The session goes first, so the reads below work only if the records do not depend on it.
  EXPECT_EQ(table()->dsp_cls_release(s), 0u);
  ASSERT_EQ(keeper.kept.size(), 2u);
  const char* text = nullptr;
  EXPECT_EQ(table()->dsp_cls_data_info_get(keeper.kept[0], CLS_KEY_MUSIC_QUERY, &text), 0u);
  EXPECT_EQ(table()->dsp_cls_data_info_get(keeper.kept[0], "CLASSIFIER_AUDIO_DATA_INFO_AUDIO_TIME", &text), 0u);
  EXPECT_STREQ(text, "0.500000");
  // Cleared so that the null check further down proves the three failing calls wrote nothing.
  text = nullptr;
  EXPECT_EQ(table()->dsp_cls_data_info_get(keeper.kept[0], CLS_KEY_SPEECH, &text), CLSERR_NOT_FOUND)
      << "a music-query update carries no speech value";
  EXPECT_EQ(table()->dsp_cls_data_info_get(keeper.kept[0], nullptr, &text), CLSERR_INVALID_ARG);
  EXPECT_EQ(table()->dsp_cls_data_info_get(nullptr, CLS_KEY_SPEECH, &text), CLSERR_INVALID_ARG);
  EXPECT_EQ(text, nullptr);
  for (quelt_dsp_cls_data d : keeper.kept) EXPECT_EQ(table()->dsp_cls_data_release(d), 0u);
  EXPECT_EQ(table()->dsp_cls_data_release(nullptr), 0u);
}

TEST_F(ClassifierTest, ForeignHandlesAreRefused) {
  // A block that is neither a session nor an update record.
  alignas(16) uint8_t foreign[sizeof(void*) * 256] = {0x42};
  auto* session = reinterpret_cast<quelt_dsp_cls_session>(foreign);
  auto* update = reinterpret_cast<quelt_dsp_cls_data>(foreign);
  const char* text = nullptr;
  uint8_t byte = 0;
  // A foreign block gets a different error from a null handle, which is an invalid argument for
  // calls such as this one and is accepted by the release calls.
  EXPECT_EQ(table()->dsp_cls_write(session, &byte, 1, 0), CLSERR_INVALID_HANDLE);
  EXPECT_EQ(table()->dsp_cls_option_set(session, CLS_OPTION_RTD, "1"), CLSERR_INVALID_HANDLE);
  EXPECT_EQ(table()->dsp_cls_info_get(session, CLS_KEY_MUSIC, &text), CLSERR_INVALID_HANDLE);
  EXPECT_EQ(table()->dsp_cls_release(session), CLSERR_INVALID_HANDLE);
  EXPECT_EQ(table()->dsp_cls_data_info_get(update, CLS_KEY_MUSIC, &text), CLSERR_INVALID_HANDLE);
  EXPECT_EQ(table()->dsp_cls_data_release(update), CLSERR_INVALID_HANDLE);
  EXPECT_EQ(table()->dsp_cls_release(nullptr), 0u);
}

TEST_F(ClassifierTest, CallbackCannotReenterItsSession) {
  quelt_dsp_cls_session s = open(CLS_TYPE_RTD);
  rec_.try_nested = true;
  // 0.6 s completes a single half second, so exactly one speech/music update is delivered.
  ASSERT_EQ(write(s, pcm(music(0.6), 2, 1), 100000), 0u);
  ASSERT_EQ(rec_.count(CLS_UPDATE_RTD), 1u);
  EXPECT_EQ(rec_.nested_write, CLSERR_INVALID_ARG);
  EXPECT_EQ(rec_.nested_release, CLSERR_INVALID_ARG);
  // The release refused inside the callback must have left the session whole, so this one still
  // succeeds.
  EXPECT_EQ(table()->dsp_cls_release(s), 0u);
}

// ---- allocation failures ---------------------------------------------------

TEST_F(ClassifierTest, CreateAllocationFailureSweep) {
  // Fails the first allocation, then the second, and so on. If create needed three, n = 1 to 3
  // would be refused, and n = 4 would succeed and end the loop.
  for (uint64_t n = 1; n < 20; ++n) {
    SCOPED_TRACE(n);
    auto* untouched = reinterpret_cast<quelt_dsp_cls_session>(0x1);
    quelt_dsp_cls_session s = untouched;
    quelt_manager_mem_fail_nth(n);
    quelt_error_t r = table()->dsp_cls_create(CLS_TYPE_RTD, 44100, 2, 2, record, &rec_, &s);
    // Read before the next line switches the failure off. It tells whether create got as far as
    // the nth allocation.
    bool hit = quelt_manager_mem_fail_hit();
    quelt_manager_mem_fail_nth(0);
    if (!hit) {
      ASSERT_EQ(r, 0u);
      EXPECT_EQ(table()->dsp_cls_release(s), 0u);
      break;
    }
    EXPECT_EQ(r, CLSERR_NO_MEMORY);
    // A create that fails halfway must not hand out a half-built session.
    EXPECT_EQ(s, untouched);
  }
}

TEST_F(ClassifierTest, WriteAllocationFailureSweepLosesNoUpdate) {
  // 2.2 s holds four half seconds, and with both kinds of value switched on that makes eight
  // updates.
  std::vector<uint8_t> bytes = pcm(music(2.2), 2, 1);
  for (uint64_t n = 1; n < 40; ++n) {
    SCOPED_TRACE(n);
    rec_ = Recorder{};
    quelt_dsp_cls_session s = open(CLS_TYPE_MUSIC_QUERY);
    ASSERT_EQ(table()->dsp_cls_option_set(s, CLS_OPTION_RTD, "1"), 0u);
    // Transitions would add updates of their own and spoil the exact counts below.
    ASSERT_EQ(table()->dsp_cls_option_set(s, CLS_OPTION_TRANSITIONS, "0"), 0u);
    // Armed only after the session is open and its options are set, so the count covers
    // allocations made by the write alone.
    quelt_manager_mem_fail_nth(n);
    quelt_error_t r = write(s, bytes, bytes.size());
    bool hit = quelt_manager_mem_fail_hit();
    quelt_manager_mem_fail_nth(0);
    // The write reports the failure, yet it has already taken in the audio: the bytes are not sent
    // again below.
    EXPECT_EQ(r, hit ? CLSERR_NO_MEMORY : 0u);
    if (hit) {
      EXPECT_LT(rec_.updates.size(), 8u) << "the update that could not be made waits";
    }
    // The next write, even an empty one, hands over what had to wait.
    EXPECT_EQ(table()->dsp_cls_write(s, nullptr, 0, 0), 0u);
    std::vector<Update> rtd = rec_.of(CLS_UPDATE_RTD);
    ASSERT_EQ(rtd.size(), 4u);
    ASSERT_EQ(rec_.count(CLS_UPDATE_MQC), 4u);
    // The times must run 0.5, 1.0, 1.5, 2.0, so the retry neither repeats, skips nor reorders an
    // update.
    for (size_t i = 0; i < rtd.size(); ++i) EXPECT_DOUBLE_EQ(rtd[i].values[CLS_KEY_AUDIO_TIME], 0.5 * double(i + 1));
    EXPECT_EQ(table()->dsp_cls_release(s), 0u);
    if (!hit) break;
  }
}

// ---- threads ---------------------------------------------------------------

TEST_F(ClassifierTest, ThreadsClassifyOnTheirOwnSessionsAlike) {
  std::vector<uint8_t> bytes = pcm(speech_like(1.6), 2, 1);
  // The reference result, made on one thread with a single write before the others start.
  Recorder alone;
  quelt_dsp_cls_session s = nullptr;
  ASSERT_EQ(table()->dsp_cls_create(CLS_TYPE_RTD, 44100, 2, 1, record, &alone, &s), 0u);
  ASSERT_EQ(table()->dsp_cls_write(s, bytes.data(), static_cast<uint32_t>(bytes.size()), 0), 0u);
  EXPECT_EQ(table()->dsp_cls_release(s), 0u);

  constexpr int kThreads = 6;
  // Sized before any thread starts, so the elements do not move while sessions hold pointers to
  // them. Each thread fills only its own.
  std::vector<Recorder> recorders(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value because the loop changes it while the threads run. The audio is
    // shared by reference and only read.
    threads.emplace_back([&, t] {
      quelt_dsp_cls_session own = nullptr;
      // No assertion is needed here: an empty recorder fails the size comparison after the join.
      if (table()->dsp_cls_create(CLS_TYPE_RTD, 44100, 2, 1, record, &recorders[t], &own) != 0) return;
      // Piece sizes run from 777 to 782 bytes, a different one per thread, so the sessions also
      // cut the audio at different places.
      for (size_t at = 0; at < bytes.size(); at += 777 + t) {
        size_t k = bytes.size() - at < 777u + t ? bytes.size() - at : 777u + t;
        table()->dsp_cls_write(own, bytes.data() + at, static_cast<uint32_t>(k), 0);
      }
      table()->dsp_cls_release(own);
    });
  }
  // The recorders may be read only once all threads have finished.
  for (std::thread& th : threads) th.join();
  for (const Recorder& r : recorders) {
    ASSERT_EQ(r.updates.size(), alone.updates.size());
    // Exact equality again: state shared between sessions would show up as a difference from the
    // lone run.
    for (size_t i = 0; i < r.updates.size(); ++i) EXPECT_EQ(r.updates[i].values, alone.updates[i].values);
  }
}

}  // namespace
