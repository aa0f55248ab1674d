// The live-object table behind handle validation.
#include "objects.h"

#include <stddef.h>
#include <stdint.h>

#include <mutex>
#include <new>

#include "locales.h"
#include "read_mostly_lock.h"
#include "registry.h"
#include "users.h"

namespace {

struct ObjectEntry {
  const void* object;  // null: free slot
  HostObjectKind kind;
  uint32_t tag;
  quelt_module* module;
  quelt_handle_release_fn release;
};

// An open-addressing set of entries keyed by address, probed linearly and
// kept at most half full; removal shifts the following run back, so no
// slot is ever left as a tombstone. Adding an object costs no allocation
// except when the slots double.
class ObjectTable {
 public:
  ObjectEntry* find(const void* object) {
    if (!slots_) return nullptr;
    for (size_t i = home(object);; i = (i + 1) & mask_) {
      if (slots_[i].object == object) return &slots_[i];
      if (!slots_[i].object) return nullptr;
    }
  }

  enum class Insert { kAdded, kPresent, kNoMemory };

  // Adds `entry` unless its object is present already.
  Insert insert(const ObjectEntry& entry) {
    if ((used_ + 1) * 2 > capacity_ && !grow()) return find(entry.object) ? Insert::kPresent : Insert::kNoMemory;
    size_t i = home(entry.object);
    for (; slots_[i].object; i = (i + 1) & mask_) {
      if (slots_[i].object == entry.object) return Insert::kPresent;
    }
    slots_[i] = entry;
    ++used_;
    return Insert::kAdded;
  }

  void erase(ObjectEntry* entry) {
    size_t hole = static_cast<size_t>(entry - slots_);
    slots_[hole].object = nullptr;
    --used_;
    for (size_t i = (hole + 1) & mask_; slots_[i].object; i = (i + 1) & mask_) {
      size_t want = home(slots_[i].object);
      // Moves back the entry when its home does not lie in (hole, i].
      if (((i - want) & mask_) >= ((i - hole) & mask_)) {
        slots_[hole] = slots_[i];
        slots_[i].object = nullptr;
        hole = i;
      }
    }
  }

 private:
  // Multiplicative hashing: the top bits of the product index the slots.
  size_t home(const void* object) const {
    uint64_t h = reinterpret_cast<uintptr_t>(object) * 0x9E3779B97F4A7C15ull;
    return static_cast<size_t>(h >> shift_);
  }

  void place(const ObjectEntry& entry) {
    size_t i = home(entry.object);
    while (slots_[i].object) i = (i + 1) & mask_;
    slots_[i] = entry;
  }

  bool grow() {
    size_t grown = capacity_ ? capacity_ * 2 : 32;
    ObjectEntry* fresh = new (std::nothrow) ObjectEntry[grown]();
    if (!fresh) return false;
    ObjectEntry* old = slots_;
    size_t old_capacity = capacity_;
    slots_ = fresh;
    capacity_ = grown;
    mask_ = grown - 1;
    shift_ = 64 - static_cast<unsigned>(__builtin_ctzll(grown));
    for (size_t i = 0; i < old_capacity; ++i) {
      if (old[i].object) place(old[i]);
    }
    delete[] old;
    return true;
  }

  ObjectEntry* slots_ = nullptr;
  size_t capacity_ = 0;
  size_t mask_ = 0;
  size_t used_ = 0;
  unsigned shift_ = 64;
};

// The shards' tables, each guarded by its shard's lock. Constant-
// initialized and never destroyed, so objects released during static
// destruction or before any constructor ran still find them; their slots
// are host bookkeeping in ordinary memory.
struct alignas(64) TableShard {
  ObjectTable table;
};
constinit TableShard g_tables[kHostObjectShards];

ObjectTable& objects(const void* object) { return g_tables[host_object_shard_index(object)].table; }

// Users and locales: few, made seldom, and shared by every thread (one user
// serves the queries of all threads, one locale is every find's default),
// so they sit apart in a table of their own whose lock readers hold shared:
// validating them on many threads at once passes no cache line around.
bool shared_kind(HostObjectKind kind) { return kind == HostObjectKind::User || kind == HostObjectKind::Locale; }
bool shared_tag(uint32_t tag) { return tag == kHostUserTag || tag == kHostLocaleTag; }

constinit HostReadMostlyLock g_shared_lock;
constinit ObjectTable g_shared_table;

// Whether `object` is a user or locale, for telling a mismatch from a stale
// handle.
bool shared_present(const void* object) {
  HostSharedGuard lock(g_shared_lock);
  return g_shared_table.find(object) != nullptr;
}

constexpr quelt_error_t kInvalidArg = QUELT_ERR(QUELT_PKG_MANAGER, QUELT_CODE_INVALID_ARG);
constexpr quelt_error_t kInvalidHandle = QUELT_ERR(QUELT_PKG_MANAGER, QUELT_CODE_INVALID_HANDLE);
constexpr quelt_error_t kMismatch = QUELT_ERR(QUELT_PKG_MANAGER, QUELT_CODE_HANDLE_MISMATCH);

void remember(const void* object, uint32_t tag) {
  HostObjectShard& shard = host_object_shard(object);
  shard.recent[shard.recent_next] = {object, tag};
  shard.recent_next = (shard.recent_next + 1) % kHostRecentObjects;
}

void forget(const void* object) {
  for (HostRecentObject& r : host_object_shard(object).recent) {
    if (r.object == object) r = {nullptr, 0};
  }
}

uint32_t first_word(const void* object) {
  uint32_t word;
  __builtin_memcpy(&word, object, sizeof(word));
  return word;
}

}  // namespace

