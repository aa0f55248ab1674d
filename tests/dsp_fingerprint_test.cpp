// The fingerprint engine through its interface table: module start, block
// counts and classes, the file print against fpcalc, hostile audio and
// allocation failures.
#include <chromaprint.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/mman.h>
#include <unistd.h>

#include <memory>
#include <thread>

#include "dsp_audio.h"
#include "fp_engine.h"
#include "fp_text.h"
#include "quelt_dsp.h"
#include "test_support.h"

namespace {

// Drives the fingerprint engine through its table of function pointers. A session is created with
// a callback, takes PCM bytes, hands blocks to a BlockKeeper, reports a status at its end, and
// builds a text from the kept blocks that the tests compare or parse. The fixture's open, feed and
// build wrap those steps in that order, and the test that opened a session releases it. Tests that
// must see a failing return code, or control the exact writes, call the table directly. Audio is
// synthesised, so block counts and classes can be stated in advance.
constexpr quelt_error_t kInvalidArg = QUELT_ERR(QUELT_DSP_PKG, QUELT_CODE_INVALID_ARG);
constexpr quelt_error_t kNoMemory = QUELT_ERR(QUELT_DSP_PKG, QUELT_CODE_NO_MEMORY);
constexpr quelt_error_t kUnsupported = QUELT_ERR(QUELT_DSP_PKG, QUELT_CODE_UNSUPPORTED);
constexpr quelt_error_t kCallOrder = QUELT_ERR(QUELT_DSP_PKG, QUELT_CODE_CALL_ORDER);
constexpr quelt_error_t kBadHandle = QUELT_ERR(QUELT_DSP_PKG, QUELT_CODE_INVALID_HANDLE);

// Which of the module's clamps applies to a session.
enum class Clamp { kNone, k3Stream, k6Stream };

class DspFingerprintTest : public ManagerTest {
 protected:
  // Taken straight from the engine, so a test can open sessions without starting the module. Only
  // the start test goes through the manager's registration.
  const quelt_dsp_fingerprint_interface* fp = dsp_fingerprint_table();

