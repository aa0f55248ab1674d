// Data objects: reference counting, the read operations on native and
// provider kobs, and kob_create. A provider kob passes each operation to the
// filled slot of its module's table and hands the slot's result on as it
// came; an empty slot answers UNSUPPORTED.
#include "kob.h"

#include <string.h>

#include <new>

#include "host_mem.h"
#include "host_tables.h"
#include "objects.h"
#include "quelt_manager.h"
#include "quelt_manager_test.h"
#include "registry.h"
#include "text.h"
#include "users.h"

namespace {

constexpr quelt_error_t kInvalidArg = QUELT_ERR(QUELT_PKG_MANAGER, QUELT_CODE_INVALID_ARG);
constexpr quelt_error_t kNoMemory = QUELT_ERR(QUELT_PKG_MANAGER, QUELT_CODE_NO_MEMORY);
constexpr quelt_error_t kNotFound = QUELT_WARN(QUELT_PKG_MANAGER, QUELT_CODE_NOT_FOUND);
constexpr quelt_error_t kUnsupported = QUELT_ERR(QUELT_PKG_MANAGER, QUELT_CODE_UNSUPPORTED);

// Bytes a native kob's block keeps after its context for the texts of its
// first values, so that small values need no allocation of their own.
constexpr size_t kSpareBytes = 256;

quelt_error_t validate(quelt_kob_handle kob) { return host_object_validate(kob, kHostKobTag); }

// validate for a caller holding host_kob_lock(kob), which is the lock of
// the kob's shard of the live table as well.
quelt_error_t validate_held(quelt_kob_handle kob) {
  return host_object_validate_held(kob, kHostKobTag);
}

quelt_error_t check_native_held(quelt_kob_handle kob) {
  if (quelt_error_t rc = validate_held(kob)) return rc;
  return kob->is_provider ? kUnsupported : QUELT_SUCCESS;
}

// Bytes of a value chunk's text area; a longer value gets a chunk of its
// size.
constexpr size_t kChunkBytes = 448;

// Frees a kob whose last reference went, once the caller has taken it out of
// the live table and dropped the references of its children, so its
// provider's release runs on an object nobody can reach.
void destroy(quelt_kob_s* kob) {
  if (kob->is_provider) {
    if (kob->table->release) kob->table->release(kob->data);
    if (kob->user) host_user_release(kob->user);
    mem_free(kob->group);
  } else {
    for (uint32_t i = 0; i < kob->value_count; ++i) host_kob_value_free(&kob->values[i]);
    if (kob->values != kob->inline_values) mem_free(kob->values);
    while (KobChunk* chunk = kob->chunks) {
      kob->chunks = chunk->next;
      mem_free(chunk);
    }
    for (uint32_t i = 0; i < kob->child_count; ++i) {
      if (kob->children[i].long_key) mem_free(kob->children[i].long_key);
    }
    if (kob->children != kob->inline_children) mem_free(kob->children);
  }
  kob->tag = 0;
  host_delete(kob);
}

// Grows `*items` (inline storage `inline_items` until it is full) so that
// one more item fits, to 8 items first and then by `factor`; false, with
// the array as it was, when there is no memory.
template <class T>
bool reserve_one(T** items, T* inline_items, uint32_t count, uint32_t* capacity, uint32_t factor = 2) {
  if (count < *capacity) return true;
  uint32_t grown = *capacity < 4 ? 8 : *capacity * factor;
  void* p = nullptr;
  if (*items == inline_items) {
    p = mem_alloc(sizeof(T) * grown);
    if (p) memcpy(p, *items, sizeof(T) * count);
  } else {
    p = mem_realloc(*items, sizeof(T) * grown);
  }
  if (!p) return false;
  *items = static_cast<T*>(p);
  *capacity = grown;
  return true;
}

// A new provider kob around `data`. On failure nothing is kept: the
// caller still owns `data`.
quelt_error_t make_provider_kob(quelt_module* module, void* data, const quelt_kob_provider* table,
                                quelt_user_handle user, const char* group, uint64_t flags,
                                quelt_kob_s** out_kob) {
  HostText group_copy;
  if (group) {
    group_copy.reset(host_text_dup(group));
    if (!group_copy) return kNoMemory;
  }
  quelt_kob_s* kob = host_new<quelt_kob_s>();
  if (!kob) return kNoMemory;
  kob->is_provider = true;
  kob->flags = flags;
  kob->module = module;
  kob->data = data;
  kob->table = table;
  if (quelt_error_t rc = host_object_add(kob, HostObjectKind::Kob, kHostKobTag, module, nullptr)) {
    host_delete(kob);
    return rc;
  }
  if (user) {
    if (quelt_error_t rc = host_user_addref(user)) {
      host_object_remove(kob, HostObjectKind::Kob);
      host_delete(kob);
      return rc;
    }
  }
  kob->user = user;
  kob->group = group_copy.release();
  *out_kob = kob;
  return QUELT_SUCCESS;
}

// True when the key of `item` matches `key` of `length` bytes; keys of
// another length are passed over unread.
template <class T>
bool key_matches(const T& item, const char* key, size_t length) {
  return host_kob_item_key_length(item) == length && host_text_equal_nocase_n(host_kob_item_key(item), key, length);
}

// The ordinal-th (from 1) item of `items` whose key matches, or null.
template <class T>
T* find_keyed(T* items, uint32_t count, const char* key, uint32_t ordinal) {
  if (ordinal == 0) return nullptr;
  size_t length = strlen(key);
  for (uint32_t i = 0; i < count; ++i) {
    if (key_matches(items[i], key, length) && --ordinal == 0) return &items[i];
  }
  return nullptr;
}

template <class T>
uint32_t count_keyed(const T* items, uint32_t count, const char* key) {
  size_t length = strlen(key);
  uint32_t n = 0;
  for (uint32_t i = 0; i < count; ++i) {
    if (key_matches(items[i], key, length)) ++n;
  }
  return n;
}

// True when `target` is `kob` or sits anywhere below it (native links only).
bool reaches(const quelt_kob_s* kob, const quelt_kob_s* target) {
  if (kob == target) return true;
  if (kob->is_provider) return false;
  for (uint32_t i = 0; i < kob->child_count; ++i) {
    if (reaches(kob->children[i].kob, target)) return true;
  }
  return false;
}

quelt_error_t kob_create(quelt_module* module, void* provider_data,
                         const quelt_kob_provider* provider_table, quelt_user_handle user,
                         const char* locale_group, uint64_t data_flags,
                         quelt_kob_handle* out_kob) {
  if (!provider_table || !out_kob) return kInvalidArg;
  if (quelt_error_t rc = host_module_check(module, false)) return rc;
  quelt_kob_s* kob = nullptr;
  if (quelt_error_t rc = make_provider_kob(module, provider_data, provider_table, user,
                                           locale_group, data_flags, &kob)) {
    return rc;
  }
  *out_kob = kob;
  return QUELT_SUCCESS;
}

quelt_error_t kob_type_get(quelt_kob_handle kob, const char** out_context) {
  if (!out_context) return kInvalidArg;
  if (quelt_error_t rc = validate(kob)) return rc;
  if (kob->is_provider) {
    if (!kob->table->context_name) return kUnsupported;
    return kob->table->context_name(kob->data, out_context);
  }
  *out_context = kob->context;
  return QUELT_SUCCESS;
}

quelt_error_t kob_value_count(quelt_kob_handle kob, const char* key, uint32_t* out_count) {
  if (!key || !out_count) return kInvalidArg;
  std::unique_lock<HostObjectLock> lock(host_kob_lock(kob));
  if (quelt_error_t rc = validate_held(kob)) return rc;
  if (kob->is_provider) {
    lock.unlock();
    if (!kob->table->value_count) return kUnsupported;
    return kob->table->value_count(kob->data, key, out_count);
  }
  *out_count = count_keyed(kob->values, kob->value_count, key);
  return QUELT_SUCCESS;
}

quelt_error_t kob_value_get(quelt_kob_handle kob, const char* key, uint32_t ordinal,
                            const char** out_text) {
  if (!key || !out_text) return kInvalidArg;
  std::unique_lock<HostObjectLock> lock(host_kob_lock(kob));
  if (quelt_error_t rc = validate_held(kob)) return rc;
  if (kob->is_provider) {
    lock.unlock();
    if (!kob->table->value_get) return kUnsupported;
    return kob->table->value_get(kob->data, key, ordinal, out_text);
  }
  KobValue* value = find_keyed(kob->values, kob->value_count, key, ordinal);
  if (!value) return kNotFound;
  *out_text = value->text;
  return QUELT_SUCCESS;
}

// The ordinal-th (from 1) distinct key of `items`, letter case aside, in
// the order of first use; null past the last. Quadratic in the items, which
// is nothing for objects of a few hundred of them, and needs no memory.
template <class T>
const char* distinct_key(const T* items, uint32_t count, uint32_t ordinal) {
  if (ordinal == 0) return nullptr;
  for (uint32_t i = 0; i < count; ++i) {
    const char* key = host_kob_item_key(items[i]);
    size_t length = host_kob_item_key_length(items[i]);
    bool seen = false;
    for (uint32_t j = 0; j < i && !seen; ++j) seen = key_matches(items[j], key, length);
    if (!seen && --ordinal == 0) return key;
  }
  return nullptr;
}

template <class T>
uint32_t distinct_keys(const T* items, uint32_t count) {
  uint32_t n = 0;
  for (uint32_t i = 0; i < count; ++i) {
    size_t length = host_kob_item_key_length(items[i]);
    bool seen = false;
    for (uint32_t j = 0; j < i && !seen; ++j) seen = key_matches(items[j], host_kob_item_key(items[i]), length);
    n += !seen;
  }
  return n;
}

// Reads the keys of a native object under its lock; a provider object
// answers through its module's table, which lists no keys.
quelt_error_t kob_key_read(quelt_kob_handle kob, uint32_t kind, uint32_t ordinal, uint32_t* out_count,
                           const char** out_key) {
  if (kind != QUELT_KOB_KEYS_VALUES && kind != QUELT_KOB_KEYS_CHILDREN) return kInvalidArg;
  std::unique_lock<HostObjectLock> lock(host_kob_lock(kob));
  if (quelt_error_t rc = validate_held(kob)) return rc;
  if (kob->is_provider) return kUnsupported;
  if (out_count) {
    *out_count = kind == QUELT_KOB_KEYS_VALUES ? distinct_keys(kob->values, kob->value_count)
                                               : distinct_keys(kob->children, kob->child_count);
    return QUELT_SUCCESS;
  }
  const char* key = kind == QUELT_KOB_KEYS_VALUES ? distinct_key(kob->values, kob->value_count, ordinal)
                                                  : distinct_key(kob->children, kob->child_count, ordinal);
  if (!key) return kNotFound;
  *out_key = key;
  return QUELT_SUCCESS;
}

quelt_error_t kob_child_count(quelt_kob_handle kob, const char* key, uint32_t* out_count) {
  if (!key || !out_count) return kInvalidArg;
  std::unique_lock<HostObjectLock> lock(host_kob_lock(kob));
  if (quelt_error_t rc = validate_held(kob)) return rc;
  if (kob->is_provider) {
    lock.unlock();
    if (!kob->table->child_count) return kUnsupported;
    return kob->table->child_count(kob->data, key, out_count);
  }
  *out_count = count_keyed(kob->children, kob->child_count, key);
  return QUELT_SUCCESS;
}

// A provider child becomes a provider kob of the parent's module, user,
// group and flags. Its table is the one the slot wrote, or the parent's
// when the slot wrote none. When the wrapper cannot be made the child data
// is given back through that table, since nobody else holds it.
quelt_error_t kob_child_get(quelt_kob_handle kob, const char* key, uint32_t ordinal,
                            uint32_t flags, quelt_kob_handle* out_child) {
  if (!key || !out_child) return kInvalidArg;
  std::unique_lock<HostObjectLock> lock(host_kob_lock(kob));
  if (quelt_error_t rc = validate_held(kob)) return rc;
  if (kob->is_provider) {
    lock.unlock();
    if (!kob->table->child_get) return kUnsupported;
    void* child_data = nullptr;
    const quelt_kob_provider* child_table = nullptr;
    quelt_error_t rc = kob->table->child_get(kob->data, key, ordinal, flags, &child_data,
                                             &child_table);
    if (rc != 0) return rc;
    if (!child_table) child_table = kob->table;
    quelt_kob_s* child = nullptr;
    rc = make_provider_kob(kob->module, child_data, child_table, kob->user, kob->group,
                           kob->flags, &child);
    if (rc != 0) {
      if (child_table->release) child_table->release(child_data);
      return rc;
    }
    *out_child = child;
    return QUELT_SUCCESS;
  }
  KobChild* child = find_keyed(kob->children, kob->child_count, key, ordinal);
  if (!child) return kNotFound;
  child->kob->refs.fetch_add(1);
  *out_child = child->kob;
  return QUELT_SUCCESS;
}

quelt_error_t kob_flags_get(quelt_kob_handle kob, uint64_t* out_flags) {
  if (!out_flags) return kInvalidArg;
  if (quelt_error_t rc = validate(kob)) return rc;
  *out_flags = kob->flags;
  return QUELT_SUCCESS;
}

quelt_error_t kob_param_set(quelt_kob_handle kob, uint64_t value) {
  if (quelt_error_t rc = validate(kob)) return rc;
  if (kob->is_provider) {
    if (!kob->table->param_set) return kUnsupported;
    return kob->table->param_set(kob->data, value);
  }
  std::lock_guard<HostObjectLock> lock(host_kob_lock(kob));
  kob->param = value;
  return QUELT_SUCCESS;
}

quelt_error_t kob_param_get(quelt_kob_handle kob, uint64_t* out_value) {
  if (!out_value) return kInvalidArg;
  if (quelt_error_t rc = validate(kob)) return rc;
  if (kob->is_provider) {
    if (!kob->table->param_get) return kUnsupported;
    return kob->table->param_get(kob->data, out_value);
  }
  std::lock_guard<HostObjectLock> lock(host_kob_lock(kob));
  *out_value = kob->param;
  return QUELT_SUCCESS;
}

}  // namespace

