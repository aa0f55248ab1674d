// The fingerprint engine's interface table, registered by the engine
// module's start; its blocks, classes and texts are described in
// docs/fingerprint_format.md.
#ifndef QUELT_DSP_FP_ENGINE_H
#define QUELT_DSP_FP_ENGINE_H

#include "quelt_dsp_interface.h"

// Block classes reported under "quelt_dsp_datainfo_class".
enum DspBlockClass : uint32_t {
  kBlockDigitalSilence = 1,  // no sample beyond one step of 16-bit audio
  kBlockNearSilence = 2,     // signal (less its mean) below -60 dBFS RMS
  kBlockLittleContent = 3,   // a constant offset, under a quarter of 20 ms frames above -50 dBFS, or a short tail
  kBlockAudio = 4,
};

// Algorithm codes the engine knows.
constexpr uint32_t kCodeFile = 1;
constexpr uint32_t kCodeStreamLo = 4;   // 18 - weakbits, weakbits 14 ...
constexpr uint32_t kCodeStreamHi = 14;  // ... to weakbits 4
constexpr uint32_t kCodeStreamFp = 30;

// Sample rates accepted by dsp_fp_create.
constexpr uint32_t kMinSampleRate = 1;
constexpr uint32_t kMaxSampleRate = 10000000;

const quelt_dsp_fingerprint_interface* dsp_fingerprint_table();

#endif  // QUELT_DSP_FP_ENGINE_H
