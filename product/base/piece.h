// Calls that count bytes in 32 bits (our file calls, zlib's, the platform's
// writes) are given a long run one piece at a time; 1 GiB keeps each piece
// well inside such a count.
#pragma once

#include <cstdint>

namespace sm {

inline constexpr uint32_t kMaxPiece = 1u << 30;

// The next piece of a run with `remaining` bytes left.
inline uint32_t next_piece(uint64_t remaining) {
  return remaining > kMaxPiece ? kMaxPiece : static_cast<uint32_t>(remaining);
}

}  // namespace sm