  // Opens a session whose blocks go to `keeper`, with the module's clamps.
  quelt_error_t open(BlockKeeper& keeper, uint32_t code, uint32_t rate, uint32_t format, uint32_t channels,
                     const char* config, quelt_dsp_fp_session* out, Clamp clamp = Clamp::kNone) {
    // Set before create, because create receives the keeper as the context of the callback.
    keeper.fp = fp;
    quelt_error_t rc = fp->dsp_fp_create(nullptr, code, rate, format, channels, config, &BlockKeeper::callback,
                                         &keeper, out);
    if (rc) return rc;
    // The limits are read from the session after create has applied the config: "duration=3" gives
    // 3 and 3, the streamfp default 6 and 6.
    keeper.min_blocks = info_number(*out, "quelt_dsp_info_minblockreq");
    keeper.max_blocks = info_number(*out, "quelt_dsp_info_maxblockreq");
    // A clamp lowers the maximum only when the new value lies within the session's own range. A
    // range of 1 to 3 becomes 1 to 1 here and 1 to 2 for k6Stream, while 6 to 6 would stay as it
    // is.
    if (clamp == Clamp::k3Stream && keeper.min_blocks <= 1 && keeper.max_blocks >= 1) keeper.max_blocks = 1;
    if (clamp == Clamp::k6Stream && keeper.min_blocks <= 2 && keeper.max_blocks >= 2) keeper.max_blocks = 2;
    return 0;
  }
  uint32_t info_number(quelt_dsp_fp_session s, const char* key) {
    // Stays null if the lookup fails. The failure is then recorded with its key and the number
    // reads as 0, so the test goes on instead of crashing in atoi.
    const char* text = nullptr;
    EXPECT_EQ(fp->dsp_fp_info_get(s, key, &text), 0u) << key;
    return text ? uint32_t(atoi(text)) : 0;
  }
  std::string build(quelt_dsp_fp_session s, const std::vector<quelt_dsp_fp_block>& blocks) {
    char* text = nullptr;
    EXPECT_EQ(fp->dsp_fp_build(s, blocks.data(), uint32_t(blocks.size()), &text), 0u);
    // The text belongs to the engine's allocator, so it is copied before it is freed. A failed
    // build gives an empty string, and freeing null is allowed.
    std::string out = text ? text : "";
    fp->dsp_fp_text_free(text);
    return out;
  }
  // Writes `pcm` in pieces of `piece` bytes until the keeper completes or
  // the audio runs out, then ends the session.
  void feed(quelt_dsp_fp_session s, BlockKeeper& keeper, const std::string& pcm, size_t piece = 65536,
            uint32_t* status = nullptr) {
    // The last piece is cut to what is left. The assertions return from feed alone and need a void
    // function, which is why the end status goes out through a pointer.
    for (size_t at = 0; at < pcm.size() && !keeper.complete; at += piece) {
      ASSERT_EQ(fp->dsp_fp_write(s, pcm.data() + at, uint32_t(std::min(piece, pcm.size() - at)), 0), 0u);
    }
    // 99 is a status no test expects, so an end that succeeds without writing the status shows up
    // in the comparison.
    uint32_t end_status = 99;
    ASSERT_EQ(fp->dsp_fp_end(s, &end_status), 0u);
    if (status) *status = end_status;
  }
};

TEST_F(DspFingerprintTest, StartRegistersTheInterfacesAndCounts) {
  // Before the first start a null manager is refused as an error, while a stop is only answered
  // with a warning.
  EXPECT_EQ(quelt_dsp_start(nullptr), kInvalidArg);
  EXPECT_EQ(quelt_dsp_stop(), QUELT_WARN(QUELT_DSP_PKG, QUELT_CODE_NOT_INITED));
  // Starts are counted: two starts need two stops, and the third stop below is no longer answered
  // with 0.
  ASSERT_EQ(quelt_dsp_start(manager_), 0u);
  ASSERT_EQ(quelt_dsp_start(manager_), 0u);
  const void* iface = nullptr;
  ASSERT_EQ(manager_->interface_get(QUELT_IFACE_DSP_FINGERPRINT, 0, 0, &iface), 0u);
  auto* table = static_cast<const quelt_dsp_fingerprint_interface*>(iface);
  // One equal function pointer is enough to show that the registered interface leads to the same
  // engine as the fixture's table.
  EXPECT_EQ(table->dsp_fp_create, fp->dsp_fp_create);
  // The reference from interface_get is given back before the module is stopped.
  table->interface_release(iface);
  EXPECT_EQ(quelt_dsp_stop(), 0u);
  EXPECT_EQ(quelt_dsp_stop(), 0u);
  EXPECT_NE(quelt_dsp_stop(), 0u);
}

// Each algorithm completes after the expected number of blocks of music,
// by the block rules and the reported minimum and maximum.
TEST_F(DspFingerprintTest, EachAlgorithmCompletesAtItsBlockCount) {
  // min, max and block_ms are what the session reports; blocks is where the keeper completes after
  // the clamp. For 6stream the session says 1 to 3, the clamp makes it 1 to 2, and steady music
  // completes at 2 blocks of 3 s.
  struct Case {
    const char* name;
    uint32_t code;
    const char* config;
    Clamp clamp;
    uint32_t min, max, block_ms, blocks;
  } cases[] = {
      {"3stream weakbits 14", 4, nullptr, Clamp::k3Stream, 1, 3, 3000, 1},
      {"3stream weakbits 4", 14, nullptr, Clamp::k3Stream, 1, 3, 3000, 1},
      {"6stream", 8, nullptr, Clamp::k6Stream, 1, 3, 3000, 2},
      {"streamfp default", 30, nullptr, Clamp::kNone, 6, 6, 1000, 6},
      {"streamfp 1 s", 30, "duration=1", Clamp::kNone, 1, 1, 1000, 1},
      {"streamfp 3 s", 30, "audio_quality=10,duration=3", Clamp::kNone, 3, 3, 1000, 3},
      {"streamfp 9 s", 30, "duration=9", Clamp::kNone, 9, 9, 1000, 9},
      {"file", 1, nullptr, Clamp::kNone, 1, 12, 10000, 12},
  };
  // The longest print is the file print with 12 blocks of 10 s, so 125 s leaves 5 s to spare.
  std::string pcm = to_pcm(synth_music(125, 44100), 2, 2);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BlockKeeper keeper;
    quelt_dsp_fp_session s = nullptr;
    ASSERT_EQ(open(keeper, c.code, 44100, 2, 2, c.config, &s, c.clamp), 0u);
    // Asked of the session again, not of the keeper: the clamp changes only the keeper's copy, so
    // 3 is still reported for a print that completes at 1.
    EXPECT_EQ(info_number(s, "quelt_dsp_info_minblockreq"), c.min);
    // The upper-case spelling checks that info keys are found whatever their case.
    EXPECT_EQ(info_number(s, "QUELT_DSP_INFO_MAXBLOCKREQ"), c.max);
    EXPECT_EQ(info_number(s, "quelt_dsp_info_block_ms"), c.block_ms);
    // 44100 bytes are a quarter of a second of 16-bit stereo, so each block is put together from
    // several writes.
    feed(s, keeper, pcm, 44100);
    EXPECT_TRUE(keeper.complete);
    EXPECT_EQ(keeper.kept.size(), c.blocks);
    EXPECT_EQ(keeper.completed_at, c.blocks);
    std::string text = build(s, keeper.kept);
    EXPECT_FALSE(text.empty());
    // The file print, code 1, is Chromaprint text and not landmark text, so the landmark reader
    // cannot take it.
    if (c.code != 1) {
      const char* name = nullptr;
      const char* version = nullptr;
      EXPECT_EQ(fp->dsp_fp_info_get(s, "quelt_dsp_info_alias_name", &name), 0u);
      EXPECT_EQ(fp->dsp_fp_info_get(s, "quelt_dsp_info_alias_version", &version), 0u);
      EXPECT_STREQ(name, "QLMK");
      EXPECT_STREQ(version, "1.0");
      LmHeader header;
      LmPrint print;
      ASSERT_EQ(lm_text_read(text.data(), text.size(), &header, &print, nullptr, 0), 0u) << text.substr(0, 80);
      EXPECT_EQ(header.code, c.code);
      // The floor grows with the audio: the two blocks of 6stream must give more than 20 pairs and
      // more than 20 triplets.
      EXPECT_GT(print.pairs.size(), 10u * c.blocks);
      EXPECT_GT(print.triplets.size(), 10u * c.blocks);
    }
    fp->dsp_fp_release(s);
  }
}

