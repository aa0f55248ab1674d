/*
 * corx_mem.h - C++ helpers that allocate through the host's memory
 * functions, so that every block is counted and every allocation can be made
 * to fail in tests.
 *
 * corx_new<T>(args...) returns a constructed object or null when the host
 * has no memory; corx_delete destroys and frees it. HostOwned<T> is the
 * owning guard used while an object is being built: every early return frees
 * it, and release() hands it over once the build succeeded.
 */
#ifndef CORX_MEM_H
#define CORX_MEM_H

#include <stddef.h>
#include <string.h>

#include <memory>
#include <new>
#include <utility>

#include "quelt_host.h"

template <class T, class... Args>
T* corx_new(Args&&... args) noexcept {
  void* p = mem_alloc(sizeof(T));
  if (!p) return nullptr;
  return ::new (p) T(std::forward<Args>(args)...);
}

template <class T>
void corx_delete(T* p) noexcept {
  if (!p) return;
  p->~T();
  mem_free(p);
}

struct CorxDeleter {
  template <class T>
  void operator()(T* p) const noexcept {
    corx_delete(p);
  }
};

template <class T>
using HostOwned = std::unique_ptr<T, CorxDeleter>;

/* Frees a block from mem_alloc (for raw buffers and texts). */
struct CorxFree {
  void operator()(void* p) const noexcept { mem_free(p); }
};

template <class T>
using HostBuffer = std::unique_ptr<T, CorxFree>;

/* A NUL-terminated copy of `text` (null for null text or no memory). */
inline char* corx_strdup(const char* text) noexcept {
  if (!text) return nullptr;
  size_t n = strlen(text) + 1;
  char* p = static_cast<char*>(mem_alloc(n));
  if (p) memcpy(p, text, n);
  return p;
}

#endif /* CORX_MEM_H */
