// The table of live host-known objects: handles registered by modules and
// the host's own users, locales and kobs. Validation looks an object up here
// before touching it, so a stale or foreign pointer is reported instead of
// read.
#ifndef QUELT_HOST_OBJECTS_H
#define QUELT_HOST_OBJECTS_H

#include <atomic>
#include <mutex>
#include <thread>

#include "quelt_host.h"
#include "quelt_host_interfaces.h"

enum class HostObjectKind { ModuleHandle, User, Locale, Kob };

// Adds `object` under `tag`; `module` (may be null) gets one more live
// object. Already present: QUELT_ERR(QUELT_PKG_MANAGER, QUELT_CODE_ALREADY_EXISTS);
// no memory: QUELT_ERR(QUELT_PKG_MANAGER, QUELT_CODE_NO_MEMORY).
quelt_error_t host_object_add(const void* object, HostObjectKind kind, uint32_t tag,
                              quelt_module* module, quelt_handle_release_fn release);

// Removes `object`, added as `kind` (no-op when absent), and gives its
// module's live count back.
void host_object_remove(const void* object, HostObjectKind kind);

// 0 when `object` is present under `tag` and its first word still holds the
// tag. Null: INVALID_ARG; absent: INVALID_HANDLE; other tag: HANDLE_MISMATCH
// (all QUELT_ERR of QUELT_PKG_MANAGER).
quelt_error_t host_object_validate(const void* object, uint32_t tag);

// A lock for sections of a few table or array steps that never call out,
// taken hundreds of times for one answer built of data objects: an
// uncontended lock and unlock is one atomic exchange and one store. A
// waiter spins briefly, then yields its time slice.
class HostObjectLock {
 public:
  constexpr HostObjectLock() noexcept = default;
  HostObjectLock(const HostObjectLock&) = delete;
  HostObjectLock& operator=(const HostObjectLock&) = delete;

  void lock() noexcept {
    while (held_.exchange(true, std::memory_order_acquire)) {
      for (unsigned spins = 0; held_.load(std::memory_order_relaxed); ++spins) {
        if (spins >= 64) {
          std::this_thread::yield();
          spins = 0;
        }
      }
    }
  }
  void unlock() noexcept { held_.store(false, std::memory_order_release); }

 private:
  std::atomic<bool> held_{false};
};

// The table is split by object address into shards, each behind a lock of
// its own, so that threads working on objects of their own seldom meet on
// one lock or even one cache line. Everything below that speaks of "the
// object's lock" means the lock of the shard its address falls in.
constexpr unsigned kHostObjectShardBits = 9;
constexpr size_t kHostObjectShards = size_t{1} << kHostObjectShardBits;
// Objects are placed by the region of 64 MiB their address lies in: the C
// library gives each thread's allocations a heap of that size of its own,
// so the objects a thread makes share its shards, and other threads' mostly
// lie elsewhere.
constexpr unsigned kHostObjectRegionBits = 26;

// The objects validated lately in one shard, replaced in turn; an object
// is forgotten when it leaves the table. Calls come in runs on a few
// objects (the kobs of one answer being built), so most validations are
// answered here without a probe of the table.
struct HostRecentObject {
  const void* object;
  uint32_t tag;
};
constexpr size_t kHostRecentObjects = 4;

// A shard's lock and the recent objects it guards, on cache lines of
// their own.
struct alignas(64) HostObjectShard {
  HostObjectLock lock;
  uint32_t recent_next = 0;
  HostRecentObject recent[kHostRecentObjects] = {};
};
extern HostObjectShard g_host_object_shards[kHostObjectShards];

// The shard of `object`: the top bits of a multiplicative hash of its
// region. Within a shard the whole address places it.
inline size_t host_object_shard_index(const void* object) {
  uint64_t region = reinterpret_cast<uintptr_t>(object) >> kHostObjectRegionBits;
  return static_cast<size_t>((region * 0x9E3779B97F4A7C15ull) >> (64 - kHostObjectShardBits));
}
inline HostObjectShard& host_object_shard(const void* object) {
  return g_host_object_shards[host_object_shard_index(object)];
}

// The lock of `object`. The _held functions expect it held by the caller;
// every other function here takes it itself.
inline HostObjectLock& host_object_lock(const void* object) { return host_object_shard(object).lock; }

// Holds the locks of two objects (one lock when they share a shard),
// taken in shard order so that two holders never wait on each other.
class HostObjectPairLock {
 public:
  HostObjectPairLock(const void* a, const void* b) noexcept {
    size_t i = host_object_shard_index(a), j = host_object_shard_index(b);
    first_ = &g_host_object_shards[i < j ? i : j].lock;
    second_ = i == j ? nullptr : &g_host_object_shards[i < j ? j : i].lock;
    first_->lock();
    if (second_) second_->lock();
  }
  ~HostObjectPairLock() {
    if (second_) second_->unlock();
    first_->unlock();
  }
  HostObjectPairLock(const HostObjectPairLock&) = delete;
  HostObjectPairLock& operator=(const HostObjectPairLock&) = delete;

 private:
  HostObjectLock* first_;
  HostObjectLock* second_;
};

// Holds every shard's lock, in shard order: for the rare step that reads
// many objects at once (a walk through a tree of kobs).
class HostObjectAllLock {
 public:
  HostObjectAllLock() noexcept {
    for (HostObjectShard& s : g_host_object_shards) s.lock.lock();
  }
  ~HostObjectAllLock() {
    for (size_t i = kHostObjectShards; i-- > 0;) g_host_object_shards[i].lock.unlock();
  }
  HostObjectAllLock(const HostObjectAllLock&) = delete;
  HostObjectAllLock& operator=(const HostObjectAllLock&) = delete;
};

// host_object_validate_held for an object not found among the recent ones.
quelt_error_t host_object_validate_probe(const void* object, uint32_t tag);

// host_object_validate and host_object_remove for a caller that holds
// the object's lock.
inline quelt_error_t host_object_validate_held(const void* object, uint32_t tag) {
  if (object) {
    for (const HostRecentObject& r : host_object_shard(object).recent) {
      if (r.object != object) continue;
      uint32_t word;
      __builtin_memcpy(&word, object, sizeof(word));
      if (r.tag == tag && word == tag) return QUELT_SUCCESS;
      break;
    }
  }
  return host_object_validate_probe(object, tag);
}
void host_object_remove_held(const void* object);

// Removes a module-registered handle and writes its release callback
// (may be null). Codes as host_object_validate for a handle that is absent
// or not a module handle.
quelt_error_t host_object_take_handle(const void* object, quelt_handle_release_fn* out_release);

#endif
