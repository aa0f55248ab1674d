// Landmark extraction: FFTW spectrogram, 2-D local maxima picked per
// half-second window by prominence, then pair and triplet hashes.
#include "landmark.h"

#include <fftw3.h>
#include <math.h>

#include <algorithm>
#include <mutex>

namespace {

// Bins analysed: the peak band plus one bin either side for interpolation.
constexpr uint32_t kFirstBin = kLmLoBin - 1;
constexpr uint32_t kWidth = kLmHiBin - kLmLoBin + 3;
constexpr int kFreqReach = 6;      // a peak is the largest within ±6 bins (±94 Hz)
constexpr int kTimeReach = 4;      // ... and within ±4 frames (±64 ms)
constexpr uint32_t kWindowFrames = 31;  // density is held per ~0.5 s
constexpr uint32_t kPairFanout = 3;
constexpr uint32_t kTargets = 4;   // targets per anchor; triplets use every two of them
constexpr uint32_t kZoneMax = 16;  // zone peaks weighed for the targets
constexpr uint32_t kMinDt = 2;     // target zone: 32 ms ...
constexpr uint32_t kMaxDt = 48;    // ... to 768 ms after the anchor
constexpr int kMaxDbin = 63;

struct Analysis {
  fftwf_plan plan = nullptr;
  float window[kLmFft];
};

// FFTW's planner is shared by everything in the process that uses FFTW;
// planning once under its thread-safe mode keeps it away from other users.
const Analysis& analysis() {
  static Analysis a;
  static std::once_flag once;
  std::call_once(once, [] {
    fftwf_make_planner_thread_safe();
    float in[kLmFft];
    fftwf_complex out[kLmFft / 2 + 1];
    a.plan = fftwf_plan_dft_r2c_1d(kLmFft, in, out, FFTW_ESTIMATE | FFTW_UNALIGNED | FFTW_PRESERVE_INPUT);
    for (uint32_t i = 0; i < kLmFft; ++i) a.window[i] = 0.5f - 0.5f * cosf(2.0f * float(M_PI) * float(i) / kLmFft);
  });
  return a;
}

struct Peak {
  uint32_t frame;
  uint32_t bin;
  float score;
  float t;  // interpolated frame
  float f;  // interpolated bin
};

// Parabolic offset of the top of three log magnitudes, in (-0.5, 0.5).
float vertex(float a, float b, float c) {
  float d = a - 2.0f * b + c;
  if (d >= 0.0f) return 0.0f;
  float v = 0.5f * (a - c) / d;
  return std::clamp(v, -0.5f, 0.5f);
}

}  // namespace

