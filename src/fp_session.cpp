/*
 * fp_session.cpp - fingerprint sessions over raw PCM audio.
 *
 * The module computes nothing itself: the fingerprint engine
 * ("_quelt_dsp_fingerprint_interface") cuts the audio written to a query
 * into blocks and builds fingerprint text from blocks. The session decides
 * which blocks are kept (non-silent ones, in a run without silence), when
 * enough are held (the engine's minimum and maximum block requirements),
 * and turns the built text into the query's fingerprint input. The same
 * audio can feed the suitability classifier (audio_classifier.h).
 *
 * Audio is never copied or buffered here: it goes straight to the engine
 * and the classifier, and only block handles are kept. Every operation runs
 * under the query's lock; the engine calls the block callback on the
 * caller's thread from inside dsp_fp_write and dsp_fp_end, so the callback
 * runs under that same lock.
 */
#include <stdio.h>
#include <string.h>
#include <strings.h>

#include <memory>

#include "api_impl.h"
#include "audio_classifier.h"
#include "corx_mem.h"
#include "corx_stringmap.h"
#include "corx_utils.h"
#include "corx_vector.h"
#include "query.h"
#include "query_options.h"

namespace {

constexpr const char* kSourceTag = "quelt_trackfind_fp_session";
constexpr const char* kApiBegin = "quelt_trackfind_query_fingerprint_begin";
constexpr const char* kApiWrite = "quelt_trackfind_query_fingerprint_write";
constexpr const char* kApiEnd = "quelt_trackfind_query_fingerprint_end";
constexpr const char* kApiGet = "quelt_trackfind_query_get_fp_data";
constexpr const char* kApiInfo = "quelt_trackfind_query_fingerprint_info_get";

constexpr const char* kNoEngine = "DSP module has not been initialized.";
constexpr const char* kWriteBeforeBegin = "Function quelt_trackfind_query_fingerprint_begin must be called beforehand.";
constexpr const char* kEndBeforeBegin = "Function quelt_trackfind_query_fingerprint_begin must be called beforehand";
constexpr const char* kAlreadyComplete = "The fingerprint is already complete.";
constexpr const char* kGetBeforeBegin =
    "Functions quelt_trackfind_query_fingerprint_begin or quelt_trackfind_query_set_fp_data must be called "
    "before this function.";
constexpr const char* kNoClassifier = "Classifier options must be enabled";
constexpr const char* kEmptyInfoKey = "Info key is empty.";
constexpr const char* kNoInfoOut = "Return value pointer is invalid.";

constexpr const char* kInfoMinBlocks = "quelt_dsp_info_minblockreq";
constexpr const char* kInfoMaxBlocks = "quelt_dsp_info_maxblockreq";
constexpr const char* kInfoAliasName = "quelt_dsp_info_alias_name";
constexpr const char* kInfoAliasVersion = "quelt_dsp_info_alias_version";
constexpr const char* kBlockClass = "quelt_dsp_datainfo_class";

constexpr const char* kDefaultQuality = "quelt_trackfind_audio_quality_weakbits_14";

/* How an algorithm name chooses the engine's algorithm code. */
enum class CodeRule {
  kFixed,    /* the row's code */
  kWeakbits, /* 18 - weakbits of the quality option (14 when absent) */
  kStream,   /* the row's code, with a configuration text from the options */
};

struct AlgorithmRow {
  const char* name; /* compared exactly */
  CodeRule rule;
  uint32_t code;
  uint32_t max_clamp; /* 0: none */
  bool alias;         /* the engine's alias name and version go with the data */
};

const AlgorithmRow kAlgorithms[] = {
    {QUELT_TRACKFIND_FP_FILE, CodeRule::kFixed, 1, 0, false},
    {QUELT_TRACKFIND_FP_STREAMFP, CodeRule::kStream, 30, 0, true},
    {QUELT_TRACKFIND_FP_3STREAM, CodeRule::kWeakbits, 0, 1, true},
    {QUELT_TRACKFIND_FP_6STREAM, CodeRule::kWeakbits, 0, 2, true},
};

/* Any other non-empty name goes to the engine with code 0. */
const AlgorithmRow kOtherAlgorithm = {nullptr, CodeRule::kFixed, 0, 0, false};

const AlgorithmRow& algorithm_row(const char* name) {
  for (const AlgorithmRow& row : kAlgorithms) {
    if (name && strcmp(row.name, name) == 0) return row;
  }
  return kOtherAlgorithm;
}

/* Sample sizes in bits and the engine's sample-format codes. */
struct FormatRow {
  uint32_t bits;
  uint32_t format;
};
constexpr FormatRow kFormats[] = {{8, 1}, {16, 2}, {32, 3}};

/* Info keys of the suitability values and the classifier value of each. */
struct InfoRow {
  const char* key; /* compared ignoring ASCII letter case */
  uint32_t selector;
  bool needs_complete;
};
const InfoRow kInfoRows[] = {
    {QUELT_TRACKFIND_FP_INFO_SUITABLE_FOR_QUERY, CLASSIFIER_INFO_SUITABLE, true},
    {QUELT_TRACKFIND_AUDIO_INFO_SUITABILITY_SCORE, CLASSIFIER_INFO_SCORE, false},
    {QUELT_TRACKFIND_AUDIO_INFO_SUITABILITY_SPEECH, CLASSIFIER_INFO_SPEECH, false},
    {QUELT_TRACKFIND_AUDIO_INFO_SUITABILITY_MUSIC, CLASSIFIER_INFO_MUSIC, false},
    {QUELT_TRACKFIND_AUDIO_INFO_SUITABILITY_MUSIC_QUALITY, CLASSIFIER_INFO_MUSIC_QUALITY, false},
};

/* Algorithm codes whose sessions get a classifier, and its mode. */
uint32_t classifier_mode(uint32_t code) {
  if (code >= 10 && code <= 14) return CLASSIFIER_MODE_RTD;
  if (code >= 4 && code <= 9) return CLASSIFIER_MODE_MUSIC_QUERY;
  return 0;
}

/* One retained block. The entry names its query so that the list's release
 * hook reaches the engine the block came from. */
struct BlockEntry {
  trackfind_query* query;
  quelt_dsp_fp_block block;
};

void release_entry(void* element) {
  auto* entry = static_cast<BlockEntry*>(element);
  const quelt_dsp_fingerprint_interface* engine = entry->query ? entry->query->dsp_fp_interface : nullptr;
  if (engine && entry->block) (void)engine->dsp_fp_block_release(entry->block);
}

uint32_t retained_count(const trackfind_query* q) {
  uint32_t n = 0;
  return q->fp_blocks && corx_vector2_count(q->fp_blocks, &n) == 0 ? n : 0;
}

/* The engine's callback: takes ownership of every block it is given. */
quelt_error_t block_callback(void* callback_data, void* /*engine_argument*/, quelt_dsp_fp_block block) {
  auto* q = static_cast<trackfind_query*>(callback_data);
  const quelt_dsp_fingerprint_interface* engine = q ? q->dsp_fp_interface : nullptr;
  if (!engine || !block) return QUELTERR_INVALID_ARG;
  if (q->fp_complete || !q->fp_blocks) {
    (void)engine->dsp_fp_block_release(block);
    return 0;
  }
  const char* class_text = nullptr;
  if (engine->dsp_fp_block_info_get(block, kBlockClass, &class_text) != 0 || !class_text) {
    (void)engine->dsp_fp_block_release(block);
    return 0;
  }
  uint32_t block_class = corx_string_to_uint32(class_text);
  /* Digital silence, near silence and too little content. */
  bool silent = block_class >= 1 && block_class <= 3;
  if (silent) {
    (void)engine->dsp_fp_block_release(block);
  } else {
    BlockEntry entry = {q, block};
    if (corx_vector2_add(q->fp_blocks, &entry, sizeof entry, nullptr) != 0) {
      (void)engine->dsp_fp_block_release(block);
      /* A block that could not be kept leaves a gap, which breaks the run
       * of blocks as silence does; the engine call that brought it fails
       * with NO_MEMORY. */
      q->fp_block_lost = 1;
      silent = true;
    }
  }
  uint32_t n = retained_count(q);
  if (n == 0) {
    q->fp_audio_state = TRACKFIND_FP_AUDIO_INSUFFICIENT;
    return 0;
  }
  q->fp_audio_state = TRACKFIND_FP_AUDIO_OK;
  if (n >= q->fp_min_blocks) {
    /* Silence after enough audio ends the fingerprint. */
    if (silent || n >= q->fp_max_blocks) q->fp_complete = 1;
  } else if (silent) {
    /* Too short a run: start over with the next non-silent block. */
    (void)corx_vector2_clear(q->fp_blocks);
    q->fp_audio_state = TRACKFIND_FP_AUDIO_INSUFFICIENT;
  }
  return 0;
}

quelt_error_t replace_text(char** field, const char* text) {
  char* copy = corx_string_duplicate(text);
  if (!copy) return QUELTERR_NO_MEMORY;
  mem_free(*field);
  *field = copy;
  return 0;
}

constexpr const char* kInfoError = "quelt_dsp_info_error";

/* After an engine call on the session failed: the engine's own account of
 * the failure (from the thread's error record, or the session's last error
 * text) becomes the operation's message when the module has none. */
quelt_error_t engine_failed(const trackfind_query* q, quelt_error_t rc) {
  (void)TRACKFIND_LOGGED(rc, kSourceTag);
  trackfind_errorinfo_adopt(rc);
  const char* text = nullptr;
  if (q->fp_session && q->dsp_fp_interface->dsp_fp_info_get(q->fp_session, kInfoError, &text) == 0) {
    trackfind_errorinfo_adopt_message(rc, text);
  }
  return rc;
}

/* Frees the fingerprint data and the algorithm fields a build writes. */
void free_fp_fields(trackfind_input_set* in) {
  mem_free(in->fp_data);
  mem_free(in->fp_algorithm);
  mem_free(in->fp_algorithm_version);
  in->fp_data = in->fp_algorithm = in->fp_algorithm_version = nullptr;
}

/* Builds the fingerprint data from every retained block, in order; the
 * blocks stay retained, so a later call builds again from all of them. */
quelt_error_t build_data(trackfind_query* q) {
  if (!q->fp_blocks || q->fp_audio_state == TRACKFIND_FP_AUDIO_UNUSABLE) return 0;
  trackfind_input_set* in = q->inputs;
  free_fp_fields(in);
  uint32_t count = retained_count(q);
  if (count == 0) return 0;

  HostBuffer<quelt_dsp_fp_block> blocks(static_cast<quelt_dsp_fp_block*>(mem_alloc(count * sizeof(quelt_dsp_fp_block))));
  if (!blocks) return QUELTERR_NO_MEMORY;
  for (uint32_t i = 0; i < count; ++i) {
    void* element = nullptr;
    quelt_error_t rc = corx_vector2_get(q->fp_blocks, i, &element);
    if (rc != 0) return rc;
    blocks.get()[i] = static_cast<BlockEntry*>(element)->block;
  }
  const quelt_dsp_fingerprint_interface* engine = q->dsp_fp_interface;
  char* built = nullptr;
  quelt_error_t rc = engine->dsp_fp_build(q->fp_session, blocks.get(), count, &built);
  if (rc != 0) return engine_failed(q, rc);
  HostBuffer<char> copy(corx_string_duplicate(built ? built : ""));
  if (built) (void)engine->dsp_fp_text_free(built);
  if (!copy) return QUELTERR_NO_MEMORY;
  corx_string_trim(copy.get());
  /* An engine that builds nothing gives no fingerprint data. */
  if (!*copy) return 0;
  /* The data goes with the kind of the session that built it, whatever a
   * setter left there meanwhile. */
  if (!in->fp_kind || strcmp(in->fp_kind, q->fp_session_kind) != 0) {
    rc = replace_text(&in->fp_kind, q->fp_session_kind);
    if (rc != 0) return rc;
  }
  in->fp_data = copy.release();
  if (!algorithm_row(q->fp_session_kind).alias) return 0;
  const char* name = nullptr;
  const char* version = nullptr;
  if (engine->dsp_fp_info_get(q->fp_session, kInfoAliasName, &name) != 0 || !name ||
      engine->dsp_fp_info_get(q->fp_session, kInfoAliasVersion, &version) != 0 || !version) {
    return QUELTERR_BAD_VALUE;
  }
  rc = replace_text(&in->fp_algorithm, name);
  if (rc == 0) rc = replace_text(&in->fp_algorithm_version, version);
  return rc;
}

/* Declares the end of the audio to the engine (a non-zero status of the
 * engine becomes the audio state) and builds the fingerprint data. */
quelt_error_t end_and_build(trackfind_query* q) {
  uint32_t status = 0;
  quelt_error_t rc = q->dsp_fp_interface->dsp_fp_end(q->fp_session, &status);
  if (rc != 0) engine_failed(q, rc);
  if (status != 0) {
    /* The engine judged the audio unusable or too short: no fingerprint of
     * this session goes to a lookup. A status the engine does not document
     * counts as unusable. */
    q->fp_audio_state = status == TRACKFIND_FP_AUDIO_INSUFFICIENT ? TRACKFIND_FP_AUDIO_INSUFFICIENT
                                                                  : TRACKFIND_FP_AUDIO_UNUSABLE;
    free_fp_fields(q->inputs);
    return rc;
  }
  return rc != 0 ? rc : build_data(q);
}

/* The outcome of an operation: the raw result and its message. */
struct Outcome {
  quelt_error_t rc = 0;
  const char* message = nullptr;
  char text[64] = {}; /* storage of a formatted message */

