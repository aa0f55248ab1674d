// The fingerprint engine: sessions that take PCM, cut it into classed
// blocks and build fingerprint text from blocks. The file kind is
// Chromaprint's; the stream kinds are the landmark print of landmark.h.
#include "fp_engine.h"

#include <chromaprint.h>
#include <math.h>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}
#include <soxr.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>

#include <bit>

#include <algorithm>

#include "dsp_internal.h"
#include "fp_text.h"
#include "landmark.h"

// Sessions cut PCM into fixed-length blocks, class each by loudness, and turn chosen blocks into
// fingerprint text. fp_write joins split frames and passes whole ones to process_frames, which
// decodes, measures and converts them and calls finish_block at block boundaries; fp_end drains
// the converters and closes the tail. File sessions feed one running Chromaprint context and give
// a block the items added since the last one; stream sessions store mono audio and leave the
// landmark work to fp_build. Blocks belong to the callback's side, which frees them with
// fp_block_release. Lack of memory costs a block, not the session.
static_assert(std::endian::native == std::endian::little, "16-bit input is copied as it is");

namespace {

// Both structs hold their tag as the first member, so valid() can refuse a block passed as a
// session, or the other way round, before it uses other fields.
constexpr uint32_t kSessionTag = 0xD5F05E55u;
constexpr uint32_t kBlockTag = 0xD5F0B10Cu;

// Also the size of the mono buffer and of decode_as's stack array, so no decode step may take more
// frames than this.
constexpr uint32_t kChunk = 4096;      // input frames converted per step
constexpr uint32_t kOutChunk = 8192;   // resampler output per call
constexpr uint32_t kFileBlockSeconds = 10;
constexpr uint32_t kFileBlocks = 12;   // 120 s of audio go into a file print
constexpr uint32_t kStreamBlockSeconds = 3;
constexpr uint32_t kStreamMaxBlocks = 3;
constexpr uint32_t kStreamFpBlockSeconds = 1;
constexpr uint32_t kDefaultWeakbits = 9;
constexpr uint32_t kDefaultDuration = 6;
// Chromaprint works at 11025 Hz mono. At 4 kHz to 384 kHz the audio is
// brought there by libswresample set up as fpcalc sets it up, which keeps
// the print equal to fpcalc's; other rates go through libsoxr.
constexpr uint32_t kChromaRate = 11025;
constexpr uint32_t kNativeLo = 4000;
constexpr uint32_t kNativeHi = 384000;

// Block class thresholds, on the mono mix scaled to [-1, 1).
constexpr double kDigitalSilencePeak = 1.0 / 32768.0;
constexpr double kNearSilenceRms = 0.001;  // -60 dBFS
// Compared as a square with the variance of a frame, which spares a square root per frame.
constexpr double kActiveFrameRms = 0.0031623;  // -50 dBFS over 20 ms
constexpr double kMinActiveShare = 0.25;

const char kAliasName[] = "QLMK";
const char kAliasVersion[] = "1.0";

enum class Kind { kFile, kStream };

// Sums over one block in two levels: the f-prefixed fields belong to the 20 ms frame still open,
// and the others take them over when that frame is full. A total over the block therefore needs
// sum + fsum, while count already includes the open frame.
struct Stats {
  double peak = 0, sum = 0, sumsq = 0;
  uint64_t count = 0, frames = 0, active = 0;
  double fsum = 0, fsumsq = 0;
  uint64_t fcount = 0;
};

// The variance is used instead of the plain power, so a constant offset does not make a frame
// active. n must not be 0.
bool frame_active(double sum, double sumsq, uint64_t n) {
  double mean = sum / double(n);
  return sumsq / double(n) - mean * mean > kActiveFrameRms * kActiveFrameRms;
}

// The tests run from the strictest silence to the weakest content, and the first match decides.
// short_tail only matters for a block that would otherwise be kBlockAudio.
uint32_t classify(const Stats& s, bool short_tail) {
  if (s.count == 0) return kBlockLittleContent;
  if (s.peak <= kDigitalSilencePeak) return kBlockDigitalSilence;
  double mean = (s.sum + s.fsum) / double(s.count);
  double power = (s.sumsq + s.fsumsq) / double(s.count);
  double ac = power - mean * mean;
  // The signal hardly moves here. If its power is still high, it is a constant offset and not
  // silence: a steady 0.1 has power 0.01 and variance 0, which gives kBlockLittleContent.
  if (ac < kNearSilenceRms * kNearSilenceRms) return power >= kNearSilenceRms * kNearSilenceRms ? kBlockLittleContent : kBlockNearSilence;
  // An unfinished 20 ms frame at the end of the block counts as a full one, so a very short tail
  // still has a frame to judge.
  uint64_t frames = s.frames + (s.fcount ? 1 : 0);
  uint64_t active = s.active + (s.fcount && frame_active(s.fsum, s.fsumsq, s.fcount) ? 1 : 0);
  // A full 3 s block has 150 frames at 44100 Hz, so 37 active frames are too few (37 < 37.5) and
  // 38 are enough.
  if (double(active) < kMinActiveShare * double(frames)) return kBlockLittleContent;
  return short_tail ? kBlockLittleContent : kBlockAudio;
}

}  // namespace

// A finished block owns its audio or raw array and does not point back to its session. Only one of
// the two arrays is used, depending on kind.
struct quelt_dsp_fp_block_s {
  uint32_t tag = kBlockTag;
  Kind kind = Kind::kStream;
  uint32_t cls = 0;
  uint64_t seq = 0;
  uint64_t start_ms = 0, duration_ms = 0;
  float* audio = nullptr;  // stream kinds: kLmRate mono
  size_t audio_len = 0;
  uint32_t* raw = nullptr;  // file kind: Chromaprint's items
  size_t raw_len = 0;
  // One buffer per information key, so texts fetched for different keys stay valid side by side.
  // 24 characters hold the 20 digits of the largest 64-bit value and the terminator.
  char text[3][24] = {};

