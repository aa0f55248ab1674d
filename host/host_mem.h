// Objects the host hands to modules and applications live in counted
// memory (mem_alloc), so tests see their leaks and reach their allocation
// failures. These helpers construct and destroy them there.
#ifndef QUELT_HOST_MEM_H
#define QUELT_HOST_MEM_H

#include <memory>
#include <new>
#include <utility>

#include "quelt_host.h"

template <class T, class... Args>
T* host_new(Args&&... args) noexcept {
  void* p = mem_alloc(sizeof(T));
  if (!p) return nullptr;
  return ::new (p) T(std::forward<Args>(args)...);
}

template <class T>
void host_delete(T* p) noexcept {
  if (!p) return;
  p->~T();
  mem_free(p);
}

// Owner of a counted text or buffer during a build.
struct HostFree {
  void operator()(void* p) const noexcept { mem_free(p); }
};
using HostText = std::unique_ptr<char, HostFree>;

// Grows `*array` (of `count` used items, `*capacity` allocated) so that one
// more item fits; doubles from 4. On failure returns false and leaves the
// array as it was.
template <class T>
bool host_array_reserve_one(T** array, uint32_t count, uint32_t* capacity) noexcept {
  if (count < *capacity) return true;
  uint32_t grown = *capacity ? *capacity * 2 : 4;
  void* p = mem_realloc(*array, sizeof(T) * grown);
  if (!p) return false;
  *array = static_cast<T*>(p);
  *capacity = grown;
  return true;
}

#endif
