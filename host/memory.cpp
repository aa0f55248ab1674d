// Counted host memory: every block handed out by mem_alloc/mem_realloc is
// counted until mem_free gives it back, and one allocation can be made to
// fail on purpose so tests reach every failure path. The counts are kept
// per thread and summed when read.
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
#include <mutex>

#include "quelt_host.h"
#include "quelt_manager_test.h"

namespace {

// The counts of live blocks and of allocation attempts are kept per thread,
// each written only by its own thread, so that threads allocating at once
// do not fight over one cache line; a reader sums them. A block freed on
// another thread than the one that made it takes that thread's live count
// down, so one thread's count may be negative; the sum is exact.
struct alignas(64) ThreadCounts {
  std::atomic<int64_t> live{0};
  std::atomic<uint64_t> attempts{0};
  ThreadCounts* next = nullptr;
  ThreadCounts* prev = nullptr;
};

// Every thread's counts, and what ended threads left, guarded by
// counts_mutex(). Ordinary memory: the list links records that live in
// each thread's own storage.
struct CountList {
  ThreadCounts* head = nullptr;
  int64_t ended_live = 0;
  uint64_t ended_attempts = 0;
};
constinit CountList g_counts;
// Counts of calls made while a thread's own record cannot be used (before
// it is linked in or once it left, while the thread ends).
std::atomic<int64_t> g_loose_live{0};
std::atomic<uint64_t> g_loose_attempts{0};

std::mutex& counts_mutex() {
  // Never destroyed: threads end and count after static destruction began.
  static std::mutex* m = new std::mutex;
  return *m;
}

// 0: not linked yet; 1: linked; 2: left (the thread is ending).
constinit thread_local int t_counts_state = 0;

// The record of the calling thread; links itself in on first use and
// leaves on the thread's end, giving its counts to the list.
class ThreadCountsOwner {
 public:
  constexpr ThreadCountsOwner() = default;
  ~ThreadCountsOwner() {
    if (t_counts_state != 1) return;
    std::lock_guard<std::mutex> lock(counts_mutex());
    g_counts.ended_live += counts_.live.load(std::memory_order_relaxed);
    g_counts.ended_attempts += counts_.attempts.load(std::memory_order_relaxed);
    if (counts_.prev) {
      counts_.prev->next = counts_.next;
    } else {
      g_counts.head = counts_.next;
    }
    if (counts_.next) counts_.next->prev = counts_.prev;
    t_counts_state = 2;
  }
  ThreadCountsOwner(const ThreadCountsOwner&) = delete;
  ThreadCountsOwner& operator=(const ThreadCountsOwner&) = delete;

  void link() {
    std::lock_guard<std::mutex> lock(counts_mutex());
    counts_.next = g_counts.head;
    if (g_counts.head) g_counts.head->prev = &counts_;
    g_counts.head = &counts_;
    t_counts_state = 1;
  }
  ThreadCounts& counts() { return counts_; }

 private:
  ThreadCounts counts_;
};

thread_local ThreadCountsOwner t_counts;

// The calling thread's counts, or null while it has none.
inline ThreadCounts* own_counts() {
  if (__builtin_expect(t_counts_state == 1, 1)) return &t_counts.counts();
  if (t_counts_state == 0) {
    t_counts.link();
    return &t_counts.counts();
  }
  return nullptr;
}

// One thread writes its counters; a plain read and write of them is
// enough, and readers on other threads see whole values.
inline void bump(std::atomic<int64_t>& counter, int64_t delta) {
  counter.store(counter.load(std::memory_order_relaxed) + delta, std::memory_order_relaxed);
}
inline void bump(std::atomic<uint64_t>& counter) {
  counter.store(counter.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
}

void count_live(int64_t delta) {
  if (ThreadCounts* c = own_counts()) {
    bump(c->live, delta);
  } else {
    g_loose_live.fetch_add(delta, std::memory_order_relaxed);
  }
}

// Allocations still to go before the armed failure; 0 = not armed.
std::atomic<uint64_t> g_fail_countdown{0};
std::atomic<int> g_fail_hit{0};

// Counts one allocation attempt and tells whether it is the armed failure.
// The countdown is taken down with a compare-exchange so that, with several
// threads allocating, exactly one of them receives the failure.
bool allocation_should_fail() {
  if (ThreadCounts* c = own_counts()) {
    bump(c->attempts);
  } else {
    g_loose_attempts.fetch_add(1, std::memory_order_relaxed);
  }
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
  if (p) count_live(1);
  return p;
}

void mem_free(void* ptr) {
  if (!ptr) return;
  count_live(-1);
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

uint64_t quelt_manager_mem_live_count(void) {
  std::lock_guard<std::mutex> lock(counts_mutex());
  int64_t live = g_counts.ended_live + g_loose_live.load(std::memory_order_relaxed);
  for (const ThreadCounts* c = g_counts.head; c; c = c->next) live += c->live.load(std::memory_order_relaxed);
  return static_cast<uint64_t>(live);
}

uint64_t quelt_manager_mem_alloc_count(void) {
  std::lock_guard<std::mutex> lock(counts_mutex());
  uint64_t attempts = g_counts.ended_attempts + g_loose_attempts.load(std::memory_order_relaxed);
  for (const ThreadCounts* c = g_counts.head; c; c = c->next) attempts += c->attempts.load(std::memory_order_relaxed);
  return attempts;
}

void quelt_manager_mem_fail_nth(uint64_t n) {
  g_fail_hit.store(0, std::memory_order_release);
  g_fail_countdown.store(n, std::memory_order_release);
}

int quelt_manager_mem_fail_hit(void) { return g_fail_hit.load(std::memory_order_acquire); }

}  // extern "C"