bool host_kob_value_make(const char* key, const char* text, KobValue* out) noexcept {
  size_t key_size = strlen(key) + 1;
  size_t text_size = strlen(text) + 1;
  char* block = static_cast<char*>(mem_alloc(key_size + text_size));
  if (!block) return false;
  memcpy(block, key, key_size);
  memcpy(block + key_size, text, text_size);
  out->key = block;
  out->text = block + key_size;
  out->owned = true;
  return true;
}

namespace {

// The body of host_kob_value_append_held, which the C API's value add
// takes inline: an answer is built of a hundred value adds.
inline quelt_error_t append_value(quelt_kob_handle kob, const char* key, const char* text) {
  if (!reserve_one(&kob->values, kob->inline_values, kob->value_count, &kob->value_capacity)) {
    return kNoMemory;
  }
  size_t key_size = strlen(key) + 1;
  size_t text_size = strlen(text) + 1;
  size_t need = key_size + text_size;
  if (need > static_cast<size_t>(kob->spare_end - kob->spare)) {
    size_t bytes = need > kChunkBytes ? need : kChunkBytes;
    auto* chunk = static_cast<KobChunk*>(mem_alloc(sizeof(KobChunk) + bytes));
    if (!chunk) return kNoMemory;
    chunk->next = kob->chunks;
    kob->chunks = chunk;
    kob->spare = reinterpret_cast<char*>(chunk + 1);
    kob->spare_end = kob->spare + bytes;
  }
  KobValue value;
  value.key = kob->spare;
  value.text = kob->spare + key_size;
  value.owned = false;
  memcpy(value.key, key, key_size);
  memcpy(value.text, text, text_size);
  kob->spare += need;
  kob->values[kob->value_count++] = value;
  return QUELT_SUCCESS;
}

}  // namespace

