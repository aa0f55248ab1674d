// The classifier's feature analyser: frame features from FFTW spectra and
// their summary over a two-second window.
#include <fftw3.h>
#include <math.h>
#include <string.h>

#include <mutex>

#include "classifier_internal.h"
#include "quelt_host.h"

namespace {

constexpr float kRate = static_cast<float>(CLS_SAMPLE_RATE);
constexpr float kFloorDb = -100.0f;
constexpr float kSilentRms = 1e-5f;          // -100 dBFS: no FFT for such a frame
constexpr float kAudibleDb = -70.0f;         // frames below this hold no usable sound
constexpr float kRelativeSilenceDb = 40.0f;  // this far below the running peak is "relatively silent"
constexpr float kPeakDecayDb = 0.02f;        // per frame (about 0.9 dB a second)
constexpr float kVoicedHarmonicity = 0.5f;
constexpr uint32_t kMinLag = 110;  // 400 Hz
constexpr uint32_t kMaxLag = 711;  // 62 Hz
constexpr uint32_t kPitchBins = 465;  // the autocorrelation sees the spectrum below 5 kHz
// A real-input FFT yields only CLS_FFT / 2 + 1 distinct bins; the rest would mirror them.
constexpr uint32_t kBins = CLS_FFT / 2 + 1;

// Process-wide FFT plans and window tables, made once. FFTW's planner is
// shared with every other user of the library in the process, so it is made
// thread safe before the first plan; the plans are executed on each
// session's own arrays (the new-array interface is thread safe), which is
// why they are made for unaligned arrays.
struct Shared {
  fftwf_plan forward = nullptr;
  fftwf_plan inverse = nullptr;
  float hann[CLS_FRAME];
  float window_acf[kMaxLag + 2];  // autocorrelation of the window, normalised at lag 0
  uint32_t flux_edge[CLS_FLUX_BANDS + 1];
  uint32_t band_edge[CLS_BANDS + 1];
  bool ok = false;
};

// Written only by shared_init under the once flag and read-only afterwards, so sessions on
// different threads read it without a lock.
Shared g_shared;
std::once_flag g_shared_once;

uint32_t bin_of(float hz) { return static_cast<uint32_t>(lroundf(hz * CLS_FFT / kRate)); }

void shared_init() {
  Shared& s = g_shared;
  for (uint32_t i = 0; i < CLS_FRAME; ++i)
    s.hann[i] = 0.5f - 0.5f * cosf(2.0f * static_cast<float>(M_PI) * (i + 0.5f) / CLS_FRAME);
  double zero = 0;
  for (uint32_t i = 0; i < CLS_FRAME; ++i) zero += double(s.hann[i]) * s.hann[i];
  // A tapered frame's autocorrelation falls with the lag even for a perfectly periodic sound. This
  // table holds that fall, so analyse_frame can divide it out.
  for (uint32_t lag = 0; lag < kMaxLag + 2; ++lag) {
    double sum = 0;
    for (uint32_t i = 0; i + lag < CLS_FRAME; ++i) sum += double(s.hann[i]) * s.hann[i + lag];
    s.window_acf[lag] = static_cast<float>(sum / zero);
  }
  // The edges run from 100 Hz to 8000 Hz in equal ratios; the halfway edge is 100 * sqrt(80),
  // about 894 Hz.
  for (uint32_t i = 0; i <= CLS_FLUX_BANDS; ++i)
    s.flux_edge[i] = bin_of(100.0f * powf(80.0f, static_cast<float>(i) / CLS_FLUX_BANDS));
  const float band_hz[CLS_BANDS + 1] = {100.0f, 500.0f, 1500.0f, 4000.0f, 8000.0f};
  for (uint32_t i = 0; i <= CLS_BANDS; ++i) s.band_edge[i] = bin_of(band_hz[i]);

  fftwf_make_planner_thread_safe();
  // These arrays serve only the planning and are freed below; each later execution names the
  // session's own arrays.
  float* in = fftwf_alloc_real(CLS_FFT);
  fftwf_complex* out = fftwf_alloc_complex(kBins);
  if (in && out) {
    unsigned flags = FFTW_ESTIMATE | FFTW_UNALIGNED;
    s.forward = fftwf_plan_dft_r2c_1d(CLS_FFT, in, out, flags);
    s.inverse = fftwf_plan_dft_c2r_1d(CLS_FFT, out, in, flags);
  }
  fftwf_free(in);
  fftwf_free(out);
  // The outcome holds for the whole process, because call_once does not run this again after it
  // returns.
  s.ok = s.forward && s.inverse;
}

// The cut at 1e-10 is exactly -100 dB, so the result meets kFloorDb without a jump and log10 never
// sees zero.
float db_of_power(double power) {
  return power > 1e-10 ? static_cast<float>(10.0 * log10(power)) : kFloorDb;
}

// Fills `f` from the full frame in a->frame_in and leaves the band levels in prev_flux_db for the
// next frame's flux. Frames must therefore come in time order.
void analyse_frame(cls_analyser* a, cls_frame* f) {
  const Shared& s = g_shared;
  const float* x = a->frame_in;
  double mean = 0;
  for (uint32_t i = 0; i < CLS_FRAME; ++i) mean += x[i];
  mean /= CLS_FRAME;
  const float m = static_cast<float>(mean);
  double energy = 0;
  uint32_t crossings = 0;
  // Starting from the first sample's own sign keeps the loop's first pass from counting a
  // crossing.
  bool negative = x[0] - m < 0;
  for (uint32_t i = 0; i < CLS_FRAME; ++i) {
    float v = x[i] - m;
    energy += double(v) * v;
    bool neg = v < 0;
    crossings += neg != negative;
    negative = neg;
  }
  memset(f, 0, sizeof(*f));
  f->rms = static_cast<float>(sqrt(energy / CLS_FRAME));
  f->level_db = f->rms > kSilentRms ? 20.0f * log10f(f->rms) : kFloorDb;
  // Set before the silent return: the zeros left by memset would read as 0 dB, a very loud band.
  for (float& b : f->band_db) b = kFloorDb;
  if (f->rms <= kSilentRms) {
    // Sound after silence counts as a rise from the floor: a band coming in at -60 dB adds 40 dB
    // to the flux sum.
    for (float& b : a->prev_flux_db) b = kFloorDb;
    a->have_prev = true;
    return;
  }
  f->zcr = static_cast<float>(crossings) / CLS_FRAME;

  for (uint32_t i = 0; i < CLS_FRAME; ++i) a->fft_in[i] = (x[i] - m) * s.hann[i];
  // The zero padding also keeps the circular autocorrelation from wrapping round, for lags up to
  // the padding's length.
  memset(a->fft_in + CLS_FRAME, 0, (CLS_FFT - CLS_FRAME) * sizeof(float));
  auto* spectrum = reinterpret_cast<fftwf_complex*>(a->fft_out);
  fftwf_execute_dft_r2c(s.forward, a->fft_in, spectrum);

  // Power per bin, scaled so that a full-scale sine reads about 0 dB.
  const double scale = 4.0 / (double(CLS_FRAME) * CLS_FRAME * 0.25);
  double total = 0, weighted = 0;
  for (uint32_t k = 0; k < kBins; ++k) {
    // A full-scale sine on a bin has a magnitude near CLS_FRAME / 4: the Hann window averages 0.5,
    // and half the amplitude lies at the negative frequency. Squared and multiplied by 16 /
    // CLS_FRAME^2, that gives 1, or 0 dB.
    double p = (double(spectrum[k][0]) * spectrum[k][0] + double(spectrum[k][1]) * spectrum[k][1]) * scale;
    // The power replaces the complex value in place, because the inverse transform of a power
    // spectrum is the autocorrelation.
    spectrum[k][0] = static_cast<float>(p);
    spectrum[k][1] = 0;
    total += p;
    weighted += p * k;
  }
  f->centroid = total > 0 ? static_cast<float>(weighted / total * kRate / CLS_FFT) : 0.0f;

  double flux = 0;
  for (uint32_t b = 0; b < CLS_FLUX_BANDS; ++b) {
    double e = 0;
    for (uint32_t k = s.flux_edge[b]; k < s.flux_edge[b + 1]; ++k) e += spectrum[k][0];
    float db = db_of_power(e);
    if (db < -90.0f) db = -90.0f;
    // Only rises count, so a decaying note adds nothing. Levels under -90 dB were raised to it
    // first, which keeps faint noise from looking like onsets.
    if (a->have_prev && db > a->prev_flux_db[b]) flux += db - a->prev_flux_db[b];
    a->prev_flux_db[b] = db;
  }
  f->flux = a->have_prev ? static_cast<float>(flux / CLS_FLUX_BANDS) : 0.0f;
  a->have_prev = true;
  for (uint32_t b = 0; b < CLS_BANDS; ++b) {
    double e = 0;
    for (uint32_t k = s.band_edge[b]; k < s.band_edge[b + 1]; ++k) e += spectrum[k][0];
    f->band_db[b] = db_of_power(e);
  }

  // Autocorrelation of the frame below 5 kHz, from its power spectrum.
  for (uint32_t k = kPitchBins; k < kBins; ++k) spectrum[k][0] = 0;
  // This transform may overwrite its input, so everything read from the spectrum has to come
  // before it. Its output is unnormalised, which cancels when the lags are divided by r0.
  fftwf_execute_dft_c2r(s.inverse, spectrum, a->acf);
  const float r0 = a->acf[0];
  // Without power below 5 kHz there is nothing to divide by; harmonicity and pitch stay 0. The
  // negated test also catches NaN.
  if (!(r0 > 0)) return;
  float best = 0;
  uint32_t best_lag = 0;
  for (uint32_t lag = kMinLag; lag <= kMaxLag; ++lag) {
    float r = a->acf[lag] / r0 / s.window_acf[lag];
    if (r > best) best = r, best_lag = lag;
  }
  // The shortest lag close to the best one is the period (not a multiple).
  for (uint32_t lag = kMinLag; lag < best_lag; ++lag) {
    float r = a->acf[lag] / r0 / s.window_acf[lag];
    float before = a->acf[lag - 1] / r0 / s.window_acf[lag - 1];
    float after = a->acf[lag + 1] / r0 / s.window_acf[lag + 1];
    // A 200 Hz tone repeats every 220.5 samples, so lag 441 can score best although it spans two
    // periods. The scan then settles on the peak near 220. Asking for a local peak stops it from
    // halting on the slope leading up to one.
    if (r >= 0.9f * best && r >= before && r >= after) {
      best_lag = lag;
      best = r;
      break;
    }
  }
  f->harmonicity = best > 1.0f ? 1.0f : best;
  // A best lag at either end of the range may be the flank of a peak outside it, so it gives no
  // pitch.
  if (f->harmonicity >= kVoicedHarmonicity && best_lag > kMinLag && best_lag < kMaxLag) {
    float y0 = a->acf[best_lag - 1], y1 = a->acf[best_lag], y2 = a->acf[best_lag + 1];
    float den = y0 - 2 * y1 + y2;
    // The vertex of a parabola through three points refines the lag. With 0.8, 1.0 and 0.9, den is
    // -0.3 and the shift +0.17, so lag 220 becomes 220.17 and the pitch about 200.3 Hz.
    float shift = den < 0 ? 0.5f * (y0 - y2) / den : 0.0f;
    f->pitch = kRate / (static_cast<float>(best_lag) + shift);
  }
}

// Mean and standard deviation / mean of one frame field over `n` values.
float spread(const float* v, uint32_t n, float* mean_out) {
  if (n == 0) {
    *mean_out = 0;
    return 0;
  }
  double sum = 0, sq = 0;
  for (uint32_t i = 0; i < n; ++i) sum += v[i], sq += double(v[i]) * v[i];
  double mean = sum / n;
  // Rounding can push this slightly below zero for constant input, hence the clamp before the
  // square root. For 1 and 3 the mean is 2, the variance 1 and the result 0.5.
  double var = sq / n - mean * mean;
  *mean_out = static_cast<float>(mean);
  return mean > 1e-9 ? static_cast<float>(sqrt(var > 0 ? var : 0) / mean) : 0.0f;
}

// Absolute, unlike spread, since a ratio to the mean says nothing for dB levels. `n` must not be
// 0; the caller has at least three frames by then.
float deviation(const float* v, uint32_t n) {
  double sum = 0, sq = 0;
  for (uint32_t i = 0; i < n; ++i) sum += v[i], sq += double(v[i]) * v[i];
  double mean = sum / n, var = sq / n - mean * mean;
  return static_cast<float>(sqrt(var > 0 ? var : 0));
}

// Share of a band envelope's modulation power that lies between 2.5 and 6 Hz.
float modulation_share(const float* env, uint32_t n) {
  if (n < 8) return 0;
  double mean = 0;
  for (uint32_t i = 0; i < n; ++i) mean += env[i];
  mean /= n;
  const double frame_rate = double(CLS_SAMPLE_RATE) / CLS_HOP;
  double in_band = 0, all = 0;
  // A plain DFT over the envelope, skipping the constant term. With frames spanning two seconds
  // the bins lie 0.5 Hz apart, so a 4 Hz pulse lands on j = 8.
  for (uint32_t j = 1; j <= n / 2; ++j) {
    double re = 0, im = 0, w = 2.0 * M_PI * j / n;
    for (uint32_t i = 0; i < n; ++i) {
      double v = env[i] - mean;
      re += v * cos(w * i);
      im -= v * sin(w * i);
    }
    double p = re * re + im * im, hz = j * frame_rate / n;
    all += p;
    if (hz >= 2.5 && hz <= 6.0) in_band += p;
  }
  return all > 1e-9 ? static_cast<float>(in_band / all) : 0.0f;
}

}  // namespace

