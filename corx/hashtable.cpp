// corx_hashtable: text keys to one or more opaque values, in insertion
// order, with an optional reader/writer lock.
//
// Layout (hashtable_internal.h): one block per key holding the entry, its
// first value record, that value's copied bytes and the key copy; chains
// are doubly linked so unlinking needs no search; the bucket count is a
// power of two and the load stays below three quarters. Blocks come from the
// arena behind the table object while it has room (table_take), so small
// tables cost one allocation.
//
// Locking: hashes are computed before the lock is taken, and values that
// leave the table are released (and blocks freed) after it is let go, so
// release callbacks never run under the table's lock, except for the
// deferred records that deletion releases.
#include <stddef.h>
#include <string.h>

#include <atomic>
#include <memory>

#include "container_result.h"
#include "corx_lock.h"
#include "corx_mem.h"
#include "hashtable_internal.h"

using namespace corx_container;

namespace {

constexpr const char* kSource = "corx_hashtable";
constexpr uint32_t kMinBuckets = 16;
// First bucket array of a table made in place while it holds at most three
// keys: such tables sit inside small records (a node's values), most of
// them stay that small, and the smaller array leaves their arena room.
constexpr uint32_t kInPlaceFirstBuckets = 4;
constexpr uint32_t kMaxBuckets = 1u << 30;

// ASCII a-z to A-Z, every other byte to itself.
struct FoldTable {
  uint8_t map[256];
  constexpr FoldTable() : map() {
    for (int i = 0; i < 256; ++i) map[i] = static_cast<uint8_t>(i >= 'a' && i <= 'z' ? i - 32 : i);
  }
};
constexpr FoldTable kFold;

inline bool case_sensitive(const corx_hashtable* t) {
  return (t->flags & CORX_HASHTABLE_CASE_SENSITIVE) != 0;
}

// The key's hash; `out_length`, if given, receives the key's length.
inline uint32_t hash_of(const char* key, bool exact, size_t* out_length = nullptr) {
  uint32_t h = 5381;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(key);
  if (exact) {
    for (; *p; ++p) h = h * 33 + *p;
  } else {
    for (; *p; ++p) h = h * 33 + kFold.map[*p];
  }
  if (out_length) *out_length = static_cast<size_t>(p - reinterpret_cast<const unsigned char*>(key));
  return h;
}

// Equal when the same pointer or equal up to and including the NUL; a null
// key equals no other key.
inline bool keys_equal(const char* a, const char* b, bool exact) {
  if (a == b) return true;
  if (!a || !b) return false;
  const unsigned char* x = reinterpret_cast<const unsigned char*>(a);
  const unsigned char* y = reinterpret_cast<const unsigned char*>(b);
  if (exact) return strcmp(a, b) == 0;
  for (;; ++x, ++y) {
    unsigned char c = *x;
    if (kFold.map[c] != kFold.map[*y]) return false;
    if (c == 0) return true;
  }
}

inline bool pair_valid(const void* data, uint64_t size) { return (data == nullptr) == (size == 0); }

inline bool handed_out(corx_ht_value* v) {
  return std::atomic_ref<uint8_t>(v->handed_out).load(std::memory_order_relaxed) != 0;
}

// Readers mark values under the shared lock; the mark only ever goes to 1,
// and is written only when not yet set so hot reads do not dirty the line.
inline void mark_handed_out(corx_ht_value* v) {
  std::atomic_ref<uint8_t> mark(v->handed_out);
  if (mark.load(std::memory_order_relaxed) == 0) mark.store(1, std::memory_order_relaxed);
}

// Whether `p` lies in the table's arena. The bounds are fixed at creation,
// so this is safe without the lock.
inline bool in_arena(const corx_hashtable* t, const void* p) {
  const auto a = reinterpret_cast<uintptr_t>(p);
  return a >= reinterpret_cast<uintptr_t>(t + 1) && a < reinterpret_cast<uintptr_t>(t->arena_end);
}

// A block of `size` bytes for the table: carved from the arena while it has
// room (8-byte aligned, never failing), else from the host's memory. The
// caller holds the exclusive lock or is the only one to reach the table.
void* table_take(corx_hashtable* t, size_t size) {
  const size_t rounded = (size + 7) & ~static_cast<size_t>(7);
  if (rounded >= size && static_cast<size_t>(t->arena_end - t->arena_next) >= rounded) {
    void* p = t->arena_next;
    t->arena_next += rounded;
    return p;
  }
  return mem_alloc(size);
}

// Gives back a block from table_take: heap blocks go back to the host,
// arena blocks stay with the table until it is freed.
inline void table_give(const corx_hashtable* t, void* p) {
  if (p && !in_arena(t, p)) mem_free(p);
}

// Owner of a block from table_take while it is being linked in.
template <class T>
class TablePiece {
 public:
  TablePiece(const corx_hashtable* t, T* p) : t_(t), p_(p) {}
  ~TablePiece() { table_give(t_, p_); }
  TablePiece(const TablePiece&) = delete;
  TablePiece& operator=(const TablePiece&) = delete;
  explicit operator bool() const { return p_ != nullptr; }
  T* operator->() const { return p_; }
  T* get() const { return p_; }
  T* release() {
    T* p = p_;
    p_ = nullptr;
    return p;
  }

