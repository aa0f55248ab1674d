// The audio classifier engine's own records: result codes, the keys and
// update names it speaks, and the feature analyser behind a session.
//
// The analyser turns 44100 Hz mono samples into short frames (2048 samples,
// hop 1024, about 43 a second), keeps the frame features of the last two
// seconds, and every half second (22050 samples) sums them up into one
// window of features, a speech value and a music value
// (docs/audio_classifier.md describes the features and how the model was
// fitted).
#ifndef QUELT_DSP_CLASSIFIER_INTERNAL_H
#define QUELT_DSP_CLASSIFIER_INTERNAL_H

#include <stddef.h>
#include <stdint.h>

#include "quelt_dsp_interface.h"
#include "quelt_result.h"

// Package id of the engine module's result codes and log lines.
#define CLS_PKG 0x83u
#define CLSERR_INVALID_ARG QUELT_ERR(CLS_PKG, QUELT_CODE_INVALID_ARG)
#define CLSERR_NO_MEMORY QUELT_ERR(CLS_PKG, QUELT_CODE_NO_MEMORY)
#define CLSERR_NOT_FOUND QUELT_ERR(CLS_PKG, QUELT_CODE_NOT_FOUND)
#define CLSERR_UNSUPPORTED QUELT_ERR(CLS_PKG, QUELT_CODE_UNSUPPORTED)
#define CLSERR_BAD_VALUE QUELT_ERR(CLS_PKG, QUELT_CODE_BAD_VALUE)
#define CLSERR_INVALID_HANDLE QUELT_ERR(CLS_PKG, QUELT_CODE_INVALID_HANDLE)
#define CLSERR_NOT_AVAILABLE QUELT_ERR(CLS_PKG, QUELT_CODE_NOT_AVAILABLE)

// Classifier types of dsp_cls_create.
#define CLS_TYPE_MUSIC_QUERY 4u  // music-query success value (and, on request, the others)
#define CLS_TYPE_RTD 5u          // short-term speech and music values

#define CLS_SAMPLE_RATE 44100u
#define CLS_UPDATE_SAMPLES 22050u  // one update per half second of audio

// Update names, in the order the engine reports them at one update point.
#define CLS_UPDATE_RTD "12_classifier_audio_classification_rtd_update"
#define CLS_UPDATE_MQC "13_classifier_audio_classification_mqc_update"
#define CLS_UPDATE_TRANSITION_CC "10_classifier_audio_classification_transition_cc"
#define CLS_UPDATE_TRANSITION_C2C "11_classifier_audio_classification_transition_c2c"

// Value keys of updates and of dsp_cls_info_get.
#define CLS_KEY_SPEECH "classifier_audio_data_info_rtd_speech_val"
#define CLS_KEY_MUSIC "classifier_audio_data_info_rtd_music_val"
#define CLS_KEY_SILENCE_DURATION "classifier_audio_data_info_relative_silence_duration"
#define CLS_KEY_SILENCE_RATIO "classifier_audio_data_info_relative_silence_ratio"
#define CLS_KEY_MUSIC_QUERY "classifier_audio_data_info_music_query_success_value"
#define CLS_KEY_FROM_CLASS "classifier_audio_data_info_transition_from_class"
#define CLS_KEY_TO_CLASS "classifier_audio_data_info_transition_to_class"
#define CLS_KEY_TIME "classifier_audio_data_info_transition_time"
#define CLS_KEY_AUDIO_TIME "classifier_audio_data_info_audio_time"

// Option keys of dsp_cls_option_set ("1" on, "0" off).
#define CLS_OPTION_MUSIC_QUERY "classifier_audio_data_info_music_query_val"
#define CLS_OPTION_RTD "classifier_audio_data_info_rtd_val"
#define CLS_OPTION_TRANSITIONS "classifier_audio_data_info_transition_val"

