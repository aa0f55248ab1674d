/*
 * scripted_engine.cpp - the fingerprint and classifier engines for tests
 * (see the header).
 */
#include "scripted_engine.h"

#include <stdlib.h>
#include <string.h>

#include <mutex>
#include <set>

namespace {

struct FpSession {
  quelt_dsp_fp_block_fn callback;
  void* callback_data;
  uint64_t pending = 0; /* bytes not yet cut into a block */
};

struct FpBlock {
  uint32_t number;
  uint32_t block_class;
  std::string class_text;
};

struct ClsSession {
  quelt_dsp_cls_update_fn callback;
  void* callback_data;
};

struct ClsUpdate {
  std::map<std::string, std::string> values;
};

/* Objects handed out and still alive; a call on anything else is misuse. */
std::set<const void*> g_alive;

/* Every entry point holds this lock, so that queries on several threads can
 * share the engine; it is recursive because the callbacks it runs call the
 * engine again on the same thread. */
std::recursive_mutex g_mutex;
#define ENGINE_LOCK std::lock_guard<std::recursive_mutex> engine_lock(g_mutex)

ScriptedEngine* E() { return ScriptedEngine::active; }

bool alive(const void* p) {
  if (p && g_alive.count(p)) return true;
  ++E()->misuse;
  return false;
}

void deliver(FpSession* s, uint32_t block_class) {
  ScriptedEngine* e = E();
  auto* b = new FpBlock{++e->blocks_made, block_class, std::to_string(block_class)};
  g_alive.insert(b);
  ++e->live_blocks;
  s->callback(s->callback_data, nullptr, reinterpret_cast<quelt_dsp_fp_block>(b));
}

uint32_t next_class() {
  ScriptedEngine* e = E();
  if (e->classes.empty()) return 4;
  uint32_t c = e->classes.front();
  e->classes.pop_front();
  return c;
}

quelt_error_t fp_create(quelt_user_handle user, uint32_t code, uint32_t rate, uint32_t format, uint32_t channels,
                        const char* config, quelt_dsp_fp_block_fn callback, void* data, quelt_dsp_fp_session* out) {
  ENGINE_LOCK;
  ScriptedEngine* e = E();
  e->created.push_back({user, code, rate, format, channels, config != nullptr, config ? config : ""});
  if (e->create_result) return e->create_result;
  if (!callback || !out) return kEngineInvalidArg;
  auto* s = new FpSession{callback, data};
  g_alive.insert(s);
  ++e->live_sessions;
  *out = reinterpret_cast<quelt_dsp_fp_session>(s);
  return 0;
}

quelt_error_t fp_write(quelt_dsp_fp_session session, const void* data, uint32_t size, uint32_t) {
  ENGINE_LOCK;
  ScriptedEngine* e = E();
  auto* s = reinterpret_cast<FpSession*>(session);
  if (!alive(s)) return kEngineInvalidArg;
  ++e->writes;
  if (e->write_result) return e->write_result;
  if (!data && size) return kEngineInvalidArg;
  e->bytes_written += size;
  s->pending += size;
  while (e->block_bytes && s->pending >= e->block_bytes) {
    s->pending -= e->block_bytes;
    deliver(s, next_class());
  }
  return e->write_result_after;
}

quelt_error_t fp_end(quelt_dsp_fp_session session, uint32_t* out_status) {
  ENGINE_LOCK;
  ScriptedEngine* e = E();
  auto* s = reinterpret_cast<FpSession*>(session);
  if (!alive(s)) return kEngineInvalidArg;
  ++e->ends;
  for (uint32_t c : e->end_classes) deliver(s, c);
  if (out_status) *out_status = e->end_status;
  return e->end_result;
}

quelt_error_t fp_info_get(quelt_dsp_fp_session session, const char* key, const char** out) {
  ENGINE_LOCK;
  if (!alive(session)) return kEngineInvalidArg;
  auto it = E()->info.find(key ? key : "");
  if (it == E()->info.end()) return kEngineUnsupported;
  *out = it->second.c_str();
  return 0;
}

quelt_error_t fp_block_info_get(quelt_dsp_fp_block block, const char* key, const char** out) {
  ENGINE_LOCK;
  auto* b = reinterpret_cast<FpBlock*>(block);
  if (!alive(b)) return kEngineInvalidArg;
  if (!key || strcmp(key, "quelt_dsp_datainfo_class") != 0 || b->block_class == kUnreadableClass) {
    return kEngineUnsupported;
  }
  *out = b->class_text.c_str();
  return 0;
}

quelt_error_t fp_block_release(quelt_dsp_fp_block block) {
  ENGINE_LOCK;
  auto* b = reinterpret_cast<FpBlock*>(block);
  if (!alive(b)) return kEngineInvalidArg;
  g_alive.erase(b);
  --E()->live_blocks;
  delete b;
  return 0;
}

quelt_error_t fp_build(quelt_dsp_fp_session session, const quelt_dsp_fp_block* blocks, uint32_t count, char** out) {
  ENGINE_LOCK;
  ScriptedEngine* e = E();
  if (!alive(session)) return kEngineInvalidArg;
  std::vector<uint32_t> numbers;
  std::string text = " \tfp:";
  for (uint32_t i = 0; i < count; ++i) {
    auto* b = reinterpret_cast<FpBlock*>(blocks[i]);
    if (!alive(b)) return kEngineInvalidArg;
    numbers.push_back(b->number);
    if (i) text += ',';
    text += std::to_string(b->number);
  }
  e->builds.push_back(numbers);
  if (e->build_result) return e->build_result;
  text += " \n";
  char* copy = strdup(text.c_str());
  g_alive.insert(copy);
  ++e->live_texts;
  *out = copy;
  return 0;
}

quelt_error_t fp_text_free(char* text) {
  ENGINE_LOCK;
  if (!alive(text)) return kEngineInvalidArg;
  g_alive.erase(text);
  --E()->live_texts;
  free(text);
  return 0;
}

quelt_error_t fp_release(quelt_dsp_fp_session session) {
  ENGINE_LOCK;
  auto* s = reinterpret_cast<FpSession*>(session);
  if (!alive(s)) return kEngineInvalidArg;
  g_alive.erase(s);
  --E()->live_sessions;
  delete s;
  return 0;
}

const quelt_dsp_fingerprint_interface kFingerprintTable = {
    /* 0 */ nullptr,
    /* 1 */ fp_create,
    /* 2 */ fp_write,
    /* 3 */ fp_end,
    /* 4 */ fp_info_get,
    /* 5 */ fp_block_info_get,
    /* 6 */ fp_block_release,
    /* 7 */ fp_build,
    /* 8 */ fp_text_free,
    /* 9 */ fp_release,
};

quelt_error_t cls_create(uint32_t type, uint32_t rate, uint32_t format, uint32_t channels,
                         quelt_dsp_cls_update_fn callback, void* data, quelt_dsp_cls_session* out) {
  ENGINE_LOCK;
  ScriptedEngine* e = E();
  e->cls_created.push_back({type, rate, format, channels});
  if (e->cls_create_result) return e->cls_create_result;
  if (!callback || !out) return kEngineInvalidArg;
  auto* s = new ClsSession{callback, data};
  g_alive.insert(s);
  ++e->live_cls_sessions;
  *out = reinterpret_cast<quelt_dsp_cls_session>(s);
  return 0;
}

quelt_error_t cls_option_set(quelt_dsp_cls_session session, const char* key, const char* value) {
  ENGINE_LOCK;
  if (!alive(session)) return kEngineInvalidArg;
  E()->cls_options.emplace_back(key ? key : "", value ? value : "");
  return E()->cls_option_result;
}

quelt_error_t cls_write(quelt_dsp_cls_session session, const void* data, uint32_t size, uint32_t) {
  ENGINE_LOCK;
  ScriptedEngine* e = E();
  auto* s = reinterpret_cast<ClsSession*>(session);
  if (!alive(s)) return kEngineInvalidArg;
  if (e->cls_write_result) return e->cls_write_result;
  if (!data && size) return kEngineInvalidArg;
  e->cls_bytes += size;
  if (e->update_groups.empty()) return 0;
  std::vector<ScriptedUpdate> group = e->update_groups.front();
  e->update_groups.pop_front();
  for (const ScriptedUpdate& u : group) {
    auto* update = new ClsUpdate{u.values};
    g_alive.insert(update);
    ++e->live_updates;
    s->callback(reinterpret_cast<quelt_dsp_cls_data>(update), u.name.c_str(), s->callback_data);
  }
  return 0;
}

quelt_error_t cls_info_get(quelt_dsp_cls_session session, const char* key, const char** out) {
  ENGINE_LOCK;
  if (!alive(session)) return kEngineInvalidArg;
  auto it = E()->cls_info.find(key ? key : "");
  if (it == E()->cls_info.end()) return kEngineUnsupported;
  *out = it->second.c_str();
  return 0;
}

quelt_error_t cls_data_info_get(quelt_dsp_cls_data data, const char* key, const char** out) {
  ENGINE_LOCK;
  auto* u = reinterpret_cast<ClsUpdate*>(data);
  if (!alive(u)) return kEngineInvalidArg;
  auto it = u->values.find(key ? key : "");
  if (it == u->values.end()) return kEngineUnsupported;
  *out = it->second.c_str();
  return 0;
}

quelt_error_t cls_data_release(quelt_dsp_cls_data data) {
  ENGINE_LOCK;
  auto* u = reinterpret_cast<ClsUpdate*>(data);
  if (!alive(u)) return kEngineInvalidArg;
  g_alive.erase(u);
  --E()->live_updates;
  delete u;
  return 0;
}

quelt_error_t cls_release(quelt_dsp_cls_session session) {
  ENGINE_LOCK;
  auto* s = reinterpret_cast<ClsSession*>(session);
  if (!alive(s)) return kEngineInvalidArg;
  g_alive.erase(s);
  --E()->live_cls_sessions;
  delete s;
  return 0;
}

const quelt_dsp_classifier_audio_interface kClassifierTable = {
    /* 0 */ nullptr,
    /* 1 */ cls_create,
    /* 2 */ cls_option_set,
    /* 3 */ cls_write,
    /* 4 */ cls_info_get,
    /* 5 */ cls_data_info_get,
    /* 6 */ cls_data_release,
    /* 7 */ cls_release,
};

}  // namespace

ScriptedEngine* ScriptedEngine::active = nullptr;

ScriptedEngine::ScriptedEngine(const quelt_manager_handle* manager, bool fingerprint, bool classifier) {
  static int serial = 0;
  std::string impl_name = "scripted-dsp-" + std::to_string(++serial);
  active = this;
  quelt_module* module = nullptr;
  manager->module_register(0x9B, "scripted dsp engine", nullptr, 0, &module);
  if (fingerprint) {
    manager->interface_register(module, QUELT_IFACE_DSP_FINGERPRINT, impl_name.c_str(), &kFingerprintTable,
                                sizeof kFingerprintTable, 0, 0);
  }
  if (classifier) {
    manager->interface_register(module, QUELT_IFACE_DSP_CLASSIFIER_AUDIO, impl_name.c_str(), &kClassifierTable,
                                sizeof kClassifierTable, 0, 0);
  }
}

ScriptedEngine::~ScriptedEngine() {
  if (active == this) active = nullptr;
}
