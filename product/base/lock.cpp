#include "base/lock.h"

#include "base/hold.h"
#include "base/native_sync.h"
#include "base/wait_state.h"

namespace sm {
namespace {

// A thread's tag: its id with the low bit set. Thread ids are multiples of 4
// and waiter records are aligned, so a tag never equals a record's address.
uintptr_t own_tag() { return native::current_thread_id() | 1u; }

bool is_tag(uintptr_t value) { return (value & 1) != 0; }

// Lives on the waiting thread's stack until the lock is handed to it.
struct alignas(8) Waiter {
  uintptr_t tag;
  // What this record replaced in the chain: the next older waiter's address,
  // or, for the oldest waiter, the owner's tag.
  std::atomic<uintptr_t> replaced;
  Hold hold;
};

bool swap_state(std::atomic<uintptr_t>* word, uintptr_t expected, uintptr_t desired) {
  return word->compare_exchange_strong(expected, desired);
}

void note_owner(Lock* target, uintptr_t tag) {
  target->owner.store(static_cast<uint32_t>(tag), std::memory_order_relaxed);
}

Lock g_keyed[16];

}  // namespace

Lock* keyed_lock_of(const void* address) {
  return &g_keyed[thread_hash(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(address))) & 15];
}

void lock(Lock* target) {
  const uintptr_t tag = own_tag();
  if (swap_state(&target->state, 0, tag)) {
    note_owner(target, tag);
    return;
  }
  Waiter waiter{};
  waiter.tag = tag;
  hold_init(&waiter.hold);
  for (;;) {
    const uintptr_t state = target->state.load();
    if (state != 0) {
      waiter.replaced.store(state, std::memory_order_relaxed);
      if (swap_state(&target->state, state, reinterpret_cast<uintptr_t>(&waiter))) {
        // Woken only by the hand-over: the lock is ours.
        hold_wait(&waiter.hold, kNoTimeLimit);
        break;
      }
    } else if (swap_state(&target->state, 0, tag)) {
      break;
    }
  }
  hold_term(&waiter.hold);
  note_owner(target, tag);
}

void unlock(Lock* target) {
  const uintptr_t tag = target->owner.load(std::memory_order_relaxed) | 1u;
  target->owner.store(0, std::memory_order_relaxed);
  if (swap_state(&target->state, tag, 0)) return;
  for (;;) {
    // Walk from the newest waiter to the oldest, which remembers our tag.
    std::atomic<uintptr_t>* link = &target->state;
    uintptr_t current = link->load();
    Waiter* oldest = reinterpret_cast<Waiter*>(current);
    for (;;) {
      const uintptr_t replaced = oldest->replaced.load();
      if (is_tag(replaced)) break;
      link = &oldest->replaced;
      current = replaced;
      oldest = reinterpret_cast<Waiter*>(replaced);
    }
    // Only the state word changes under us (new waiters arrive there); the
    // records' links belong to the owner.
    if (swap_state(link, current, oldest->tag)) {
      hold_signal(&oldest->hold);
      return;
    }
  }
}

void keyed_lock(const void* address) { lock(keyed_lock_of(address)); }

void keyed_unlock(const void* address) { unlock(keyed_lock_of(address)); }

}  // namespace sm