// Blocks are classed by level and content, whatever the sample format.
TEST_F(DspFingerprintTest, BlocksAreClassedByLevelAndContent) {
  const uint32_t rate = 16000;
  auto constant = [&](float v) { return std::vector<float>(3 * rate, v); };
  std::vector<float> dither(3 * rate);
  // 7919 leaves 2 when divided by 3, so the samples run -1, 1, 0 and repeat, each in units of one
  // 16-bit step.
  for (size_t i = 0; i < dither.size(); ++i) dither[i] = float(int(i * 7919 % 3) - 1) / 32768.0f;
  std::vector<float> square(3 * rate);
  // Twenty samples at each level make a period of 40, which is 400 Hz at this rate.
  for (size_t i = 0; i < square.size(); ++i) square[i] = (i / 20) % 2 ? 1.0f : -1.0f;
  std::vector<float> bursts = constant(0.0f);
  // Each second starts with 0.1 s of music, 1600 of 16000 samples, and is zero for the rest. The
  // bursts are loud, yet the block as a whole must count as having little content.
  for (size_t i = 0; i < bursts.size(); i += rate) {
    std::vector<float> b = synth_music(0.1, rate);
    std::copy(b.begin(), b.end(), bursts.begin() + long(i));
  }
  struct Case {
    const char* name;
    std::vector<float> audio;
    uint32_t cls;
  } cases[] = {
      {"zeros", constant(0.0f), kBlockDigitalSilence},
      {"one step of dither", dither, kBlockDigitalSilence},
      {"noise at -70 dBFS", white_noise(3, rate, 0.000316f), kBlockNearSilence},
      {"DC offset", constant(0.5f), kBlockLittleContent},
      {"short bursts", bursts, kBlockLittleContent},
      {"music", synth_music(3, rate), kBlockAudio},
      {"white noise", white_noise(3, rate, 0.3f), kBlockAudio},
      {"full-scale square", square, kBlockAudio},
  };
  for (const Case& c : cases) {
    // The near-silent noise has a level of 0.000316, about 10 steps of 16-bit audio but only 0.04
    // of a step of 8-bit audio. It therefore cannot keep its class in format 1, whereas the dither
    // is digital silence in either format.
    for (uint32_t format : {1u, 2u, 3u}) {
      // One step of 16-bit dither is below the 8-bit step, and -70 dBFS noise too.
      if (format == 1 && (c.cls == kBlockNearSilence)) continue;
      SCOPED_TRACE(std::string(c.name) + " format " + std::to_string(format));
      BlockKeeper keeper;
      quelt_dsp_fp_session s = nullptr;
      // Code 4 works in blocks of 3 s, so the 3 s of audio fill one block and classes[0] judges
      // all of it.
      ASSERT_EQ(open(keeper, 4, rate, format, 1, nullptr, &s), 0u);
      feed(s, keeper, to_pcm(c.audio, format, 1));
      ASSERT_GE(keeper.classes.size(), 1u);
      EXPECT_EQ(keeper.classes[0], c.cls);
      fp->dsp_fp_release(s);
    }
  }
}

