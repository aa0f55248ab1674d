/*
 * dsp_classifier_api_impl.cpp - the audio suitability classifier (see
 * audio_classifier.h): engine session, update rings, score, verdict and the
 * text slots of the values handed out.
 */
#include <math.h>
#include <string.h>
#include <memory>

#include "audio_classifier.h"
#include "corx_hashtable.h"
#include "corx_utils.h"
#include "internal.h"

namespace {

constexpr const char* kSourceTag = "quelt_trackfind_dsp_classifier_api_impl";

/* Engine classifier types of the two modes. */
constexpr uint32_t kEngineTypeRtd = 5;
constexpr uint32_t kEngineTypeMusicQuery = 4;

constexpr float kDefaultThresholdRtd = 0.5f;
constexpr float kDefaultThresholdMusicQuery = 0.325f;
constexpr float kUnknownQuality = -1.0f;

/* A slot holds at most this many characters and its end. */
constexpr size_t kSlotSize = 25;

constexpr const char* kUpdateRtd = "12_classifier_audio_classification_rtd_update";
constexpr const char* kUpdateMqc = "13_classifier_audio_classification_mqc_update";
constexpr const char* kKeySpeech = "classifier_audio_data_info_rtd_speech_val";
constexpr const char* kKeyMusic = "classifier_audio_data_info_rtd_music_val";
constexpr const char* kKeySilenceDuration = "classifier_audio_data_info_relative_silence_duration";
constexpr const char* kKeySilenceRatio = "classifier_audio_data_info_relative_silence_ratio";
constexpr const char* kKeyMusicQuery = "classifier_audio_data_info_music_query_success_value";
constexpr const char* kOptionMusicQuery = "classifier_audio_data_info_music_query_val";
constexpr const char* kOptionRtd = "classifier_audio_data_info_rtd_val";

/* The slot key of each selector (null: a constant text, no slot). */
constexpr const char* kSlotKeys[CLASSIFIER_INFO_COUNT] = {
    nullptr,
    "quelt_trackfind_option_audio_suitability_threshold",
    "quelt_trackfind_audio_info_suitability_score",
    kKeySpeech,
    kKeyMusic,
    kKeyMusicQuery,
};

#define LOGGED(rc) TRACKFIND_LOGGED((rc), kSourceTag)

bool valid(const audio_classifier* c) { return c && c->tag == TRACKFIND_CLASSIFIER_TAG; }

/* One value of an update as a decimal fraction; false when unreadable. */
bool read_value(const audio_classifier* c, quelt_dsp_cls_data update, const char* key, float* out) {
  const char* text = nullptr;
  if (c->iface->dsp_cls_data_info_get(update, key, &text) != 0 || !text) return false;
  *out = static_cast<float>(corx_string_to_double(text));
  return true;
}

void store_pair(audio_classifier* c, float speech, float music) {
  if (c->history_next >= TRACKFIND_CLASSIFIER_HISTORY) c->history_next = 0;
  c->music_history[c->history_next] = music;
  c->speech_history[c->history_next] = speech;
  ++c->history_next;
  if (c->history_count < TRACKFIND_CLASSIFIER_HISTORY) ++c->history_count;
}

/* The engine's update callback; runs inside dsp_cls_write on the caller's
 * thread. Every update is given back, whatever it held. */
void update_callback(quelt_dsp_cls_data update, const char* name, void* data) {
  auto* c = static_cast<audio_classifier*>(data);
  if (!valid(c) || !c->iface) return;
  if (name && strcmp(name, kUpdateRtd) == 0) {
    float speech = 0.0f, music = 0.0f;
    if (c->mode == CLASSIFIER_MODE_RTD) {
      /* A short-term value that cannot be read counts as 0. */
      if (read_value(c, update, kKeySpeech, &speech)) (void)read_value(c, update, kKeyMusic, &music);
      store_pair(c, speech, music);
    } else {
      float silence_duration = 0.0f, silence_ratio = 0.0f;
      if (read_value(c, update, kKeySpeech, &speech) && read_value(c, update, kKeyMusic, &music) &&
          read_value(c, update, kKeySilenceDuration, &silence_duration) &&
          read_value(c, update, kKeySilenceRatio, &silence_ratio)) {
        store_pair(c, speech, music);
      }
    }
  } else if (name && strcmp(name, kUpdateMqc) == 0) {
    float quality = 0.0f;
    if (read_value(c, update, kKeyMusicQuery, &quality)) c->music_quality = quality;
  }
  (void)c->iface->dsp_cls_data_release(update);
}

/* The mode's score: in CLASSIFIER_MODE_RTD the square root of
 * (1 - mean speech) x (mean music) over the stored pairs, 0 while none is
 * stored (a product below 0, from values outside 0..1, counts as 0); in
 * CLASSIFIER_MODE_MUSIC_QUERY the music-query success value. */
float score(const audio_classifier* c) {
  if (c->mode == CLASSIFIER_MODE_MUSIC_QUERY) return c->music_quality;
  if (c->history_count == 0) return 0.0f;
  float speech = 0.0f, music = 0.0f;
  for (uint32_t i = 0; i < c->history_count; ++i) {
    speech += c->speech_history[i];
    music += c->music_history[i];
  }
  speech /= static_cast<float>(c->history_count);
  music /= static_cast<float>(c->history_count);
  float product = (1.0f - speech) * music;
  return product > 0.0f ? sqrtf(product) : 0.0f;
}

/* The latest pair's position: the one before history_next. */
uint32_t latest(const audio_classifier* c) {
  return c->history_next == 0 ? TRACKFIND_CLASSIFIER_HISTORY - 1 : c->history_next - 1;
}

/* Copies `text` (cut to the slot's size) into the slot of `key`, made on
 * first use, and hands out the slot. */
quelt_error_t fill_slot(audio_classifier* c, const char* key, const char* text, const char** out) {
  if (!c->text_slots) {
    quelt_error_t rc = corx_hashtable_create(&c->text_slots, 0, nullptr);
    if (rc != 0) return rc;
  }
  void* slot = nullptr;
  if (corx_hashtable_value_get(c->text_slots, key, 0, &slot, nullptr) != 0) {
    const char empty[kSlotSize] = {};
    quelt_error_t rc = corx_hashtable_value_add(c->text_slots, key, empty, kSlotSize, 1);
    if (rc == 0) rc = corx_hashtable_value_get(c->text_slots, key, 0, &slot, nullptr);
    if (rc != 0) return rc;
  }
  char* buffer = static_cast<char*>(slot);
  size_t n = text ? strnlen(text, kSlotSize - 1) : 0;
  if (n) memcpy(buffer, text, n);
  buffer[n] = '\0';
  *out = buffer;
  return 0;
}

quelt_error_t fill_number(audio_classifier* c, uint32_t selector, float value, const char** out) {
  char text[64];
  if (corx_string_format_buffer(text, sizeof text, "%f", static_cast<double>(value)) == 0) {
    return QUELTERR_NO_MEMORY;
  }
  return fill_slot(c, kSlotKeys[selector], text, out);
}

struct ClassifierReleaser {
  void operator()(audio_classifier* c) const noexcept { (void)classifier_release(c); }
};

}  // namespace

