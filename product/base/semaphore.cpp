#include "base/semaphore.h"

#include <cstddef>

#include "base/hold.h"
#include "base/signal.h"

namespace sm {

// Lives on the waiting thread's stack while it is queued.
struct SemaphoreWaiter {
  SemaphoreWaiter* next;
  Hold hold;
  // Shared by sema_signal and the cancel callback: the first to set it wakes.
  std::atomic<uint32_t> woken;
  std::atomic<uint32_t> granted;
  SignalSubscription cancel;
};

namespace {

void wake(SemaphoreWaiter* waiter) {
  uint32_t expected = 0;
  if (waiter->woken.compare_exchange_strong(expected, 1)) hold_signal(&waiter->hold);
}

void on_cancel(SignalSubscription* subscription) {
  wake(reinterpret_cast<SemaphoreWaiter*>(reinterpret_cast<char*>(subscription) - offsetof(SemaphoreWaiter, cancel)));
  signal_callback_done(subscription);
}

void unlink(Semaphore* semaphore, SemaphoreWaiter* waiter) {
  SemaphoreWaiter* previous = nullptr;
  for (SemaphoreWaiter* each = semaphore->first; each; previous = each, each = each->next) {
    if (each != waiter) continue;
    if (previous) {
      previous->next = each->next;
    } else {
      semaphore->first = each->next;
    }
    if (semaphore->last == each) semaphore->last = previous;
    return;
  }
}

// Takes a unit under the lock: false when one was free, else true with the
// waiter queued at the end.
bool enqueue(Semaphore* semaphore, SemaphoreWaiter* waiter) {
  LockGuard held(&semaphore->lock);
  if (semaphore->count.fetch_sub(1) > 0) return false;
  if (semaphore->last) {
    semaphore->last->next = waiter;
  } else {
    semaphore->first = waiter;
  }
  semaphore->last = waiter;
  return true;
}

// After the wait: whether the waiter was granted a unit; if not, it leaves
// the queue and gives back the unit it took.
bool settle(Semaphore* semaphore, SemaphoreWaiter* waiter) {
  LockGuard held(&semaphore->lock);
  const bool granted = waiter->granted.load() != 0;
  if (!granted) {
    unlink(semaphore, waiter);
    semaphore->count.fetch_add(1);
  }
  return granted;
}

}  // namespace

void sema_signal(Semaphore* semaphore) {
  // A failed exchange reloads `count`.
  for (int32_t count = semaphore->count.load(); count >= 0;) {
    if (semaphore->count.compare_exchange_strong(count, count + 1)) return;
  }
  LockGuard held(&semaphore->lock);
  if (semaphore->count.fetch_add(1) >= 0) return;
  // A count below 0 always matches the queue length, which is changed only
  // under the lock.
  SemaphoreWaiter* waiter = semaphore->first;
  semaphore->first = waiter->next;
  if (!semaphore->first) semaphore->last = nullptr;
  waiter->next = nullptr;
  waiter->granted.store(1);
  wake(waiter);
}

int sema_wait(Semaphore* semaphore, SignalEvent* cancel, uint32_t limit_ms) {
  for (int32_t count = semaphore->count.load(); count > 0;) {
    if (semaphore->count.compare_exchange_strong(count, count - 1)) return 1;
  }
  SemaphoreWaiter waiter{};
  hold_init(&waiter.hold);
  if (!enqueue(semaphore, &waiter)) return 1;

  if (cancel) signal_subscribe_or_run(cancel, on_cancel, &waiter.cancel);
  hold_wait(&waiter.hold, limit_ms);
  if (cancel) signal_unsubscribe_settled(cancel, &waiter.cancel);

  const bool granted = settle(semaphore, &waiter);
  hold_term(&waiter.hold);
  return granted ? 1 : 0;
}

}  // namespace sm
