/*
 * scripted_engine.h - a fingerprint engine and an audio classifier engine
 * for tests. They register "_quelt_dsp_fingerprint_interface" and
 * "_quelt_dsp_classifier_audio_interface", record every call, cut the audio
 * into blocks of a chosen size whose classes the test scripts, deliver the
 * classifier updates the test scripts, and count every object they hand
 * out so that a test can see that the module gave each one back.
 *
 * The engines never read the audio they are given; they only count bytes.
 * Their calls are serialized by one lock, so queries on several threads may
 * share them; the test reads the records once those threads are done.
 */
#ifndef QUELT_TEST_SCRIPTED_ENGINE_H
#define QUELT_TEST_SCRIPTED_ENGINE_H

#include <deque>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "quelt_dsp_interface.h"
#include "quelt_manager.h"

/* Block class that the scripted engine cannot report (its class read fails). */
constexpr uint32_t kUnreadableClass = 0;

/* Result codes of the scripted engines (package 0x56). */
constexpr quelt_error_t kEngineInvalidArg = QUELT_ERR(0x56, QUELT_CODE_INVALID_ARG);
constexpr quelt_error_t kEngineUnsupported = QUELT_ERR(0x56, QUELT_CODE_UNSUPPORTED);

struct ScriptedUpdate {
  std::string name;
  std::map<std::string, std::string> values;
};

class ScriptedEngine {
 public:
  /* Registers the chosen tables under a test module; the registrations
   * last until the manager stops. The engine made last answers every
   * registration's calls. */
  ScriptedEngine(const quelt_manager_handle* manager, bool fingerprint = true, bool classifier = true);
  ~ScriptedEngine();
  ScriptedEngine(const ScriptedEngine&) = delete;
  ScriptedEngine& operator=(const ScriptedEngine&) = delete;

  /* ---- fingerprint engine ---- */
  quelt_error_t create_result = 0;
  quelt_error_t write_result = 0;       /* before any block of the write */
  quelt_error_t write_result_after = 0; /* after the write's blocks */
  quelt_error_t end_result = 0;
  quelt_error_t build_result = 0;
  /* Session values by key; a key that is absent cannot be read. */
  std::map<std::string, std::string> info = {
      {"quelt_dsp_info_minblockreq", "1"},
      {"quelt_dsp_info_maxblockreq", "4"},
      {"quelt_dsp_info_alias_name", "QEFPX"},
      {"quelt_dsp_info_alias_version", "1.1"},
  };
  /* Every this many bytes written make one block. */
  uint64_t block_bytes = 100;
  /* Classes of the next blocks, in order; once empty, blocks are class 4. */
  std::deque<uint32_t> classes;
  /* Blocks delivered from inside dsp_fp_end, and its status. */
  std::vector<uint32_t> end_classes;
  uint32_t end_status = 0;

  struct Created {
    quelt_user_handle user;
    uint32_t code, rate, format, channels;
    bool has_config;
    std::string config;
  };
  std::vector<Created> created;
  std::vector<std::vector<uint32_t>> builds; /* block numbers (from 1) per build */
  uint64_t bytes_written = 0;
  uint32_t writes = 0, ends = 0;
  uint32_t blocks_made = 0;
  /* Objects handed out and not given back. */
  int live_sessions = 0, live_blocks = 0, live_texts = 0;
  /* Calls on objects that were already given back, or never handed out. */
  int misuse = 0;

  /* ---- classifier engine ---- */
  quelt_error_t cls_create_result = 0;
  quelt_error_t cls_option_result = 0;
  quelt_error_t cls_write_result = 0;
  struct ClsCreated {
    uint32_t type, rate, format, channels;
  };
  std::vector<ClsCreated> cls_created;
  std::vector<std::pair<std::string, std::string>> cls_options;
  /* Each dsp_cls_write delivers the front group, if any. */
  std::deque<std::vector<ScriptedUpdate>> update_groups;
  std::map<std::string, std::string> cls_info;
  uint64_t cls_bytes = 0;
  int live_cls_sessions = 0, live_updates = 0;

  /* True when every object handed out was given back. */
  bool all_returned() const {
    return live_sessions == 0 && live_blocks == 0 && live_texts == 0 && live_cls_sessions == 0 &&
           live_updates == 0;
  }

  static ScriptedEngine* active;
};

#endif /* QUELT_TEST_SCRIPTED_ENGINE_H */