  ~quelt_dsp_fp_block_s() {
    mem_free(audio);
    mem_free(raw);
    tag = 0;
  }
};

struct quelt_dsp_fp_session_s {
  uint32_t tag = kSessionTag;
  Kind kind = Kind::kStream;
  uint32_t code = 0, rate = 0, format = 0, channels = 0, frame_bytes = 0;
  uint32_t weakbits = kDefaultWeakbits, duration = kDefaultDuration;
  // min_blocks and max_blocks are only reported through the info texts; fp_build does not enforce
  // them.
  uint32_t block_seconds = 0, min_blocks = 0, max_blocks = 0;
  uint64_t block_frames = 0;  // input frames per block
  uint64_t frame_len = 0;     // input frames per 20 ms activity frame
  quelt_dsp_fp_block_fn callback = nullptr;
  void* callback_data = nullptr;

  // Bytes of a frame that a write left incomplete. The largest frame, two 32-bit channels, is
  // exactly 8 bytes.
  uint8_t carry[8] = {};
  uint32_t carry_len = 0;
  // block_pos counts input frames, before resampling, and stays below block_frames between calls.
  // seq is the number of the current block and advances for dropped blocks too.
  uint64_t block_pos = 0, seq = 0;
  Stats stats;
  uint32_t last_class = kBlockLittleContent;
  // block_lost applies to the current block and is cleared for the next one. failed stays set once
  // the Chromaprint path has refused audio, and decides the end status.
  bool block_lost = false, ended = false, failed = false, any_audio = false, in_callback = false;
  uint32_t end_status = 0;
  void (*decode)(const uint8_t*, uint32_t, float*, int16_t*) = nullptr;

  HostBuf<float> mono;
  HostBuf<int16_t> pcm16;
  HostBuf<float> resampled;
  soxr_t soxr = nullptr;
  HostBuf<float> audio;  // stream kinds: the current block at kLmRate

  ChromaprintContext* chroma = nullptr;
  SwrContext* swr = nullptr;
  // native selects libswresample instead of libsoxr and is only consulted for the file kind.
  // raw_taken is the number of Chromaprint items already handed out in blocks.
  bool native = true, chroma_done = false;
  int raw_taken = 0;

  // Formatted once in fp_create, so that fp_info_get can return pointers that live as long as the
  // session.
  char min_text[12] = {}, max_text[12] = {}, block_ms_text[16] = {};
  char error[256] = {};

  // Each handle is tested because fp_create also deletes sessions that are only partly set up. The
  // HostBuf members free their memory themselves.
  ~quelt_dsp_fp_session_s() {
    if (soxr) soxr_delete(soxr);
    if (chroma) chromaprint_free(chroma);
    if (swr) swr_free(&swr);
    tag = 0;
  }
};

namespace {

using Session = quelt_dsp_fp_session_s;
using Block = quelt_dsp_fp_block_s;

// Formats the sentence once, cut to 255 characters, and sends it to the session, the thread's
// error record and the log. s may be null when there is no usable session. It returns the code, so
// a caller can report and return in one statement.
quelt_error_t fail(Session* s, quelt_error_t code, const char* format, ...) QUELT_PRINTF(3, 4);
quelt_error_t fail(Session* s, quelt_error_t code, const char* format, ...) {
  char text[256];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof text, format, args);
  va_end(args);
  if (s) snprintf(s->error, sizeof s->error, "%s", text);
  // The thread's error record carries the sentence to whoever called the
  // engine (the module adopts it as its own operation's message).
  host_errorinfo_set(code, code, "quelt_dsp", text);
  dsp_log_error(code, "%s", text);
  return code;
}

bool valid(const Session* s) { return s && s->tag == kSessionTag; }
bool valid(const Block* b) { return b && b->tag == kBlockTag; }

// Settings read from the configuration text "audio_quality=N,duration=N".
quelt_error_t parse_config(const char* config, uint32_t* weakbits, uint32_t* duration) {
  if (!config) return 0;
  const char* p = config;
  while (*p) {
    const char* eq = strchr(p, '=');
    const char* end = strchr(p, ',');
    if (!end) end = p + strlen(p);
    // strchr looks through the whole remaining text, so the '=' it finds may belong to a later
    // item. In "duration,audio_quality=9" it lies behind the comma, and the first item is refused.
    if (!eq || eq > end) {
      return fail(nullptr, DSPERR_INVALID_ARG,
                  "fingerprint configuration \"%s\": expected key=value items separated by commas", config);
    }
    size_t key_len = size_t(eq - p);
    char* num_end = nullptr;
    // The digit check comes first because strtoul itself would accept leading blanks and signs. If
    // it fails, num_end stays null and can not equal end.
    unsigned long v = (eq + 1 < end && eq[1] >= '0' && eq[1] <= '9') ? strtoul(eq + 1, &num_end, 10) : 0;
    // The number must reach exactly to the comma or the end of the text: "duration=5s" stops at
    // the 's' and is refused.
    bool number = num_end == end;
    if (key_len == 13 && strncmp(p, "audio_quality", 13) == 0 && number && v >= 4 && v <= 14) {
      *weakbits = uint32_t(v);
    } else if (key_len == 8 && strncmp(p, "duration", 8) == 0 && number && v >= 1 && v <= 9) {
      *duration = uint32_t(v);
    } else {
      return fail(nullptr, DSPERR_INVALID_ARG,
                  "fingerprint configuration \"%s\": keys are audio_quality (4 to 14) and duration (1 to 9 "
                  "seconds)",
                  config);
    }
    // Steps over the comma. A trailing comma leads to the end of the text and is accepted.
    p = *end ? end + 1 : end;
  }
  return 0;
}

