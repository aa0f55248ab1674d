// Data objects (kobs): native ones built by the host and provider ones that
// answer through a module's provider table.
#ifndef QUELT_HOST_KOB_H
#define QUELT_HOST_KOB_H

#include <atomic>
#include <mutex>

#include "objects.h"
#include "quelt_host.h"
#include "quelt_host_interfaces.h"

constexpr uint32_t kHostKobTag = 0x0C0B0B01u;

// `key` is followed by the text, which `text` points at. With `owned` the
// two sit in a counted block of their own that `key` owns; otherwise they
// sit in the spare bytes of the kob's own block or of one of its chunks.
struct KobValue {
  char* key;
  char* text;
  bool owned;
};

// Fills `*out` with one block holding copies of `key` and `text`; false
// when there is no memory.
bool host_kob_value_make(const char* key, const char* text, KobValue* out) noexcept;

// Gives back the block of `value` when it owns one.
inline void host_kob_value_free(KobValue* value) noexcept {
  if (value->owned) mem_free(value->key);
}

// A short key sits in `short_key`; a longer one in a counted block of
// `long_key`.
struct KobChild {
  char* long_key;        // null when the key is short
  quelt_kob_handle kob;  // one reference held by the parent
  char short_key[32];
  size_t key_length;     // strlen of the key
};

// The key of a value or child.
inline const char* host_kob_item_key(const KobValue& value) noexcept { return value.key; }
inline const char* host_kob_item_key(const KobChild& child) noexcept {
  return child.long_key ? child.long_key : child.short_key;
}

// The length of that key, known without reading it: a value's text starts
// right after its key's terminator.
inline size_t host_kob_item_key_length(const KobValue& value) noexcept {
  return static_cast<size_t>(value.text - value.key) - 1;
}
inline size_t host_kob_item_key_length(const KobChild& child) noexcept { return child.key_length; }

// Fills `*out` with a copy of `key` and `child` (no reference taken); false
// when there is no memory.
bool host_kob_child_make(const char* key, quelt_kob_handle child, KobChild* out) noexcept;

// A counted block of value texts of one kob, chained from the kob.
struct KobChunk {
  KobChunk* next;
};

struct quelt_kob_s {
  uint32_t tag = kHostKobTag;
  std::atomic<uint32_t> refs{1};
  bool is_provider = false;
  uint64_t flags = 0;
  // Number of child entries, in any kob's children, that name this kob;
  // guarded by host_kob_lock() of this kob. A kob with none has no ancestor.
  uint32_t attached = 0;
  // Link of the kobs one release frees together.
  quelt_kob_s* next_dead = nullptr;

  // Native kobs; the arrays are guarded by host_kob_lock() of this kob.
  // The context text sits in the same block, right after the object.
  char* context = nullptr;
  uint64_t param = 0;
  KobValue* values = nullptr;  // inline_values until more are needed
  uint32_t value_count = 0;
  uint32_t value_capacity = 0;
  KobValue inline_values[8];
  char* spare = nullptr;  // unused bytes at the end of the kob's block or last chunk
  char* spare_end = nullptr;
  KobChunk* chunks = nullptr;  // value texts beyond the block's spare bytes
  KobChild* children = nullptr;  // inline_children until more are needed
  uint32_t child_count = 0;
  uint32_t child_capacity = 0;
  KobChild inline_children[2];

  // Provider kobs.
  quelt_module* module = nullptr;
  void* data = nullptr;
  const quelt_kob_provider* table = nullptr;
  quelt_user_handle user = nullptr;  // one reference held, or null
  char* group = nullptr;
};

// Validated reference operations.
quelt_error_t host_kob_addref(quelt_kob_handle kob);
quelt_error_t host_kob_release(quelt_kob_handle kob);  // null accepted

// Validates `kob` and checks that it is native (provider kob:
// QUELT_ERR(QUELT_PKG_MANAGER, QUELT_CODE_UNSUPPORTED)).
quelt_error_t host_kob_check_native(quelt_kob_handle kob);
// The same for a caller holding host_kob_lock(kob).
quelt_error_t host_kob_check_native_held(quelt_kob_handle kob);

// Appends `child` under `key` of the native `parent`, adding a reference.
// Refused with INVALID_ARG when the child already holds the parent, which
// would make a cycle that no release could free.
quelt_error_t host_kob_child_append(quelt_kob_handle parent, const char* key,
                                    quelt_kob_handle child);

// Appends a copy of `key` and `text` to the native `kob`, whose caller holds
// host_kob_lock(kob). No memory: QUELT_ERR(QUELT_PKG_MANAGER,
// QUELT_CODE_NO_MEMORY), and the kob is left as it was.
quelt_error_t host_kob_value_append_held(quelt_kob_handle kob, const char* key, const char* text);

// The lock of a native kob's arrays: the lock of the live-object table's
// shard that holds the kob, so nothing under it may call host_object_*
// functions other than the _held ones for objects of that shard. Held for
// a few steps, never while calling out, never while waiting for another
// shard's lock except through HostObjectPairLock or HostObjectAllLock.
inline HostObjectLock& host_kob_lock(quelt_kob_handle kob) { return host_object_lock(kob); }

#endif
