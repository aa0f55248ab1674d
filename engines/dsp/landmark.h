// The landmark fingerprint of short excerpts: spectral peaks of 8 kHz mono
// audio, hashed in pairs (frequency, frequency step, time step) and in
// triplets whose hash holds only ratios (a time ratio and two frequency
// ratios), which a change of speed or pitch leaves as they were.
#ifndef QUELT_DSP_LANDMARK_H
#define QUELT_DSP_LANDMARK_H

#include "dsp_internal.h"

constexpr uint32_t kLmRate = 8000;   // analysis sample rate
constexpr uint32_t kLmFft = 512;     // 64 ms Hann window
constexpr uint32_t kLmHop = 128;     // 16 ms between frames: the time unit of a print
constexpr uint32_t kLmLoBin = 19;    // 297 Hz: lowest peak bin
constexpr uint32_t kLmHiBin = 192;   // 3000 Hz: highest peak bin

// One hash and the frame of its anchor peak.
struct LmRecord {
  uint32_t hash;
  uint32_t time;
};

// The hashes of a print, in the order they were made.
struct LmPrint {
  HostBuf<LmRecord> pairs;
  HostBuf<LmRecord> triplets;
};

// Peaks kept per second for a weakbits setting of 4 to 14: more weak bits
// stand for poorer audio and buy a denser print.
inline uint32_t lm_peaks_per_second(uint32_t weakbits) { return 6 + 2 * weakbits; }

// Appends the landmarks of `n` samples at kLmRate to `out`, with their
// times moved on by `time_offset` frames. DSPERR_NO_MEMORY when host memory
// runs out (`out` may then hold part of the records).
quelt_error_t lm_extract(const float* samples, size_t n, uint32_t peaks_per_second, uint32_t time_offset,
                         LmPrint* out);

#endif  // QUELT_DSP_LANDMARK_H
