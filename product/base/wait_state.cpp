#include "base/wait_state.h"

#include <cstdlib>
#include <new>

#include "base/exit.h"
#include "base/signal.h"
#include "base/thread.h"

namespace sm {
namespace {

std::atomic<WaitState*> g_state;
std::atomic<bool> g_nodes_unavailable;

void cpu_pause() {
#if defined(__i386__) || defined(__x86_64__)
  __builtin_ia32_pause();
#endif
}

constexpr uint32_t kTicketUnit = 1u << 20;
constexpr uint32_t kServingShift = 8;
constexpr uint32_t kTicketMask = 0x7FFu;

void spin_acquire(EventBucket* bucket) {
  const uint32_t mine = (bucket->ticket.fetch_add(kTicketUnit, std::memory_order_acquire) >> 20) & kTicketMask;
  while (((bucket->ticket.load(std::memory_order_acquire) >> kServingShift) & kTicketMask) != mine) cpu_pause();
  bucket->owner.store(native::current_thread_id(), std::memory_order_relaxed);
}

void spin_release(EventBucket* bucket) {
  bucket->owner.store(0, std::memory_order_relaxed);
  // Only the owner moves "now serving", but new tickets arrive meanwhile; the
  // wrap of the serving field must not carry into the ticket field.
  uint32_t old = bucket->ticket.load(std::memory_order_relaxed);
  uint32_t next;
  do {
    const uint32_t serving = ((old >> kServingShift) + 1) & kTicketMask;
    next = (old & ~(0xFFFu << kServingShift)) | (serving << kServingShift);
  } while (!bucket->ticket.compare_exchange_weak(old, next, std::memory_order_release, std::memory_order_relaxed));
}

void destroy_node(EventNode* node) {
  native::event_close(node->event);
  delete node;
}

void destroy_state(WaitState* state) {
  native::mutex_destroy(&state->registry.mutex);
  for (EventBucket& bucket : state->buckets) {
    while (EventNode* node = bucket.free) {
      bucket.free = node->next;
      destroy_node(node);
    }
  }
  std::free(state->raw);
}

void exit_wait_state(void*) {
  shutdown_threads();
  WaitState* state = g_state.exchange(nullptr, std::memory_order_acq_rel);
  if (state) destroy_state(state);
}

WaitState* create_state() {
  const size_t size = sizeof(WaitState) + 63;
  void* raw = std::calloc(1, size);
  if (!raw) return nullptr;
  WaitState* state =
      new (reinterpret_cast<void*>((reinterpret_cast<uintptr_t>(raw) + 63) & ~uintptr_t{63})) WaitState{};
  state->raw = raw;
  state->size = size;
  state->registry.generation = 1;
  native::mutex_init(&state->registry.mutex);

  WaitState* expected = nullptr;
  if (!g_state.compare_exchange_strong(expected, state, std::memory_order_acq_rel, std::memory_order_acquire)) {
    destroy_state(state);
    return expected;
  }
  // Registered before the signal table is built, so that the table's exit
  // routine (raising the exit signal) runs before the threads are shut down.
  register_exit_routine(exit_wait_state, nullptr);
  process_signal(0);
  return state;
}

}  // namespace

WaitState* wait_state() {
  WaitState* state = g_state.load(std::memory_order_acquire);
  return state ? state : create_state();
}

EventBucket* current_bucket() {
  WaitState* state = wait_state();
  if (!state) return nullptr;
  return &state->buckets[thread_hash(native::current_thread_id()) & (kEventBuckets - 1)];
}

void event_nodes_unavailable_for_test(bool unavailable) { g_nodes_unavailable.store(unavailable); }

EventNode* event_node_take(EventBucket* bucket) {
  if (g_nodes_unavailable.load(std::memory_order_relaxed)) return nullptr;
  EventNode* node = nullptr;
  if (bucket) {
    spin_acquire(bucket);
    node = bucket->free;
    if (node) bucket->free = node->next;
    spin_release(bucket);
  }
  if (node) {
    node->next = nullptr;
    return node;
  }
  node = new (std::nothrow) EventNode{};
  if (!node) return nullptr;
  node->event = native::event_create();
  if (!node->event) {
    delete node;
    return nullptr;
  }
  return node;
}

void event_node_give(EventBucket* bucket, EventNode* node) {
  native::event_clear(node->event);
  node->fired = 0;
  node->armed = 0;
  if (!bucket) {
    destroy_node(node);
    return;
  }
  spin_acquire(bucket);
  node->next = bucket->free;
  bucket->free = node;
  spin_release(bucket);
}

}  // namespace sm
