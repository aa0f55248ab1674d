// dsp_fp_eval: how many of a clean excerpt's stream hashes a changed copy
// gives again at the same relative time. Run by scripts/eval_stream_fp.
//
//   dsp_fp_eval SECONDS TIME_SCALE SNR_DB CLEAN.s16 CHANGED.s16 [WEAKBITS]
//
// Both files are raw 16-bit little-endian stereo at 44100 Hz. The first
// SECONDS of each are fingerprinted as one streamfp excerpt. TIME_SCALE is
// how much faster the changed copy plays (1.02 for 2 % faster), so a hash
// of the clean print at frame t is looked for near t / TIME_SCALE. SNR_DB
// "-" adds no noise; a number adds white noise at that signal-to-noise
// ratio to the changed copy. Prints "pairs FOUND TOTAL triplets FOUND
// TOTAL". WEAKBITS (4 to 14, default 9) sets the print's density.
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "fp_engine.h"
#include "fp_text.h"

namespace {

const quelt_dsp_fingerprint_interface* g_fp = dsp_fingerprint_table();

quelt_error_t keep(void* data, void*, quelt_dsp_fp_block block) {
  static_cast<std::vector<quelt_dsp_fp_block>*>(data)->push_back(block);
  return 0;
}

bool read_pcm(const char* path, size_t frames, std::vector<int16_t>* out) {
  FILE* f = fopen(path, "rb");
  if (!f) return false;
  out->assign(frames * 2, 0);
  size_t got = fread(out->data(), sizeof(int16_t), out->size(), f);
  fclose(f);
  out->resize(got - got % 2);
  return !out->empty();
}

unsigned g_weakbits = 9;

bool print_of(const std::vector<int16_t>& pcm, unsigned seconds, LmPrint* print) {
  std::vector<quelt_dsp_fp_block> blocks;
  quelt_dsp_fp_session s = nullptr;
  std::string config = "audio_quality=" + std::to_string(g_weakbits) + ",duration=" + std::to_string(seconds);
  if (g_fp->dsp_fp_create(nullptr, 30, 44100, 2, 2, config.c_str(), keep, &blocks, &s)) return false;
  uint32_t status = 0;
  bool ok = g_fp->dsp_fp_write(s, pcm.data(), uint32_t(pcm.size() * 2), 0) == 0 && g_fp->dsp_fp_end(s, &status) == 0;
  char* text = nullptr;
  ok = ok && g_fp->dsp_fp_build(s, blocks.data(), uint32_t(blocks.size()), &text) == 0;
  LmHeader header;
  ok = ok && lm_text_read(text, strlen(text), &header, print, nullptr, 0) == 0;
  g_fp->dsp_fp_text_free(text);
  for (quelt_dsp_fp_block b : blocks) g_fp->dsp_fp_block_release(b);
  g_fp->dsp_fp_release(s);
  return ok;
}

// Clean records found in `other` within one frame of their expected time,
// at the best common shift of -4 to 4 frames (an aligner would find it).
size_t found(const HostBuf<LmRecord>& clean, const HostBuf<LmRecord>& other, double scale) {
  std::vector<uint64_t> keys;
  for (size_t j = 0; j < other.size(); ++j) keys.push_back(uint64_t(other[j].hash) << 32 | other[j].time);
  std::sort(keys.begin(), keys.end());
  size_t best = 0;
  for (int shift = -4; shift <= 4; ++shift) {
    size_t n = 0;
    for (size_t i = 0; i < clean.size(); ++i) {
      long t = lround(clean[i].time / scale) + shift;
      for (long u = std::max(0L, t - 1); u <= t + 1; ++u) {
        if (std::binary_search(keys.begin(), keys.end(), uint64_t(clean[i].hash) << 32 | uint64_t(u))) {
          ++n;
          break;
        }
      }
    }
    best = std::max(best, n);
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6 && argc != 7) {
    fprintf(stderr, "usage: dsp_fp_eval SECONDS TIME_SCALE SNR_DB|- CLEAN.s16 CHANGED.s16 [WEAKBITS]\n");
    return 2;
  }
  if (argc == 7) g_weakbits = unsigned(atoi(argv[6]));
  unsigned seconds = unsigned(atoi(argv[1]));
  double scale = atof(argv[2]);
  if (seconds < 1 || seconds > 9 || scale <= 0 || g_weakbits < 4 || g_weakbits > 14) {
    fprintf(stderr, "dsp_fp_eval: SECONDS must be 1 to 9, TIME_SCALE above 0 and WEAKBITS 4 to 14\n");
    return 2;
  }
  std::vector<int16_t> clean, changed;
  if (!read_pcm(argv[4], size_t(seconds) * 44100, &clean) || !read_pcm(argv[5], size_t(seconds) * 44100, &changed)) {
    fprintf(stderr, "dsp_fp_eval: cannot read %s or %s\n", argv[4], argv[5]);
    return 1;
  }
  if (strcmp(argv[3], "-") != 0) {
    double power = 0;
    for (int16_t v : changed) power += double(v) * v;
    power /= double(changed.size());
    double sigma = sqrt(power / pow(10.0, atof(argv[3]) / 10.0));
    std::mt19937 rng(12345);
    std::normal_distribution<double> noise(0.0, sigma);
    for (int16_t& v : changed) v = int16_t(std::clamp(lround(v + noise(rng)), -32768L, 32767L));
  }
  LmPrint a, b;
  if (!print_of(clean, seconds, &a) || !print_of(changed, seconds, &b)) {
    fprintf(stderr, "dsp_fp_eval: fingerprinting failed\n");
    return 1;
  }
  printf("pairs %zu %zu triplets %zu %zu\n", found(a.pairs, b.pairs, scale), a.pairs.size(),
         found(a.triplets, b.triplets, scale), a.triplets.size());
  return 0;
}