  quelt_error_t fail(quelt_error_t code, const char* fixed) {
    message = fixed;
    return code;
  }
  quelt_error_t fail_number(quelt_error_t code, const char* format, uint32_t value) {
    snprintf(text, sizeof text, format, static_cast<int>(value));
    message = text;
    return code;
  }
};

/* Records the outcome under the API name and logs a failure under it. */
quelt_error_t finish(const Outcome& out, const char* api_name) {
  return trackfind_finish(out.rc, api_name, out.message, __LINE__, api_name);
}

/* Validates the handle, takes the query's lock and runs `work` on it. */
template <class Work>
quelt_error_t with_query(quelt_trackfind_query_handle handle, const char* api_name, Work work) {
  Outcome out;
  trackfind_errorinfo_mark();
  out.rc = trackfind_query_validate(handle);
  if (out.rc == 0) {
    auto* q = reinterpret_cast<trackfind_query*>(handle);
    CorxCritsecGuard lock(q->lock);
    out.rc = lock.ok() ? work(q, out) : lock.result();
  }
  return finish(out, api_name);
}

struct EngineReleaser {
  void operator()(const quelt_dsp_fingerprint_interface* engine) const noexcept {
    engine->interface_release(engine);
  }
};
using OwnedEngine = std::unique_ptr<const quelt_dsp_fingerprint_interface, EngineReleaser>;

/* The engine's algorithm code and configuration text (empty: none) of the
 * algorithm for the query's options. */
quelt_error_t choose_algorithm(trackfind_query* q, const AlgorithmRow& row, uint32_t* out_code, char* config,
                               size_t config_size) {
  config[0] = '\0';
  const char* quality = nullptr;
  bool has_quality = trackfind_option_find(q->options, QUELT_TRACKFIND_OPTION_AUDIO_QUALITY, &quality);
  uint32_t weakbits = 0;
  switch (row.rule) {
    case CodeRule::kFixed:
      *out_code = row.code;
      return 0;
    case CodeRule::kWeakbits: {
      quelt_error_t rc = trackfind_audio_quality_weakbits(has_quality ? quality : kDefaultQuality, &weakbits);
      if (rc != 0) return rc;
      *out_code = 18 - weakbits;
      return 0;
    }
    case CodeRule::kStream: {
      *out_code = row.code;
      const char* duration = nullptr;
      bool has_duration = trackfind_option_find(q->options, QUELT_TRACKFIND_OPTION_AUDIO_DURATION, &duration);
      uint32_t seconds = 0;
      if (has_quality) {
        quelt_error_t rc = trackfind_audio_quality_weakbits(quality, &weakbits);
        if (rc != 0) return rc;
        snprintf(config, config_size, "audio_quality=%d", static_cast<int>(weakbits));
      }
      if (has_duration) {
        quelt_error_t rc = trackfind_audio_duration_seconds(duration, &seconds);
        if (rc != 0) return rc;
        size_t used = strlen(config);
        snprintf(config + used, config_size - used, "%sduration=%d", has_quality ? "," : "",
                 static_cast<int>(seconds));
      }
      return 0;
    }
  }
  return QUELTERR_INVALID_ARG;
}

/* Opens the classifier of a session when suitability processing is on and
 * the algorithm has a classifier mode, and writes the threshold in force
 * back into the query's options. */
quelt_error_t start_classifier(trackfind_query* q, uint32_t code, uint32_t sample_rate, uint32_t bits,
                               uint32_t channels) {
  const char* text = nullptr;
  if (!trackfind_option_find(q->options, QUELT_TRACKFIND_OPTION_ENABLE_AUDIO_SUITABILITY_PROCESSING, &text) ||
      !corx_string_to_bool(text)) {
    return 0;
  }
  uint32_t mode = classifier_mode(code);
  if (mode == 0) return 0;
  float threshold = 0.0f;
  if (trackfind_option_find(q->options, QUELT_TRACKFIND_OPTION_AUDIO_SUITABILITY_THRESHOLD, &text)) {
    threshold = static_cast<float>(corx_string_to_double(text));
  }
  quelt_error_t rc = classifier_create(g_trackfind.manager, mode, sample_rate, bits, channels, threshold,
                                       &q->classifier);
  if (rc != 0) {
    trackfind_errorinfo_adopt(rc);
    return rc;
  }
  const char* in_force = nullptr;
  rc = classifier_info_get(q->classifier, CLASSIFIER_INFO_THRESHOLD, &in_force);
  if (rc != 0) return rc;
  if (!q->options) {
    rc = corx_stringmap_create(&q->options, 0);
    if (rc != 0) return rc;
  }
  return corx_stringmap_value_add(q->options, QUELT_TRACKFIND_OPTION_AUDIO_SUITABILITY_THRESHOLD, in_force);
}

/* Reads one of the engine's block requirements as a decimal number. */
quelt_error_t read_requirement(const trackfind_query* q, const char* key, uint32_t* out) {
  const char* text = nullptr;
  quelt_error_t rc = q->dsp_fp_interface->dsp_fp_info_get(q->fp_session, key, &text);
  if (rc != 0) return rc;
  *out = corx_string_to_uint32(text);
  return 0;
}

/* Begin, under the query's lock, with the engine already acquired. */
quelt_error_t begin_locked(trackfind_query* q, OwnedEngine engine, const char* algorithm, uint32_t sample_rate,
                           uint32_t bits, uint32_t format, uint32_t channels) {
  trackfind_fp_reset(q);
  if (q->dsp_fp_interface) q->dsp_fp_interface->interface_release(q->dsp_fp_interface);
  q->dsp_fp_interface = engine.release();
  mem_free(q->fp_session_kind);
  q->fp_session_kind = nullptr;
  q->fp_min_blocks = q->fp_max_blocks = 0;
  /* A TOC and the fingerprint may go into one lookup together. */
  if (!trackfind_input_set_has_toc(q->inputs)) trackfind_input_set_clear(q->inputs);

  const AlgorithmRow& row = algorithm_row(algorithm);
  uint32_t code = 0;
  char config[64];
  quelt_error_t rc = choose_algorithm(q, row, &code, config, sizeof config);
  if (rc != 0) return rc;
  HostBuffer<char> kind(corx_string_duplicate(algorithm));
  HostBuffer<char> session_kind(corx_string_duplicate(algorithm));
  if (!kind || !session_kind) return QUELTERR_NO_MEMORY;
  corx_vector2* blocks = nullptr;
  rc = corx_vector2_create(&blocks, sizeof(BlockEntry), 0, nullptr, release_entry);
  if (rc != 0) return rc;
  q->fp_blocks = blocks;
  quelt_dsp_fp_session session = nullptr;
  rc = q->dsp_fp_interface->dsp_fp_create(q->user, code, sample_rate, format, channels, config[0] ? config : nullptr,
                                          block_callback, q, &session);
  if (rc != 0 || !session) {
    /* No session was opened: the query is left with none. */
    corx_vector2_delete(q->fp_blocks);
    q->fp_blocks = nullptr;
    trackfind_errorinfo_adopt(rc);
    return rc != 0 ? rc : QUELTERR_NOT_AVAILABLE;
  }
  q->fp_session = session;
  q->fp_session_kind = session_kind.release();
  mem_free(q->inputs->fp_kind);
  q->inputs->fp_kind = kind.release();

  /* From here on a failure leaves the session attached until the next
   * begin or the query's release. */
  (void)read_requirement(q, kInfoMinBlocks, &q->fp_min_blocks);
  rc = read_requirement(q, kInfoMaxBlocks, &q->fp_max_blocks);
  if (rc != 0) return engine_failed(q, rc);
  if (row.max_clamp && q->fp_min_blocks <= row.max_clamp && q->fp_max_blocks >= row.max_clamp) {
    q->fp_max_blocks = row.max_clamp;
  }
  return start_classifier(q, code, sample_rate, bits, channels);
}

}  // namespace