// One sample of format code F as a 16-bit value and as a float in [-1, 1).
template <uint32_t F>
inline float sample_at(const uint8_t* p, int16_t* v16) {
  // 8-bit samples are unsigned with their middle at 128: byte 192 becomes 64, which is 16384 as a
  // 16-bit value and 0.5 as a float.
  if constexpr (F == 1) {
    int x = int(*p) - 128;
    *v16 = int16_t(x * 256);
    return float(x) * (1.0f / 128.0f);
  } else if constexpr (F == 2) {
    int16_t x = int16_t(uint16_t(p[0]) | uint16_t(p[1]) << 8);
    *v16 = x;
    return float(x) * (1.0f / 32768.0f);
  } else {
    // The bytes are joined as unsigned values, which avoids shifting into a sign bit and works at
    // any address. The 16-bit value keeps the upper half.
    int32_t x = int32_t(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24);
    *v16 = int16_t(x >> 16);
    return float(double(x) * (1.0 / 2147483648.0));
  }
}

// F is the format code, C the channel count, and kPcm asks for interleaved 16-bit samples in
// addition to the mono mix. Without kPcm the pcm buffer is not touched. n must be at most kChunk.
template <uint32_t F, uint32_t C, bool kPcm>
void decode_as(const uint8_t* __restrict p, uint32_t n, float* __restrict mono, int16_t* __restrict pcm) {
  constexpr uint32_t kBytes = F == 3 ? 4 : F;
  if constexpr (F == 2) {
    // Little-endian 16-bit input is already Chromaprint's input.
    if constexpr (kPcm) memcpy(pcm, p, size_t(n) * C * 2);
    // The input may start at an odd address, so it is copied to an aligned array before it is read
    // as int16_t.
    int16_t x[kChunk * C];
    memcpy(x, p, size_t(n) * C * 2);
    for (uint32_t i = 0; i < n; ++i) {
      if constexpr (C == 2) {
        // The channels are added as int, so two loud samples can not overflow. The factor averages
        // and scales at once: 16384 and 0 give 0.25.
        mono[i] = float(int(x[2 * i]) + int(x[2 * i + 1])) * (0.5f / 32768.0f);
      } else {
        mono[i] = float(x[i]) * (1.0f / 32768.0f);
      }
    }
    return;
  }
  for (uint32_t i = 0; i < n; ++i) {
    int16_t a16 = 0, b16 = 0;
    float a = sample_at<F>(p, &a16);
    if constexpr (C == 2) {
      float b = sample_at<F>(p + kBytes, &b16);
      mono[i] = (a + b) * 0.5f;
      if constexpr (kPcm) pcm[2 * i] = a16, pcm[2 * i + 1] = b16;
    } else {
      mono[i] = a;
      if constexpr (kPcm) pcm[i] = a16;
    }
    p += kBytes * C;
  }
}

using DecodeFn = void (*)(const uint8_t*, uint32_t, float*, int16_t*);

// The decoder for a format code, channel count and whether 16-bit samples
// are wanted too (the file print's Chromaprint input).
DecodeFn decoder(uint32_t format, uint32_t channels, bool pcm) {
  static const DecodeFn kTable[3][2][2] = {
      {{decode_as<1, 1, false>, decode_as<1, 1, true>}, {decode_as<1, 2, false>, decode_as<1, 2, true>}},
      {{decode_as<2, 1, false>, decode_as<2, 1, true>}, {decode_as<2, 2, false>, decode_as<2, 2, true>}},
      {{decode_as<3, 1, false>, decode_as<3, 1, true>}, {decode_as<3, 2, false>, decode_as<3, 2, true>}},
  };
  return kTable[format - 1][channels - 1][pcm ? 1 : 0];
}

// Level statistics of the block, summed per 20 ms frame in float and per
// block in double.
void update_stats(Session* s, const float* x, uint32_t n) {
  Stats& st = s->stats;
  uint32_t i = 0;
  while (i < n) {
    // Takes samples up to the end of the open 20 ms frame or of the input, whichever comes first.
    // Frames thus continue across chunks, and the statistics do not depend on how the caller
    // splits its writes.
    uint32_t m = uint32_t(std::min<uint64_t>(n - i, s->frame_len - st.fcount));
    float peak = 0.0f, sum = 0.0f, sumsq = 0.0f;
    for (uint32_t k = i; k < i + m; ++k) {
      float v = x[k];
      peak = std::max(peak, fabsf(v));
      sum += v;
      sumsq += v * v;
    }
    st.peak = std::max(st.peak, double(peak));
    st.fsum += sum;
    st.fsumsq += sumsq;
    st.fcount += m;
    i += m;
    // The frame is full: its activity is judged while its own sums are still there, then they move
    // into the block totals and the next frame starts at zero.
    if (st.fcount == s->frame_len) {
      ++st.frames;
      st.active += frame_active(st.fsum, st.fsumsq, st.fcount);
      st.sum += st.fsum;
      st.sumsq += st.fsumsq;
      st.fsum = st.fsumsq = 0;
      st.fcount = 0;
    }
  }
  st.count += n;
}

// Passes mono samples through the resampler (or, at the analysis rate
// itself, straight on) and hands every output run to `sink`. A null `x`
// drains what the resampler still holds.
template <typename Sink>
quelt_error_t resample(Session* s, const float* x, size_t n, Sink&& sink) {
  if (!s->soxr) return x ? sink(x, n) : 0;
  if (!s->resampled.resize(kOutChunk)) return DSPERR_NO_MEMORY;
  float* out = s->resampled.data();
  for (;;) {
    size_t idone = 0, odone = 0;
    // For libsoxr a null input means the end of the audio, after which it gives out its delayed
    // samples. That makes the drain a final step for the session.
    soxr_error_t err = soxr_process(s->soxr, x, x ? n : 0, x ? &idone : nullptr, out, kOutChunk, &odone);
    if (err) return fail(s, DSPERR_SYSTEM, "the resampler failed: %s", err);
    if (odone) {
      if (quelt_error_t rc = sink(out, odone)) return rc;
    }
    if (x) {
      x += idone;
      n -= idone;
      // A completely filled output buffer may mean that more is waiting, so the loop asks again
      // even when the input is used up.
      if (n == 0 && odone < kOutChunk) return 0;
      // Neither side moved although input remains. Without this exit the loop would run forever.
      if (idone == 0 && odone == 0) return fail(s, DSPERR_SYSTEM, "the resampler took no audio");
    } else if (odone == 0) {
      return 0;
    }
  }
}