// Constant-initialized, so objects released during static destruction or
// before any constructor ran still find them.
constinit HostObjectShard g_host_object_shards[kHostObjectShards];

quelt_error_t host_object_add(const void* object, HostObjectKind kind, uint32_t tag,
                              quelt_module* module, quelt_handle_release_fn release) {
  if (!object) return kInvalidArg;
  const ObjectEntry entry{object, kind, tag, module, release};
  ObjectTable::Insert result;
  if (shared_kind(kind)) {
    std::lock_guard<HostReadMostlyLock> lock(g_shared_lock);
    result = g_shared_table.insert(entry);
  } else {
    // A module may register any address, also a user's or a locale's; the
    // host's own kobs are fresh blocks, which no live user or locale holds.
    if (kind == HostObjectKind::ModuleHandle && shared_present(object)) {
      return QUELT_ERR(QUELT_PKG_MANAGER, QUELT_CODE_ALREADY_EXISTS);
    }
    std::lock_guard<HostObjectLock> lock(host_object_lock(object));
    result = objects(object).insert(entry);
    if (result == ObjectTable::Insert::kAdded) remember(object, tag);
  }
  switch (result) {
    case ObjectTable::Insert::kAdded: break;
    case ObjectTable::Insert::kPresent: return QUELT_ERR(QUELT_PKG_MANAGER, QUELT_CODE_ALREADY_EXISTS);
    case ObjectTable::Insert::kNoMemory: return QUELT_ERR(QUELT_PKG_MANAGER, QUELT_CODE_NO_MEMORY);
  }
  host_module_live_add(module, 1);
  return QUELT_SUCCESS;
}

void host_object_remove(const void* object, HostObjectKind kind) {
  if (shared_kind(kind)) {
    std::lock_guard<HostReadMostlyLock> lock(g_shared_lock);
    if (ObjectEntry* entry = g_shared_table.find(object)) g_shared_table.erase(entry);
    return;
  }
  std::lock_guard<HostObjectLock> lock(host_object_lock(object));
  host_object_remove_held(object);
}

void host_object_remove_held(const void* object) {
  ObjectEntry* entry = objects(object).find(object);
  if (!entry) return;
  forget(object);
  host_module_live_add(entry->module, -1);
  objects(object).erase(entry);
}

quelt_error_t host_object_validate(const void* object, uint32_t tag) {
  if (!object) return kInvalidArg;
  if (shared_tag(tag)) {
    {
      HostSharedGuard lock(g_shared_lock);
      if (ObjectEntry* entry = g_shared_table.find(object)) {
        return entry->tag == tag && first_word(object) == tag ? QUELT_SUCCESS : kMismatch;
      }
    }
    std::lock_guard<HostObjectLock> lock(host_object_lock(object));
    return objects(object).find(object) ? kMismatch : kInvalidHandle;
  }
  std::lock_guard<HostObjectLock> lock(host_object_lock(object));
  return host_object_validate_held(object, tag);
}

quelt_error_t host_object_validate_probe(const void* object, uint32_t tag) {
  if (!object) return kInvalidArg;
  ObjectEntry* entry = objects(object).find(object);
  if (!entry) return shared_present(object) ? kMismatch : kInvalidHandle;
  if (entry->tag != tag || first_word(object) != tag) return kMismatch;
  remember(object, tag);
  return QUELT_SUCCESS;
}

quelt_error_t host_object_take_handle(const void* object, quelt_handle_release_fn* out_release) {
  if (!object) return kInvalidArg;
  std::lock_guard<HostObjectLock> lock(host_object_lock(object));
  ObjectEntry* entry = objects(object).find(object);
  if (!entry) return shared_present(object) ? kMismatch : kInvalidHandle;
  if (entry->kind != HostObjectKind::ModuleHandle) return kMismatch;
  *out_release = entry->release;
  forget(object);
  host_module_live_add(entry->module, -1);
  objects(object).erase(entry);
  return QUELT_SUCCESS;
}
