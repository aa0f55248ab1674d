// Counted host memory: every block handed out by mem_alloc/mem_realloc is
// counted until mem_free gives it back, and one allocation can be made to
// fail on purpose so tests reach every failure path.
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

}  // namespace

extern "C" {

void* mem_alloc(size_t size) {
  if (allocation_should_fail()) return nullptr;
  // A zero-byte request (also through mem_realloc) still yields a distinct block so that it is counted
  // and freed like any other.
  void* p = malloc(size ? size : 1);
  if (p) g_live.fetch_add(1, std::memory_order_relaxed);
  return p;
}

void mem_free(void* ptr) {
  if (!ptr) return;
  g_live.fetch_sub(1, std::memory_order_relaxed);
  free(ptr);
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