quelt_error_t host_kob_value_append_held(quelt_kob_handle kob, const char* key,
                                         const char* text) {
  return append_value(kob, key, text);
}

bool host_kob_child_make(const char* key, quelt_kob_handle child, KobChild* out) noexcept {
  size_t key_size = strlen(key) + 1;
  out->kob = child;
  out->key_length = key_size - 1;
  if (key_size <= sizeof(out->short_key)) {
    out->long_key = nullptr;
    memcpy(out->short_key, key, key_size);
    return true;
  }
  out->long_key = static_cast<char*>(mem_alloc(key_size));
  if (!out->long_key) return false;
  memcpy(out->long_key, key, key_size);
  out->short_key[0] = '\0';
  return true;
}

// Under the kob's lock, so that a last release on another thread, which
// takes the kob out of the table under that lock, comes wholly before or
// after it.
quelt_error_t host_kob_addref(quelt_kob_handle kob) {
  std::lock_guard<HostObjectLock> lock(host_kob_lock(kob));
  if (quelt_error_t rc = validate_held(kob)) return rc;
  kob->refs.fetch_add(1);
  return QUELT_SUCCESS;
}

// The last release of a kob takes it out of the live table under its lock;
// nobody can reach it then, so its children are read without that lock,
// and each child's count and entry change under the child's own lock. A
// child whose last reference went joins the list of kobs freed together,
// so a whole answer tree leaves the table in one pass; the memory and the
// provider releases follow once no lock is held.
quelt_error_t host_kob_release(quelt_kob_handle kob) {
  if (!kob) return QUELT_SUCCESS;
  {
    std::lock_guard<HostObjectLock> lock(host_kob_lock(kob));
    if (quelt_error_t rc = validate_held(kob)) return rc;
    if (kob->refs.fetch_sub(1) != 1) return QUELT_SUCCESS;
    host_object_remove_held(kob);
  }
  kob->next_dead = nullptr;
  quelt_kob_s* tail = kob;
  for (quelt_kob_s* dead = kob; dead; dead = dead->next_dead) {
    if (dead->is_provider) continue;
    for (uint32_t i = 0; i < dead->child_count; ++i) {
      quelt_kob_s* child = dead->children[i].kob;
      std::lock_guard<HostObjectLock> lock(host_kob_lock(child));
      --child->attached;
      if (child->refs.fetch_sub(1) != 1) continue;
      host_object_remove_held(child);
      child->next_dead = nullptr;
      tail->next_dead = child;
      tail = child;
    }
  }
  while (kob) {
    quelt_kob_s* next = kob->next_dead;
    destroy(kob);
    kob = next;
  }
  return QUELT_SUCCESS;
}

