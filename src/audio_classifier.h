/*
 * audio_classifier.h - the audio suitability classifier around the
 * classifier engine: it opens an engine session in one of two modes,
 * collects the session's updates, turns them into a score and a verdict
 * against a threshold, and answers value requests as text.
 *
 * The object has no lock of its own: every operation runs under the lock of
 * the query that owns it, and the engine reports updates on the caller's
 * thread from inside classifier_write.
 */
#ifndef TRACKFIND_AUDIO_CLASSIFIER_H
#define TRACKFIND_AUDIO_CLASSIFIER_H

#include <stdint.h>

#include "quelt_dsp_interface.h"
#include "quelt_host.h"

struct corx_hashtable;

#define TRACKFIND_CLASSIFIER_TAG 0x77FEFE77u
#define TRACKFIND_CLASSIFIER_RATE 44100u
#define TRACKFIND_CLASSIFIER_HISTORY 10u

/* Modes: short-term speech and music values, or the music-query success
 * value. */
#define CLASSIFIER_MODE_RTD 1u
#define CLASSIFIER_MODE_MUSIC_QUERY 2u

/* Value selectors of classifier_info_get. */
enum classifier_info : uint32_t {
  CLASSIFIER_INFO_SUITABLE = 0, /* "1" or "0"; QUELTWARN_NOT_READY before a verdict */
  CLASSIFIER_INFO_THRESHOLD,    /* the threshold in force, "%f" */
  CLASSIFIER_INFO_SCORE,        /* the mode's score, "%f" */
  CLASSIFIER_INFO_SPEECH,       /* the latest speech value, "%f" */
  CLASSIFIER_INFO_MUSIC,        /* the latest music value, "%f" */
  CLASSIFIER_INFO_MUSIC_QUALITY, /* the session's music-query success value, as it gives it */
  CLASSIFIER_INFO_COUNT
};

struct audio_classifier {
  uint32_t tag; /* TRACKFIND_CLASSIFIER_TAG while valid */
  uint32_t sample_rate;
  uint32_t bits_per_sample;
  uint32_t channels;
  uint32_t mode;
  const quelt_dsp_classifier_audio_interface* iface;
  quelt_dsp_cls_session session;
  float threshold;
  float music_history[TRACKFIND_CLASSIFIER_HISTORY];
  float speech_history[TRACKFIND_CLASSIFIER_HISTORY]; /* same positions as the music ring */
  uint32_t history_next;  /* next ring position */
  uint32_t history_count; /* stored value pairs, at most the ring's size */
  float music_quality;    /* -1 until the session reports one */
  corx_hashtable* text_slots; /* value key -> 25-byte text, made at the first text request */
};

/* Opens a classifier session on the engine "_quelt_dsp_classifier_audio_interface".
 * A threshold outside (0, 1] is replaced by the mode's default (0.5 for
 * CLASSIFIER_MODE_RTD, 0.325 for CLASSIFIER_MODE_MUSIC_QUERY). Only 44100 Hz
 * audio of 8 or 16 bits is classified. Errors: INVALID_ARG (null arguments,
 * other sample sizes or modes), UNSUPPORTED (another rate, with a warning in
 * the log), NOT_AVAILABLE (no engine), NO_MEMORY, or the engine's result as
 * it came. On failure nothing is left behind. */
[[nodiscard]] quelt_error_t classifier_create(const quelt_manager_handle* manager, uint32_t mode,
                                              uint32_t sample_rate, uint32_t bits_per_sample,
                                              uint32_t channels, float threshold,
                                              audio_classifier** out_classifier);

/* Feeds raw PCM to the session; updates arrive through the engine's
 * callback meanwhile. INVALID_ARG for an invalid classifier, null data or a
 * size of 0; otherwise the engine's result. */
[[nodiscard]] quelt_error_t classifier_write(audio_classifier* classifier, const void* data,
                                             uint32_t size);

/* The text of one value (see enum classifier_info). The text belongs to the
 * classifier and stays valid until the same value is asked for again or the
 * classifier is released. */
[[nodiscard]] quelt_error_t classifier_info_get(audio_classifier* classifier, uint32_t selector,
                                                const char** out_text);

/* Closes the session, gives the engine back and frees the object. Null is
 * accepted; a wrong tag gives INVALID_ARG and frees nothing. */
quelt_error_t classifier_release(audio_classifier* classifier);

#endif /* TRACKFIND_AUDIO_CLASSIFIER_H */