quelt_error_t cls_analyser_init(cls_analyser* a) {
  memset(a, 0, sizeof(*a));
  std::call_once(g_shared_once, shared_init);
  if (!g_shared.ok) return CLSERR_NOT_AVAILABLE;
  // One block holds all the arrays, so there is one allocation to check and free. The frame ring
  // comes last, behind the floats, so cls_frame must not need stricter alignment than they give
  // it.
  size_t floats = CLS_FRAME + CLS_FFT + 2 * kBins + CLS_FFT;
  size_t bytes = floats * sizeof(float) + CLS_WINDOW_FRAMES * sizeof(cls_frame);
  auto* block = static_cast<float*>(mem_alloc(bytes));
  if (!block) return CLSERR_NO_MEMORY;
  memset(block, 0, bytes);
  a->block = block;
  a->frame_in = block;
  a->fft_in = a->frame_in + CLS_FRAME;
  a->fft_out = a->fft_in + CLS_FFT;
  a->acf = a->fft_out + 2 * kBins;
  a->frames = reinterpret_cast<cls_frame*>(a->acf + CLS_FFT);
  a->peak_db = kFloorDb;
  return QUELT_SUCCESS;
}

void cls_analyser_free(cls_analyser* a) {
  mem_free(a->block);
  memset(a, 0, sizeof(*a));
}

