/*
 * dsp_audio.h - audio made up in the tests for the fingerprint engine, and
 * a small driver that keeps blocks by the module's block rules (silent
 * classes 1-3 dropped, minimum and maximum block counts, the 3stream and
 * 6stream clamps).
 */
#ifndef QUELT_TESTS_DSP_AUDIO_H
#define QUELT_TESTS_DSP_AUDIO_H

#include <math.h>
#include <stdint.h>
#include <stdlib.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "quelt_dsp_interface.h"

/* A few seconds of something like music: a melody of plucked notes with
 * harmonics, a bass line and hi-hat noise, reproducible from `seed`. */
inline std::vector<float> synth_music(double seconds, uint32_t rate, uint32_t seed = 1) {
  static const double kScale[] = {0, 2, 4, 7, 9, 12, 14, 16, 19, 21};
  std::mt19937 rng(seed);
  size_t n = size_t(seconds * rate);
  std::vector<float> x(n, 0.0f);
  const size_t note = std::max<size_t>(1, rate / 4);
  std::normal_distribution<float> noise(0.0f, 1.0f);
  for (size_t start = 0; start < n; start += note) {
    double f = 220.0 * pow(2.0, kScale[rng() % 10] / 12.0);
    double bass = 55.0 * pow(2.0, kScale[rng() % 5] / 12.0);
    for (size_t i = start; i < std::min(n, start + 2 * note); ++i) {
      double t = double(i - start) / rate;
      double env = exp(-4.0 * t);
      double v = 0;
      for (int h = 1; h <= 5; ++h) v += sin(2 * M_PI * f * h * t) / h;
      x[i] += float(0.18 * env * v + 0.12 * exp(-2.0 * t) * sin(2 * M_PI * bass * t));
    }
    for (size_t i = start; i < std::min(n, start + note / 8); ++i) x[i] += 0.05f * noise(rng);
  }
  return x;
}

inline std::vector<float> white_noise(double seconds, uint32_t rate, float rms, uint32_t seed = 7) {
  std::mt19937 rng(seed);
  std::normal_distribution<float> d(0.0f, rms);
  std::vector<float> x(size_t(seconds * rate));
  for (float& v : x) v = std::clamp(d(rng), -1.0f, 1.0f);
  return x;
}

/* Interleaved PCM bytes of sample format code 1, 2 or 3; the second channel
 * is the first at 0.8. */
inline std::string to_pcm(const std::vector<float>& mono, uint32_t format, uint32_t channels) {
  std::string out;
  out.reserve(mono.size() * channels * 4);
  for (float v : mono) {
    for (uint32_t c = 0; c < channels; ++c) {
      double s = std::clamp(double(c ? v * 0.8f : v), -1.0, 1.0);
      if (format == 1) {
        out.push_back(char(uint8_t(std::clamp(lround(s * 128.0) + 128, 0L, 255L))));
      } else if (format == 2) {
        int16_t q = int16_t(std::clamp(lround(s * 32768.0), -32768L, 32767L));
        out.push_back(char(q & 0xFF));
        out.push_back(char((q >> 8) & 0xFF));
      } else {
        int32_t q = int32_t(std::clamp(llround(s * 2147483648.0), -2147483648LL, 2147483647LL));
        for (int b = 0; b < 4; ++b) out.push_back(char((uint32_t(q) >> (8 * b)) & 0xFF));
      }
    }
  }
  return out;
}

/* Holds the engine's blocks by the module's rules. */
struct BlockKeeper {
  const quelt_dsp_fingerprint_interface* fp = nullptr;
  uint32_t min_blocks = 0, max_blocks = 0;
  std::vector<quelt_dsp_fp_block> kept;
  std::vector<uint32_t> classes;  // every block seen, in order
  bool complete = false;
  uint32_t completed_at = 0;  // blocks seen when complete was set

  static quelt_error_t callback(void* data, void*, quelt_dsp_fp_block block) {
    auto* k = static_cast<BlockKeeper*>(data);
    const char* text = nullptr;
    uint32_t cls = 0;
    if (k->fp->dsp_fp_block_info_get(block, "quelt_dsp_datainfo_class", &text) == 0) cls = uint32_t(atoi(text));
    k->classes.push_back(cls);
    if (k->complete || cls == 0) {
      k->fp->dsp_fp_block_release(block);
      return 0;
    }
    bool silent = cls <= 3;
    if (silent) {
      k->fp->dsp_fp_block_release(block);
    } else {
      k->kept.push_back(block);
    }
    size_t n = k->kept.size();
    if (n == 0) return 0;
    if (n >= k->min_blocks) {
      if (silent || n >= k->max_blocks) {
        k->complete = true;
        k->completed_at = uint32_t(k->classes.size());
      }
    } else if (silent) {
      k->drop();
    }
    return 0;
  }
  void drop() {
    for (quelt_dsp_fp_block b : kept) fp->dsp_fp_block_release(b);
    kept.clear();
  }
  ~BlockKeeper() { drop(); }
};

#endif /* QUELT_TESTS_DSP_AUDIO_H */
