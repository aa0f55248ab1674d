// The audio classifier engine: sessions over 44100 Hz PCM that report
// speech, music and music-query values every half second.
//
// A session converts the PCM it is written to mono floats, hands them to
// its feature analyser, and at every half second of audio sums up the last
// two seconds into the values it reports. Which updates it reports is set
// by its type and its options; every update is a record of its own, handed
// to the update callback, which gives it back with dsp_cls_data_release.
//
// Reporting an update is the only thing a write allocates. When that
// allocation fails, the audio is still analysed; the update waits in the
// session (up to kPendingMax of them, the oldest dropped first) and goes out
// at the start of the next write, and the write that could not report it
// answers CLSERR_NO_MEMORY. No audio is lost and the values read with
// dsp_cls_info_get are always the latest.
#include <math.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>

#include "classifier.h"
#include "classifier_internal.h"
#include "quelt_host.h"

namespace {

constexpr uint32_t kSessionTag = 0xC1A55E55u;
constexpr uint32_t kDataTag = 0xC1A5DA7Au;
constexpr uint32_t kDataTagFreed = 0xDEADDA7Au;
constexpr uint32_t kMaxValues = 5;
constexpr uint32_t kPendingMax = 16;
constexpr uint32_t kChunk = 1024;       // frames converted at a time
constexpr uint32_t kQualityHistory = 6;  // the music-query value looks back three seconds
constexpr float kQualityPower = 1.6215f;  // log(0.325) / log(0.5)
constexpr const char* kTag = "dsp_classifier";
constexpr uint32_t kNoClass = 0xFFFFFFFFu;

void message(quelt_error_t code, const char* format, ...) QUELT_PRINTF(2, 3);
void message(quelt_error_t code, const char* format, ...) {
  va_list args;
  va_start(args, format);
  log_write_v(0, kTag, QUELT_IS_ERROR(code) ? QUELT_LOG_ERROR : QUELT_LOG_WARNING, CLS_PKG << 16, format, args);
  va_end(args);
}

// One value of an update, with the text handed out for it.
struct Value {
  const char* key;
  double value;
};

// An update before it becomes a record: what a failed report keeps.
struct Pending {
  const char* name;
  uint32_t count;
  Value values[kMaxValues];
};

// Session values dsp_cls_info_get reads, in slot order.
enum InfoSlot : uint32_t {
  INFO_SPEECH,
  INFO_MUSIC,
  INFO_SILENCE_DURATION,
  INFO_SILENCE_RATIO,
  INFO_MUSIC_QUERY,
  INFO_AUDIO_TIME,
  INFO_COUNT
};

const char* const kInfoKeys[INFO_COUNT] = {CLS_KEY_SPEECH,        CLS_KEY_MUSIC,       CLS_KEY_SILENCE_DURATION,
                                           CLS_KEY_SILENCE_RATIO, CLS_KEY_MUSIC_QUERY, CLS_KEY_AUDIO_TIME};

}  // namespace

struct quelt_dsp_cls_data_s {
  uint32_t tag;
  uint32_t count;
  const char* name;
  Value values[kMaxValues];
  char text[kMaxValues][32];
};

struct quelt_dsp_cls_session_s {
  uint32_t tag;
  uint32_t type;
  uint32_t bytes_per_sample;
  uint32_t channels;
  quelt_dsp_cls_update_fn callback;
  void* callback_data;
  bool report_rtd;
  bool report_music_query;
  bool report_transitions;
  bool in_write;  // set while a write runs, so the callback cannot re-enter it
  uint8_t carry[8];  // bytes of an incomplete sample frame
  uint32_t carry_size;
  uint64_t samples;      // sample frames analysed
  uint64_t next_update;  // sample frame of the next update point
  float latest[INFO_COUNT];
  char text[INFO_COUNT][32];
  float music_history[kQualityHistory];
  uint32_t history_next;
  uint32_t history_count;
  uint32_t last_class;
  uint32_t last_content_class;
  Pending pending[kPendingMax];
  uint32_t pending_first;
  uint32_t pending_count;
  uint64_t dropped;
  cls_analyser analyser;
  float buffer[kChunk];
};