// Silence before enough audio starts over; silence after it ends the print.
TEST_F(DspFingerprintTest, SilentBlocksRestartOrEndAStreamPrint) {
  const uint32_t rate = 22050;
  std::vector<float> music = synth_music(12, rate);
  std::vector<float> audio(music.begin(), music.begin() + 2 * rate);  // 2 s, 1 s of silence, 10 s of music
  // Growing the vector from 2 s to 3 s appends exactly one second of zeros, which lines up with
  // the 1 s blocks as block 2.
  audio.resize(3 * rate, 0.0f);
  audio.insert(audio.end(), music.begin(), music.begin() + 10 * rate);
  BlockKeeper keeper;
  quelt_dsp_fp_session s = nullptr;
  ASSERT_EQ(open(keeper, 30, rate, 2, 1, "duration=3", &s), 0u);
  feed(s, keeper, to_pcm(audio, 2, 1));
  ASSERT_TRUE(keeper.complete);
  // classes is indexed by delivered block, counted from 0, and so also holds the silent block that
  // restarts the print.
  EXPECT_EQ(keeper.classes[2], kBlockDigitalSilence);
  EXPECT_EQ(keeper.completed_at, 6u);  // blocks 0-1 dropped by the silent block 2, then 3-5
  fp->dsp_fp_release(s);

  // Three seconds of music, then silence: the 6stream print ends with one block.
  BlockKeeper six;
  // The clamp leaves limits of 1 and 2 blocks. One block of music already meets the minimum, so
  // the silence after it completes the print instead of starting it over.
  ASSERT_EQ(open(six, 8, rate, 2, 1, nullptr, &s, Clamp::k6Stream), 0u);
  std::vector<float> short_music(music.begin(), music.begin() + 3 * rate);
  // Nine seconds make three blocks: one of music and two of silence.
  short_music.resize(9 * rate, 0.0f);
  feed(s, six, to_pcm(short_music, 2, 1));
  EXPECT_TRUE(six.complete);
  EXPECT_EQ(six.kept.size(), 1u);
  fp->dsp_fp_release(s);
}

