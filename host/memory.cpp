// Counted host memory: every block handed out by mem_alloc/mem_realloc is
// counted until mem_free gives it back, and one allocation can be made to
// fail on purpose so tests reach every failure path.
//
// Small freed blocks are kept in a per-thread cache by size class and
// handed out again before the C allocator is asked: answers and data trees
// are built of hundreds of small blocks and freed as a whole, which
// overflows the C library's own small per-thread cache. Under the address
// and thread sanitizers the cache is off, so that every block still goes
// back to the checked allocator at once.
#include <malloc.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>

#include "quelt_host.h"
#include "quelt_manager_test.h"

namespace {

std::atomic<uint64_t> g_live{0};
std::atomic<uint64_t> g_attempts{0};
// Allocations still to go before the armed failure; 0 = not armed.
std::atomic<uint64_t> g_fail_countdown{0};
std::atomic<int> g_fail_hit{0};

// Counts one allocation attempt and tells whether it is the armed failure.
// The countdown is taken down with a compare-exchange so that, with several
// threads allocating, exactly one of them receives the failure.
bool allocation_should_fail() {
  g_attempts.fetch_add(1, std::memory_order_relaxed);
  uint64_t left = g_fail_countdown.load(std::memory_order_acquire);
  while (left != 0) {
    if (g_fail_countdown.compare_exchange_weak(left, left - 1, std::memory_order_acq_rel)) {
      if (left == 1) {
        g_fail_hit.store(1, std::memory_order_release);
        return true;
      }
      return false;
    }
  }
  return false;
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define HOST_MEMORY_CACHE 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define HOST_MEMORY_CACHE 0
#endif
#endif
#if !defined(HOST_MEMORY_CACHE) && defined(__GLIBC__) && UINTPTR_MAX == 0xFFFFFFFFFFFFFFFFu
#define HOST_MEMORY_CACHE 1
#endif
#ifndef HOST_MEMORY_CACHE
#define HOST_MEMORY_CACHE 0
#endif

#if HOST_MEMORY_CACHE
// Size classes follow the C library's chunks on 64-bit glibc: a request of
// n bytes takes a chunk of max(32, n + 8 rounded up to 16) bytes, whose
// usable size is 8 less, so a freed block serves every request of its
// chunk size. Blocks of chunks above kLargestChunk are never cached.
constexpr size_t kLargestChunk = 1040;
constexpr size_t kClasses = kLargestChunk / 16 + 1;
constexpr uint16_t kDepth = 1024;             // blocks kept per class
constexpr size_t kCacheBytes = 1024 * 1024;  // bytes kept per thread

inline size_t chunk_of_request(size_t n) {
  size_t chunk = (n + 8 + 15) & ~static_cast<size_t>(15);
  return chunk < 32 ? 32 : chunk;
}

class ThreadCache {
 public:
  constexpr ThreadCache() = default;
  ~ThreadCache() {
    alive_ = false;
    for (size_t c = 0; c < kClasses; ++c) {
      while (void* p = head_[c]) {
        head_[c] = *static_cast<void**>(p);
        free(p);
      }
    }
  }
  ThreadCache(const ThreadCache&) = delete;
  ThreadCache& operator=(const ThreadCache&) = delete;

  // A cached block for a request of `size` bytes, or null.
  void* take(size_t size) {
    size_t chunk = chunk_of_request(size);
    if (chunk > kLargestChunk) return nullptr;
    size_t c = chunk / 16;
    void* p = head_[c];
    if (!p) return nullptr;
    head_[c] = *static_cast<void**>(p);
    --count_[c];
    bytes_ -= chunk;
    return p;
  }

  // Keeps `p` for later; false when it must go back to the C library.
  bool keep(void* p) {
    if (!alive_) return false;  // freed while the thread ends
    size_t chunk = malloc_usable_size(p) + 8;
    if (chunk > kLargestChunk || chunk % 16 != 0) return false;
    size_t c = chunk / 16;
    if (count_[c] >= kDepth || bytes_ + chunk > kCacheBytes) return false;
    *static_cast<void**>(p) = head_[c];
    head_[c] = p;
    ++count_[c];
    bytes_ += chunk;
    return true;
  }

 private:
  void* head_[kClasses] = {};
  uint16_t count_[kClasses] = {};
  size_t bytes_ = 0;
  bool alive_ = true;
};

thread_local ThreadCache t_cache;

void* raw_alloc(size_t size) {
  if (void* p = t_cache.take(size)) return p;
  return malloc(size);
}

void raw_free(void* p) {
  if (!t_cache.keep(p)) free(p);
}
#else
void* raw_alloc(size_t size) { return malloc(size); }
void raw_free(void* p) { free(p); }
#endif

}  // namespace

extern "C" {

void* mem_alloc(size_t size) {
  if (allocation_should_fail()) return nullptr;
  // A zero-byte request (also through mem_realloc) still yields a distinct block so that it is counted
  // and freed like any other.
  void* p = raw_alloc(size ? size : 1);
  if (p) g_live.fetch_add(1, std::memory_order_relaxed);
  return p;
}

void mem_free(void* ptr) {
  if (!ptr) return;
  g_live.fetch_sub(1, std::memory_order_relaxed);
  raw_free(ptr);
}

void* mem_realloc(void* ptr, size_t size) {
  if (!ptr) return mem_alloc(size);
  if (allocation_should_fail()) return nullptr;
  // realloc leaves the old block untouched when it fails, so the caller
  // still owns `ptr` and the count is unchanged.
  return realloc(ptr, size ? size : 1);
}

void* mem_copy(void* dst, const void* src, size_t size) {
  return size ? memcpy(dst, src, size) : dst;
}

void* mem_move(void* dst, const void* src, size_t size) {
  return size ? memmove(dst, src, size) : dst;
}

void* mem_fill(void* dst, int value, size_t size) {
  return size ? memset(dst, value, size) : dst;
}

/* Answers only the sign (-1, 0, 1): callers may keep just the low bits of
 * the result, and memcmp's magnitude is unspecified. */
int mem_compare(const void* a, const void* b, size_t size) {
  int order = size ? memcmp(a, b, size) : 0;
  return (order > 0) - (order < 0);
}

uint64_t quelt_manager_mem_live_count(void) { return g_live.load(std::memory_order_relaxed); }

uint64_t quelt_manager_mem_alloc_count(void) {
  return g_attempts.load(std::memory_order_relaxed);
}

void quelt_manager_mem_fail_nth(uint64_t n) {
  g_fail_hit.store(0, std::memory_order_release);
  g_fail_countdown.store(n, std::memory_order_release);
}

int quelt_manager_mem_fail_hit(void) { return g_fail_hit.load(std::memory_order_acquire); }

}  // extern "C"