namespace {

quelt_error_t check_session(const quelt_dsp_cls_session_s* s, const char* what) {
  if (!s) {
    message(CLSERR_INVALID_ARG, "Classifier %s: the session is null; create one with dsp_cls_create.", what);
    return CLSERR_INVALID_ARG;
  }
  if (s->tag != kSessionTag) {
    message(CLSERR_INVALID_HANDLE, "Classifier %s: the handle is not a live classifier session.", what);
    return CLSERR_INVALID_HANDLE;
  }
  return QUELT_SUCCESS;
}

// Hands one update to the callback; false when its record could not be made.
bool deliver(quelt_dsp_cls_session_s* s, const Pending& p) {
  if (!s->callback) return true;
  auto* d = static_cast<quelt_dsp_cls_data_s*>(mem_alloc(sizeof(quelt_dsp_cls_data_s)));
  if (!d) return false;
  memset(d, 0, sizeof(*d));
  d->tag = kDataTag;
  d->name = p.name;
  d->count = p.count;
  memcpy(d->values, p.values, sizeof(p.values));
  s->callback(d, p.name, s->callback_data);
  return true;
}

void queue(quelt_dsp_cls_session_s* s, const Pending& p) {
  if (s->pending_count == kPendingMax) {
    s->pending_first = (s->pending_first + 1) % kPendingMax;
    --s->pending_count;
    ++s->dropped;
    message(CLSERR_NO_MEMORY, "Classifier write: %llu update(s) dropped in all; memory has been short for %u updates.",
            static_cast<unsigned long long>(s->dropped), kPendingMax);
  }
  s->pending[(s->pending_first + s->pending_count) % kPendingMax] = p;
  ++s->pending_count;
}

// Reports an update, after those still waiting; false when it had to wait.
bool report(quelt_dsp_cls_session_s* s, const Pending& p) {
  if (s->pending_count == 0 && deliver(s, p)) return true;
  queue(s, p);
  return false;
}

// Hands out the updates that are waiting, oldest first; false when one of
// them still cannot be reported.
bool flush(quelt_dsp_cls_session_s* s) {
  while (s->pending_count > 0) {
    if (!deliver(s, s->pending[s->pending_first])) return false;
    s->pending_first = (s->pending_first + 1) % kPendingMax;
    --s->pending_count;
  }
  return true;
}

// The music-query success value: how much of the last three seconds is
// music, lowered by silence and by quiet audio, which fingerprint badly.
float music_query_value(quelt_dsp_cls_session_s* s, const cls_window& w) {
  s->music_history[s->history_next] = w.active ? w.music : 0.0f;
  s->history_next = (s->history_next + 1) % kQualityHistory;
  if (s->history_count < kQualityHistory) ++s->history_count;
  float sum = 0;
  for (uint32_t i = 0; i < s->history_count; ++i) sum += s->music_history[i];
  float loudness = (w.level_db + 60.0f) / 20.0f;
  loudness = loudness < 0 ? 0 : loudness > 1 ? 1 : loudness;
  // The power puts an even chance of music (0.5) at 0.325, the threshold
  // callers of the music-query value use by default.
  float music = powf(sum / static_cast<float>(s->history_count), kQualityPower);
  return music * (1.0f - w.silence_ratio) * loudness;
}

// Sums up the window at an update point and reports what the session is
// set to report; false when an update had to wait.
bool update_point(quelt_dsp_cls_session_s* s) {
  cls_window w;
  cls_analyser_window(&s->analyser, &w);
  const double time = static_cast<double>(s->samples) / CLS_SAMPLE_RATE;
  s->latest[INFO_SPEECH] = w.speech;
  s->latest[INFO_MUSIC] = w.music;
  s->latest[INFO_SILENCE_DURATION] = w.silence_run;
  s->latest[INFO_SILENCE_RATIO] = w.silence_ratio;
  s->latest[INFO_MUSIC_QUERY] = music_query_value(s, w);
  s->latest[INFO_AUDIO_TIME] = static_cast<float>(time);
  bool ok = true;
  if (s->report_rtd) {
    Pending p = {CLS_UPDATE_RTD, 5,
                 {{CLS_KEY_SPEECH, w.speech},
                  {CLS_KEY_MUSIC, w.music},
                  {CLS_KEY_SILENCE_DURATION, w.silence_run},
                  {CLS_KEY_SILENCE_RATIO, w.silence_ratio},
                  {CLS_KEY_AUDIO_TIME, time}}};
    ok &= report(s, p);
  }
  if (s->report_music_query) {
    Pending p = {CLS_UPDATE_MQC, 2, {{CLS_KEY_MUSIC_QUERY, s->latest[INFO_MUSIC_QUERY]}, {CLS_KEY_AUDIO_TIME, time}}};
    ok &= report(s, p);
  }
  uint32_t cls = !w.active ? CLS_CLASS_SILENCE : w.speech >= 0.5f ? CLS_CLASS_SPEECH : CLS_CLASS_MUSIC;
  if (s->report_transitions && s->last_class != kNoClass && cls != s->last_class) {
    Pending p = {CLS_UPDATE_TRANSITION_CC, 3,
                 {{CLS_KEY_FROM_CLASS, double(s->last_class)}, {CLS_KEY_TO_CLASS, double(cls)}, {CLS_KEY_TIME, time}}};
    ok &= report(s, p);
  }
  if (cls != CLS_CLASS_SILENCE) {
    if (s->report_transitions && s->last_content_class != kNoClass && cls != s->last_content_class) {
      Pending p = {CLS_UPDATE_TRANSITION_C2C, 3,
                   {{CLS_KEY_FROM_CLASS, double(s->last_content_class)}, {CLS_KEY_TO_CLASS, double(cls)}, {CLS_KEY_TIME, time}}};
      ok &= report(s, p);
    }
    s->last_content_class = cls;
  }
  s->last_class = cls;
  return ok;
}

// Analyses `n` mono samples, stopping at each update point on the way.
bool feed(quelt_dsp_cls_session_s* s, const float* samples, uint64_t n) {
  bool ok = true;
  while (n > 0) {
    uint64_t k = s->next_update - s->samples;
    if (k > n) k = n;
    cls_analyser_push(&s->analyser, samples, static_cast<size_t>(k));
    s->samples += k;
    samples += k;
    n -= k;
    if (s->samples == s->next_update) {
      ok &= update_point(s);
      s->next_update += CLS_UPDATE_SAMPLES;
    }
  }
  return ok;
}

float sample_at(const uint8_t* p, uint32_t bytes) {
  switch (bytes) {
    case 1:
      return (static_cast<float>(p[0]) - 128.0f) / 128.0f;
    case 2: {
      int16_t v;
      memcpy(&v, p, 2);
      return static_cast<float>(v) / 32768.0f;
    }
    default: {
      int32_t v;
      memcpy(&v, p, 4);
      return static_cast<float>(static_cast<double>(v) / 2147483648.0);
    }
  }
}

// Converts `frames` interleaved sample frames to mono.
void convert(const quelt_dsp_cls_session_s* s, const uint8_t* in, uint32_t frames, float* out) {
  const uint32_t b = s->bytes_per_sample;
  if (s->channels == 1) {
    for (uint32_t i = 0; i < frames; ++i) out[i] = sample_at(in + i * b, b);
  } else {
    for (uint32_t i = 0; i < frames; ++i) out[i] = 0.5f * (sample_at(in + 2 * i * b, b) + sample_at(in + (2 * i + 1) * b, b));
  }
}

bool option_flag(const char* value, bool* out) {
  if (strcmp(value, "1") == 0) return *out = true, true;
  if (strcmp(value, "0") == 0) return *out = false, true;
  return false;
}

// Clears a flag on every way out of a scope.
class FlagGuard {
 public:
  explicit FlagGuard(bool* flag) : flag_(flag) { *flag_ = true; }
  ~FlagGuard() { *flag_ = false; }
  FlagGuard(const FlagGuard&) = delete;
  FlagGuard& operator=(const FlagGuard&) = delete;

