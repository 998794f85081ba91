#include "image_writer/udf_format.h"

#include <array>
#include <cstring>
#include <string>

#include "base/byte_order.h"
#include "base/file_time.h"
#include "image_writer/names.h"

namespace sm::image::udf {
namespace {

constexpr uint16_t kTagVersion = 3;    // NSR03 volumes
constexpr uint16_t kTimeUtc = 0x1000;  // type 1 (local time), offset 0 minutes

constexpr std::array<uint16_t, 256> crc_table() {
  std::array<uint16_t, 256> table{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t value = i << 8;
    for (int bit = 0; bit < 8; ++bit) value = (value & 0x8000) != 0 ? (value << 1) ^ 0x1021 : value << 1;
    table[i] = static_cast<uint16_t>(value);
  }
  return table;
}
constexpr std::array<uint16_t, 256> kCrcTable = crc_table();

void put_regid(uint8_t* at, const char* identifier) {
  memset(at, 0, 32);
  memcpy(at + 1, identifier, strlen(identifier));
}

}  // namespace

uint16_t crc(const uint8_t* bytes, size_t length) {
  uint16_t value = 0;
  for (size_t i = 0; i < length; ++i) {
    value = static_cast<uint16_t>(value << 8) ^ kCrcTable[((value >> 8) ^ bytes[i]) & 0xFF];
  }
  return value;
}

void finish_tag(uint8_t* descriptor, uint16_t identifier, uint32_t location, size_t length) {
  store_le16(descriptor, identifier);
  store_le16(descriptor + 2, kTagVersion);
  descriptor[5] = 0;
  store_le16(descriptor + 6, 0);  // serial number
  store_le16(descriptor + 8, crc(descriptor + 16, length - 16));
  store_le16(descriptor + 10, static_cast<uint16_t>(length - 16));
  store_le32(descriptor + 12, location);
  uint8_t sum = 0;
  for (int i = 0; i < 16; ++i) sum = static_cast<uint8_t>(sum + (i == 4 ? 0 : descriptor[i]));
  descriptor[4] = sum;
}

void put_timestamp(uint8_t* at, int64_t file_time) {
  uint64_t const time = file_time > 0 ? static_cast<uint64_t>(file_time) : 0;
  CalendarTime const t = SplitFileTime(time);
  uint64_t const fraction = time % 10000000;  // 100 ns units within the second
  store_le16(at, kTimeUtc);
  store_le16(at + 2, static_cast<uint16_t>(t.year));
  at[4] = static_cast<uint8_t>(t.month);
  at[5] = static_cast<uint8_t>(t.day);
  at[6] = static_cast<uint8_t>(t.hour);
  at[7] = static_cast<uint8_t>(t.minute);
  at[8] = static_cast<uint8_t>(t.second);
  at[9] = static_cast<uint8_t>(fraction / 100000);
  at[10] = static_cast<uint8_t>(fraction / 1000 % 100);
  at[11] = static_cast<uint8_t>(fraction / 10 % 100);
}

void put_dstring(uint8_t* at, size_t field, std::string_view utf8) {
  memset(at, 0, field);
  std::u16string units = to_utf16(utf8);
  if (units.empty()) return;
  bool latin1 = true;
  for (char16_t unit : units) latin1 = latin1 && unit <= 0xFF;
  size_t const room = latin1 ? field - 2 : (field - 2) / 2;
  if (units.size() > room) {
    units.resize(room);
    if (units.back() >= 0xD800 && units.back() <= 0xDBFF) units.pop_back();
  }
  size_t used = 0;
  at[used++] = latin1 ? 8 : 16;
  for (char16_t unit : units) {
    if (!latin1) at[used++] = static_cast<uint8_t>(unit >> 8);
    at[used++] = static_cast<uint8_t>(unit & 0xFF);
  }
  at[field - 1] = static_cast<uint8_t>(used);
}

void put_charset(uint8_t* at) {
  memset(at, 0, 64);
  memcpy(at + 1, "OSTA Compressed Unicode", 23);
}

void put_domain_id(uint8_t* at) {
  put_regid(at, "*OSTA UDF Compliant");
  store_le16(at + 24, kUdfRevision);
}

// The suffix's operating system class and identifier stay 0 (undefined):
// the same tree gives the same bytes whichever system wrote it.
void put_implementation_id(uint8_t* at) { put_regid(at, "*selfmount"); }

void put_udf_id(uint8_t* at, const char* identifier) {
  put_regid(at, identifier);
  store_le16(at + 24, kUdfRevision);
}

void put_nsr_id(uint8_t* at) { put_regid(at, "+NSR03"); }

void put_short_ad(uint8_t* at, uint32_t length, uint32_t block) {
  store_le32(at, length);
  store_le32(at + 4, block);
}

uint32_t fid_length(size_t identifier_bytes) { return static_cast<uint32_t>((38 + identifier_bytes + 3) & ~size_t{3}); }

void put_long_ad(uint8_t* at, uint32_t length, uint32_t block, uint32_t unique_id) {
  memset(at, 0, 16);
  store_le32(at, length);
  store_le32(at + 4, block);
  store_le16(at + 8, 0);  // partition reference
  store_le32(at + 12, unique_id);
}

}  // namespace sm::image::udf
