// corx_vector: a growable array of pointer-sized elements, optionally kept
// sorted and guarded by a recursive lock.
#include <string.h>

#include "container_result.h"
#include "corx_mem.h"
#include "vector_internal.h"

using namespace corx_container;

namespace {

constexpr const char* kSource = "corx_vector";
constexpr uint32_t kFirstCapacity = 16;

// Without a callback, elements order as unsigned numbers. The two comparisons give -1, 0 or 1,
// where a subtraction could wrap or be cut to int.
inline int compare_elements(const corx_vector* v, uintptr_t a, uintptr_t b) {
  if (v->compare) return v->compare(a, b);
  uint64_t x = a, y = b;
  return (x > y) - (x < y);
}

// Index after every element that compares equal to `element`, found by
// bisection; equal elements thus keep their order of arrival.
uint32_t sorted_place(const corx_vector* v, uintptr_t element) {
  // Signed 64-bit bounds let `high` be -1 for an empty vector, which skips the loop and returns 0.
  // Adding 3 to {1, 3, 3, 5} probes indexes 1, 2 and 3 and returns 3, behind the equal elements.
  int64_t low = 0;
  int64_t high = static_cast<int64_t>(v->count) - 1;
  while (low <= high) {
    int64_t p = low + (high - low) / 2;
    if (compare_elements(v, element, v->elements[p]) >= 0) {
      low = p + 1;
    } else if (p == 0) {
      break;
    } else {
      high = p - 1;
    }
  }
  return static_cast<uint32_t>(low);
}

// Makes room for one more element: capacity 16 first, then x 3/2.
quelt_error_t reserve_one(corx_vector* v) {
  if (v->count < v->capacity) return 0;
  // Halving comes first, so odd capacities round down: 16, 24, 36, 54, 81, then 120. The 64-bit
  // product lets the check below see a value past the 32-bit range.
  uint64_t capacity = v->capacity ? static_cast<uint64_t>(v->capacity / 2) * 3 : kFirstCapacity;
  if (capacity > UINT32_MAX || capacity <= v->count) return kNoMemory;
  auto* elements = static_cast<uintptr_t*>(
      mem_realloc(v->elements, sizeof(uintptr_t) * static_cast<size_t>(capacity)));
  // The old array and capacity stay in force when growth fails, so the vector remains usable.
  if (!elements) return kNoMemory;
  v->elements = elements;
  v->capacity = static_cast<uint32_t>(capacity);
  return 0;
}

// Frees only the struct, not the elements or the lock; delete_impl disposes of those first.
// Clearing the tag means the block no longer passes for a vector when it is given back.
struct VectorFree {
  void operator()(corx_vector* v) const noexcept {
    v->tag = 0;
    mem_free(v);
  }
};
using VectorOwner = std::unique_ptr<corx_vector, VectorFree>;

quelt_error_t create_impl(corx_vector** out_vector, uint32_t flags, corx_vector_compare_fn compare,
                          corx_vector_release_fn release) {
  if (!datatypes_started()) return kNotInited;
  if (!out_vector) return kInvalidArg;
  VectorOwner v(static_cast<corx_vector*>(mem_alloc(sizeof(corx_vector))));
  if (!v) return kNoMemory;
  // Zeroing leaves count, capacity, elements and lock empty; the array is first allocated by the
  // first add, and the lock stays null without the thread-safe flag.
  memset(v.get(), 0, sizeof(corx_vector));
  v->tag = CORX_VECTOR_TAG;
  v->flags = flags;
  v->compare = compare;
  v->release = release;
  if (flags & CORX_VECTOR_THREADSAFE) {
    // An early return here frees the struct through its owner, and `*out_vector` is written only
    // on success.
    if (quelt_error_t rc = corx_critsec_create(&v->lock)) return rc;
  }
  *out_vector = v.release();
  return 0;
}

quelt_error_t add_impl(corx_vector* v, uintptr_t element) {
  if (!v) return kInvalidArg;
  if (v->tag != CORX_VECTOR_TAG) return kInvalidHandle;
  CorxCritsecGuard guard(v->lock);
  if (!guard.ok()) return guard.result();
  uint32_t at = v->count;
  if (v->flags & CORX_VECTOR_SORTED) {
    // A sorted vector refuses 0, so the compare callback is not handed an empty element; an
    // unsorted one accepts it.
    if (element == 0) return kInvalidArg;
    at = sorted_place(v, element);
  }
  // Must come before any element address is taken, since growing may move the array. A failure
  // leaves the contents as they were.
  if (quelt_error_t rc = reserve_one(v)) return rc;
  // Shifts the tail up by one; the ranges overlap, hence memmove. When appending, `at` equals the
  // count and nothing moves.
  memmove(&v->elements[at + 1], &v->elements[at], sizeof(uintptr_t) * (v->count - at));
  v->elements[at] = element;
  v->count++;
  return 0;
}

quelt_error_t count_impl(corx_vector* v, uint32_t* out_count) {
  if (!out_count) return kInvalidArg;
  // A null vector counts as an empty one here, while add and get reject it.
  if (!v) {
    *out_count = 0;
    return 0;
  }
  if (v->tag != CORX_VECTOR_TAG) return kHandleMismatch;
  CorxCritsecGuard guard(v->lock);
  if (!guard.ok()) return guard.result();
  *out_count = v->count;
  return 0;
}

quelt_error_t get_impl(corx_vector* v, uint32_t index, uintptr_t* out_element) {
  if (!v) return kInvalidArg;
  if (v->tag != CORX_VECTOR_TAG) return kHandleMismatch;
  if (!out_element) return kInvalidArg;
  CorxCritsecGuard guard(v->lock);
  if (!guard.ok()) return guard.result();
  // Checked under the lock so that the count and the array belong together; on failure the output
  // is not written.
  if (index >= v->count) return kOutOfRange;
  *out_element = v->elements[index];
  return 0;
}

quelt_error_t delete_impl(corx_vector* v) {
  if (!v) return 0;
  if (v->tag != CORX_VECTOR_TAG) return kInvalidHandle;
  {
    // The guard's scope must end before the lock is deleted below. If locking fails, nothing has
    // been released and the vector stays intact.
    CorxCritsecGuard guard(v->lock);
    if (!guard.ok()) return guard.result();
    for (uint32_t i = 0; i < v->count; ++i) {
      // Callbacks run in index order with the lock held and the count still unchanged. Zero
      // elements are skipped.
      if (v->release && v->elements[i]) v->release(v->elements[i]);
    }
    if (v->elements) memset(v->elements, 0, sizeof(uintptr_t) * v->count);
    v->count = 0;
  }
  corx_critsec_delete(v->lock);
  mem_free(v->elements);
  VectorFree{}(v);
  return 0;
}

}  // namespace

extern "C" {

quelt_error_t corx_vector_create(corx_vector** out_vector, uint32_t flags,
                                 corx_vector_compare_fn compare, corx_vector_release_fn release) {
  // `__LINE__` marks this wrapper, so a reported line tells which entry point failed, not which
  // check inside the implementation.
  return report(create_impl(out_vector, flags, compare, release), kSource, __LINE__);
}

quelt_error_t corx_vector_add(corx_vector* vector, uintptr_t element) {
  return report(add_impl(vector, element), kSource, __LINE__);
}

quelt_error_t corx_vector_count(corx_vector* vector, uint32_t* out_count) {
  return report(count_impl(vector, out_count), kSource, __LINE__);
}

quelt_error_t corx_vector_get(corx_vector* vector, uint32_t index, uintptr_t* out_element) {
  return report(get_impl(vector, index, out_element), kSource, __LINE__);
}

quelt_error_t corx_vector_delete(corx_vector* vector) {
  return report(delete_impl(vector), kSource, __LINE__);
}

}  // extern "C"

// Gives allocated room, not the element count: 0 for null or before the first add, then 16 after
// it.
uint32_t corx_vector_capacity(const corx_vector* vector) { return vector ? vector->capacity : 0; }
