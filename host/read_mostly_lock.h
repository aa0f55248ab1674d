// A lock for host tables that many threads read on every find and that
// change only when modules start and stop: readers take one of several
// slots (each thread its own, each slot on a cache line of its own), so
// readers on different threads neither wait for each other nor pass one
// cache line between them; a writer takes every slot, in order.
#ifndef QUELT_HOST_READ_MOSTLY_LOCK_H
#define QUELT_HOST_READ_MOSTLY_LOCK_H

#include <stddef.h>
#include <stdint.h>

#include "objects.h"

// The slot of the calling thread among `slots`: threads are given slots in
// turn on first use.
size_t host_thread_slot(size_t slots) noexcept;

class HostReadMostlyLock {
 public:
  static constexpr size_t kSlots = 16;

  constexpr HostReadMostlyLock() noexcept = default;
  HostReadMostlyLock(const HostReadMostlyLock&) = delete;
  HostReadMostlyLock& operator=(const HostReadMostlyLock&) = delete;

  // Exclusive use (the BasicLockable names, for std::lock_guard).
  void lock() noexcept {
    for (Slot& s : slots_) s.lock.lock();
  }
  void unlock() noexcept {
    for (size_t i = kSlots; i-- > 0;) slots_[i].lock.unlock();
  }

  // Shared use by one thread; the slot taken is given back by unlock_shared.
  size_t lock_shared() noexcept {
    size_t slot = host_thread_slot(kSlots);
    slots_[slot].lock.lock();
    return slot;
  }
  void unlock_shared(size_t slot) noexcept { slots_[slot].lock.unlock(); }

 private:
  struct alignas(64) Slot {
    HostObjectLock lock;
  };
  Slot slots_[kSlots];
};

// Holds a HostReadMostlyLock shared for one scope.
class HostSharedGuard {
 public:
  explicit HostSharedGuard(HostReadMostlyLock& lock) noexcept : lock_(lock), slot_(lock.lock_shared()) {}
  ~HostSharedGuard() { lock_.unlock_shared(slot_); }
  // The slot held: state kept per slot may be changed under it.
  size_t slot() const { return slot_; }
  HostSharedGuard(const HostSharedGuard&) = delete;
  HostSharedGuard& operator=(const HostSharedGuard&) = delete;

 private:
  HostReadMostlyLock& lock_;
  size_t slot_;
};

#endif