// Classes an update point is put in (the transition values).
enum cls_class : uint32_t { CLS_CLASS_SILENCE = 0, CLS_CLASS_SPEECH = 1, CLS_CLASS_MUSIC = 2 };

// The features of one analysis window (up to the last two seconds).
enum cls_feature : uint32_t {
  CLS_F_LOW_ENERGY = 0,    // share of frames below half the window's mean RMS
  CLS_F_MOD4,              // share of envelope modulation between 2.5 and 6 Hz
  CLS_F_FLUX_MEAN,         // mean spectral flux of the log band energies (dB per frame)
  CLS_F_FLUX_CV,           // spread of that flux: standard deviation / mean
  CLS_F_ZCR_CV,            // spread of the zero-crossing rate: standard deviation / mean
  CLS_F_HARMONICITY,       // mean normalised autocorrelation peak (62-400 Hz)
  CLS_F_PITCH_STEADY,      // share of voiced frames within a quarter semitone of the last one
  CLS_F_LEVEL_SPREAD,      // standard deviation of the frame level (dB)
  CLS_F_CENTROID_CV,       // spread of the spectral centroid: standard deviation / mean
  CLS_F_COUNT
};

struct cls_window {
  float feature[CLS_F_COUNT];
  float speech;           // 0..1
  float music;            // 0..1
  float silence_ratio;    // share of relatively silent frames in the window
  float silence_run;      // seconds of relative silence at the end of the window
  float level_db;         // mean frame level of the window, dBFS
  uint32_t frames;        // frames the window covers
  bool active;            // false when the window holds no usable sound
};

// Fixed sizes of the analysis.
#define CLS_FRAME 2048u
#define CLS_HOP 1024u
#define CLS_FFT 4096u               // zero-padded, so the autocorrelation is not circular
#define CLS_WINDOW_FRAMES 86u       // two seconds of frames
#define CLS_BANDS 4u                // envelope bands of the modulation feature
#define CLS_FLUX_BANDS 24u          // log-spaced bands of the spectral flux, 100 Hz to 8 kHz

// Per-frame results kept for the window.
struct cls_frame {
  float rms;             // of the frame, DC removed
  float level_db;        // 20 log10 rms, floored at -100
  float zcr;             // zero crossings per sample
  float flux;            // mean positive change of the band log energies (dB)
  float centroid;        // Hz
  float harmonicity;     // 0..1
  float pitch;           // Hz, 0 when unvoiced
  float band_db[CLS_BANDS];
};

// The analyser of one session. It allocates nothing after cls_analyser_init:
// all of its arrays live in one block from the host memory.
struct cls_analyser {
  float* frame_in;    // CLS_FRAME samples, newest last
  uint32_t filled;    // samples in frame_in
  float* fft_in;      // CLS_FFT
  float* fft_out;     // (CLS_FFT / 2 + 1) complex values
  float* acf;         // CLS_FFT
  cls_frame* frames;  // ring of CLS_WINDOW_FRAMES
  uint32_t frame_next;
  uint32_t frame_count;  // frames held, at most CLS_WINDOW_FRAMES
  float prev_flux_db[CLS_FLUX_BANDS];
  bool have_prev;
  float peak_db;      // running loudest frame level, for relative silence
  void* block;
};

// Fills `a` and gives it its arrays; CLSERR_NO_MEMORY or CLSERR_NOT_AVAILABLE
// (no FFT plan) on failure, with nothing held.
quelt_error_t cls_analyser_init(cls_analyser* a);
void cls_analyser_free(cls_analyser* a);
// Adds `count` mono samples; frames are analysed as they fill.
void cls_analyser_push(cls_analyser* a, const float* samples, size_t count);
// Sums up the frames held into `out`.
void cls_analyser_window(const cls_analyser* a, cls_window* out);
// The speech probability the model gives a window's features (0..1).
float cls_model_speech(const float* feature);

#endif  // QUELT_DSP_CLASSIFIER_INTERNAL_H