quelt_error_t feed_chroma(Session* s, const int16_t* pcm, size_t samples) {
  if (samples && !chromaprint_feed(s->chroma, pcm, int(samples))) {
    s->failed = true;
    return fail(s, DSPERR_SYSTEM, "Chromaprint refused the audio");
  }
  return 0;
}

// In 16-bit samples. At the lowest rate, 4000 Hz, a chunk of 4096 frames grows to about 4096 *
// 11025 / 4000 = 11290 samples, which fits.
constexpr int kSwrOut = 16384;

// Converts `n` interleaved 16-bit frames with libswresample and feeds
// Chromaprint; a null `pcm` drains the converter at the end. The output
// room holds a whole chunk's output at the lowest such rate, so one call
// takes a chunk.
quelt_error_t feed_chroma_swr(Session* s, const int16_t* pcm, uint32_t n) {
  // The float buffer is borrowed as room for 16-bit samples: 8192 floats take the same space as
  // 16384 of them. Sessions on this path have no libsoxr resampler that would need it.
  if (!s->resampled.resize(kSwrOut / 2)) return DSPERR_NO_MEMORY;
  int16_t* out = reinterpret_cast<int16_t*>(s->resampled.data());
  const uint8_t* in = reinterpret_cast<const uint8_t*>(pcm);
  for (;;) {
    uint8_t* o = reinterpret_cast<uint8_t*>(out);
    int got = swr_convert(s->swr, &o, kSwrOut, pcm ? &in : nullptr, pcm ? int(n) : 0);
    if (got < 0) {
      s->failed = true;
      return fail(s, DSPERR_SYSTEM, "libswresample refused the audio (error %d)", got);
    }
    if (quelt_error_t rc = feed_chroma(s, out, size_t(got))) return rc;
    // With input, one call is enough. While draining, the loop goes on until the converter returns
    // nothing more.
    if (pcm || got == 0) return 0;
  }
}

quelt_error_t feed_chroma_float(Session* s, const float* x, size_t n) {
  if (!s->pcm16.resize(std::max<size_t>(n, kChunk))) return DSPERR_NO_MEMORY;
  // Clamping comes before the conversion because resampled audio can overshoot full scale; 1.01
  // would give 33096, which does not fit in 16 bits.
  for (size_t i = 0; i < n; ++i) s->pcm16[i] = int16_t(lrintf(std::clamp(x[i] * 32768.0f, -32768.0f, 32767.0f)));
  return feed_chroma(s, s->pcm16.data(), n);
}

// Once an append has failed, the rest of the block is ignored, so a block never has a hole in its
// middle. The error is returned only for the append that failed.
quelt_error_t append_audio(Session* s, const float* x, size_t n) {
  if (s->block_lost) return 0;
  if (!s->audio.append(x, n)) {
    s->block_lost = true;
    return DSPERR_NO_MEMORY;
  }
  return 0;
}

quelt_error_t finish_chroma(Session* s) {
  if (s->chroma_done) return 0;
  // Set before the work, so that a failed attempt is not repeated. It also makes process_frames
  // ignore further audio.
  s->chroma_done = true;
  // The converter's delayed samples must reach Chromaprint before chromaprint_finish, or the end
  // of the audio would be missing from the print.
  if (quelt_error_t rc = s->native ? feed_chroma_swr(s, nullptr, 0)
                                   : resample(s, nullptr, 0, [s](const float* x, size_t n) { return feed_chroma_float(s, x, n); }))
    return rc;
  if (!chromaprint_finish(s->chroma)) {
    s->failed = true;
    return fail(s, DSPERR_SYSTEM, "Chromaprint could not finish the fingerprint");
  }
  return 0;
}

// Closes the current block and hands it to the callback. A block whose
// memory could not be had is dropped (its number is still used, so it
// never joins its neighbours in a print).
quelt_error_t finish_block(Session* s, bool short_tail, bool empty_tail) {
  quelt_error_t rc = 0;
  uint32_t cls = empty_tail ? s->last_class : classify(s->stats, short_tail);
  Block* b = s->block_lost ? nullptr : host_new<Block>();
  if (!b && !s->block_lost) rc = DSPERR_NO_MEMORY;
  if (s->kind == Kind::kStream) {
    if (b) {
      b->audio_len = s->audio.size();
      // The array moves to the block without a copy, which leaves the session's buffer without
      // memory until it is reserved again below.
      b->audio = s->audio.release();
    }
    // Needed when the block was lost: its leftover samples must not become the start of the next
    // one.
    s->audio.clear();
  } else {
    int size = 0;
    // If the size can not be read, it is treated as no new items, and the block goes out with an
    // empty raw list.
    if (!chromaprint_get_raw_fingerprint_size(s->chroma, &size)) size = s->raw_taken;
    if (size > s->raw_taken) {
      uint32_t* raw = nullptr;
      int got = 0;
      if (chromaprint_get_raw_fingerprint(s->chroma, &raw, &got) && got >= size) {
        if (b) {
          // Chromaprint's list grows over the whole session, so the block copies only the new
          // part. With 50 items taken and 130 present it gets items 50 to 129.
          b->raw = static_cast<uint32_t*>(mem_alloc(size_t(size - s->raw_taken) * sizeof(uint32_t)));
          if (b->raw) {
            mem_copy(b->raw, raw + s->raw_taken, size_t(size - s->raw_taken) * sizeof(uint32_t));
            b->raw_len = size_t(size - s->raw_taken);
          } else {
            host_delete(b);
            b = nullptr;
            rc = DSPERR_NO_MEMORY;
          }
        }
        // Advances even when the block could not be made. Its items are then left out instead of
        // slipping into the next block, where they would have the wrong time.
        s->raw_taken = size;
      }
      chromaprint_dealloc(raw);
    }
  }
  uint64_t seconds_ms = uint64_t(s->block_seconds) * 1000;
  if (b) {
    b->kind = s->kind;
    b->cls = cls;
    b->seq = s->seq;
    b->start_ms = s->seq * seconds_ms;
    // Taken from the input position, so a tail reports its real length: 110250 frames at 44100 Hz
    // give 2500 ms. An empty tail has 0.
    b->duration_ms = s->rate ? s->block_pos * 1000 / s->rate : 0;
  }
  s->last_class = cls;
  ++s->seq;
  s->block_pos = 0;
  // The state for the next block is complete before the callback runs, so nothing after the
  // callback depends on the block, which the callback may already have released.
  s->stats = Stats();
  s->block_lost = false;
  // Reserves a whole block plus one run of resampler output, so that appends normally do not have
  // to grow the buffer. If this fails, the block that is about to start is marked lost at once.
  if (s->kind == Kind::kStream && !s->audio.reserve(size_t(s->block_seconds) * kLmRate + kOutChunk)) {
    s->block_lost = true;
    rc = DSPERR_NO_MEMORY;
  }
  if (b) {
    s->any_audio |= cls == kBlockAudio;
    // While this is set, fp_write, fp_end and fp_release refuse the session, because they would
    // change or delete it under the running loop. fp_build and the info calls remain allowed.
    s->in_callback = true;
    s->callback(s->callback_data, s, b);
    s->in_callback = false;
  }
  return rc;
}