quelt_error_t lm_extract(const float* x, size_t n, uint32_t peaks_per_second, uint32_t time_offset, LmPrint* out) {
  if (n == 0) return 0;
  const Analysis& a = analysis();
  size_t frames = n < kLmFft ? 1 : 1 + (n - kLmFft) / kLmHop;

  HostBuf<float> spectrum;
  HostBuf<float> fmax;
  if (!spectrum.resize(frames * kWidth) || !fmax.resize(frames * kWidth)) return DSPERR_NO_MEMORY;
  float in[kLmFft];
  fftwf_complex bins[kLmFft / 2 + 1];
  for (size_t j = 0; j < frames; ++j) {
    size_t start = j * kLmHop;
    for (uint32_t i = 0; i < kLmFft; ++i) in[i] = start + i < n ? x[start + i] * a.window[i] : 0.0f;
    fftwf_execute_dft_r2c(a.plan, in, bins);
    float* row = &spectrum[j * kWidth];
    for (uint32_t k = 0; k < kWidth; ++k) {
      const fftwf_complex& c = bins[kFirstBin + k];
      row[k] = logf(c[0] * c[0] + c[1] * c[1] + 1e-9f);
    }
    // Largest value within the frequency reach, for the inner band.
    float* mrow = &fmax[j * kWidth];
    for (int k = 1; k < int(kWidth) - 1; ++k) {
      int lo = std::max(1, k - kFreqReach), hi = std::min(int(kWidth) - 2, k + kFreqReach);
      float m = row[lo];
      for (int q = lo + 1; q <= hi; ++q) m = std::max(m, row[q]);
      mrow[k] = m;
    }
  }

  // Candidates: maxima of both reaches, scored by height over the frame's
  // mean, so that a gain change or a flat noise floor moves every score
  // alike. A candidate is kept when fewer than the density's share of the
  // candidates within half a window either side score higher: a window
  // that slides with each peak keeps the same peaks when the audio is
  // played a little faster or slower.
  uint32_t per_window = std::max<uint32_t>(1, (peaks_per_second * kWindowFrames * kLmHop + kLmRate - 1) / kLmRate);
  HostBuf<Peak> cands;
  for (size_t j = 0; j < frames; ++j) {
    const float* row = &spectrum[j * kWidth];
    float mean = 0.0f;
    for (uint32_t k = 1; k < kWidth - 1; ++k) mean += row[k];
    mean /= float(kWidth - 2);
    size_t t0 = j >= size_t(kTimeReach) ? j - kTimeReach : 0, t1 = std::min(frames - 1, j + kTimeReach);
    for (uint32_t k = 1; k < kWidth - 1; ++k) {
      float v = row[k];
      if (v < fmax[j * kWidth + k] || v < -18.0f) continue;
      bool top = true;
      for (size_t t = t0; t <= t1 && top; ++t) top = t == j || fmax[t * kWidth + k] <= v;
      if (!top) continue;
      float dt = (j > 0 && j + 1 < frames) ? vertex(spectrum[(j - 1) * kWidth + k], v, spectrum[(j + 1) * kWidth + k]) : 0.0f;
      float df = vertex(row[k - 1], v, row[k + 1]);
      Peak p{uint32_t(j), kFirstBin + k, v - mean, float(j) + dt, float(kFirstBin + k) + df};
      if (!cands.push(p)) return DSPERR_NO_MEMORY;
    }
  }
  HostBuf<Peak> peaks;
  constexpr uint32_t kHalf = kWindowFrames / 2;
  for (size_t i = 0, lo = 0, hi = 0; i < cands.size(); ++i) {
    uint32_t f = cands[i].frame;
    while (cands[lo].frame + kHalf < f) ++lo;
    while (hi < cands.size() && cands[hi].frame <= f + kHalf) ++hi;
    uint32_t higher = 0;
    for (size_t m = lo; m < hi && higher < per_window; ++m) higher += cands[m].score > cands[i].score;
    if (higher < per_window && !peaks.push(cands[i])) return DSPERR_NO_MEMORY;
  }
  std::sort(peaks.data(), peaks.data() + peaks.size(), [](const Peak& l, const Peak& r) {
    return l.frame != r.frame ? l.frame < r.frame : l.bin < r.bin;
  });

  for (size_t i = 0; i < peaks.size(); ++i) {
    const Peak& p = peaks[i];
    // The strongest peaks of the target zone, in time order: added noise
    // brings weak peaks, so strength picks the same targets more often
    // than nearness does.
    uint32_t zone[kZoneMax];
    uint32_t in_zone = 0;
    for (size_t m = i + 1; m < peaks.size() && in_zone < kZoneMax; ++m) {
      uint32_t dt = peaks[m].frame - p.frame;
      if (dt < kMinDt) continue;
      if (dt > kMaxDt) break;
      int db = int(peaks[m].bin) - int(p.bin);
      if (db < -kMaxDbin || db > kMaxDbin) continue;
      zone[in_zone++] = uint32_t(m);
    }
    uint32_t count = std::min(in_zone, kTargets);
    std::partial_sort(zone, zone + count, zone + in_zone,
                      [&](uint32_t l, uint32_t r) { return peaks[l].score > peaks[r].score; });
    std::sort(zone, zone + count);
    const uint32_t* targets = zone;
    uint32_t time = p.frame + time_offset;
    for (uint32_t c = 0; c < count && c < kPairFanout; ++c) {
      const Peak& q = peaks[targets[c]];
      uint32_t hash = ((p.bin - kLmLoBin) & 0xFFu) << 13 | uint32_t(int(q.bin) - int(p.bin) + 64) << 6 |
                      ((q.frame - p.frame) & 0x3Fu);
      if (!out->pairs.push({hash, time})) return DSPERR_NO_MEMORY;
    }
    for (uint32_t b = 0; b < count; ++b) {
      for (uint32_t c = b + 1; c < count; ++c) {
        const Peak& pb = peaks[targets[b]];
        const Peak& pc = peaks[targets[c]];
        float span = pc.t - p.t;
        if (pc.frame == pb.frame || span < 3.0f) continue;
        int ratio = std::clamp(int((pb.t - p.t) / span * 8.0f), 0, 7);
        int fb = std::clamp(int(lroundf(log2f(pb.f / p.f) * 12.0f)), -63, 63);
        int fc = std::clamp(int(lroundf(log2f(pc.f / p.f) * 12.0f)), -63, 63);
        uint32_t hash = uint32_t(ratio) << 14 | uint32_t(fb + 64) << 7 | uint32_t(fc + 64);
        if (!out->triplets.push({hash, time})) return DSPERR_NO_MEMORY;
      }
    }
  }
  return 0;
}