// Frames overlap: the first needs CLS_FRAME samples, each later one CLS_HOP more. Leftover samples
// stay in frame_in, so the results do not depend on how the caller splits the audio.
void cls_analyser_push(cls_analyser* a, const float* samples, size_t count) {
  while (count > 0) {
    size_t room = CLS_FRAME - a->filled;
    size_t take = count < room ? count : room;
    memcpy(a->frame_in + a->filled, samples, take * sizeof(float));
    a->filled += static_cast<uint32_t>(take);
    samples += take;
    count -= take;
    if (a->filled < CLS_FRAME) break;
    cls_frame* f = &a->frames[a->frame_next];
    analyse_frame(a, f);
    // The peak jumps up at once and sinks slowly: after a peak of -10 dB, a -30 dB frame leaves it
    // at -10.02.
    a->peak_db = a->peak_db - kPeakDecayDb > f->level_db ? a->peak_db - kPeakDecayDb : f->level_db;
    a->frame_next = (a->frame_next + 1) % CLS_WINDOW_FRAMES;
    if (a->frame_count < CLS_WINDOW_FRAMES) ++a->frame_count;
    memmove(a->frame_in, a->frame_in + CLS_HOP, (CLS_FRAME - CLS_HOP) * sizeof(float));
    a->filled = CLS_FRAME - CLS_HOP;
  }
}