quelt_error_t classifier_create(const quelt_manager_handle* manager, uint32_t mode, uint32_t sample_rate,
                                uint32_t bits_per_sample, uint32_t channels, float threshold,
                                audio_classifier** out_classifier) {
  if (!out_classifier || !manager) return LOGGED(QUELTERR_INVALID_ARG);
  if (sample_rate != TRACKFIND_CLASSIFIER_RATE) {
    trackfind_log_message(QUELT_LOG_WARNING, TRACKFIND_LOG_PACKAGE,
                          "Classification requires audio sample rate of 44100, %d provided. Classifier not started.",
                          static_cast<int>(sample_rate));
    return LOGGED(QUELTERR_UNSUPPORTED);
  }
  const void* found = nullptr;
  if (manager->interface_get(QUELT_IFACE_DSP_CLASSIFIER_AUDIO, 0, 0, &found) != 0 || !found) {
    return LOGGED(QUELTERR_NOT_AVAILABLE);
  }
  auto* raw = static_cast<audio_classifier*>(mem_alloc(sizeof(audio_classifier)));
  if (!raw) {
    auto* iface = static_cast<const quelt_dsp_classifier_audio_interface*>(found);
    iface->interface_release(iface);
    return LOGGED(QUELTERR_NO_MEMORY);
  }
  memset(raw, 0, sizeof *raw);
  raw->tag = TRACKFIND_CLASSIFIER_TAG;
  raw->iface = static_cast<const quelt_dsp_classifier_audio_interface*>(found);
  std::unique_ptr<audio_classifier, ClassifierReleaser> c(raw);
  c->sample_rate = TRACKFIND_CLASSIFIER_RATE;
  c->bits_per_sample = bits_per_sample;
  c->channels = channels;
  c->mode = mode;
  c->music_quality = kUnknownQuality;
  float fallback = mode == CLASSIFIER_MODE_MUSIC_QUERY ? kDefaultThresholdMusicQuery : kDefaultThresholdRtd;
  c->threshold = threshold > 0.0f && threshold <= 1.0f ? threshold : fallback;

  uint32_t format;
  if (bits_per_sample == 8) {
    format = 1;
  } else if (bits_per_sample == 16) {
    format = 2;
  } else {
    return LOGGED(QUELTERR_INVALID_ARG);
  }
  if (mode != CLASSIFIER_MODE_RTD && mode != CLASSIFIER_MODE_MUSIC_QUERY) return LOGGED(QUELTERR_INVALID_ARG);
  uint32_t type = mode == CLASSIFIER_MODE_RTD ? kEngineTypeRtd : kEngineTypeMusicQuery;
  quelt_error_t rc = c->iface->dsp_cls_create(type, TRACKFIND_CLASSIFIER_RATE, format, channels, update_callback,
                                              c.get(), &c->session);
  if (rc != 0) {
    c->session = nullptr;
    return LOGGED(rc);
  }
  if (mode == CLASSIFIER_MODE_MUSIC_QUERY) {
    rc = c->iface->dsp_cls_option_set(c->session, kOptionMusicQuery, "1");
    if (rc == 0) rc = c->iface->dsp_cls_option_set(c->session, kOptionRtd, "1");
    if (rc != 0) return LOGGED(rc);
  }
  *out_classifier = c.release();
  return 0;
}

