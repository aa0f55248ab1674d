// The kob builder: edits of native kobs after they were built. Provider
// kobs answer through their module and cannot be edited
// (QUELT_ERR(QUELT_PKG_MANAGER, QUELT_CODE_UNSUPPORTED)).
#include "host_mem.h"
#include "host_tables.h"
#include "kob.h"
#include "text.h"

namespace {

constexpr quelt_error_t kInvalidArg = QUELT_ERR(QUELT_PKG_MANAGER, QUELT_CODE_INVALID_ARG);
constexpr quelt_error_t kNoMemory = QUELT_ERR(QUELT_PKG_MANAGER, QUELT_CODE_NO_MEMORY);
constexpr quelt_error_t kNotFound = QUELT_WARN(QUELT_PKG_MANAGER, QUELT_CODE_NOT_FOUND);

// Index of the ordinal-th (from 1) item with `key`, or `count` when absent.
template <class T>
uint32_t index_of(const T* items, uint32_t count, const char* key, uint32_t ordinal) {
  if (ordinal == 0) return count;
  for (uint32_t i = 0; i < count; ++i) {
    if (host_text_equal_nocase(host_kob_item_key(items[i]), key) && --ordinal == 0) return i;
  }
  return count;
}

template <class T>
void erase_at(T* items, uint32_t* count, uint32_t index) {
  mem_move(&items[index], &items[index + 1], sizeof(T) * (*count - index - 1));
  --*count;
}

quelt_error_t kob_builder_child_remove(quelt_kob_handle parent, const char* key,
                                       uint32_t ordinal) {
  if (!key) return kInvalidArg;
  KobChild removed;
  {
    std::lock_guard<HostObjectLock> lock(host_kob_lock(parent));
    if (quelt_error_t rc = host_kob_check_native_held(parent)) return rc;
    uint32_t i = index_of(parent->children, parent->child_count, key, ordinal);
    if (i == parent->child_count) return kNotFound;
    removed = parent->children[i];
    erase_at(parent->children, &parent->child_count, i);
  }
  // The entry's reference keeps the child alive until the release below;
  // its count of entries changes under its own lock.
  {
    std::lock_guard<HostObjectLock> lock(host_kob_lock(removed.kob));
    --removed.kob->attached;
  }
  // Released outside the lock: a provider child's release calls its module.
  mem_free(removed.long_key);
  host_kob_release(removed.kob);
  return QUELT_SUCCESS;
}

// The child keeps its own data flags; `data_flags` describes what the
// caller put in and changes nothing on a native parent.
quelt_error_t kob_builder_child_add(quelt_kob_handle parent, uint64_t, const char* key,
                                    quelt_kob_handle child) {
  return host_kob_child_append(parent, key, child);
}

// Ordinal 0 replaces every value of `key` by one `text` (kept where the
// first of them stood, appended when there was none); 1..count replaces
// that value; count + 1 appends. Other ordinals: the not-found warning.
quelt_error_t kob_builder_value_set(quelt_kob_handle kob, uint32_t ordinal, const char* key,
                                    const char* text) {
  if (!key || !text) return kInvalidArg;
  std::lock_guard<HostObjectLock> lock(host_kob_lock(kob));
  if (quelt_error_t rc = host_kob_check_native_held(kob)) return rc;
  uint32_t matches = 0;
  for (uint32_t i = 0; i < kob->value_count; ++i) {
    if (host_text_equal_nocase(kob->values[i].key, key)) ++matches;
  }
  if (ordinal > matches + 1) return kNotFound;
  if (ordinal == matches + 1 || (ordinal == 0 && matches == 0)) {
    return host_kob_value_append_held(kob, key, text);
  }
  uint32_t target = index_of(kob->values, kob->value_count, key, ordinal ? ordinal : 1);
  // The stored key keeps its spelling; only the text changes.
  KobValue replaced;
  if (!host_kob_value_make(kob->values[target].key, text, &replaced)) return kNoMemory;
  host_kob_value_free(&kob->values[target]);
  kob->values[target] = replaced;
  if (ordinal == 0) {
    for (uint32_t i = kob->value_count; i-- > target + 1;) {
      if (!host_text_equal_nocase(kob->values[i].key, key)) continue;
      host_kob_value_free(&kob->values[i]);
      erase_at(kob->values, &kob->value_count, i);
    }
  }
  return QUELT_SUCCESS;
}

}  // namespace

const quelt_kob_builder_interface kHostKobBuilderInterface = {
    /* interface_release */ nullptr,
    /* kob_builder_child_remove */ kob_builder_child_remove,
    /* kob_builder_child_add */ kob_builder_child_add,
    /* kob_builder_value_set */ kob_builder_value_set,
};