quelt_error_t host_kob_check_native(quelt_kob_handle kob) {
  if (quelt_error_t rc = validate(kob)) return rc;
  return kob->is_provider ? kUnsupported : QUELT_SUCCESS;
}

quelt_error_t host_kob_check_native_held(quelt_kob_handle kob) { return check_native_held(kob); }

namespace {

// The body of host_kob_child_append for a caller holding the locks of both
// kobs, or, with `whole_view`, every lock. The child reaches the parent
// only when it is the parent or the parent sits below it, which needs the
// parent to be someone's child and the child to have children: mostly
// neither holds while an answer is built. When both do, the walk through
// the child's tree needs every lock, and without `whole_view` the call
// only sets `*needs_whole_view` and changes nothing.
quelt_error_t append_child(quelt_kob_handle parent, const char* key, quelt_kob_handle child, bool whole_view,
                           bool* needs_whole_view) {
  if (quelt_error_t rc = check_native_held(parent)) return rc;
  if (quelt_error_t rc = validate_held(child)) return rc;
  if (child == parent) return kInvalidArg;
  if (parent->attached && child->child_count) {
    if (!whole_view) {
      *needs_whole_view = true;
      return QUELT_SUCCESS;
    }
    if (reaches(child, parent)) return kInvalidArg;
  }
  // A kob with more than eight children mostly is an album that lists its
  // tracks twice (in order and by number): the array grows in larger steps.
  if (!reserve_one(&parent->children, parent->inline_children, parent->child_count,
                   &parent->child_capacity, 4)) {
    return kNoMemory;
  }
  KobChild entry;
  if (!host_kob_child_make(key, child, &entry)) return kNoMemory;
  child->refs.fetch_add(1);
  ++child->attached;
  parent->children[parent->child_count++] = entry;
  return QUELT_SUCCESS;
}

}  // namespace

