#include "image_writer/iso_format.h"

#include <cstdio>
#include <cstring>

#include "base/byte_order.h"
#include "base/file_time.h"

namespace sm::image::iso {

void put_long_date(uint8_t* at, int64_t file_time) {
  if (file_time <= 0) {
    memset(at, '0', 16);
    at[16] = 0;
    return;
  }
  CalendarTime const t = SplitFileTime(static_cast<uint64_t>(file_time));
  char digits[64];
  snprintf(digits, sizeof digits, "%04u%02u%02u%02u%02u%02u%02u", t.year % 10000, t.month, t.day, t.hour, t.minute,
           t.second, t.millisecond / 10);
  memcpy(at, digits, 16);
  at[16] = 0;  // UTC
}

void put_short_date(uint8_t* at, int64_t file_time) {
  CalendarTime t = SplitFileTime(file_time > 0 ? static_cast<uint64_t>(file_time) : 0);
  if (t.year < 1900) t = CalendarTime{1900, 1, 1, 0, 0, 0, 0};
  if (t.year > 2155) t = CalendarTime{2155, 12, 31, 23, 59, 59, 0};
  at[0] = static_cast<uint8_t>(t.year - 1900);
  at[1] = static_cast<uint8_t>(t.month);
  at[2] = static_cast<uint8_t>(t.day);
  at[3] = static_cast<uint8_t>(t.hour);
  at[4] = static_cast<uint8_t>(t.minute);
  at[5] = static_cast<uint8_t>(t.second);
  at[6] = 0;  // UTC
}

void put_text(uint8_t* at, size_t field, std::string_view text) {
  memset(at, ' ', field);
  memcpy(at, text.data(), text.size() < field ? text.size() : field);
}

void put_text16(uint8_t* at, size_t field, std::u16string_view text) {
  for (size_t i = 0; i + 1 < field; i += 2) store_be16(at + i, i / 2 < text.size() ? text[i / 2] : u' ');
}

uint32_t record_length(size_t identifier_bytes) {
  return static_cast<uint32_t>(33 + identifier_bytes + (identifier_bytes % 2 == 0 ? 1 : 0));
}

uint32_t record_position(uint32_t at, uint32_t length) {
  uint32_t const sector = 2048;
  return at % sector + length > sector ? (at / sector + 1) * sector : at;
}

uint32_t path_record_length(size_t identifier_bytes) {
  return static_cast<uint32_t>(8 + identifier_bytes + identifier_bytes % 2);
}

uint32_t put_record(uint8_t* at, const Record& record) {
  uint32_t const length = record_length(record.identifier.size());
  memset(at, 0, length);
  at[0] = static_cast<uint8_t>(length);
  store_both32(at + 2, record.location);
  store_both32(at + 10, record.length);
  put_short_date(at + 18, record.time);
  at[25] = record.flags;
  store_both16(at + 28, 1);  // volume sequence number
  at[32] = static_cast<uint8_t>(record.identifier.size());
  memcpy(at + 33, record.identifier.data(), record.identifier.size());
  return length;
}

}  // namespace sm::image::iso