// Converts and feeds whole frames, closing blocks at their boundaries.
quelt_error_t process_frames(Session* s, const uint8_t* p, uint64_t frames) {
  quelt_error_t first_error = 0;
  while (frames > 0) {
    if (s->kind == Kind::kFile && s->chroma_done) return first_error;  // past the 120 s of a file print
    // A step stops at the block boundary, so the samples of one decode all belong to the same
    // block's statistics.
    uint32_t n = uint32_t(std::min<uint64_t>({frames, kChunk, s->block_frames - s->block_pos}));
    s->decode(p, n, s->mono.data(), s->pcm16.data());
    update_stats(s, s->mono.data(), n);
    quelt_error_t rc = 0;
    if (s->kind == Kind::kStream) {
      rc = resample(s, s->mono.data(), n, [s](const float* x, size_t m) { return append_audio(s, x, m); });
    } else if (s->native) {
      rc = feed_chroma_swr(s, s->pcm16.data(), n);
    } else {
      rc = resample(s, s->mono.data(), n, [s](const float* x, size_t m) { return feed_chroma_float(s, x, m); });
    }
    if (rc && !first_error) first_error = rc;
    // After a memory error the loop goes on, so that block numbers and times still match the
    // input. The first error is kept and returned at the end.
    if (rc && rc != DSPERR_NO_MEMORY) return rc;
    p += size_t(n) * s->frame_bytes;
    frames -= n;
    s->block_pos += n;
    if (s->block_pos == s->block_frames) {
      // The twelfth block is the last of a file print. Chromaprint is finished before the block is
      // closed, so that the items still held back end up in it.
      if (s->kind == Kind::kFile && s->seq + 1 == kFileBlocks) {
        if ((rc = finish_chroma(s)) != 0) return rc;
      }
      rc = finish_block(s, false, false);
      if (rc && !first_error) first_error = rc;
    }
  }
  return first_error;
}

// ---- interface operations ----------------------------------------------