quelt_error_t classifier_write(audio_classifier* classifier, const void* data, uint32_t size) {
  if (!valid(classifier) || !classifier->iface || !classifier->session || !data || size == 0) {
    return LOGGED(QUELTERR_INVALID_ARG);
  }
  return LOGGED(classifier->iface->dsp_cls_write(classifier->session, data, size, 0));
}

quelt_error_t classifier_info_get(audio_classifier* c, uint32_t selector, const char** out_text) {
  if (!valid(c) || selector >= CLASSIFIER_INFO_COUNT || !c->iface || !out_text) {
    return LOGGED(QUELTERR_INVALID_ARG);
  }
  switch (selector) {
    case CLASSIFIER_INFO_SUITABLE: {
      bool suitable;
      if (c->mode == CLASSIFIER_MODE_RTD) {
        if (c->history_count == 0) return QUELTWARN_NOT_READY;
        suitable = score(c) > c->threshold;
      } else {
        if (c->music_quality == kUnknownQuality) return QUELTWARN_NOT_READY;
        suitable = c->music_quality >= c->threshold;
      }
      *out_text = suitable ? "1" : "0";
      return 0;
    }
    case CLASSIFIER_INFO_THRESHOLD: return LOGGED(fill_number(c, selector, c->threshold, out_text));
    case CLASSIFIER_INFO_SCORE: return LOGGED(fill_number(c, selector, score(c), out_text));
    case CLASSIFIER_INFO_SPEECH: return LOGGED(fill_number(c, selector, c->speech_history[latest(c)], out_text));
    case CLASSIFIER_INFO_MUSIC: return LOGGED(fill_number(c, selector, c->music_history[latest(c)], out_text));
    case CLASSIFIER_INFO_MUSIC_QUALITY: {
      const char* text = nullptr;
      quelt_error_t rc = c->session ? c->iface->dsp_cls_info_get(c->session, kKeyMusicQuery, &text)
                                    : QUELTERR_INVALID_ARG;
      if (rc != 0) return LOGGED(rc);
      return LOGGED(fill_slot(c, kSlotKeys[selector], text, out_text));
    }
  }
  return LOGGED(QUELTERR_INVALID_ARG);
}

quelt_error_t classifier_release(audio_classifier* classifier) {
  if (!classifier) return 0;
  if (classifier->tag != TRACKFIND_CLASSIFIER_TAG) return LOGGED(QUELTERR_INVALID_ARG);
  corx_hashtable_delete(classifier->text_slots);
  if (classifier->iface) {
    if (classifier->session) (void)classifier->iface->dsp_cls_release(classifier->session);
    classifier->iface->interface_release(classifier->iface);
  }
  classifier->tag = 0;
  mem_free(classifier);
  return 0;
}