void trackfind_fp_reset(trackfind_query* query) {
  /* The blocks go before the session they came from. */
  corx_vector2_delete(query->fp_blocks);
  query->fp_blocks = nullptr;
  if (query->fp_session && query->dsp_fp_interface) (void)query->dsp_fp_interface->dsp_fp_release(query->fp_session);
  query->fp_session = nullptr;
  query->fp_complete = 0;
  query->fp_block_lost = 0;
  query->fp_audio_state = TRACKFIND_FP_AUDIO_OK;
  (void)classifier_release(query->classifier);
  query->classifier = nullptr;
}

void trackfind_fp_release(trackfind_query* query) {
  trackfind_fp_reset(query);
  mem_free(query->fp_session_kind);
  query->fp_session_kind = nullptr;
  if (query->dsp_fp_interface) query->dsp_fp_interface->interface_release(query->dsp_fp_interface);
  query->dsp_fp_interface = nullptr;
}

quelt_error_t _trackfind_query_fingerprint_begin(quelt_trackfind_query_handle handle, const char* algorithm,
                                                 uint32_t sample_rate, uint32_t bits, uint32_t channels) {
  Outcome out;
  trackfind_errorinfo_mark();
  out.rc = [&]() -> quelt_error_t {
    if (!handle || !algorithm || !*algorithm || sample_rate == 0 || bits == 0 || channels == 0) {
      return QUELTERR_INVALID_ARG;
    }
    const void* found = nullptr;
    if (g_trackfind.manager->interface_get(QUELT_IFACE_DSP_FINGERPRINT, 0, 0, &found) != 0 || !found) {
      return out.fail(QUELTERR_NOT_AVAILABLE, kNoEngine);
    }
    OwnedEngine engine(static_cast<const quelt_dsp_fingerprint_interface*>(found));
    quelt_error_t rc = trackfind_query_validate(handle);
    if (rc != 0) return rc;
    uint32_t format = 0;
    for (const FormatRow& row : kFormats) {
      if (row.bits == bits) format = row.format;
    }
    if (format == 0) return out.fail_number(QUELTERR_UNSUPPORTED, "%d bit audio samples unsupported.", bits);
    if (channels > 2) return out.fail_number(QUELTERR_UNSUPPORTED, "%d channel audio unsupported.", channels);
    auto* q = reinterpret_cast<trackfind_query*>(handle);
    CorxCritsecGuard lock(q->lock);
    if (!lock.ok()) return lock.result();
    return begin_locked(q, std::move(engine), algorithm, sample_rate, bits, format, channels);
  }();
  return finish(out, kApiBegin);
}

