// corx_vector2: a growable array of fixed-size elements stored inline,
// optionally kept sorted (and unique) and guarded by a recursive lock.
#include <string.h>

#include "container_result.h"
#include "corx_mem.h"
#include "vector_internal.h"

using namespace corx_container;

namespace {

// Keeps fixed-size elements byte by byte in one growing block, with a tag marking a live record
// and an optional lock. Each exported function hands its work to an _impl function and passes the
// status through report with the source name and line. An add first finds the element's place,
// then either overwrites the element there or makes room, shifts the tail and inserts. Clear and
// delete both empty the vector through release_all, but only delete gives up the lock and the
// record. A vector must come from create, since the other calls compare its tag.
constexpr const char* kSource = "corx_vector2";
constexpr uint32_t kFirstCapacity = 16;

inline uint8_t* element_at(const corx_vector2* v, uint32_t index) {
  return v->storage + static_cast<size_t>(v->element_size) * index;
}

inline int compare_elements(const corx_vector2* v, const void* a, const void* b) {
  // The callback's result is used as it is; only its sign and zero matter to find_place.
  if (v->compare) return v->compare(a, b, v->element_size);
  int r = mem_compare(a, b, static_cast<size_t>(v->element_size));
  // Only the low 16 bits count, read as signed: 0xFFFF becomes -1.
  return static_cast<int16_t>(static_cast<uint16_t>(r));
}

// Where an addition lands. With SORTED: the first element that does not
// compare below the new one (bisection); an equal one met on the way is
// replaced under UNIQUE, else the place moves past every equal element.
// Without SORTED: the end, or under UNIQUE the first equal element.
struct Place {
  // Ranges from 0 to count; count itself means append.
  uint32_t index;
  // When true, index names an existing element and count stays the same.
  bool replace;
};

// Sorted example: adding 3 to {1, 3, 3, 5} probes index 1 (equal), then index 0 (above), and stops
// with low at 1. UNIQUE replaces index 1; otherwise the scan moves on to index 3, so equal
// elements keep their order of arrival.
Place find_place(const corx_vector2* v, const void* element) {
  bool unique = (v->flags & CORX_VECTOR_UNIQUE) != 0;
  if (!(v->flags & CORX_VECTOR_SORTED)) {
    if (unique) {
      for (uint32_t i = 0; i < v->count; ++i) {
        if (compare_elements(v, element, element_at(v, i)) == 0) return {i, true};
      }
    }
    return {v->count, false};
  }
  // Signed 64-bit bounds let high be -1 for an empty vector, which skips the loop and gives index
  // 0.
  int64_t low = 0;
  int64_t high = static_cast<int64_t>(v->count) - 1;
  bool equal = false;
  while (low <= high) {
    int64_t p = low + (high - low) / 2;
    int r = compare_elements(v, element, element_at(v, static_cast<uint32_t>(p)));
    if (r > 0) {
      low = p + 1;
      continue;
    }
    // An equal hit doesn't end the search, because the first of several equal elements may lie
    // further left.
    if (r == 0) equal = true;
    if (p == 0) break;
    high = p - 1;
  }
  auto at = static_cast<uint32_t>(low);
  if (!equal) return {at, false};
  if (unique) return {at, true};
  while (at < v->count && compare_elements(v, element, element_at(v, at)) == 0) ++at;
  return {at, false};
}

// Makes room for one more element: capacity 16 first, then
// (capacity / 2 + 1) x 3.
quelt_error_t reserve_one(corx_vector2* v) {
  if (v->count < v->capacity) return 0;
  // Capacities run 16, 27, 42: (16 / 2 + 1) x 3 = 27, then (27 / 2 + 1) x 3 = 42. The sum is done
  // in 64 bits so that the next check can see a value too big for the 32-bit field.
  uint64_t capacity = v->capacity ? (static_cast<uint64_t>(v->capacity / 2) + 1) * 3 : kFirstCapacity;
  if (capacity > UINT32_MAX || capacity <= v->count) return kNoMemory;
  // Dividing first keeps the byte count below from wrapping around.
  if (v->element_size > SIZE_MAX / capacity) return kNoMemory;
  auto* storage = static_cast<uint8_t*>(
      mem_realloc(v->storage, static_cast<size_t>(v->element_size * capacity)));
  if (!storage) return kNoMemory;
  v->storage = storage;
  v->capacity = static_cast<uint32_t>(capacity);
  return 0;
}

// Hands every element to the release callback, from index 0 up, and frees
// the storage. Caller holds the lock.
void release_all(corx_vector2* v) {
  if (v->release) {
    for (uint32_t i = 0; i < v->count; ++i) v->release(element_at(v, i));
  }
  mem_free(v->storage);
  // Resetting all three fields leaves a usable empty vector, whose next add allocates 16 slots
  // again.
  v->storage = nullptr;
  v->count = 0;
  v->capacity = 0;
}

// Frees the record alone; storage and lock must already be gone or never have been made.
struct VectorFree {
  void operator()(corx_vector2* v) const noexcept {
    v->tag = 0;
    mem_free(v);
  }
};
using VectorOwner = std::unique_ptr<corx_vector2, VectorFree>;

inline quelt_error_t check_read(const corx_vector2* v) {
  if (!v) return kInvalidArg;
  if (v->tag != CORX_VECTOR2_TAG) return kHandleMismatch;
  return 0;
}

quelt_error_t create_impl(corx_vector2** out_vector, uint64_t element_size, uint32_t flags,
                          corx_vector2_compare_fn compare, corx_vector2_release_fn release) {
  if (!datatypes_started()) return kNotInited;
  if (!out_vector || element_size == 0) return kInvalidArg;
  VectorOwner v(static_cast<corx_vector2*>(mem_alloc(sizeof(corx_vector2))));
  if (!v) return kNoMemory;
  // Zeroing gives the null storage and zero capacity that reserve_one takes as a first allocation,
  // and leaves lock null without THREADSAFE.
  memset(v.get(), 0, sizeof(corx_vector2));
  v->tag = CORX_VECTOR2_TAG;
  v->element_size = element_size;
  v->flags = flags;
  v->compare = compare;
  v->release = release;
  if (flags & CORX_VECTOR_THREADSAFE) {
    // On failure the owner frees the record, and the caller's pointer is left unwritten.
    if (quelt_error_t rc = corx_critsec_create(&v->lock)) return rc;
  }
  *out_vector = v.release();
  return 0;
}

quelt_error_t add_impl(corx_vector2* v, const void* element, uint64_t size, uint32_t* out_index) {
  if (!v || !element) return kInvalidArg;
  if (v->tag != CORX_VECTOR2_TAG) return kInvalidHandle;
  if (size != v->element_size) return kCallOrder;
  CorxCritsecGuard guard(v->lock);
  if (!guard.ok()) return guard.result();
  Place place = find_place(v, element);
  if (place.replace) {
    uint8_t* slot = element_at(v, place.index);
    // The old element is released while its bytes are still intact, before the copy overwrites
    // them.
    if (v->release) v->release(slot);
    memcpy(slot, element, static_cast<size_t>(size));
  } else {
    if (quelt_error_t rc = reserve_one(v)) return rc;
    // The address is worked out after reserve_one, which may have moved the storage; the index
    // stays valid.
    uint8_t* slot = element_at(v, place.index);
    // The ranges overlap, hence memmove. With 4 elements of 8 bytes and index 1, 24 bytes move
    // from offset 8 to 16; an append moves none.
    memmove(slot + size, slot, static_cast<size_t>(size) * (v->count - place.index));
    memcpy(slot, element, static_cast<size_t>(size));
    v->count++;
  }
  if (out_index) *out_index = place.index;
  return 0;
}

quelt_error_t count_impl(corx_vector2* v, uint32_t* out_count) {
  if (!out_count) return kInvalidArg;
  // A null vector counts as empty and succeeds, unlike in get and clear.
  if (!v) {
    *out_count = 0;
    return 0;
  }
  if (v->tag != CORX_VECTOR2_TAG) return kHandleMismatch;
  CorxCritsecGuard guard(v->lock);
  if (!guard.ok()) return guard.result();
  *out_count = v->count;
  return 0;
}

// Hands out a pointer into the storage, not a copy, so a later add, clear or delete can move,
// change or free what it points to.
quelt_error_t get_impl(corx_vector2* v, uint32_t index, void** out_element) {
  if (quelt_error_t rc = check_read(v)) return rc;
  if (!out_element) return kInvalidArg;
  CorxCritsecGuard guard(v->lock);
  if (!guard.ok()) return guard.result();
  if (index >= v->count) return kOutOfRange;
  *out_element = element_at(v, index);
  return 0;
}

quelt_error_t clear_impl(corx_vector2* v) {
  if (quelt_error_t rc = check_read(v)) return rc;
  CorxCritsecGuard guard(v->lock);
  if (!guard.ok()) return guard.result();
  release_all(v);
  return 0;
}

quelt_error_t delete_impl(corx_vector2* v) {
  if (!v) return 0;
  if (v->tag != CORX_VECTOR2_TAG) return kInvalidHandle;
  {
    // The inner scope makes the guard let go of the lock before the lock itself is deleted.
    CorxCritsecGuard guard(v->lock);
    if (!guard.ok()) return guard.result();
    release_all(v);
  }
  corx_critsec_delete(v->lock);
  VectorFree{}(v);
  return 0;
}

}  // namespace