quelt_error_t fp_create(quelt_user_handle /*user*/, uint32_t code, uint32_t rate, uint32_t format, uint32_t channels,
                        const char* config, quelt_dsp_fp_block_fn callback, void* callback_data,
                        quelt_dsp_fp_session* out_session) {
  if (!out_session || !callback) {
    return fail(nullptr, DSPERR_INVALID_ARG, "dsp_fp_create needs a block callback and an out session pointer");
  }
  if (code != kCodeFile && code != kCodeStreamFp && (code < kCodeStreamLo || code > kCodeStreamHi)) {
    return fail(nullptr, DSPERR_UNSUPPORTED,
                "fingerprint algorithm code %u is unknown: use 1 (file), 4 to 14 (stream) or 30 (streamfp)", code);
  }
  if (format < 1 || format > 3) {
    return fail(nullptr, DSPERR_UNSUPPORTED,
                "sample format code %u is unknown: use 1 (8-bit), 2 (16-bit) or 3 (32-bit)", format);
  }
  if (channels < 1 || channels > 2) {
    return fail(nullptr, DSPERR_UNSUPPORTED, "%u channel audio is not supported: mix it to 1 or 2 channels", channels);
  }
  if (rate < kMinSampleRate || rate > kMaxSampleRate) {
    return fail(nullptr, DSPERR_UNSUPPORTED, "sample rate %u Hz is outside %u to %u Hz", rate, kMinSampleRate,
                kMaxSampleRate);
  }
  // For codes 4 to 14 the value runs opposite to the code: 4 gives 14 and 14 gives 4. An
  // audio_quality item in the configuration overrides it.
  uint32_t weakbits = code == kCodeFile || code == kCodeStreamFp ? kDefaultWeakbits : 18 - code;
  uint32_t duration = kDefaultDuration;
  if (quelt_error_t rc = parse_config(config, &weakbits, &duration)) return rc;

  Session* s = host_new<Session>();
  if (!s) return DSPERR_NO_MEMORY;
  s->code = code;
  s->rate = rate;
  s->format = format;
  s->channels = channels;
  s->frame_bytes = channels * (format == 1 ? 1 : format == 2 ? 2 : 4);
  s->weakbits = weakbits;
  s->duration = duration;
  s->callback = callback;
  s->callback_data = callback_data;
  // Kept at 1 or more, because a length of 0 would let update_stats loop without taking samples.
  s->frame_len = std::max<uint64_t>(1, rate / 50);
  if (code == kCodeFile) {
    s->kind = Kind::kFile;
    s->block_seconds = kFileBlockSeconds;
    s->min_blocks = 1;
    s->max_blocks = kFileBlocks;
  } else if (code == kCodeStreamFp) {
    s->block_seconds = kStreamFpBlockSeconds;
    // Blocks of streamfp last one second, so the duration in seconds is also the number of blocks.
    // The other kinds store duration but do not use it.
    s->min_blocks = s->max_blocks = duration;
  } else {
    s->block_seconds = kStreamBlockSeconds;
    s->min_blocks = 1;
    s->max_blocks = kStreamMaxBlocks;
  }
  s->block_frames = uint64_t(rate) * s->block_seconds;
  snprintf(s->min_text, sizeof s->min_text, "%u", s->min_blocks);
  snprintf(s->max_text, sizeof s->max_text, "%u", s->max_blocks);
  snprintf(s->block_ms_text, sizeof s->block_ms_text, "%u", s->block_seconds * 1000);

  quelt_error_t rc = 0;
  // Stays 0 when libsoxr is not needed: for streams already at kLmRate, and for files that go
  // through libswresample.
  uint32_t target = 0;
  if (s->kind == Kind::kFile) {
    s->native = rate >= kNativeLo && rate <= kNativeHi;
    if (!s->native) target = kChromaRate;
  } else if (rate != kLmRate) {
    target = kLmRate;
  }
  s->decode = decoder(format, channels, s->kind == Kind::kFile && s->native);
  // Two samples per frame, since the decoder writes interleaved stereo for the file print.
  if (!s->mono.resize(kChunk) || !s->pcm16.resize(size_t(kChunk) * 2) ||
      (s->kind == Kind::kStream && !s->audio.reserve(size_t(s->block_seconds) * kLmRate + kOutChunk))) {
    rc = DSPERR_NO_MEMORY;
  }
  if (!rc && target) {
    soxr_error_t err = nullptr;
    soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    soxr_quality_spec_t q = soxr_quality_spec(SOXR_MQ, 0);
    s->soxr = soxr_create(double(rate), double(target), 1, &err, &io, &q, nullptr);
    if (!s->soxr) rc = fail(nullptr, DSPERR_UNSUPPORTED, "the resampler cannot take %u Hz to %u Hz: %s", rate, target, err ? err : "no reason given");
  }
  if (!rc && s->kind == Kind::kFile && s->native) {
    // fpcalc's converter settings: the resampler Chromaprint itself was
    // made to match.
    AVChannelLayout in_layout, out_layout;
    av_channel_layout_default(&in_layout, int(channels));
    av_channel_layout_default(&out_layout, 1);
    int err = swr_alloc_set_opts2(&s->swr, &out_layout, AV_SAMPLE_FMT_S16, int(kChromaRate), &in_layout,
                                  AV_SAMPLE_FMT_S16, int(rate), 0, nullptr);
    if (err == 0) {
      // The options only take effect if they are set between allocation and swr_init. They shape
      // the output samples and with them the print, so changing one would end the match with
      // fpcalc.
      av_opt_set_int(s->swr, "resampler", SWR_ENGINE_SWR, 0);
      av_opt_set_int(s->swr, "filter_size", 16, 0);
      av_opt_set_int(s->swr, "phase_shift", 8, 0);
      av_opt_set_int(s->swr, "linear_interp", 1, 0);
      av_opt_set_double(s->swr, "cutoff", 0.8, 0);
      err = swr_init(s->swr);
    }
    if (err < 0) rc = fail(nullptr, DSPERR_UNSUPPORTED, "libswresample cannot take %u Hz to %u Hz (error %d)", rate, kChromaRate, err);
  }
  if (!rc && s->kind == Kind::kFile) {
    s->chroma = chromaprint_new(CHROMAPRINT_ALGORITHM_DEFAULT);
    // One channel at kChromaRate, whatever the input: both conversion paths mix to mono before
    // they feed Chromaprint.
    if (!s->chroma || !chromaprint_start(s->chroma, int(kChromaRate), 1)) {
      rc = fail(nullptr, DSPERR_UNSUPPORTED, "Chromaprint cannot start at %u Hz with %u channels", rate, channels);
    }
  }
  if (rc) {
    host_delete(s);
    return rc;
  }
  *out_session = s;
  return 0;
}

// Writes may be cut at any byte. With 4-byte frames, a write of 6 bytes processes one frame and
// keeps 2 bytes; a following write of 5 completes that frame with 2 and keeps 3.
quelt_error_t fp_write(quelt_dsp_fp_session s, const void* data, uint32_t size, uint32_t reserved) {
  if (!valid(s)) return fail(nullptr, DSPERR_INVALID_HANDLE, "dsp_fp_write: not a fingerprint session");
  if (reserved != 0) return fail(s, DSPERR_INVALID_ARG, "dsp_fp_write: the reserved argument must be 0");
  if (s->in_callback) return fail(s, DSPERR_CALL_ORDER, "dsp_fp_write cannot be called from the block callback");
  if (s->ended) return fail(s, DSPERR_CALL_ORDER, "dsp_fp_write after dsp_fp_end: begin a new session for more audio");
  if (size == 0) return 0;
  if (!data) return fail(s, DSPERR_INVALID_ARG, "dsp_fp_write: %u bytes announced but no data given", size);
  const uint8_t* p = static_cast<const uint8_t*>(data);
  uint64_t left = size;
  quelt_error_t rc = 0;
  if (s->carry_len) {
    uint32_t take = uint32_t(std::min<uint64_t>(left, s->frame_bytes - s->carry_len));
    mem_copy(s->carry + s->carry_len, p, take);
    s->carry_len += take;
    p += take;
    left -= take;
    // Still not a whole frame: all bytes of this write are in carry, and nothing can be processed
    // yet.
    if (s->carry_len < s->frame_bytes) return 0;
    s->carry_len = 0;
    rc = process_frames(s, s->carry, 1);
  }
  // A memory error has only cost a block, so the remaining bytes are still taken and the frame
  // alignment is kept.
  if (rc == 0 || rc == DSPERR_NO_MEMORY) {
    uint64_t frames = left / s->frame_bytes;
    quelt_error_t more = process_frames(s, p, frames);
    if (!rc) rc = more;
    p += frames * s->frame_bytes;
    left -= frames * s->frame_bytes;
    mem_copy(s->carry, p, size_t(left));
    s->carry_len = uint32_t(left);
  }
  return rc;
}