// The end status says when no block of audio came at all.
TEST_F(DspFingerprintTest, EndReportsInsufficientAudio) {
  // Status 2 stands for no usable block and 0 for at least one. The 4 s case holds one full block,
  // and its remaining second does not spoil the result.
  struct Case {
    const char* name;
    std::vector<float> audio;
    uint32_t status;
  } cases[] = {
      {"silence", std::vector<float>(8000 * 4, 0.0f), 2},
      {"nothing", {}, 2},
      {"a second of music", synth_music(1, 8000), 2},  // a 3 s block's short tail
      {"music", synth_music(4, 8000), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BlockKeeper keeper;
    quelt_dsp_fp_session s = nullptr;
    ASSERT_EQ(open(keeper, 10, 8000, 2, 1, nullptr, &s), 0u);
    uint32_t status = 99;
    feed(s, keeper, to_pcm(c.audio, 2, 1), 65536, &status);
    EXPECT_EQ(status, c.status);
    // End may be called again and repeats its status, but a write after it is refused as out of
    // order.
    uint32_t again = 99;
    EXPECT_EQ(fp->dsp_fp_end(s, &again), 0u);
    EXPECT_EQ(again, c.status);
    EXPECT_EQ(fp->dsp_fp_write(s, "\0\0", 2, 0), kCallOrder);
    fp->dsp_fp_release(s);
  }
}

// ---- the file print and fpcalc ------------------------------------------

std::string write_wav(const std::string& pcm, uint32_t rate, uint32_t channels) {
  // The caller gets the path and must unlink the file; an empty string means it could not be
  // created or written. The header describes 16-bit PCM, so the samples must be in format 2.
  char path[] = "/tmp/dsp_fp_testXXXXXX";
  int fd = mkstemp(path);
  if (fd < 0) return "";
  // WAV numbers are little-endian: 44100 is 0xAC44 and is written as the bytes 44 AC 00 00.
  auto u32 = [](uint32_t v) { return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; };
  auto u16 = [](uint32_t v) { return std::string{char(v), char(v >> 8)}; };
  // The RIFF size counts everything after itself: 4 bytes of "WAVE", 24 of the fmt chunk and 8 of
  // the data chunk's header make 36, plus the samples.
  std::string h = "RIFF" + u32(36 + uint32_t(pcm.size())) + "WAVEfmt " + u32(16) + u16(1) + u16(channels) + u32(rate) +
                  u32(rate * channels * 2) + u16(channels * 2) + u16(16) + "data" + u32(uint32_t(pcm.size()));
  bool ok = write(fd, h.data(), h.size()) == ssize_t(h.size()) && write(fd, pcm.data(), pcm.size()) == ssize_t(pcm.size());
  close(fd);
  return ok ? path : "";
}

// The FINGERPRINT= line of fpcalc's output for `file`.
std::string fpcalc(const std::string& options, const std::string& file) {
  // Errors are discarded, so a run that fails or prints no such line ends as an empty string,
  // which the caller must check.
  std::string command = "fpcalc " + options + " '" + file + "' 2>/dev/null";
  FILE* p = popen(command.c_str(), "r");
  if (!p) return "";
  std::string out;
  char line[65536];
  while (fgets(line, sizeof line, p)) {
    // 12 is the length of "FINGERPRINT=", so only the value is kept; other lines such as the
    // duration are passed over.
    if (strncmp(line, "FINGERPRINT=", 12) == 0) out = line + 12;
  }
  pclose(p);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

TEST_F(DspFingerprintTest, FilePrintEqualsFpcalc) {
  // The reference is an external program, so without it the test is skipped instead of failed.
  if (system("command -v fpcalc >/dev/null 2>&1") != 0) GTEST_SKIP() << "fpcalc (libchromaprint-tools) is missing";
  struct Case {
    const char* name;
    uint32_t rate, channels;
    double seconds;
  } cases[] = {
      {"44.1 kHz stereo, 30 s", 44100, 2, 30},
      {"22.05 kHz mono, 20 s", 22050, 1, 20},
      {"48 kHz stereo, 140 s (cut at 120 s)", 48000, 2, 140},
      {"11.025 kHz mono, 12 s (no conversion)", 11025, 1, 12},
      {"96 kHz stereo, 15 s", 96000, 2, 15},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string pcm = to_pcm(synth_music(c.seconds, c.rate, 3), 2, c.channels);
    std::string wav = write_wav(pcm, c.rate, c.channels);
    ASSERT_FALSE(wav.empty());
    // 120 s equals the engine's own limit of 12 blocks of 10 s. Without the same cut, the 140 s
    // case would compare prints of different lengths.
    std::string expected = fpcalc("-length 120", wav);
    std::string expected_raw = fpcalc("-raw -length 120", wav);
    // Removed before the results are asserted, so a failure there leaves no temporary file behind.
    unlink(wav.c_str());
    ASSERT_FALSE(expected.empty());

    BlockKeeper keeper;
    quelt_dsp_fp_session s = nullptr;
    ASSERT_EQ(open(keeper, 1, c.rate, 2, c.channels, nullptr, &s), 0u);
    // 7777 is odd, so writes end inside samples and stereo frames.
    feed(s, keeper, pcm, 7777);
    std::string text = build(s, keeper.kept);
    EXPECT_EQ(text, expected);
    uint32_t* raw = nullptr;
    int size = 0, algorithm = 0;
    // The final 1 says that the text is base64. The decoded values are joined by commas in the
    // form fpcalc prints with -raw, which checks the numbers as well as the encoding.
    ASSERT_EQ(chromaprint_decode_fingerprint(text.data(), int(text.size()), &raw, &size, &algorithm, 1), 1);
    std::string ours;
    for (int i = 0; i < size; ++i) ours += (i ? "," : "") + std::to_string(raw[i]);
    // The array was allocated by the library and has to go back through its own function.
    chromaprint_dealloc(raw);
    std::string theirs = expected_raw;
    EXPECT_EQ(ours, theirs);
    fp->dsp_fp_release(s);
  }
}

// ---- hostile audio --------------------------------------------------------

TEST_F(DspFingerprintTest, BadArgumentsAnswerClearErrors) {
  BlockKeeper keeper;
  // The loop below calls create directly and so bypasses open, which would otherwise set this.
  keeper.fp = fp;
  quelt_dsp_fp_session s = nullptr;
  // Each row spoils one argument of an otherwise valid call, so the expected code can be traced to
  // that argument.
  struct Case {
    const char* name;
    uint32_t code, rate, format, channels;
    const char* config;
    quelt_error_t rc;
  } cases[] = {
      {"code 0", 0, 44100, 2, 2, nullptr, kUnsupported},
      {"code 15", 15, 44100, 2, 2, nullptr, kUnsupported},
      {"rate 0", 30, 0, 2, 2, nullptr, kUnsupported},
      {"rate past 10 MHz", 30, 10000001, 2, 2, nullptr, kUnsupported},
      {"format 4", 30, 44100, 4, 2, nullptr, kUnsupported},
      {"3 channels", 30, 44100, 2, 3, nullptr, kUnsupported},
      {"0 channels", 30, 44100, 2, 0, nullptr, kUnsupported},
      {"duration 10", 30, 44100, 2, 2, "duration=10", kInvalidArg},
      {"weakbits 3", 30, 44100, 2, 2, "audio_quality=3", kInvalidArg},
      {"unknown key", 30, 44100, 2, 2, "speed=1", kInvalidArg},
      {"no value", 30, 44100, 2, 2, "duration=", kInvalidArg},
      {"trailing text", 30, 44100, 2, 2, "duration=3x", kInvalidArg},
  };
  LogCapture log({QUELT_DSP_PKG}, QUELT_LOG_ERROR);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Cleared for each row, so the count of exactly one error line belongs to this create call.
    log.clear();
    EXPECT_EQ(fp->dsp_fp_create(nullptr, c.code, c.rate, c.format, c.channels, c.config, &BlockKeeper::callback,
                                &keeper, &s),
              c.rc);
    // A refused create leaves the output null, so nothing has to be released between rows.
    EXPECT_EQ(s, nullptr);
    const quelt_manager_errorinfo* record = quelt_manager_errorinfo_get();
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->code, c.rc);
    EXPECT_NE(record->message, nullptr);
    ASSERT_EQ(log.count_level(QUELT_LOG_ERROR), 1u);
    EXPECT_FALSE(log.lines()[0].text.empty());
  }
  EXPECT_EQ(fp->dsp_fp_create(nullptr, 30, 8000, 2, 1, nullptr, nullptr, &keeper, &s), kInvalidArg);
  ASSERT_EQ(open(keeper, 30, 8000, 2, 1, nullptr, &s), 0u);
  EXPECT_EQ(fp->dsp_fp_write(s, nullptr, 2, 0), kInvalidArg);
  // The last argument of write must be 0; the session's error text, read next, names it as
  // reserved.
  EXPECT_EQ(fp->dsp_fp_write(s, "\0\0", 2, 1), kInvalidArg);
  const char* text = nullptr;
  EXPECT_EQ(fp->dsp_fp_info_get(s, "quelt_dsp_info_error", &text), 0u);
  EXPECT_NE(strstr(text, "reserved"), nullptr) << text;
  EXPECT_EQ(fp->dsp_fp_write(nullptr, "\0\0", 2, 0), kBadHandle);
  EXPECT_EQ(fp->dsp_fp_end(s, nullptr), kInvalidArg);
  EXPECT_EQ(fp->dsp_fp_info_get(s, "quelt_dsp_info_nothing", &text), QUELT_WARN(QUELT_DSP_PKG, QUELT_CODE_NOT_FOUND));

  // A block of a file session is refused by a stream session's build.
  BlockKeeper file_keeper;
  quelt_dsp_fp_session f = nullptr;
  ASSERT_EQ(open(file_keeper, 1, 8000, 2, 1, nullptr, &f), 0u);
  feed(f, file_keeper, to_pcm(synth_music(5, 8000), 2, 1));
  // Five seconds do not fill a 10 s block, so this one block is the tail delivered when the
  // session ends.
  ASSERT_EQ(file_keeper.kept.size(), 1u);
  char* built = nullptr;
  EXPECT_EQ(fp->dsp_fp_build(s, file_keeper.kept.data(), 1, &built), kInvalidArg);
  EXPECT_EQ(fp->dsp_fp_build(s, nullptr, 1, &built), kInvalidArg);
  // Neither refusal may touch the output, so there is nothing to free.
  EXPECT_EQ(built, nullptr);
  EXPECT_EQ(fp->dsp_fp_release(f), 0u);
  EXPECT_EQ(fp->dsp_fp_release(s), 0u);
  EXPECT_EQ(fp->dsp_fp_release(nullptr), 0u);
  EXPECT_EQ(fp->dsp_fp_text_free(nullptr), 0u);
}

