// The field encodings of ECMA-119 (ISO 9660) that the volume descriptors,
// directory records and path tables share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace sm::image::iso {

inline constexpr uint8_t kFlagDirectory = 0x02;
inline constexpr uint8_t kFlagMultiExtent = 0x80;

// The 17-byte date of a volume descriptor, in UTC; "not specified" for 0.
void put_long_date(uint8_t* at, int64_t file_time);
// The 7-byte date of a directory record, in UTC (years 1900 to 2155).
void put_short_date(uint8_t* at, int64_t file_time);
// ASCII text padded with spaces to `field` bytes.
void put_text(uint8_t* at, size_t field, std::string_view text);
// UCS-2 big-endian text padded with spaces to `field` bytes.
void put_text16(uint8_t* at, size_t field, std::u16string_view text);

// A directory record of identifier bytes `identifier`; returns its length.
struct Record {
  uint32_t location;
  uint32_t length;
  int64_t time;
  uint8_t flags;
  std::string_view identifier;  // bytes as recorded
};
uint32_t record_length(size_t identifier_bytes);
uint32_t put_record(uint8_t* at, const Record& record);
// Where a record of `length` bytes goes when the directory has `at` bytes so
// far: there, or at the next sector when it would cross the end of this one.
uint32_t record_position(uint32_t at, uint32_t length);

// The bytes of a path table record with an identifier of that many bytes.
uint32_t path_record_length(size_t identifier_bytes);

}  // namespace sm::image::iso
