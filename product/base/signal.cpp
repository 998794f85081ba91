#include "base/signal.h"

#include <cstddef>
#include <new>

#include "base/clock.h"
#include "base/exit.h"
#include "base/hold.h"
#include "base/wait_state.h"

namespace sm {
namespace {

template <typename Record, typename Member>
Record* record_of(Member* member, size_t offset) {
  return reinterpret_cast<Record*>(reinterpret_cast<char*>(member) - offset);
}

SignalCallback load_callback(SignalSubscription* subscription) { return subscription->callback.load(); }

class ConstantSignalEvent final : public SignalEvent {
 public:
  constexpr explicit ConstantSignalEvent(bool raised) : SignalEvent(raised) {}
  void raise() override {}
  void reset() override {}
};
static_assert(sizeof(ConstantSignalEvent) == sizeof(SignalEvent));

constexpr uint32_t kProcessSignals = 12;
alignas(SignalEvent) unsigned char g_table[kProcessSignals][sizeof(SignalEvent)];
std::atomic<uint32_t> g_table_built;

SignalEvent* table_entry(uint32_t number) { return std::launder(reinterpret_cast<SignalEvent*>(g_table[number])); }

void raise_process_exit(void*) { table_entry(kSignalProcessExit)->raise(); }

// Builds the process signal table unless another thread did first; true
// when built here.
bool build_table() {
  LockGuard held(keyed_lock_of(&g_table_built));
  if (g_table_built.load(std::memory_order_acquire)) return false;
  for (uint32_t i = 1; i + 1 < kProcessSignals; ++i) new (g_table[i]) SignalEvent();
  new (g_table[kSignalNever]) ConstantSignalEvent(false);
  new (g_table[kSignalAlways]) ConstantSignalEvent(true);
  table_entry(kSignalTableBuilt)->raise();
  g_table_built.store(1);
  return true;
}

// pin_wait's record: both callbacks share one woken word, so the hold is
// signalled once.
struct PinWait {
  Hold hold;
  std::atomic<uint32_t> woken;
  std::atomic<uint32_t> result;
  SignalSubscription main;
  SignalSubscription extra;
};

void wake_pin(PinWait* wait) {
  uint32_t expected = 0;
  if (wait->woken.compare_exchange_strong(expected, 1)) hold_signal(&wait->hold);
}

void on_pin_main(SignalSubscription* subscription) {
  PinWait* wait = record_of<PinWait>(subscription, offsetof(PinWait, main));
  wait->result.store(1);
  wake_pin(wait);
  signal_callback_done(subscription);
}

void on_pin_extra(SignalSubscription* subscription) {
  wake_pin(record_of<PinWait>(subscription, offsetof(PinWait, extra)));
  signal_callback_done(subscription);
}

void on_wait_node_raised(SignalSubscription* subscription) {
  EventNode* node = record_of<EventNode>(subscription, offsetof(EventNode, subscription));
  native::event_set(node->event);
  node->fired.store(1);
}

}  // namespace

void SignalEvent::notify(uint32_t raised) {
  SignalSubscription* newest = nullptr;
  {
    LockGuard held(&lock_);
    raised_.store(raised);
    newest = head_;
    head_ = nullptr;
    for (SignalSubscription* each = newest; each; each = each->next) each->back = nullptr;
  }

  // The list holds the newest first; call the oldest first.
  SignalSubscription* oldest = nullptr;
  while (newest) {
    SignalSubscription* next = newest->next;
    newest->next = oldest;
    oldest = newest;
    newest = next;
  }
  while (oldest) {
    SignalSubscription* next = oldest->next;
    oldest->next = nullptr;
    if (SignalCallback callback = load_callback(oldest)) callback(oldest);
    oldest = next;
  }
}

void SignalEvent::raise() { notify(1); }

void SignalEvent::reset() { notify(0); }

int SignalEvent::subscribe(SignalCallback callback, SignalSubscription* subscription) {
  subscription->back = nullptr;
  subscription->next = nullptr;
  subscription->callback.store(callback);
  LockGuard held(&lock_);
  if (raised_.load()) return 0;
  subscription->next = head_;
  if (head_) head_->back = &subscription->next;
  head_ = subscription;
  subscription->back = &head_;
  return 1;
}

int SignalEvent::unsubscribe(SignalSubscription* subscription) {
  LockGuard held(&lock_);
  SignalSubscription** back = subscription->back;
  if (!back) return 0;
  *back = subscription->next;
  if (subscription->next) subscription->next->back = back;
  subscription->back = nullptr;
  subscription->next = nullptr;
  return 1;
}

int SignalEvent::is_raised() { return static_cast<int>(raised_.load()); }

void signal_subscribe_or_run(SignalEvent* signal, SignalCallback callback, SignalSubscription* subscription) {
  if (!signal->subscribe(callback, subscription)) callback(subscription);
}

void signal_unsubscribe_settled(SignalEvent* signal, SignalSubscription* subscription) {
  if (signal->unsubscribe(subscription)) return;
  while (load_callback(subscription)) sleep_ms(10);
}

void signal_callback_done(SignalSubscription* subscription) {
  // A sequentially consistent store: a full barrier after the callback's work.
  subscription->callback.store(nullptr);
}

void signal_init(SignalEvent* event) { new (event) SignalEvent(); }

SignalEvent* process_signal(uint32_t number) {
  if (!g_table_built.load(std::memory_order_acquire)) {
    if (build_table()) register_exit_routine(raise_process_exit, nullptr);
  }
  return table_entry(number > 10 ? kSignalAlways : number);
}

int pin_wait(SignalEvent* signal, SignalEvent* extra, uint32_t limit_ms) {
  PinWait wait{};
  hold_init(&wait.hold);
  signal_subscribe_or_run(signal, on_pin_main, &wait.main);
  if (extra) signal_subscribe_or_run(extra, on_pin_extra, &wait.extra);
  hold_wait_alertable(&wait.hold, limit_ms);
  signal_unsubscribe_settled(signal, &wait.main);
  if (extra) signal_unsubscribe_settled(extra, &wait.extra);
  hold_term(&wait.hold);
  return static_cast<int>(wait.result.load());
}

EventNode* wait_node_take() { return event_node_take(current_bucket()); }

void wait_node_arm(EventNode* node, SignalEvent* signal) {
  node->armed.store(1);
  signal_subscribe_or_run(signal, on_wait_node_raised, &node->subscription);
}

void wait_node_disarm(EventNode* node, SignalEvent* signal) {
  if (signal->unsubscribe(&node->subscription)) return;
  if (!node->armed.load()) return;
  while (!node->fired.load()) sleep_ms(10);
  native::event_clear(node->event);
}

void* wait_node_event(EventNode* node) { return node->event; }

void wait_node_give(EventNode* node) {
  node->armed.store(0);
  event_node_give(current_bucket(), node);
}

}  // namespace sm