// Writes cut anywhere, even inside a sample, give the print of one write.
TEST_F(DspFingerprintTest, PiecesOfAnySizeGiveTheSamePrint) {
  std::string pcm = to_pcm(synth_music(7, 11025), 2, 2);
  for (uint32_t code : {1u, 30u}) {
    std::string whole;
    // The whole buffer comes first and sets the reference. Pieces of 1, 3 and 4093 bytes then
    // split 16-bit samples and 4-byte frames at changing places.
    for (size_t piece : {pcm.size(), size_t(1), size_t(3), size_t(4093)}) {
      SCOPED_TRACE("code " + std::to_string(code) + " piece " + std::to_string(piece));
      BlockKeeper keeper;
      quelt_dsp_fp_session s = nullptr;
      ASSERT_EQ(open(keeper, code, 11025, 2, 2, nullptr, &s), 0u);
      // A null pointer is accepted when the length is 0, while null with a length of 2 is an
      // invalid argument. Empty writes between pieces must not change the print either.
      ASSERT_EQ(fp->dsp_fp_write(s, nullptr, 0, 0), 0u);
      for (size_t at = 0; at < pcm.size(); at += piece) {
        ASSERT_EQ(fp->dsp_fp_write(s, pcm.data() + at, uint32_t(std::min(piece, pcm.size() - at)), 0), 0u);
        ASSERT_EQ(fp->dsp_fp_write(s, pcm.data(), 0, 0), 0u);
      }
      uint32_t status = 0;
      ASSERT_EQ(fp->dsp_fp_end(s, &status), 0u);
      std::string text = build(s, keeper.kept);
      if (whole.empty()) whole = text;
      EXPECT_EQ(text, whole);
      fp->dsp_fp_release(s);
    }
  }
}

