// A small first-come, first-served lock, and address-keyed locks for one-time
// initialisation of process-wide values.
#pragma once

#include <atomic>
#include <cstdint>

namespace sm {

// All zero when free; needs no set-up and no tear-down. A static or zeroed
// Lock is ready to use.
struct Lock {
  // Tag of the owning thread while held.
  std::atomic<uint32_t> owner;
  // 0 free; the owner's tag when held with nobody waiting; otherwise the
  // address of the newest waiter's record (waiters chain to the oldest).
  std::atomic<uintptr_t> state;
};

// Takes the lock, waiting behind every thread that asked before. Not
// re-entrant: locking a lock the thread holds blocks for good.
void lock(Lock* lock);
// Releases the lock, handing it straight to the longest-waiting thread.
void unlock(Lock* lock);

// lock/unlock on one of 16 process-wide locks chosen by hashing `address`.
void keyed_lock(const void* address);
void keyed_unlock(const void* address);
// The keyed lock of `address`, for a LockGuard.
Lock* keyed_lock_of(const void* address);

// Holds a lock from its construction to the end of its scope.
class LockGuard {
 public:
  explicit LockGuard(Lock* target) : held_(target) { lock(target); }
  ~LockGuard() { unlock(held_); }
  LockGuard(const LockGuard&) = delete;
  LockGuard& operator=(const LockGuard&) = delete;

 private:
  Lock* held_;
};

}  // namespace sm