 private:
  bool* flag_;
};

quelt_error_t cls_create(uint32_t classifier_type, uint32_t sample_rate, uint32_t sample_format, uint32_t channels,
                         quelt_dsp_cls_update_fn update_callback, void* callback_data,
                         quelt_dsp_cls_session* out_session) {
  if (!out_session) {
    message(CLSERR_INVALID_ARG, "Classifier create: the session out-pointer is null.");
    return CLSERR_INVALID_ARG;
  }
  if (classifier_type != CLS_TYPE_MUSIC_QUERY && classifier_type != CLS_TYPE_RTD) {
    message(CLSERR_UNSUPPORTED, "Classifier create: type %u is unknown; use 4 (music query) or 5 (speech and music).",
            classifier_type);
    return CLSERR_UNSUPPORTED;
  }
  if (sample_rate != CLS_SAMPLE_RATE) {
    message(CLSERR_UNSUPPORTED,
            "Classifier create: %u Hz audio is not supported; the classifier analyses 44100 Hz audio only. "
            "Resample the audio to 44100 Hz.",
            sample_rate);
    return CLSERR_UNSUPPORTED;
  }
  if (sample_format < 1 || sample_format > 3) {
    message(CLSERR_UNSUPPORTED,
            "Classifier create: sample format %u is unknown; use 1 (8-bit), 2 (16-bit) or 3 (32-bit).", sample_format);
    return CLSERR_UNSUPPORTED;
  }
  if (channels < 1 || channels > 2) {
    message(CLSERR_UNSUPPORTED, "Classifier create: %u channels are not supported; write mono or stereo audio.",
            channels);
    return CLSERR_UNSUPPORTED;
  }
  auto* s = static_cast<quelt_dsp_cls_session_s*>(mem_alloc(sizeof(quelt_dsp_cls_session_s)));
  if (!s) {
    message(CLSERR_NO_MEMORY, "Classifier create: out of memory for the session.");
    return CLSERR_NO_MEMORY;
  }
  memset(s, 0, sizeof(*s));
  quelt_error_t r = cls_analyser_init(&s->analyser);
  if (r != QUELT_SUCCESS) {
    mem_free(s);
    if (r == CLSERR_NO_MEMORY)
      message(r, "Classifier create: out of memory for the analysis buffers.");
    else
      message(r, "Classifier create: the FFT library could not plan the analysis transforms.");
    return r;
  }
  s->type = classifier_type;
  s->bytes_per_sample = sample_format == 3 ? 4 : sample_format;
  s->channels = channels;
  s->callback = update_callback;
  s->callback_data = callback_data;
  s->report_rtd = classifier_type == CLS_TYPE_RTD;
  s->report_music_query = classifier_type == CLS_TYPE_MUSIC_QUERY;
  s->report_transitions = true;
  s->next_update = CLS_UPDATE_SAMPLES;
  s->latest[INFO_MUSIC_QUERY] = -1.0f;
  s->last_class = kNoClass;
  s->last_content_class = kNoClass;
  s->tag = kSessionTag;
  *out_session = s;
  return QUELT_SUCCESS;
}

quelt_error_t cls_option_set(quelt_dsp_cls_session session, const char* key, const char* value) {
  if (quelt_error_t r = check_session(session, "option set")) return r;
  if (!key || !value) {
    message(CLSERR_INVALID_ARG, "Classifier option set: the key or the value is null.");
    return CLSERR_INVALID_ARG;
  }
  bool* flag = strcasecmp(key, CLS_OPTION_MUSIC_QUERY) == 0   ? &session->report_music_query
               : strcasecmp(key, CLS_OPTION_RTD) == 0         ? &session->report_rtd
               : strcasecmp(key, CLS_OPTION_TRANSITIONS) == 0 ? &session->report_transitions
                                                              : nullptr;
  if (!flag) {
    message(CLSERR_UNSUPPORTED, "Classifier option set: the option \"%.64s\" is unknown; known are %s, %s and %s.", key,
            CLS_OPTION_MUSIC_QUERY, CLS_OPTION_RTD, CLS_OPTION_TRANSITIONS);
    return CLSERR_UNSUPPORTED;
  }
  if (!option_flag(value, flag)) {
    message(CLSERR_BAD_VALUE, "Classifier option set: \"%.64s\" for %s is neither \"1\" nor \"0\".", value, key);
    return CLSERR_BAD_VALUE;
  }
  return QUELT_SUCCESS;
}

quelt_error_t cls_write(quelt_dsp_cls_session session, const void* data, uint32_t size, uint32_t reserved) {
  if (quelt_error_t r = check_session(session, "write")) return r;
  quelt_dsp_cls_session_s* s = session;
  if (s->in_write) {
    message(CLSERR_INVALID_ARG, "Classifier write: called from inside the session's own update callback.");
    return CLSERR_INVALID_ARG;
  }
  if (reserved != 0) {
    message(CLSERR_INVALID_ARG, "Classifier write: the reserved argument must be 0, not %u.", reserved);
    return CLSERR_INVALID_ARG;
  }
  if (!data && size > 0) {
    message(CLSERR_INVALID_ARG, "Classifier write: the data pointer is null for %u bytes.", size);
    return CLSERR_INVALID_ARG;
  }
  FlagGuard busy(&s->in_write);
  bool ok = flush(s);
  const uint32_t frame_bytes = s->bytes_per_sample * s->channels;
  const auto* in = static_cast<const uint8_t*>(data);
  uint32_t left = size;
  if (s->carry_size > 0 && left > 0) {
    uint32_t take = frame_bytes - s->carry_size;
    if (take > left) take = left;
    memcpy(s->carry + s->carry_size, in, take);
    s->carry_size += take;
    in += take;
    left -= take;
    if (s->carry_size == frame_bytes) {
      convert(s, s->carry, 1, s->buffer);
      ok &= feed(s, s->buffer, 1);
      s->carry_size = 0;
    }
  }
  while (left >= frame_bytes) {
    uint32_t frames = left / frame_bytes;
    if (frames > kChunk) frames = kChunk;
    convert(s, in, frames, s->buffer);
    ok &= feed(s, s->buffer, frames);
    in += frames * frame_bytes;
    left -= frames * frame_bytes;
  }
  if (left > 0) {
    memcpy(s->carry, in, left);
    s->carry_size = left;
  }
  if (!ok) {
    message(CLSERR_NO_MEMORY,
            "Classifier write: out of memory for an update record; the audio was analysed and %u update(s) wait "
            "for the next write.",
            s->pending_count);
    return CLSERR_NO_MEMORY;
  }
  return QUELT_SUCCESS;
}

quelt_error_t cls_info_get(quelt_dsp_cls_session session, const char* key, const char** out_text) {
  if (quelt_error_t r = check_session(session, "info get")) return r;
  if (!key || !out_text) {
    message(CLSERR_INVALID_ARG, "Classifier info get: the key or the out-pointer is null.");
    return CLSERR_INVALID_ARG;
  }
  for (uint32_t i = 0; i < INFO_COUNT; ++i) {
    if (strcasecmp(key, kInfoKeys[i]) != 0) continue;
    snprintf(session->text[i], sizeof(session->text[i]), "%f", static_cast<double>(session->latest[i]));
    *out_text = session->text[i];
    return QUELT_SUCCESS;
  }
  message(CLSERR_UNSUPPORTED, "Classifier info get: the key \"%.64s\" is unknown.", key);
  return CLSERR_UNSUPPORTED;
}

quelt_error_t cls_data_info_get(quelt_dsp_cls_data update, const char* key, const char** out_text) {
  if (!update || update->tag != kDataTag) {
    message(CLSERR_INVALID_HANDLE, "Classifier update info get: the handle is not a live update record.");
    return update ? CLSERR_INVALID_HANDLE : CLSERR_INVALID_ARG;
  }
  if (!key || !out_text) {
    message(CLSERR_INVALID_ARG, "Classifier update info get: the key or the out-pointer is null.");
    return CLSERR_INVALID_ARG;
  }
  for (uint32_t i = 0; i < update->count; ++i) {
    if (strcasecmp(key, update->values[i].key) != 0) continue;
    snprintf(update->text[i], sizeof(update->text[i]), "%f", update->values[i].value);
    *out_text = update->text[i];
    return QUELT_SUCCESS;
  }
  // Not every update carries every key; asking is not an error worth a log line.
  return CLSERR_NOT_FOUND;
}

quelt_error_t cls_data_release(quelt_dsp_cls_data update) {
  if (!update) return QUELT_SUCCESS;
  if (update->tag != kDataTag) {
    message(CLSERR_INVALID_HANDLE, "Classifier update release: the handle is not a live update record.");
    return CLSERR_INVALID_HANDLE;
  }
  update->tag = kDataTagFreed;
  mem_free(update);
  return QUELT_SUCCESS;
}

quelt_error_t cls_release(quelt_dsp_cls_session session) {
  if (!session) return QUELT_SUCCESS;
  if (quelt_error_t r = check_session(session, "release")) return r;
  if (session->in_write) {
    message(CLSERR_INVALID_ARG, "Classifier release: called from inside the session's own update callback.");
    return CLSERR_INVALID_ARG;
  }
  cls_analyser_free(&session->analyser);
  session->tag = 0;
  mem_free(session);
  return QUELT_SUCCESS;
}

const quelt_dsp_classifier_audio_interface kTable = {
    /* interface_release */ nullptr,
    /* dsp_cls_create */ cls_create,
    /* dsp_cls_option_set */ cls_option_set,
    /* dsp_cls_write */ cls_write,
    /* dsp_cls_info_get */ cls_info_get,
    /* dsp_cls_data_info_get */ cls_data_info_get,
    /* dsp_cls_data_release */ cls_data_release,
    /* dsp_cls_release */ cls_release,
};

}  // namespace

const quelt_dsp_classifier_audio_interface* dsp_classifier_audio_table() { return &kTable; }
