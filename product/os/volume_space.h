// Free space of the volume that holds (or will hold) a path.
#pragma once

#include <cstdint>

#include "base/error.h"

namespace sm {

// Bytes the caller may still write on the volume of `path`. The path need
// not exist yet: its deepest existing ancestor stands for it.
ErrorCode volume_free_space(const char16_t* path, uint64_t* free_bytes);

// Tests stand in for the volume's answer; null puts the real query back.
using FreeSpaceQuery = ErrorCode (*)(const char16_t* path, uint64_t* free_bytes);
void volume_free_space_override(FreeSpaceQuery query);

}  // namespace sm
