// The bare LZMA SDK decoder over whole stored blocks: the baseline the
// packed image device is measured against.
#pragma once

#include <cstddef>
#include <cstdint>

#include <LzmaDec.h>

namespace bench {

class BareLzma {
 public:
  // Tables for the properties byte and a dictionary of one block; aborts
  // when they cannot be allocated.
  BareLzma(uint8_t properties, uint32_t block_size);
  ~BareLzma();
  BareLzma(const BareLzma&) = delete;
  BareLzma& operator=(const BareLzma&) = delete;

  // Decodes one stored block of `size` bytes into `block` (block_size bytes),
  // the block serving as the dictionary; aborts when the stream is bad.
  void decode(const uint8_t* stored, size_t size, uint8_t* block);

 private:
  CLzmaDec state_;
  uint32_t block_size_;
};

}  // namespace bench