// Only the first call does the work; later ones return the stored status. Bytes of an incomplete
// frame left in carry are not used.
quelt_error_t fp_end(quelt_dsp_fp_session s, uint32_t* out_status) {
  if (!valid(s)) return fail(nullptr, DSPERR_INVALID_HANDLE, "dsp_fp_end: not a fingerprint session");
  if (!out_status) return fail(s, DSPERR_INVALID_ARG, "dsp_fp_end needs an out status pointer");
  if (s->in_callback) return fail(s, DSPERR_CALL_ORDER, "dsp_fp_end cannot be called from the block callback");
  if (s->ended) {
    *out_status = s->end_status;
    return 0;
  }
  s->ended = true;
  quelt_error_t rc = 0;
  if (s->kind == Kind::kStream) {
    // The resampler's delayed samples are added before the last block is closed, so that they
    // still belong to it.
    rc = resample(s, nullptr, 0, [s](const float* x, size_t m) { return append_audio(s, x, m); });
    if (s->block_pos > 0 && (rc == 0 || rc == DSPERR_NO_MEMORY)) {
      // A tail shorter than half a block is short. With 132300 frames per block, 60000 frames are
      // short and 70000 are not.
      quelt_error_t b = finish_block(s, s->block_pos * 2 < s->block_frames, false);
      if (!rc) rc = b;
    }
  } else if (!s->chroma_done) {
    bool partial = s->block_pos > 0;
    rc = finish_chroma(s);
    int size = 0;
    // Finishing can add items even when the input ended exactly on a block boundary. They then go
    // out in an extra block of zero length.
    bool tail = chromaprint_get_raw_fingerprint_size(s->chroma, &size) && size > s->raw_taken;
    if (!rc && (partial || tail)) rc = finish_block(s, false, !partial);
  }
  // 1 means that the Chromaprint path failed, 0 that at least one delivered block was classed as
  // audio, and 2 that none was.
  s->end_status = s->failed ? 1u : s->any_audio ? 0u : 2u;
  if (rc && rc != DSPERR_NO_MEMORY) return rc;
  *out_status = s->end_status;
  return rc;
}

// The getters are lambdas without captures, which convert to plain function pointers. A getter
// returns null when it has nothing to report.
struct InfoRow {
  const char* key;
  const char* (*get)(const Session*);
};

const InfoRow kInfoRows[] = {
    {"quelt_dsp_info_minblockreq", [](const Session* s) -> const char* { return s->min_text; }},
    {"quelt_dsp_info_maxblockreq", [](const Session* s) -> const char* { return s->max_text; }},
    {"quelt_dsp_info_alias_name",
     [](const Session* s) -> const char* { return s->kind == Kind::kFile ? "Chromaprint" : kAliasName; }},
    {"quelt_dsp_info_alias_version",
     [](const Session* s) -> const char* { return s->kind == Kind::kFile ? chromaprint_get_version() : kAliasVersion; }},
    {"quelt_dsp_info_block_ms", [](const Session* s) -> const char* { return s->block_ms_text; }},
    {"quelt_dsp_info_error", [](const Session* s) -> const char* { return s->error[0] ? s->error : nullptr; }},
};

// Keys are compared without regard to case. The caller does not free the text; the error text sits
// in the session and changes with the next failure recorded there.
quelt_error_t fp_info_get(quelt_dsp_fp_session s, const char* key, const char** out_text) {
  if (!valid(s)) return fail(nullptr, DSPERR_INVALID_HANDLE, "dsp_fp_info_get: not a fingerprint session");
  if (!key || !out_text) return fail(s, DSPERR_INVALID_ARG, "dsp_fp_info_get needs a key and an out text pointer");
  for (const InfoRow& row : kInfoRows) {
    if (strcasecmp(row.key, key) != 0) continue;
    const char* text = row.get(s);
    if (!text) return DSPWARN_NOT_FOUND;
    *out_text = text;
    return 0;
  }
  return DSPWARN_NOT_FOUND;
}

quelt_error_t fp_block_info_get(quelt_dsp_fp_block b, const char* key, const char** out_text) {
  if (!valid(b)) return fail(nullptr, DSPERR_INVALID_HANDLE, "dsp_fp_block_info_get: not a fingerprint block");
  if (!key || !out_text) return fail(nullptr, DSPERR_INVALID_ARG, "dsp_fp_block_info_get needs a key and an out text pointer");
  static const char* const kKeys[] = {"quelt_dsp_datainfo_class", "quelt_dsp_datainfo_start_ms",
                                      "quelt_dsp_datainfo_duration_ms"};
  // In the same order as kKeys, and the index also selects the text buffer. A new key needs an
  // entry in both arrays, a further buffer in the block and a higher loop limit.
  const uint64_t values[] = {b->cls, b->start_ms, b->duration_ms};
  for (int i = 0; i < 3; ++i) {
    if (strcasecmp(kKeys[i], key) != 0) continue;
    snprintf(b->text[i], sizeof b->text[i], "%llu", static_cast<unsigned long long>(values[i]));
    *out_text = b->text[i];
    return 0;
  }
  return DSPWARN_NOT_FOUND;
}

quelt_error_t fp_block_release(quelt_dsp_fp_block b) {
  if (!b) return 0;
  if (!valid(b)) return fail(nullptr, DSPERR_INVALID_HANDLE, "dsp_fp_block_release: not a fingerprint block");
  host_delete(b);
  return 0;
}