quelt_error_t host_kob_child_append(quelt_kob_handle parent, const char* key,
                                    quelt_kob_handle child) {
  if (!key) return kInvalidArg;
  bool needs_whole_view = false;
  {
    HostObjectPairLock locks(parent, child);
    quelt_error_t rc = append_child(parent, key, child, false, &needs_whole_view);
    if (!needs_whole_view) return rc;
  }
  HostObjectAllLock all;
  return append_child(parent, key, child, true, &needs_whole_view);
}

const quelt_kob_interface kHostKobInterface = {
    /* interface_release */ nullptr,
    /* kob_create */ kob_create,
    /* kob_addref */ host_kob_addref,
    /* kob_release */ host_kob_release,
    /* kob_type_get */ kob_type_get,
    /* kob_value_count */ kob_value_count,
    /* kob_value_get */ kob_value_get,
    /* kob_child_count */ kob_child_count,
    /* kob_child_get */ kob_child_get,
    /* kob_flags_get */ kob_flags_get,
    /* kob_param_set */ kob_param_set,
    /* kob_param_get */ kob_param_get,
};

extern "C" {

quelt_error_t quelt_manager_kob_type_get(quelt_kob_handle kob, const char** out_context) {
  return kob_type_get(kob, out_context);
}

quelt_error_t quelt_manager_kob_value_count(quelt_kob_handle kob, const char* key,
                                            uint32_t* out_count) {
  return kob_value_count(kob, key, out_count);
}

quelt_error_t quelt_manager_kob_value_get(quelt_kob_handle kob, const char* key, uint32_t ordinal,
                                          const char** out_text) {
  return kob_value_get(kob, key, ordinal, out_text);
}

quelt_error_t quelt_manager_kob_child_count(quelt_kob_handle kob, const char* key,
                                            uint32_t* out_count) {
  return kob_child_count(kob, key, out_count);
}

quelt_error_t quelt_manager_kob_child_get(quelt_kob_handle kob, const char* key, uint32_t ordinal,
                                          uint32_t flags, quelt_kob_handle* out_child) {
  return kob_child_get(kob, key, ordinal, flags, out_child);
}

quelt_error_t quelt_manager_kob_key_count(quelt_kob_handle kob, uint32_t kind, uint32_t* out_count) {
  if (!out_count) return kInvalidArg;
  return kob_key_read(kob, kind, 0, out_count, nullptr);
}

quelt_error_t quelt_manager_kob_key_get(quelt_kob_handle kob, uint32_t kind, uint32_t ordinal, const char** out_key) {
  if (!out_key) return kInvalidArg;
  return kob_key_read(kob, kind, ordinal, nullptr, out_key);
}

quelt_error_t quelt_manager_kob_flags_get(quelt_kob_handle kob, uint64_t* out_flags) {
  return kob_flags_get(kob, out_flags);
}

quelt_error_t quelt_manager_kob_addref(quelt_kob_handle kob) { return host_kob_addref(kob); }

quelt_error_t quelt_manager_kob_release(quelt_kob_handle kob) { return host_kob_release(kob); }

quelt_error_t quelt_manager_kob_native_create(const char* context, uint64_t data_flags,
                                              quelt_kob_handle* out_kob) {
  if (!context || !out_kob) return kInvalidArg;
  size_t context_size = strlen(context) + 1;
  size_t block_size = sizeof(quelt_kob_s) + context_size + kSpareBytes;
  void* block = mem_alloc(block_size);
  if (!block) return kNoMemory;
  // Default-initialized: the inline arrays are read only up to their counts.
  quelt_kob_s* kob = ::new (block) quelt_kob_s;
  kob->flags = data_flags;
  kob->values = kob->inline_values;
  kob->value_capacity = sizeof(kob->inline_values) / sizeof(kob->inline_values[0]);
  kob->children = kob->inline_children;
  kob->child_capacity = sizeof(kob->inline_children) / sizeof(kob->inline_children[0]);
  kob->spare = static_cast<char*>(block) + sizeof(quelt_kob_s) + context_size;
  kob->spare_end = static_cast<char*>(block) + block_size;
  if (quelt_error_t rc = host_object_add(kob, HostObjectKind::Kob, kHostKobTag, nullptr, nullptr)) {
    host_delete(kob);
    return rc;
  }
  kob->context = static_cast<char*>(block) + sizeof(quelt_kob_s);
  memcpy(kob->context, context, context_size);
  *out_kob = kob;
  return QUELT_SUCCESS;
}

quelt_error_t quelt_manager_kob_value_add(quelt_kob_handle kob, const char* key,
                                          const char* text) {
  if (!key || !text) return kInvalidArg;
  std::lock_guard<HostObjectLock> lock(host_kob_lock(kob));
  if (quelt_error_t rc = check_native_held(kob)) return rc;
  return append_value(kob, key, text);
}

quelt_error_t quelt_manager_kob_child_add(quelt_kob_handle parent, const char* key,
                                          quelt_kob_handle child) {
  return host_kob_child_append(parent, key, child);
}

uint32_t quelt_manager_kob_refcount(quelt_kob_handle kob) {
  if (validate(kob) != 0) return 0;
  return kob->refs.load();
}

}  // extern "C"