// Rates from 1 Hz to 10 MHz are taken; odd audio at them ends cleanly.
TEST_F(DspFingerprintTest, ExtremeRatesWork) {
  for (uint32_t code : {1u, 4u, 30u}) {
    for (uint32_t rate : {1u, 10000000u}) {
      SCOPED_TRACE("code " + std::to_string(code) + " rate " + std::to_string(rate));
      BlockKeeper keeper;
      quelt_dsp_fp_session s = nullptr;
      ASSERT_EQ(open(keeper, code, rate, 2, 1, nullptr, &s), 0u);
      // At 1 Hz 40 s are just 40 samples, so noise is used. At 10 MHz 3.5 s are enough for one 3 s
      // block of code 4.
      double seconds = rate == 1 ? 40 : 3.5;
      std::vector<float> audio = rate == 1 ? white_noise(seconds, rate, 0.3f) : synth_music(seconds, 48000);
      if (rate != 1) {
        // Each sample repeated to 10 MHz-ish: the content stays audible.
        std::vector<float> wide;
        wide.reserve(size_t(seconds * rate));
        // Maps each output position back to the 48 kHz source, so a sample repeats about 208
        // times. The last index is 34999999 * 48000 / 10000000 = 167999, inside the 168000 source
        // samples.
        for (size_t i = 0; wide.size() < size_t(seconds * rate); ++i) wide.push_back(audio[(i * 48000ull) / rate]);
        audio.swap(wide);
      }
      uint32_t status = 99;
      // The 10 MHz audio is 70 MB, so pieces of 4 MiB keep the number of writes to 17 at most.
      feed(s, keeper, to_pcm(audio, 2, 1), 1 << 22, &status);
      EXPECT_LE(status, 2u);
      if (rate != 1) {
        EXPECT_FALSE(keeper.kept.empty());
      }
      // Called even if no block was kept, since build must also answer 0 for an empty list.
      build(s, keeper.kept);
      fp->dsp_fp_release(s);
    }
  }
}

// One write of 2^31 bytes (of silence, mapped from the zero page).
TEST_F(DspFingerprintTest, AWriteOfTwoGigabytes) {
  // 2^31 fits the 32-bit unsigned length but not a signed one. At 32000 bytes a second it is more
  // than 18 hours of audio in one call.
  const size_t size = size_t(1) << 31;
  void* zero = mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (zero == MAP_FAILED) GTEST_SKIP() << "cannot map 2 GiB";
  for (uint32_t code : {1u, 4u}) {
    SCOPED_TRACE("code " + std::to_string(code));
    BlockKeeper keeper;
    quelt_dsp_fp_session s = nullptr;
    ASSERT_EQ(open(keeper, code, 8000, 2, 2, nullptr, &s), 0u);
    EXPECT_EQ(fp->dsp_fp_write(s, zero, uint32_t(size), 0), 0u);
    uint32_t status = 0;
    EXPECT_EQ(fp->dsp_fp_end(s, &status), 0u);
    EXPECT_EQ(status, 2u);
    EXPECT_TRUE(keeper.kept.empty());
    fp->dsp_fp_release(s);
  }
  munmap(zero, size);
}

// Every allocation of a session's life fails in turn: the failing call
// answers NO_MEMORY, the others still work, and nothing leaks.
TEST_F(DspFingerprintTest, AllocationFailureSweep) {
  std::string pcm = to_pcm(synth_music(7, 22050), 2, 2);
  for (uint32_t code : {1u, 4u, 30u}) {
    // n moves the failure one allocation further each round, until a run finishes without reaching
    // it.
    for (uint64_t n = 1;; ++n) {
      SCOPED_TRACE("code " + std::to_string(code) + " allocation " + std::to_string(n));
      ASSERT_LT(n, 2000u) << "scenario never succeeded";
      // Taken before the inner scope, whose end destroys the keeper, so both counts are made with
      // nothing of this round alive.
      uint64_t live = quelt_manager_mem_live_count();
      bool hit = false;
      {
        BlockKeeper keeper;
        keeper.fp = fp;
        quelt_dsp_fp_session s = nullptr;
        quelt_manager_mem_fail_nth(n);
        quelt_error_t rc = open(keeper, code, 22050, 2, 2, code == 30 ? "duration=3" : nullptr, &s);
        if (rc == 0) {
          // Writing goes on after a failed call, to show that the session stays usable. The end
          // and the build are tried for the same reason.
          for (size_t at = 0; at < pcm.size(); at += 30000) {
            rc = fp->dsp_fp_write(s, pcm.data() + at, uint32_t(std::min<size_t>(30000, pcm.size() - at)), 0);
            ASSERT_TRUE(rc == 0 || rc == kNoMemory) << rc;
          }
          uint32_t status = 0;
          rc = fp->dsp_fp_end(s, &status);
          ASSERT_TRUE(rc == 0 || rc == kNoMemory) << rc;
          char* text = nullptr;
          // The kept blocks may be fewer than usual or none after a failure; build may run out of
          // memory but must not answer with another error.
          rc = fp->dsp_fp_build(s, keeper.kept.data(), uint32_t(keeper.kept.size()), &text);
          ASSERT_TRUE(rc == 0 || rc == kNoMemory) << rc;
          if (rc) {
            EXPECT_EQ(text, nullptr);
          }
          fp->dsp_fp_text_free(text);
          fp->dsp_fp_release(s);
        } else {
          ASSERT_EQ(rc, kNoMemory);
          EXPECT_EQ(s, nullptr);
        }
        // Read first, then the failure is switched off, so the checks that follow allocate
        // normally.
        hit = quelt_manager_mem_fail_hit() != 0;
        quelt_manager_mem_fail_nth(0);
      }
      EXPECT_EQ(quelt_manager_mem_live_count(), live);
      // No hit means that n lies past the last allocation, so each earlier one has failed once.
      if (!hit) break;
    }
  }
}

