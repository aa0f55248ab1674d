// The live-object table behind handle validation.
#include "objects.h"

#include <mutex>
#include <new>
#include <unordered_map>

#include "registry.h"

namespace {

struct ObjectEntry {
  HostObjectKind kind;
  uint32_t tag;
  quelt_module* module;
  quelt_handle_release_fn release;
};

// The table is host bookkeeping in ordinary memory; it lives for the whole
// process so that objects released during static destruction still find it.
std::mutex& objects_mutex() {
  static std::mutex* m = new std::mutex;
  return *m;
}

std::unordered_map<const void*, ObjectEntry>& objects() {
  static auto* table = new std::unordered_map<const void*, ObjectEntry>;
  return *table;
}

constexpr quelt_error_t kInvalidArg = QUELT_ERR(QUELT_PKG_MANAGER, QUELT_CODE_INVALID_ARG);
constexpr quelt_error_t kInvalidHandle = QUELT_ERR(QUELT_PKG_MANAGER, QUELT_CODE_INVALID_HANDLE);
constexpr quelt_error_t kMismatch = QUELT_ERR(QUELT_PKG_MANAGER, QUELT_CODE_HANDLE_MISMATCH);

uint32_t first_word(const void* object) {
  uint32_t word;
  mem_copy(&word, object, sizeof(word));
  return word;
}

}  // namespace

quelt_error_t host_object_add(const void* object, HostObjectKind kind, uint32_t tag,
                              quelt_module* module, quelt_handle_release_fn release) {
  if (!object) return kInvalidArg;
  std::lock_guard<std::mutex> lock(objects_mutex());
  try {
    if (!objects().insert({object, ObjectEntry{kind, tag, module, release}}).second) {
      return QUELT_ERR(QUELT_PKG_MANAGER, QUELT_CODE_ALREADY_EXISTS);
    }
  } catch (const std::bad_alloc&) {
    return QUELT_ERR(QUELT_PKG_MANAGER, QUELT_CODE_NO_MEMORY);
  }
  host_module_live_add(module, 1);
  return QUELT_SUCCESS;
}

void host_object_remove(const void* object) {
  std::lock_guard<std::mutex> lock(objects_mutex());
  auto it = objects().find(object);
  if (it == objects().end()) return;
  host_module_live_add(it->second.module, -1);
  objects().erase(it);
}

quelt_error_t host_object_validate(const void* object, uint32_t tag) {
  if (!object) return kInvalidArg;
  std::lock_guard<std::mutex> lock(objects_mutex());
  auto it = objects().find(object);
  if (it == objects().end()) return kInvalidHandle;
  if (it->second.tag != tag || first_word(object) != tag) return kMismatch;
  return QUELT_SUCCESS;
}

quelt_error_t host_object_take_handle(const void* object, quelt_handle_release_fn* out_release) {
  if (!object) return kInvalidArg;
  std::lock_guard<std::mutex> lock(objects_mutex());
  auto it = objects().find(object);
  if (it == objects().end()) return kInvalidHandle;
  if (it->second.kind != HostObjectKind::ModuleHandle) return kMismatch;
  *out_release = it->second.release;
  host_module_live_add(it->second.module, -1);
  objects().erase(it);
  return QUELT_SUCCESS;
}