 private:
  const corx_hashtable* t_;
  T* p_;
};

inline corx_ht_entry* entry_of(corx_ht_value* first) {
  return reinterpret_cast<corx_ht_entry*>(reinterpret_cast<char*>(first) -
                                          offsetof(corx_ht_entry, first));
}

// Fills a value record; copied bytes go to `storage`. A copied (null, 0)
// stays (null, 0).
void value_init(corx_ht_value* v, const void* data, uint64_t size, bool copy, char* storage,
                bool own_allocation) {
  v->copied = copy ? 1 : 0;
  v->own_allocation = own_allocation ? 1 : 0;
  v->handed_out = 0;
  v->deferred = 0;
  if (copy && data) {
    memcpy(storage, data, static_cast<size_t>(size));
    v->data = storage;
  } else {
    v->data = const_cast<void*>(data);
  }
  v->size = data ? size : 0;
}

using ValueOwner = TablePiece<corx_ht_value>;
using EntryOwner = TablePiece<corx_ht_entry>;

// A separate value record of `t` carrying its copied bytes (no NUL added).
corx_ht_value* value_make(corx_hashtable* t, const void* data, uint64_t size, bool copy) {
  uint64_t extra = copy && data ? size : 0;
  if (extra > SIZE_MAX - sizeof(corx_ht_value)) return nullptr;
  auto* v = static_cast<corx_ht_value*>(
      table_take(t, sizeof(corx_ht_value) + static_cast<size_t>(extra)));
  if (!v) return nullptr;
  value_init(v, data, size, copy, reinterpret_cast<char*>(v + 1), true);
  return v;
}

// One block: the entry, the first value's copied bytes plus a NUL, then the
// key copy plus its NUL (or the caller's key pointer when `key_by_ref`).
// `key_length` is the key's length.
[[gnu::always_inline]] inline corx_ht_entry* entry_make(corx_hashtable* t, const char* key,
                                                       size_t key_length, uint32_t hash,
                                                       bool key_by_ref, const void* data,
                                                       uint64_t size, bool copy) {
  uint64_t value_bytes = copy && data ? size + 1 : 0;
  size_t key_bytes = key_by_ref ? 0 : key_length + 1;
  if (value_bytes > SIZE_MAX - sizeof(corx_ht_entry) - key_bytes) return nullptr;
  size_t total = sizeof(corx_ht_entry) + static_cast<size_t>(value_bytes) + key_bytes;
  auto* e = static_cast<corx_ht_entry*>(table_take(t, total));
  if (!e) return nullptr;
  char* storage = reinterpret_cast<char*>(e + 1);
  e->hash = hash;
  e->orphaned = 0;
  e->chain_next = e->chain_prev = nullptr;
  e->order_next = e->order_prev = nullptr;
  e->values = e->inline_slot;
  e->value_capacity = 1;
  e->value_count = 1;
  e->values_heap = 0;
  e->inline_slot[0] = &e->first;
  value_init(&e->first, data, size, copy, storage, false);
  if (value_bytes) storage[value_bytes - 1] = '\0';
  if (key_by_ref) {
    e->key = key;
  } else {
    char* key_copy = storage + value_bytes;
    memcpy(key_copy, key, key_bytes);
    e->key = key_copy;
  }
  return e;
}

// Makes room for one more value in the entry's list. The one-slot inline
// list moves to a separate array of twice its capacity; separate arrays
// double. On failure the list is as it was.
quelt_error_t entry_value_room(corx_hashtable* t, corx_ht_entry* e) {
  if (e->value_count < e->value_capacity) return 0;
  if (e->value_capacity > UINT32_MAX / 2) return kNoMemory;
  uint32_t capacity = e->value_capacity * 2;
  size_t bytes = sizeof(corx_ht_value*) * capacity;
  corx_ht_value** list;
  if (e->values_heap && !in_arena(t, e->values)) {
    list = static_cast<corx_ht_value**>(mem_realloc(e->values, bytes));
    if (!list) return kNoMemory;
  } else {
    // The old list is the inline slot or an arena block: nothing to free.
    list = static_cast<corx_ht_value**>(table_take(t, bytes));
    if (!list) return kNoMemory;
    memcpy(list, e->values, sizeof(corx_ht_value*) * e->value_count);
  }
  e->values = list;
  e->value_capacity = capacity;
  e->values_heap = 1;
  return 0;
}

// Hands a record that left the table to the release callback (by-reference
// data only: copied bytes belong to the table) and frees a separate record.
// An entry's first record is freed with its entry.
void value_release(const corx_hashtable* t, corx_ht_value* v) {
  if (t->release && !v->copied && v->data) t->release(v->data, v->size);
  if (v->own_allocation) table_give(t, v);
}

// Releases every value still listed under an unlinked entry and frees its
// block, unless its first record waits on the deferred-release list: then
// the block stays as an orphan that deletion frees with that record.
void entry_drop(const corx_hashtable* t, corx_ht_entry* e) {
  for (uint32_t i = 0; i < e->value_count; ++i) value_release(t, e->values[i]);
  e->value_count = 0;
  if (e->values_heap) table_give(t, e->values);
  e->values = e->inline_slot;
  e->values_heap = 0;
  if (e->first.deferred) {
    e->orphaned = 1;
  } else {
    table_give(t, e);
  }
}

void chain_link(corx_hashtable* t, corx_ht_entry* e) {
  corx_ht_entry** head = &t->buckets[e->hash & (t->bucket_count - 1)];
  e->chain_prev = nullptr;
  e->chain_next = *head;
  if (*head) (*head)->chain_prev = e;
  *head = e;
}

void chain_unlink(corx_hashtable* t, corx_ht_entry* e) {
  if (e->chain_prev) {
    e->chain_prev->chain_next = e->chain_next;
  } else {
    t->buckets[e->hash & (t->bucket_count - 1)] = e->chain_next;
  }
  if (e->chain_next) e->chain_next->chain_prev = e->chain_prev;
}

void order_append(corx_hashtable* t, corx_ht_entry* e) {
  e->order_next = nullptr;
  e->order_prev = t->order_last;
  if (t->order_last) {
    t->order_last->order_next = e;
  } else {
    t->order_first = e;
  }
  t->order_last = e;
}

void order_unlink(corx_hashtable* t, corx_ht_entry* e) {
  if (e->order_prev) {
    e->order_prev->order_next = e->order_next;
  } else {
    t->order_first = e->order_next;
  }
  if (e->order_next) {
    e->order_next->order_prev = e->order_prev;
  } else {
    t->order_last = e->order_prev;
  }
}

[[gnu::always_inline]] inline corx_ht_entry* lookup(const corx_hashtable* t, const char* key,
                                                   uint32_t hash) {
  if (t->bucket_count == 0 || t->value_count == 0) return nullptr;
  bool exact = case_sensitive(t);
  for (corx_ht_entry* e = t->buckets[hash & (t->bucket_count - 1)]; e; e = e->chain_next) {
    if (e->hash == hash && keys_equal(e->key, key, exact)) return e;
  }
  return nullptr;
}

// Rebuilds the chains over a bucket array sized for the current key count:
// 16 below 12 keys (4 for a first array of a table made in place, see
// kInPlaceFirstBuckets), otherwise the smallest power of two from 16 above
// key count * 4 / 3. Entries are relinked in insertion order, each at the
// head of its chain. On failure the table is as it was.
quelt_error_t grow(corx_hashtable* t) {
  uint64_t keys4 = static_cast<uint64_t>(t->key_count) * 4;
  uint64_t count = t->in_place && t->bucket_count == 0 ? kInPlaceFirstBuckets : kMinBuckets;
  if (keys4 >= 48) {
    while (count <= keys4 / 3) count <<= 1;
  }
  if (count > kMaxBuckets) return kNoMemory;
  auto** buckets =
      static_cast<corx_ht_entry**>(table_take(t, sizeof(corx_ht_entry*) * static_cast<size_t>(count)));
  if (!buckets) return kNoMemory;
  memset(buckets, 0, sizeof(corx_ht_entry*) * count);
  table_give(t, t->buckets);
  t->buckets = buckets;
  t->bucket_count = static_cast<uint32_t>(count);
  for (corx_ht_entry* e = t->order_first; e; e = e->order_next) chain_link(t, e);
  t->cursor_entry = nullptr;
  t->cursor_base = 0;
  return 0;
}

// Takes `old` out of service as its slot is given to another record. A
// record that a read handed out in a THREADSAFE table (without
// RELEASE_REPLACED_AT_ONCE) goes to the deferred-release list, since a
// reader on another thread may still use its data; room on the list is
// made first, so failing here leaves the table untouched and never releases
// what a reader may hold. Otherwise `*release_now` receives the record, to
// be released once the lock is let go.
quelt_error_t retire(corx_hashtable* t, corx_ht_value* old, corx_ht_value** release_now) {
  bool defer = (t->flags & CORX_HASHTABLE_THREADSAFE) &&
               !(t->flags & CORX_HASHTABLE_RELEASE_REPLACED_AT_ONCE) && handed_out(old);
  if (!defer) {
    *release_now = old;
    return 0;
  }
  if (t->deferred_count == t->deferred_capacity) {
    if (t->deferred_capacity > UINT32_MAX / 2) return kNoMemory;
    uint32_t capacity = t->deferred_capacity ? t->deferred_capacity * 2 : 1;
    auto** list = static_cast<corx_ht_value**>(
        mem_realloc(t->deferred, sizeof(corx_ht_value*) * capacity));
    if (!list) return kNoMemory;
    t->deferred = list;
    t->deferred_capacity = capacity;
  }
  t->deferred[t->deferred_count++] = old;
  if (!old->own_allocation) old->deferred = 1;
  *release_now = nullptr;
  return 0;
}

// Releases the deferred records and frees the list. A deferred first record
// of a live entry is released here and its block freed with the entry; an
// orphaned entry block is freed here.
void deferred_release_all(corx_hashtable* t) {
  for (uint32_t i = 0; i < t->deferred_count; ++i) {
    corx_ht_value* v = t->deferred[i];
    bool embedded = !v->own_allocation;
    value_release(t, v);
    if (embedded) {
      v->deferred = 0;
      corx_ht_entry* e = entry_of(v);
      if (e->orphaned) table_give(t, e);
    }
  }
  // Most tables never defer a record: no list, no call.
  if (t->deferred) mem_free(t->deferred);
  t->deferred = nullptr;
  t->deferred_capacity = 0;
  t->deferred_count = 0;
}

// Empties the index and returns the former insertion list for entry_drop.
corx_ht_entry* detach_entries(corx_hashtable* t) {
  corx_ht_entry* first = t->order_first;
  if (t->buckets) memset(t->buckets, 0, sizeof(corx_ht_entry*) * t->bucket_count);
  t->order_first = t->order_last = nullptr;
  t->value_count = 0;
  t->key_count = 0;
  t->cursor_entry = nullptr;
  t->cursor_base = 0;
  return first;
}

void drop_entries(const corx_hashtable* t, corx_ht_entry* e) {
  while (e) {
    corx_ht_entry* next = e->order_next;
    entry_drop(t, e);
    e = next;
  }
}

// Frees the lock, the bucket array and the table object with its arena
// (storage of a table made in place stays with its owner).
void destroy_shell(corx_hashtable* t) {
  if (t->lock) corx_rwlock_delete(t->lock);
  table_give(t, t->buckets);
  t->tag = 0;
  if (!t->in_place) mem_free(t);
}

// Tears down a table that no other thread can reach.
void destroy_unlocked(corx_hashtable* t) {
  deferred_release_all(t);
  drop_entries(t, detach_entries(t));
  destroy_shell(t);
}

struct TableDestroyer {
  void operator()(corx_hashtable* t) const noexcept { destroy_unlocked(t); }
};
using TableOwner = std::unique_ptr<corx_hashtable, TableDestroyer>;

// An empty table with its empty arena of `arena_bytes` in `storage`,
// without its lock.
corx_hashtable* table_init(void* storage, size_t arena_bytes, uint32_t flags,
                           corx_hashtable_release_fn release) {
  auto* t = static_cast<corx_hashtable*>(storage);
  // Field by field: a block fill of the whole record costs more than the
  // stores on this hot path.
  t->tag = CORX_HASHTABLE_TAG;
  t->lock = nullptr;
  t->flags = flags;
  t->release = release;
  t->order_first = nullptr;
  t->order_last = nullptr;
  t->value_count = 0;
  t->cursor_entry = nullptr;
  t->cursor_base = 0;
  t->deferred = nullptr;
  t->deferred_capacity = 0;
  t->deferred_count = 0;
  t->bucket_count = 0;
  t->key_count = 0;
  t->buckets = nullptr;
  t->arena_next = reinterpret_cast<char*>(t + 1);
  t->arena_end = t->arena_next + arena_bytes;
  t->in_place = 0;
  return t;
}

// table_init in a new block of the host's memory.
corx_hashtable* table_alloc(uint32_t flags, corx_hashtable_release_fn release) {
  void* storage = mem_alloc(sizeof(corx_hashtable) + kCorxHashtableArenaBytes);
  return storage ? table_init(storage, kCorxHashtableArenaBytes, flags, release) : nullptr;
}

quelt_error_t table_lock_create(corx_hashtable* t) {
  if (!(t->flags & CORX_HASHTABLE_THREADSAFE)) return 0;
  return corx_rwlock_create(&t->lock);
}

inline quelt_error_t check_table(const corx_hashtable* t) {
  if (!t) return kInvalidArg;
  if (t->tag != CORX_HASHTABLE_TAG) return kHandleMismatch;
  return 0;
}

inline quelt_error_t check_key_op(const corx_hashtable* t, const char* key) {
  if (quelt_error_t rc = check_table(t)) return rc;
  return key ? 0 : kInvalidArg;
}

inline quelt_error_t check_value_op(const corx_hashtable* t, const char* key, const void* data,
                                    uint64_t size) {
  if (quelt_error_t rc = check_key_op(t, key)) return rc;
  return pair_valid(data, size) ? 0 : kInvalidArg;
}

// --- operations ------------------------------------------------------------

quelt_error_t create_impl(corx_hashtable** out_table, uint32_t flags,
                          corx_hashtable_release_fn release) {
  if (!datatypes_started()) return kNotInited;
  if (!out_table) return kInvalidArg;
  TableOwner t(table_alloc(flags, release));
  if (!t) return kNoMemory;
  if (quelt_error_t rc = table_lock_create(t.get())) return rc;
  *out_table = t.release();
  return 0;
}

quelt_error_t create_in_impl(void* storage, uint32_t flags, corx_hashtable_release_fn release,
                             corx_hashtable** out_table) {
  if (!datatypes_started()) return kNotInited;
  if (!storage || !out_table) return kInvalidArg;
  corx_hashtable* t = table_init(storage, kCorxHashtableInPlaceArenaBytes, flags, release);
  t->in_place = 1;
  if (quelt_error_t rc = table_lock_create(t)) {
    t->tag = 0;
    return rc;
  }
  *out_table = t;
  return 0;
}

quelt_error_t delete_impl(corx_hashtable* t) {
  if (!t) return 0;
  if (t->tag != CORX_HASHTABLE_TAG) return kHandleMismatch;
  corx_ht_entry* entries;
  {
    CorxWriteGuard guard(t->lock);
    if (!guard.ok()) return guard.result();
    deferred_release_all(t);
    entries = detach_entries(t);
  }
  drop_entries(t, entries);
  destroy_shell(t);
  return 0;
}

// Builds the copy's content under the source's lock; the copy gets its own
// lock afterwards, so no call holds two table locks.
quelt_error_t clone_content(corx_hashtable* src, corx_hashtable* dst) {
  CorxWriteGuard guard(src->lock);
  if (!guard.ok()) return guard.result();
  if (src->value_count == 0) return 0;
  size_t bucket_bytes = sizeof(corx_ht_entry*) * src->bucket_count;
  dst->buckets = static_cast<corx_ht_entry**>(table_take(dst, bucket_bytes));
  if (!dst->buckets) return kNoMemory;
  memset(dst->buckets, 0, bucket_bytes);
  dst->bucket_count = src->bucket_count;
  bool key_by_ref = (src->flags & CORX_HASHTABLE_KEYS_BY_REFERENCE) != 0;
  for (corx_ht_entry* e = src->order_first; e; e = e->order_next) {
    for (uint32_t i = 0; i < e->value_count; ++i) {
      const corx_ht_value* v = e->values[i];
      // Two owners of the same data would both hand it to the callback.
      if (src->release && !v->copied && v->data) return kUnsupported;
    }
    const corx_ht_value* v0 = e->values[0];
    corx_ht_entry* ne = entry_make(dst, e->key, key_by_ref ? 0 : strlen(e->key), e->hash,
                                   key_by_ref, v0->data, v0->size, v0->copied);
    if (!ne) return kNoMemory;
    chain_link(dst, ne);
    order_append(dst, ne);
    dst->key_count++;
    dst->value_count++;
    for (uint32_t i = 1; i < e->value_count; ++i) {
      const corx_ht_value* v = e->values[i];
      ValueOwner nv(dst, value_make(dst, v->data, v->size, v->copied));
      if (!nv) return kNoMemory;
      if (quelt_error_t rc = entry_value_room(dst, ne)) return rc;
      ne->values[ne->value_count++] = nv.release();
      dst->value_count++;
    }
  }
  return 0;
}

quelt_error_t clone_impl(corx_hashtable* src, corx_hashtable** out_table) {
  if (quelt_error_t rc = check_table(src)) return rc;
  if (!out_table) return kInvalidArg;
  TableOwner dst(table_alloc(src->flags, src->release));
  if (!dst) return kNoMemory;
  if (quelt_error_t rc = clone_content(src, dst.get())) return rc;
  if (quelt_error_t rc = table_lock_create(dst.get())) return rc;
  *out_table = dst.release();
  return 0;
}

// The body of an add once the arguments are checked and the hash is known,
// run under the exclusive lock or on a table no other thread can reach.
// `*released` receives a replaced record, to be released afterwards.
// Inlined into both callers: the call layer is a good part of the cost of
// adding to a small table.
[[gnu::always_inline]] inline quelt_error_t add_checked(corx_hashtable* t, const char* key,
                                                        size_t key_length, uint32_t hash,
                                                        const void* data, uint64_t size,
                                                        bool copy, corx_ht_value** released) {
  corx_ht_entry* e = lookup(t, key, hash);
  if (!e) {
    EntryOwner ne(t, entry_make(t, key, key_length, hash,
                                (t->flags & CORX_HASHTABLE_KEYS_BY_REFERENCE) != 0, data, size,
                                copy));
    if (!ne) return kNoMemory;
    if (static_cast<uint64_t>(t->key_count) * 4 / 3 >= t->bucket_count) {
      if (quelt_error_t rc = grow(t)) return rc;
    }
    chain_link(t, ne.get());
    order_append(t, ne.get());
    t->key_count++;
    t->value_count += ne->value_count;
    ne.release();
  } else if (t->flags & CORX_HASHTABLE_UNIQUE_KEYS) {
    return kAlreadyExists;
  } else if (t->flags & CORX_HASHTABLE_MULTI_VALUE) {
    ValueOwner v(t, value_make(t, data, size, copy));
    if (!v) return kNoMemory;
    if (quelt_error_t rc = entry_value_room(t, e)) return rc;
    e->values[e->value_count++] = v.release();
    t->value_count++;
  } else {
    ValueOwner v(t, value_make(t, data, size, copy));
    if (!v) return kNoMemory;
    if (quelt_error_t rc = retire(t, e->values[0], released)) return rc;
    e->values[0] = v.release();
  }
  // A new value shifts the flat positions of every later key.
  t->cursor_entry = t->order_first;
  t->cursor_base = 0;
  return 0;
}

quelt_error_t add_impl(corx_hashtable* t, const char* key, const void* data, uint64_t size,
                       uint8_t copy) {
  if (quelt_error_t rc = check_value_op(t, key, data, size)) return rc;
  size_t key_length = 0;
  uint32_t hash = hash_of(key, case_sensitive(t), &key_length);
  corx_ht_value* released = nullptr;
  {
    CorxWriteGuard guard(t->lock);
    if (!guard.ok()) return guard.result();
    quelt_error_t rc = add_checked(t, key, key_length, hash, data, size, copy != 0, &released);
    if (rc != 0) return rc;
  }
  if (released) value_release(t, released);
  return 0;
}

quelt_error_t get_impl(corx_hashtable* t, const char* key, uint32_t index, void** out_data,
                       uint64_t* out_size) {
  if (!t) return kNotFound;
  if (quelt_error_t rc = check_key_op(t, key)) return rc;
  uint32_t hash = hash_of(key, case_sensitive(t));
  CorxReadGuard guard(t->lock);
  if (!guard.ok()) return guard.result();
  corx_ht_entry* e = lookup(t, key, hash);
  if (!e || index >= e->value_count) return kNotFound;
  corx_ht_value* v = e->values[index];
  mark_handed_out(v);
  if (out_data) *out_data = v->data;
  if (out_size) *out_size = v->size;
  return 0;
}

quelt_error_t replace_impl(corx_hashtable* t, const char* key, uint32_t index, const void* data,
                           uint64_t size, uint8_t copy) {
  if (quelt_error_t rc = check_value_op(t, key, data, size)) return rc;
  uint32_t hash = hash_of(key, case_sensitive(t));
  corx_ht_value* released = nullptr;
  {
    CorxWriteGuard guard(t->lock);
    if (!guard.ok()) return guard.result();
    corx_ht_entry* e = lookup(t, key, hash);
    if (!e || index >= e->value_count) return kNotFound;
    ValueOwner v(t, value_make(t, data, size, copy != 0));
    if (!v) return kNoMemory;
    if (quelt_error_t rc = retire(t, e->values[index], &released)) return rc;
    e->values[index] = v.release();
  }
  if (released) value_release(t, released);
  return 0;
}

quelt_error_t remove_impl(corx_hashtable* t, const char* key, uint32_t index, void** out_data,
                          uint64_t* out_size) {
  if (quelt_error_t rc = check_key_op(t, key)) return rc;
  uint32_t hash = hash_of(key, case_sensitive(t));
  corx_ht_value* removed;
  corx_ht_entry* dead = nullptr;
  void* data = nullptr;
  uint64_t size = 0;
  {
    CorxWriteGuard guard(t->lock);
    if (!guard.ok()) return guard.result();
    corx_ht_entry* e = lookup(t, key, hash);
    if (!e || index >= e->value_count) return kNotFound;
    removed = e->values[index];
    memmove(&e->values[index], &e->values[index + 1],
            sizeof(corx_ht_value*) * (e->value_count - index - 1));
    e->value_count--;
    t->value_count--;
    t->cursor_entry = nullptr;
    t->cursor_base = 0;
    if (!removed->copied) {
      // Ownership of by-reference data passes to the caller.
      data = removed->data;
      size = removed->size;
      removed->data = nullptr;
      removed->size = 0;
    }
    if (e->value_count == 0) {
      chain_unlink(t, e);
      order_unlink(t, e);
      t->key_count--;
      dead = e;
    }
  }
  if (removed->own_allocation) table_give(t, removed);
  if (dead) entry_drop(t, dead);
  if (out_data) *out_data = data;
  if (out_size) *out_size = size;
  return 0;
}

quelt_error_t value_count_impl(corx_hashtable* t, const char* key, uint32_t* out_count) {
  if (quelt_error_t rc = check_key_op(t, key)) return rc;
  if (!out_count) return kInvalidArg;
  uint32_t hash = hash_of(key, case_sensitive(t));
  CorxReadGuard guard(t->lock);
  if (!guard.ok()) return guard.result();
  if (corx_ht_entry* e = lookup(t, key, hash)) *out_count = e->value_count;
  return 0;
}

template <class Field>
quelt_error_t read_count(corx_hashtable* t, uint32_t* out_count, Field field) {
  if (quelt_error_t rc = check_table(t)) return rc;
  if (!out_count) return kInvalidArg;
  CorxReadGuard guard(t->lock);
  if (!guard.ok()) return guard.result();
  *out_count = field(t);
  return 0;
}

quelt_error_t value_enum_impl(corx_hashtable* t, uint32_t index, const char** out_key,
                              void** out_data, uint64_t* out_size) {
  if (quelt_error_t rc = check_table(t)) return rc;
  // Exclusive: the walk moves the cursor.
  CorxWriteGuard guard(t->lock);
  if (!guard.ok()) return guard.result();
  corx_ht_entry* e = t->order_first;
  uint32_t base = 0;
  if (t->cursor_entry && t->cursor_base <= index) {
    e = t->cursor_entry;
    base = t->cursor_base;
  }
  uint32_t rest = index - base;
  while (e && rest >= e->value_count) {
    rest -= e->value_count;
    base += e->value_count;
    e = e->order_next;
  }
  if (!e) return kOutOfRange;
  t->cursor_entry = e;
  t->cursor_base = base;
  corx_ht_value* v = e->values[rest];
  mark_handed_out(v);
  if (out_key) *out_key = e->key;
  if (out_data) *out_data = v->data;
  if (out_size) *out_size = v->size;
  return 0;
}

quelt_error_t key_enum_impl(corx_hashtable* t, uint32_t key_index, const char** out_key,
                            uint32_t* out_value_count) {
  if (quelt_error_t rc = check_table(t)) return rc;
  CorxReadGuard guard(t->lock);
  if (!guard.ok()) return guard.result();
  corx_ht_entry* e = t->order_first;
  for (uint32_t i = 0; e && i < key_index; ++i) e = e->order_next;
  if (!e) return kOutOfRange;
  if (out_key) *out_key = e->key;
  if (out_value_count) *out_value_count = e->value_count;
  return 0;
}

}  // namespace