// Reads the ring without changing it. With fewer than three audible frames only the level and
// silence values are filled in, and speech and music both stay 0.
void cls_analyser_window(const cls_analyser* a, cls_window* out) {
  memset(out, 0, sizeof(*out));
  const uint32_t n = a->frame_count;
  out->frames = n;
  out->level_db = kFloorDb;
  if (n == 0) return;
  // The frames oldest first.
  cls_frame frames[CLS_WINDOW_FRAMES];
  // Gives 0 until the ring is full, then frame_next, the oldest slot. Adding the ring size first
  // keeps the unsigned subtraction from wrapping.
  uint32_t first = (a->frame_next + CLS_WINDOW_FRAMES - n) % CLS_WINDOW_FRAMES;
  for (uint32_t i = 0; i < n; ++i) frames[i] = a->frames[(first + i) % CLS_WINDOW_FRAMES];

  // A peak of -20 dB makes frames below -60 quiet; a peak of -45 would give -85, so -70 applies.
  const float silent_below = a->peak_db - kRelativeSilenceDb > kAudibleDb ? a->peak_db - kRelativeSilenceDb
                                                                           : kAudibleDb;
  uint32_t audible = 0, silent = 0, run = 0;
  float max_db = kFloorDb;
  double rms_sum = 0, level_sum = 0;
  for (uint32_t i = 0; i < n; ++i) {
    const cls_frame& f = frames[i];
    rms_sum += f.rms;
    level_sum += f.level_db;
    if (f.level_db > max_db) max_db = f.level_db;
    audible += f.level_db >= kAudibleDb;
    bool quiet = f.level_db < silent_below;
    silent += quiet;
    // Restarts at each frame that is not quiet, so it measures the silence at the window's end and
    // cannot exceed the window.
    run = quiet ? run + 1 : 0;
  }
  out->level_db = static_cast<float>(level_sum / n);
  out->silence_ratio = static_cast<float>(silent) / n;
  out->silence_run = static_cast<float>(run) * CLS_HOP / CLS_SAMPLE_RATE;
  // Judged by the fixed limit, not silent_below. After a loud peak a window can be active although
  // every frame is quiet, so the averages below must cope with m = 0.
  out->active = audible >= 3;
  if (!out->active) return;

  float* fe = out->feature;
  const double mean_rms = rms_sum / n;
  uint32_t low = 0;
  for (uint32_t i = 0; i < n; ++i) low += frames[i].rms < 0.5 * mean_rms;
  fe[CLS_F_LOW_ENERGY] = static_cast<float>(low) / n;

  // Level and band envelopes are floored 50 dB below their loudest frame,
  // so that the depth of a pause does not outweigh the rhythm of the sound.
  float values[CLS_WINDOW_FRAMES];
  float mean = 0;
  for (uint32_t i = 0; i < n; ++i) values[i] = frames[i].level_db > max_db - 50 ? frames[i].level_db : max_db - 50;
  fe[CLS_F_LEVEL_SPREAD] = deviation(values, n);
  double mod = 0;
  for (uint32_t b = 0; b < CLS_BANDS; ++b) {
    float top = kFloorDb;
    for (uint32_t i = 0; i < n; ++i) top = frames[i].band_db[b] > top ? frames[i].band_db[b] : top;
    for (uint32_t i = 0; i < n; ++i) values[i] = frames[i].band_db[b] > top - 50 ? frames[i].band_db[b] : top - 50;
    mod += modulation_share(values, n);
  }
  fe[CLS_F_MOD4] = static_cast<float>(mod / CLS_BANDS);

  // The remaining features look at the frames that carry sound.
  uint32_t m = 0;
  float flux[CLS_WINDOW_FRAMES], zcr[CLS_WINDOW_FRAMES], centroid[CLS_WINDOW_FRAMES];
  double harmonicity = 0;
  uint32_t pairs = 0, steady = 0;
  float last_pitch = 0;
  for (uint32_t i = 0; i < n; ++i) {
    const cls_frame& f = frames[i];
    if (f.level_db < silent_below) {
      // Pitches are compared only between neighbouring frames, never across a pause. An unvoiced
      // frame breaks the chain too, as its pitch is 0.
      last_pitch = 0;
      continue;
    }
    flux[m] = f.flux;
    zcr[m] = f.zcr;
    centroid[m] = f.centroid;
    harmonicity += f.harmonicity;
    ++m;
    if (f.pitch > 0 && last_pitch > 0) {
      ++pairs;
      // The distance is in semitones: 200 to 202 Hz is 0.17 and counts as steady, 200 to 204 Hz is
      // 0.34 and does not.
      steady += fabsf(12.0f * log2f(f.pitch / last_pitch)) < 0.25f;
    }
    last_pitch = f.pitch;
  }
  fe[CLS_F_FLUX_CV] = spread(flux, m, &fe[CLS_F_FLUX_MEAN]);
  fe[CLS_F_ZCR_CV] = spread(zcr, m, &mean);
  fe[CLS_F_CENTROID_CV] = spread(centroid, m, &mean);
  fe[CLS_F_HARMONICITY] = m ? static_cast<float>(harmonicity / m) : 0.0f;
  fe[CLS_F_PITCH_STEADY] = pairs ? static_cast<float>(steady) / pairs : 0.0f;

  out->speech = cls_model_speech(fe);
  // The two sum to 1 in an active window, so a single threshold on speech decides between them.
  out->music = 1.0f - out->speech;
}
