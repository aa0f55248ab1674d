// Decoding audio files with FFmpeg's libraries for the tools.
#include <stdio.h>
#include <unistd.h>

#include <string>

#include "dsp_audio.h"
#include "dsp_audio_file.h"
#include "test_support.h"

namespace {

// Returns the path of a new temporary file holding the bytes, or an empty string if it cannot be
// created or fully written. The caller unlinks it.
std::string write_file(const std::string& bytes) {
  char path[] = "/tmp/dsp_audio_fileXXXXXX";
  int fd = mkstemp(path);
  if (fd < 0) return "";
  bool ok = write(fd, bytes.data(), bytes.size()) == ssize_t(bytes.size());
  close(fd);
  return ok ? path : "";
}

std::string wav(const std::string& pcm, uint32_t rate, uint32_t channels) {
  // Least significant byte first, as RIFF stores numbers: 44100 is 0xAC44 and becomes 44 AC 00 00.
  auto u32 = [](uint32_t v) { return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; };
  auto u16 = [](uint32_t v) { return std::string{char(v), char(v >> 8)}; };
  // The RIFF size counts what follows it: 4 bytes of "WAVE", 24 of the format chunk and 8 of the
  // data header make 36, plus the samples.
  return "RIFF" + u32(36 + uint32_t(pcm.size())) + "WAVEfmt " + u32(16) + u16(1) + u16(channels) + u32(rate) +
         u32(rate * channels * 2) + u16(channels * 2) + u16(16) + "data" + u32(uint32_t(pcm.size())) + pcm;
}

TEST(DspAudioFile, WavDecodesToItsOwnSamples) {
  struct Case {
    const char* name;
    uint32_t rate, channels;
    double start, length;
    // Half a second into 44100 Hz audio is frame 22050, and 0.25 s is 11025 frames. A length of 0
    // reads to the end.
    size_t first, frames;  // expected frames of the source
  } cases[] = {
      {"mono, all", 22050, 1, 0, 0, 0, 22050},
      {"stereo, all", 44100, 2, 0, 0, 0, 44100},
      {"stereo, 0.25 s from 0.5 s", 44100, 2, 0.5, 0.25, 22050, 11025},
      {"start past the end", 8000, 1, 5, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string pcm = to_pcm(synth_music(1, c.rate), 2, c.channels);
    std::string path = write_file(wav(pcm, c.rate, c.channels));
    dsp_audio_pcm out{};
    char message[256];
    ASSERT_EQ(dsp_audio_decode_file(path.c_str(), c.start, c.length, &out, message, sizeof message), 0) << message;
    unlink(path.c_str());
    EXPECT_EQ(out.sample_rate, c.rate);
    EXPECT_EQ(out.channels, c.channels);
    ASSERT_EQ(out.frames, c.frames);
    // Two bytes per sample: in the third case the comparison starts 22050 * 2 * 2 = 88200 bytes
    // into the source.
    EXPECT_EQ(memcmp(out.samples, pcm.data() + c.first * c.channels * 2, c.frames * c.channels * 2), 0);
    dsp_audio_pcm_free(&out);
    EXPECT_EQ(out.samples, nullptr);
  }
}

// A receiver that has enough stops the decoding without a failure.
TEST(DspAudioFile, StreamStopsWhenTheReceiverSaysSo) {
  std::string path = write_file(wav(to_pcm(synth_music(3, 44100), 2, 2), 44100, 2));
  struct Count {
    uint64_t frames = 0;
    int pieces = 0;
  } count;
  // Without captures the lambda converts to a plain function pointer, so its state travels through
  // the data argument. Returning 1 on the second piece asks the decoder to stop.
  auto sink = [](void* data, const int16_t*, uint64_t frames) {
    auto* c = static_cast<Count*>(data);
    c->frames += frames;
    return ++c->pieces == 2 ? 1 : 0;
  };
  uint32_t rate = 0, channels = 0;
  char message[256];
  EXPECT_EQ(dsp_audio_decode_stream(path.c_str(), 0, 0, &rate, &channels, sink, &count, message, sizeof message), 0)
      << message;
  unlink(path.c_str());
  EXPECT_EQ(rate, 44100u);
  EXPECT_EQ(channels, 2u);
  EXPECT_EQ(count.pieces, 2);
  EXPECT_GT(count.frames, 0u);
  // The source holds 132300 frames, so a smaller count shows that the rest was not delivered.
  EXPECT_LT(count.frames, 3u * 44100);
}

TEST(DspAudioFile, UnreadableFilesAnswerAReason) {
  std::string garbage = write_file(std::string(4096, '\x5a'));
  // The full header is 44 bytes. Thirty bytes end inside the byte rate, before any data chunk.
  std::string header_only = write_file(wav(std::string(), 44100, 2).substr(0, 30));
  std::string empty = write_file("");
  struct Case {
    const char* name;
    std::string path;
    double start, length;
    // Text the message must contain. Where it is the file's path, the pointer borrows from a
    // string above that outlives the table.
    const char* says;
  } cases[] = {
      {"missing", "/nonexistent/dir/song.flac", 0, 0, "cannot open"},
      {"garbage", garbage, 0, 0, garbage.c_str()},
      {"cut header", header_only, 0, 0, header_only.c_str()},
      {"empty", empty, 0, 0, empty.c_str()},
      {"negative start", garbage, -1, 0, "0 s or more"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dsp_audio_pcm out{};
    char message[256];
    EXPECT_EQ(dsp_audio_decode_file(c.path.c_str(), c.start, c.length, &out, message, sizeof message), -1);
    EXPECT_NE(std::string(message).find(c.says), std::string::npos) << message;
    EXPECT_EQ(out.samples, nullptr);
  }
  for (const std::string& p : {garbage, header_only, empty}) unlink(p.c_str());
  // Freeing a null pointer must do nothing.
  dsp_audio_pcm_free(nullptr);
}

}  // namespace