// Joins the blocks' items in the order the caller gives them, without regard to block numbers, so
// gaps leave no mark in the print.
quelt_error_t build_file(const quelt_dsp_fp_block* blocks, uint32_t count, char** out_text) {
  HostBuf<uint32_t> raw;
  for (uint32_t i = 0; i < count; ++i) {
    if (!raw.append(blocks[i]->raw, blocks[i]->raw_len)) return DSPERR_NO_MEMORY;
  }
  if (raw.size() > size_t(INT32_MAX)) return DSPERR_OUT_OF_RANGE;
  char* encoded = nullptr;
  int encoded_size = 0;
  static const uint32_t kNone = 0;
  // An empty list has no array, so a pointer to a dummy item is passed with the size 0. The last
  // argument asks for base64 text.
  if (!chromaprint_encode_fingerprint(raw.size() ? raw.data() : &kNone, int(raw.size()), CHROMAPRINT_ALGORITHM_DEFAULT,
                                      &encoded, &encoded_size, 1)) {
    return fail(nullptr, DSPERR_SYSTEM, "Chromaprint could not encode the fingerprint");
  }
  // Chromaprint's text has to go back through its own deallocator, so it is copied to host memory,
  // where fp_text_free can release it.
  char* text = static_cast<char*>(mem_alloc(size_t(encoded_size) + 1));
  if (text) {
    mem_copy(text, encoded, size_t(encoded_size));
    text[encoded_size] = '\0';
  }
  chromaprint_dealloc(encoded);
  if (!text) return DSPERR_NO_MEMORY;
  *out_text = text;
  return 0;
}

quelt_error_t build_stream(const Session* s, const quelt_dsp_fp_block* blocks, uint32_t count, char** out_text) {
  uint64_t first = UINT64_MAX;
  // The lowest number is time zero of the print, wherever it stands in the list. This keeps the
  // unsigned subtraction for the offsets from wrapping.
  for (uint32_t i = 0; i < count; ++i) first = std::min(first, blocks[i]->seq);
  LmPrint print;
  LmHeader header;
  header.code = s->code;
  header.weakbits = s->weakbits;
  HostBuf<float> run;
  uint32_t pps = lm_peaks_per_second(s->weakbits);
  // Each pass takes a run of consecutive block numbers and analyses it as one piece of audio, so
  // block borders inside it make no breaks. Blocks 4, 5 and 7 form the runs 4-5 and 7; with 3 s
  // blocks the second starts 9 s into the print.
  for (uint32_t i = 0; i < count;) {
    uint32_t j = i;
    while (j + 1 < count && blocks[j + 1]->seq == blocks[j]->seq + 1) ++j;
    run.clear();
    for (uint32_t k = i; k <= j; ++k) {
      if (!run.append(blocks[k]->audio, blocks[k]->audio_len)) return DSPERR_NO_MEMORY;
    }
    uint64_t offset = (blocks[i]->seq - first) * s->block_seconds * kLmRate / kLmHop;
    // Counts the analysis frames as full windows at each hop. Audio shorter than one window still
    // counts as one frame, and an empty run as none.
    size_t frames = run.size() == 0 ? 0 : run.size() < kLmFft ? 1 : 1 + (run.size() - kLmFft) / kLmHop;
    if (offset + frames > 0xFFFFu) return fail(nullptr, DSPERR_OUT_OF_RANGE, "the blocks span more than 17 minutes");
    if (quelt_error_t rc = lm_extract(run.data(), run.size(), pps, uint32_t(offset), &print)) return rc;
    // The maximum is needed because the runs may be given out of time order, so the last one need
    // not end last.
    header.frames = std::max(header.frames, uint32_t(offset + frames));
    i = j + 1;
  }
  return lm_text_write(header, print, out_text);
}

// Blocks may come from another session of the same kind. For streams the block length must then be
// the same, because the offsets are computed with this session's block_seconds. The blocks stay
// with the caller, and a count of 0 is accepted.
quelt_error_t fp_build(quelt_dsp_fp_session s, const quelt_dsp_fp_block* blocks, uint32_t count, char** out_text) {
  if (!valid(s)) return fail(nullptr, DSPERR_INVALID_HANDLE, "dsp_fp_build: not a fingerprint session");
  if (!out_text || (count && !blocks)) return fail(s, DSPERR_INVALID_ARG, "dsp_fp_build needs blocks and an out text pointer");
  for (uint32_t i = 0; i < count; ++i) {
    if (!valid(blocks[i]) || blocks[i]->kind != s->kind) {
      return fail(s, DSPERR_INVALID_ARG, "dsp_fp_build: entry %u is not a block of this kind of session", i);
    }
  }
  return s->kind == Kind::kFile ? build_file(blocks, count, out_text) : build_stream(s, blocks, count, out_text);
}

quelt_error_t fp_text_free(char* text) {
  mem_free(text);
  return 0;
}

// Blocks already handed out are not freed here and keep their data. Releasing does not end the
// session first, so an open tail is not delivered.
quelt_error_t fp_release(quelt_dsp_fp_session s) {
  if (!s) return 0;
  if (!valid(s)) return fail(nullptr, DSPERR_INVALID_HANDLE, "dsp_fp_release: not a fingerprint session");
  if (s->in_callback) return fail(s, DSPERR_CALL_ORDER, "dsp_fp_release cannot be called from the block callback");
  host_delete(s);
  return 0;
}

// The entries are matched by position, so their order must follow the members of the interface
// struct.
const quelt_dsp_fingerprint_interface kTable = {
    /* interface_release: filled by the host */ nullptr,
    /* dsp_fp_create */ fp_create,
    /* dsp_fp_write */ fp_write,
    /* dsp_fp_end */ fp_end,
    /* dsp_fp_info_get */ fp_info_get,
    /* dsp_fp_block_info_get */ fp_block_info_get,
    /* dsp_fp_block_release */ fp_block_release,
    /* dsp_fp_build */ fp_build,
    /* dsp_fp_text_free */ fp_text_free,
    /* dsp_fp_release */ fp_release,
};

}  // namespace

const quelt_dsp_fingerprint_interface* dsp_fingerprint_table() { return &kTable; }
