// The launcher's packed resource form: a 13-byte LZMA header (5 property
// bytes, the uncompressed size as 64-bit little-endian) and the LZMA data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace sm {

constexpr size_t kLzmaAloneHeaderSize = 13;
// The launcher takes announced sizes below 0x7FFFFFFF only.
constexpr size_t kLzmaAloneSizeLimit = 0x7FFFFFFE;

// Compresses `size` bytes (1 to kLzmaAloneSizeLimit) into `out`, header
// first. The same input always gives the same bytes.
bool lzma_alone_encode(const uint8_t* data, size_t size, std::vector<uint8_t>* out);

}  // namespace sm
