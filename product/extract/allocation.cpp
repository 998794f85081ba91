#include "extract/allocation.h"

#include <atomic>
#include <cstdlib>

namespace sm {
namespace {

std::atomic<uint32_t> failing_allocation{0};

}  // namespace

void* extract_alloc(size_t size) {
  uint32_t countdown = failing_allocation.load();
  while (countdown != 0 && !failing_allocation.compare_exchange_weak(countdown, countdown - 1)) {
  }
  if (countdown == 1) return nullptr;
  return malloc(size);
}

void extract_fail_allocation(uint32_t nth) { failing_allocation.store(nth); }

}  // namespace sm