extern "C" {

uint32_t corx_hashtable_hash(const char* key, int case_sensitive) {
  return key ? hash_of(key, case_sensitive != 0) : 5381u;
}

quelt_error_t corx_hashtable_create(corx_hashtable** out_table, uint32_t flags,
                                    corx_hashtable_release_fn release) {
  return report(create_impl(out_table, flags, release), kSource, __LINE__);
}

quelt_error_t corx_hashtable_delete(corx_hashtable* table) {
  return report(delete_impl(table), kSource, __LINE__);
}

quelt_error_t corx_hashtable_clone(corx_hashtable* source, corx_hashtable** out_table) {
  return report(clone_impl(source, out_table), kSource, __LINE__);
}

quelt_error_t corx_hashtable_value_add(corx_hashtable* table, const char* key, const void* data,
                                       uint64_t size, uint8_t copy) {
  return report(add_impl(table, key, data, size, copy), kSource, __LINE__);
}

quelt_error_t corx_hashtable_value_get(corx_hashtable* table, const char* key,
                                       uint32_t value_index, void** out_data,
                                       uint64_t* out_size) {
  return report(get_impl(table, key, value_index, out_data, out_size), kSource, __LINE__);
}

quelt_error_t corx_hashtable_value_replace(corx_hashtable* table, const char* key,
                                           uint32_t value_index, const void* data,
                                           uint64_t size, uint8_t copy) {
  return report(replace_impl(table, key, value_index, data, size, copy), kSource, __LINE__);
}

quelt_error_t corx_hashtable_value_remove(corx_hashtable* table, const char* key,
                                          uint32_t value_index, void** out_data,
                                          uint64_t* out_size) {
  return report(remove_impl(table, key, value_index, out_data, out_size), kSource, __LINE__);
}

quelt_error_t corx_hashtable_value_count(corx_hashtable* table, const char* key,
                                         uint32_t* out_count) {
  return report(value_count_impl(table, key, out_count), kSource, __LINE__);
}

quelt_error_t corx_hashtable_count(corx_hashtable* table, uint32_t* out_count) {
  return report(read_count(table, out_count, [](const corx_hashtable* t) { return t->value_count; }),
                kSource, __LINE__);
}

quelt_error_t corx_hashtable_key_count(corx_hashtable* table, uint32_t* out_count) {
  return report(read_count(table, out_count, [](const corx_hashtable* t) { return t->key_count; }),
                kSource, __LINE__);
}

quelt_error_t corx_hashtable_value_enum(corx_hashtable* table, uint32_t index,
                                        const char** out_key, void** out_data,
                                        uint64_t* out_size) {
  return report(value_enum_impl(table, index, out_key, out_data, out_size), kSource, __LINE__);
}

quelt_error_t corx_hashtable_key_enum(corx_hashtable* table, uint32_t key_index,
                                      const char** out_key, uint32_t* out_value_count) {
  return report(key_enum_impl(table, key_index, out_key, out_value_count), kSource, __LINE__);
}

}  // extern "C"

quelt_error_t corx_hashtable_create_in(void* storage, uint32_t flags,
                                       corx_hashtable_release_fn release,
                                       corx_hashtable** out_table) {
  return report(create_in_impl(storage, flags, release, out_table), kSource, __LINE__);
}

quelt_error_t corx_hashtable_append_unshared(corx_hashtable* table, const char* key,
                                            size_t key_length, uint32_t hash, void* data,
                                            uint64_t size) {
  if (table->flags & CORX_HASHTABLE_THREADSAFE) {
    return corx_hashtable_value_add(table, key, data, size, 0);
  }
  corx_ht_value* released = nullptr;
  quelt_error_t rc = add_checked(table, key, key_length, hash, data, size, false, &released);
  if (released) value_release(table, released);
  return rc == 0 ? 0 : report(rc, kSource, __LINE__);
}

uint32_t corx_hashtable_bucket_count(const corx_hashtable* table) {
  return table ? table->bucket_count : 0;
}

uint32_t corx_hashtable_deferred_count(const corx_hashtable* table) {
  return table ? table->deferred_count : 0;
}
