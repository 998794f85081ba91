// The field encodings of ECMA-167 and UDF 2.01 that the descriptors share:
// descriptor tags with their checksum and CRC, timestamps, d-strings,
// character set fields, entity identifiers and allocation
// descriptors. All little-endian.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace sm::image::udf {

inline constexpr uint16_t kTagPrimaryVolume = 1;
inline constexpr uint16_t kTagAnchor = 2;
inline constexpr uint16_t kTagImplementationUse = 4;
inline constexpr uint16_t kTagPartition = 5;
inline constexpr uint16_t kTagLogicalVolume = 6;
inline constexpr uint16_t kTagUnallocatedSpace = 7;
inline constexpr uint16_t kTagTerminating = 8;
inline constexpr uint16_t kTagIntegrity = 9;
inline constexpr uint16_t kTagFileSet = 256;
inline constexpr uint16_t kTagFileIdentifier = 257;
inline constexpr uint16_t kTagAllocationExtent = 258;
inline constexpr uint16_t kTagExtendedFileEntry = 266;

inline constexpr uint16_t kUdfRevision = 0x0201;

// CRC-ITU-T (polynomial 0x1021, starting at 0) of the bytes.
uint16_t crc(const uint8_t* bytes, size_t length);

// Completes the 16-byte tag at the start of a descriptor of `length` bytes
// (the tag included) recorded at `location`: its CRC covers the bytes after
// the tag, its checksum the tag's other bytes.
void finish_tag(uint8_t* descriptor, uint16_t identifier, uint32_t location, size_t length);

// A 12-byte timestamp in UTC, to the microsecond.
void put_timestamp(uint8_t* at, int64_t file_time);
// A d-string of `field` bytes: as many characters of the text as fit.
void put_dstring(uint8_t* at, size_t field, std::string_view utf8);
// The 64-byte character set field of OSTA compressed Unicode.
void put_charset(uint8_t* at);
// 32-byte entity identifiers: the domain ("*OSTA UDF Compliant"), this
// implementation, an identifier UDF defines, and the partition contents.
void put_domain_id(uint8_t* at);
void put_implementation_id(uint8_t* at);
void put_udf_id(uint8_t* at, const char* identifier);
void put_nsr_id(uint8_t* at);
// An 8-byte short allocation descriptor (extent type in the top two bits of
// the length) and a 16-byte long one with the UDF unique id in its
// implementation use.
void put_short_ad(uint8_t* at, uint32_t length, uint32_t block);
void put_long_ad(uint8_t* at, uint32_t length, uint32_t block, uint32_t unique_id);

// The bytes of a file identifier descriptor with an identifier of that many
// bytes and no implementation use, padded to a multiple of 4.
uint32_t fid_length(size_t identifier_bytes);

}  // namespace sm::image::udf
