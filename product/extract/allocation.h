// The extractor's own heap blocks (file buffers, queue nodes). Tests make one
// of them fail to see that the extractor fails cleanly; not an interface of
// the module.
#pragma once

#include <cstddef>
#include <cstdint>

namespace sm {

void* extract_alloc(size_t size);

// The `nth` following extract_alloc call (1 the next) returns null; 0 never.
void extract_fail_allocation(uint32_t nth);

}  // namespace sm