extern "C" {

quelt_error_t corx_vector2_create(corx_vector2** out_vector, uint64_t element_size, uint32_t flags,
                                  corx_vector2_compare_fn compare,
                                  corx_vector2_release_fn release) {
  return report(create_impl(out_vector, element_size, flags, compare, release), kSource, __LINE__);
}

quelt_error_t corx_vector2_add(corx_vector2* vector, const void* element, uint64_t size,
                               uint32_t* out_index) {
  return report(add_impl(vector, element, size, out_index), kSource, __LINE__);
}

quelt_error_t corx_vector2_count(corx_vector2* vector, uint32_t* out_count) {
  return report(count_impl(vector, out_count), kSource, __LINE__);
}

quelt_error_t corx_vector2_get(corx_vector2* vector, uint32_t index, void** out_element) {
  return report(get_impl(vector, index, out_element), kSource, __LINE__);
}

quelt_error_t corx_vector2_clear(corx_vector2* vector) {
  return report(clear_impl(vector), kSource, __LINE__);
}

quelt_error_t corx_vector2_delete(corx_vector2* vector) {
  return report(delete_impl(vector), kSource, __LINE__);
}

}  // extern "C"

// Gives allocated slots, not elements: 16 after the first add, 0 after a clear.
uint32_t corx_vector2_capacity(const corx_vector2* vector) { return vector ? vector->capacity : 0; }