quelt_error_t _trackfind_query_fingerprint_write(quelt_trackfind_query_handle handle, const void* audio,
                                                 uint32_t byte_count, uint8_t* out_complete) {
  return with_query(handle, kApiWrite, [&](trackfind_query* q, Outcome& out) -> quelt_error_t {
    if (!q->fp_session) return out.fail(QUELTERR_CALL_ORDER, kWriteBeforeBegin);
    if (q->fp_complete) return out.fail(QUELTERR_CALL_ORDER, kAlreadyComplete);
    const quelt_dsp_fingerprint_interface* engine = q->dsp_fp_interface;
    q->fp_block_lost = 0;
    quelt_error_t rc = engine->dsp_fp_write(q->fp_session, audio, byte_count, 0);
    bool accepted = rc == 0;
    if (!accepted) engine_failed(q, rc);
    /* A write that failed part-way may still have completed the
     * fingerprint with the blocks it delivered; its data is built all the
     * same, since no later write or end will build it. */
    bool completed = q->fp_complete != 0;
    if (!accepted && !completed) return rc;
    if (completed) {
      quelt_error_t end_rc = end_and_build(q);
      if (rc == 0) rc = end_rc;
    }
    /* When the engine took the audio, the flag says whether this call
     * completed the fingerprint, also when ending or building it failed. */
    if (accepted && out_complete) *out_complete = completed ? 1 : 0;
    if (rc == 0 && q->fp_block_lost) rc = QUELTERR_NO_MEMORY;
    if (rc == 0 && q->classifier) rc = classifier_write(q->classifier, audio, byte_count);
    return rc;
  });
}

