#include "stub/stub_decode.h"

#include <cstring>

#include "base/value.h"
#include "container/decompress.h"

namespace sm {
namespace {

// Announced sizes must stay below this, so the size plus the four zero bytes
// always fits a 32-bit allocation.
constexpr uint32_t kLzmaFileSizeLimit = 0x7FFFFFFF;
constexpr uint32_t kTrailingZeros = 4;

}  // namespace

char16_t* decode_option_text(ScratchPool* pool, const uint8_t* bytes, uint32_t size) {
  size_t limit = bytes ? size / sizeof(char16_t) : 0;
  size_t length = 0;
  // Resource bytes need not be aligned for char16_t; read units bytewise.
  while (length < limit) {
    char16_t unit;
    memcpy(&unit, bytes + length * sizeof(char16_t), sizeof unit);
    if (unit == 0) break;
    ++length;
  }
  auto* text = static_cast<char16_t*>(pool->Alloc((length + 1) * sizeof(char16_t)));
  if (text && length > 0) memcpy(text, bytes, length * sizeof(char16_t));
  return text;
}

bool decode_switch(const char16_t* text, const StubOption& option) {
  if (text == nullptr || text[0] == 0) text = option.fallback;
  return ParseValue(text, static_cast<size_t>(-1)) != 0;
}

uint8_t* decode_lzmafile(ScratchPool* pool, const uint8_t* bytes, uint32_t size, uint32_t* length) {
  *length = 0;
  if (bytes == nullptr || size <= kLzmaHeaderSize) return nullptr;
  LzmaStreamDecoder* decoder = nullptr;
  uint32_t announced = 0;
  if (create_lzma_stream_decoder(bytes, &decoder, &announced) != kLzmaOk || decoder == nullptr) return nullptr;
  uint8_t* data = nullptr;
  if (announced > 0 && announced < kLzmaFileSizeLimit) {
    data = static_cast<uint8_t*>(pool->Alloc(size_t{announced} + kTrailingZeros));
  }
  if (data) {
    uint32_t produced = 0;
    LzmaStatus status = decoder->decode(bytes + kLzmaHeaderSize, size - kLzmaHeaderSize, data, announced, &produced);
    if (status == kLzmaOk && produced == announced) {
      memset(data + announced, 0, kTrailingZeros);
      *length = announced;
    } else {
      data = nullptr;  // the pool frees the block with everything else
    }
  }
  decoder->release();
  return data;
}

}  // namespace sm
