#include "launcher/resources.h"

#include <cstring>

#include "base/value.h"
#include "container/decompress.h"
#include "usertext/usertext.h"

namespace sm {
namespace {

constexpr char16_t kOptionType[] = u"option";
constexpr char16_t kLzmaFileType[] = u"lzmafile";
constexpr char16_t kUserTextName[] = u"usertext";
// Announced sizes must stay below this, so the size plus the four zero bytes
// always fits a 32-bit allocation.
constexpr uint32_t kLzmaFileSizeLimit = 0x7FFFFFFF;
constexpr uint32_t kTrailingZeros = 4;

}  // namespace

char16_t* option_text_from_bytes(ScratchPool* pool, const uint8_t* bytes, uint32_t size) {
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

char16_t* option_text(ScratchPool* pool, const char16_t* name) {
  ResourceBytes resource = find_resource(kOptionType, name);
  return option_text_from_bytes(pool, resource.data, resource.size);
}

void apply_boolean_text(const char16_t* text, bool* flag) {
  if (text == nullptr || text[0] == 0) return;
  *flag = ParseValue(text, static_cast<size_t>(-1)) != 0;
}

void boolean_option(const char16_t* name, bool* flag) {
  ScratchPool pool;
  apply_boolean_text(option_text(&pool, name), flag);
  pool.ReleaseAll();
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

uint8_t* compressed_resource(ScratchPool* pool, const char16_t* name, uint32_t* length) {
  *length = 0;
  if (name == nullptr) return nullptr;
  ResourceBytes resource = find_resource(kLzmaFileType, name);
  return decode_lzmafile(pool, resource.data, resource.size, length);
}

void load_user_text() {
  ScratchPool pool;
  uint32_t length = 0;
  const uint8_t* data = compressed_resource(&pool, kUserTextName, &length);
  UserTextAddData(nullptr, UserTextLanguage(), reinterpret_cast<const char*>(data), length);
  pool.ReleaseAll();
}

}  // namespace sm
