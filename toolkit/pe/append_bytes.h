// Little-endian fields appended to a growing buffer, for the structures the
// resource writers build; the byte order itself is base/byte_order.h's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/byte_order.h"

namespace sm::pe {

inline void append_le16(std::vector<uint8_t>& out, uint16_t v) {
  out.resize(out.size() + 2);
  store_le16(out.data() + out.size() - 2, v);
}

inline void append_le32(std::vector<uint8_t>& out, uint32_t v) {
  out.resize(out.size() + 4);
  store_le32(out.data() + out.size() - 4, v);
}

inline void pad_to(std::vector<uint8_t>& out, size_t alignment) {
  while (out.size() % alignment != 0) out.push_back(0);
}

}  // namespace sm::pe
