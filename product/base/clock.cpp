#include "base/clock.h"

#include "base/lock.h"
#include "base/native_sync.h"

namespace sm {

uint64_t monotonic_ms() { return native::monotonic_ms(); }

void sleep_ms(int64_t ms) { native::delay(ms); }

uint64_t system_time() { return native::system_time(); }

uint64_t widen_tick_count(std::atomic<uint64_t>* base, TickSource read_tick) {
  constexpr uint32_t kHalf = 0x80000000u;
  for (;;) {
    // The base must be read before the tick: a tick read later can only be
    // in the same half as the base or in the next one.
    const uint64_t seen = base->load();
    const uint32_t tick = read_tick();
    if (((tick ^ static_cast<uint32_t>(seen)) & kHalf) == 0) return seen | (tick & (kHalf - 1));
    LockGuard held(keyed_lock_of(base));
    if (base->load() == seen) base->store(seen + kHalf);
  }
}

}  // namespace sm