// The stream print keeps its hashes through a gain change and most of
// them through added noise (the robustness figures come from real music,
// measured by scripts/eval_stream_fp).
TEST_F(DspFingerprintTest, StreamPrintSurvivesGainAndNoise) {
  const uint32_t rate = 16000;
  std::vector<float> music = synth_music(6, rate, 5);
  // Returns a value, so it can only use EXPECT checks; the ASSERT forms need a void function.
  auto print_of = [&](const std::vector<float>& audio) {
    BlockKeeper keeper;
    quelt_dsp_fp_session s = nullptr;
    EXPECT_EQ(open(keeper, 30, rate, 3, 1, "duration=6", &s), 0u);
    feed(s, keeper, to_pcm(audio, 3, 1));
    std::string text = build(s, keeper.kept);
    fp->dsp_fp_release(s);
    auto print = std::make_unique<LmPrint>();
    LmHeader header;
    EXPECT_EQ(lm_text_read(text.data(), text.size(), &header, print.get(), nullptr, 0), 0u);
    return print;
  };
  // The share of clean records that have the same hash in the other print at most one time step
  // away: a record at 10 matches 9, 10 or 11. Extra records in the other print cost nothing, and
  // an empty clean print gives 0, which fails the limits below.
  auto share = [](const HostBuf<LmRecord>& clean, const HostBuf<LmRecord>& other) {
    size_t found = 0;
    for (size_t i = 0; i < clean.size(); ++i) {
      for (size_t j = 0; j < other.size(); ++j) {
        // Both sides add instead of subtracting, so a time of 0 cannot wrap around.
        if (other[j].hash == clean[i].hash && other[j].time + 1 >= clean[i].time && other[j].time <= clean[i].time + 1) {
          ++found;
          break;
        }
      }
    }
    return clean.size() ? double(found) / double(clean.size()) : 0.0;
  };
  auto clean = print_of(music);
  std::vector<float> quiet = music, noisy = music;
  // A factor of 0.25 is about 12 dB quieter.
  for (float& v : quiet) v *= 0.25f;
  std::vector<float> noise = white_noise(6, rate, 0.03f, 11);  // about 10 dB below the music
  for (size_t i = 0; i < noisy.size(); ++i) noisy[i] += noise[i];
  auto q = print_of(quiet);
  auto n = print_of(noisy);
  EXPECT_GT(share(clean->pairs, q->pairs), 0.9);
  EXPECT_GT(share(clean->triplets, q->triplets), 0.9);
  EXPECT_GT(share(clean->pairs, n->pairs), 0.3);
  EXPECT_GT(share(clean->triplets, n->triplets), 0.3);
}

// Sessions on many threads at once (the analysis shares one FFT plan)
// give the prints one thread gives.
TEST_F(DspFingerprintTest, ThreadsFingerprintAtOnce) {
  std::string pcm = to_pcm(synth_music(4, 22050, 9), 2, 2);
  const uint32_t codes[] = {1, 4, 30};
  // The keeper and the session are local to each call, and the captured audio is only read, so
  // runs do not share data of their own. A failed open or build gives an empty string, which the
  // final check rejects.
  auto run = [&](uint32_t code) {
    BlockKeeper keeper;
    quelt_dsp_fp_session s = nullptr;
    if (open(keeper, code, 22050, 2, 2, code == 30 ? "duration=3" : nullptr, &s) != 0) return std::string();
    for (size_t at = 0; at < pcm.size(); at += 4096) {
      fp->dsp_fp_write(s, pcm.data() + at, uint32_t(std::min<size_t>(4096, pcm.size() - at)), 0);
    }
    uint32_t status = 0;
    fp->dsp_fp_end(s, &status);
    char* text = nullptr;
    std::string out;
    if (fp->dsp_fp_build(s, keeper.kept.data(), uint32_t(keeper.kept.size()), &text) == 0) out = text;
    fp->dsp_fp_text_free(text);
    fp->dsp_fp_release(s);
    return out;
  };
  std::string expected[3];
  // The reference prints are made one after the other, before any thread starts.
  for (int k = 0; k < 3; ++k) expected[k] = run(codes[k]);
  // Sized in advance, so each thread assigns its own element and the vector never moves. With t %
  // 3, each code runs in four threads.
  std::vector<std::string> got(12);
  std::vector<std::thread> threads;
  for (int t = 0; t < 12; ++t) threads.emplace_back([&, t] { got[t] = run(codes[t % 3]); });
  for (std::thread& t : threads) t.join();
  for (int t = 0; t < 12; ++t) {
    EXPECT_FALSE(got[t].empty());
    EXPECT_EQ(got[t], expected[t % 3]) << "thread " << t;
  }
}

}  // namespace