quelt_error_t _trackfind_query_fingerprint_end(quelt_trackfind_query_handle handle) {
  return with_query(handle, kApiEnd, [&](trackfind_query* q, Outcome& out) -> quelt_error_t {
    if (!q->fp_session) return out.fail(QUELTERR_CALL_ORDER, kEndBeforeBegin);
    /* A complete fingerprint was built by the write that completed it. */
    if (q->fp_complete) return 0;
    q->fp_block_lost = 0;
    quelt_error_t rc = end_and_build(q);
    if (rc == 0 && q->fp_block_lost) rc = QUELTERR_NO_MEMORY;
    return rc;
  });
}

quelt_error_t _trackfind_query_get_fp_data(quelt_trackfind_query_handle handle, const char** out_fp_data) {
  return with_query(handle, kApiGet, [&](trackfind_query* q, Outcome& out) -> quelt_error_t {
    if (!q->inputs || (!q->fp_session && !trackfind_input_set_has_fp_data(q->inputs))) {
      return out.fail(QUELTERR_CALL_ORDER, kGetBeforeBegin);
    }
    if (q->fp_audio_state == TRACKFIND_FP_AUDIO_UNUSABLE) return QUELTERR_NO_INPUT;
    if (q->fp_audio_state == TRACKFIND_FP_AUDIO_INSUFFICIENT) return QUELTWARN_INSUFFICIENT_AUDIO;
    quelt_error_t rc = build_data(q);
    if (rc == 0 && out_fp_data) *out_fp_data = q->inputs->fp_data;
    return rc;
  });
}

quelt_error_t _trackfind_query_fingerprint_info_get(quelt_trackfind_query_handle handle, const char* info_key,
                                                    const char** out_text) {
  return with_query(handle, kApiInfo, [&](trackfind_query* q, Outcome& out) -> quelt_error_t {
    if (!q->classifier) return out.fail(QUELTERR_CALL_ORDER, kNoClassifier);
    if (!info_key || !*info_key) return out.fail(QUELTERR_INVALID_ARG, kEmptyInfoKey);
    if (!out_text) return out.fail(QUELTERR_INVALID_ARG, kNoInfoOut);
    for (const InfoRow& row : kInfoRows) {
      if (strcasecmp(row.key, info_key) != 0) continue;
      if (row.needs_complete && !q->fp_complete) return QUELTWARN_NOT_READY;
      const char* text = nullptr;
      quelt_error_t rc = classifier_info_get(q->classifier, row.selector, &text);
      if (rc == 0) *out_text = text;
      return rc;
    }
    return QUELTERR_INVALID_ARG;
  });
}
