// ECMA-167 / UDF descriptors decoded from byte buffers: tags, the volume
// descriptor sequence, partition maps, file entries, allocation descriptors,
// extended attributes, file identifiers, names and timestamps. Nothing here
// knows about nodes; the UDF reader applies what these functions return.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/byte_order.h"
#include "base/error.h"
#include "container/sector_device.h"

namespace sm {

inline constexpr uint32_t kUdfMaxMaps = 10;
inline constexpr uint32_t kUdfMaxPartitions = 20;
inline constexpr size_t kUdfLabelCapacity = 50;   // 49 characters and the NUL
inline constexpr size_t kUdfNameCapacity = 1000;  // 999 UTF-8 bytes and the NUL

// Byte offsets of the ECMA-167 fields decoded here, record by record (each
// with its ECMA-167 clause), and the sizes of fields and records read whole.

// What is read of an anchor and of a file set descriptor; a logical volume
// descriptor's partition maps must end within it as well.
inline constexpr uint32_t kUdfDescriptorReadSize = 512;

struct UdfTagAt {  // 3/7.2, the first bytes of every descriptor
  static constexpr uint32_t identifier = 0, checksum = 4;
  static constexpr uint32_t size = 16;
};
struct UdfTimestampAt {  // 1/7.3
  static constexpr uint32_t type_and_zone = 0, year = 2, month = 4, day = 5, hour = 6, minute = 7, second = 8,
                            centiseconds = 9, hundreds_of_microseconds = 10;
  static constexpr uint32_t size = 12;
};
struct UdfExtentAt {  // 3/7.1, extent_ad
  static constexpr uint32_t length = 0, location = 4;
};
struct UdfAnchorAt {  // 3/10.2
  static constexpr uint32_t main_sequence = 16;
};
struct UdfVolumePointerAt {  // 3/10.3
  static constexpr uint32_t next_sequence = 20;
};
struct UdfPrimaryVolumeAt {  // 3/10.1
  static constexpr uint32_t identifier = 24, identifier_size = 32, recording_time = 376;
};
struct UdfPartitionAt {  // 3/10.5
  static constexpr uint32_t number = 22, starting_location = 188, length = 192;
};
struct UdfLogicalVolumeAt {  // 3/10.6
  static constexpr uint32_t identifier = 84, identifier_size = 128, block_size = 212, file_set_location = 248,
                            map_table_length = 264, map_count = 268, maps = 440;
};
struct UdfPartitionMapAt {  // 3/10.7.1
  static constexpr uint32_t type = 0, length = 1;
};
struct UdfType1MapAt {  // 3/10.7.2
  static constexpr uint32_t partition_number = 4;
  static constexpr uint32_t size = 6;
};
// Type 2 maps as UDF lays out its virtual and metadata partition maps.
struct UdfType2MapAt {
  static constexpr uint32_t partition_type = 4, partition_number = 38, metadata_file_location = 40;
  static constexpr uint32_t size = 64;
};
struct UdfEntityIdAt {  // 1/7.4, regid
  static constexpr uint32_t identifier = 1, identifier_size = 23;
};
struct UdfFileSetAt {  // 4/14.1
  static constexpr uint32_t recording_time = 16, logical_volume_identifier = 112, logical_volume_identifier_size = 128,
                            identifier = 304, identifier_size = 32, root_icb = 400;
};
struct UdfFileIdentifierAt {  // 4/14.4
  static constexpr uint32_t characteristics = 18, identifier_length = 19, icb = 20, implementation_use_length = 36,
                            implementation_use = 38;
};
struct UdfAllocationExtentAt {  // 4/14.5
  static constexpr uint32_t descriptors_length = 20, descriptors = 24;
};
struct UdfIndirectEntryAt {  // 4/14.7
  static constexpr uint32_t indirect_icb = 36;
};
struct UdfIcbTagAt {  // 4/14.6, inside an entry at UdfFileEntryAt::icb_tag
  static constexpr uint32_t file_type = 11, flags = 18;
};
struct UdfFileEntryAt {  // 4/14.9
  static constexpr uint32_t icb_tag = 16, modification_time = 84, extended_attribute_icb = 112,
                            extended_attributes_length = 168, descriptors_length = 172, extended_attributes = 176;
};
struct UdfExtendedFileEntryAt {  // 4/14.17
  static constexpr uint32_t icb_tag = 16, modification_time = 92, creation_time = 104, extended_attribute_icb = 136,
                            extended_attributes_length = 208, descriptors_length = 212, extended_attributes = 216;
};
struct UdfAttributeHeaderAt {  // 4/14.10.1
  static constexpr uint32_t size = 24;
};
struct UdfAttributeAt {  // 4/14.10.2, the head every extended attribute starts with
  static constexpr uint32_t type = 0, subtype = 4, length = 8;
  static constexpr uint32_t size = 12;
};
struct UdfFileTimesAttributeAt {  // 4/14.10.5
  static constexpr uint32_t data_length = 12, existence = 16, first_time = 20;
  static constexpr uint32_t size = 32;  // with one timestamp
};
struct UdfShortAllocationAt {  // 4/14.14.1
  static constexpr uint32_t length = 0, position = 4;
  static constexpr uint32_t size = 8;
};
struct UdfLongAllocationAt {  // 4/14.14.2
  static constexpr uint32_t length = 0, block = 4, partition = 8;
  static constexpr uint32_t size = 16;
};
struct UdfExtendedAllocationAt {  // 4/14.14.3
  static constexpr uint32_t length = 0, block = 12, partition = 16;
  static constexpr uint32_t size = 20;
};

// The head of a file identifier descriptor read before its variable parts.
inline constexpr uint32_t kUdfFidHeadSize = UdfFileIdentifierAt::implementation_use;

// Tag identifiers.
inline constexpr uint16_t kUdfTagPrimaryVolume = 1;
inline constexpr uint16_t kUdfTagAnchor = 2;
inline constexpr uint16_t kUdfTagVolumePointer = 3;
inline constexpr uint16_t kUdfTagPartition = 5;
inline constexpr uint16_t kUdfTagLogicalVolume = 6;
inline constexpr uint16_t kUdfTagFileSet = 256;
inline constexpr uint16_t kUdfTagFileIdentifier = 257;
inline constexpr uint16_t kUdfTagAllocationExtent = 258;
inline constexpr uint16_t kUdfTagIndirectEntry = 259;
inline constexpr uint16_t kUdfTagFileEntry = 261;
inline constexpr uint16_t kUdfTagExtendedAttributes = 262;
inline constexpr uint16_t kUdfTagExtendedFileEntry = 266;

// A tag (first 16 bytes of a descriptor) is valid when its identifier is not
// 0 and its checksum byte matches. The descriptor CRC and the recorded tag
// location are not checked: images that get them wrong still mount.
bool udf_tag_valid(const uint8_t* tag);
inline uint16_t udf_tag_id(const uint8_t* tag) { return load_le16(tag); }

// A 12-byte timestamp as a UTC file time; 0 when the date is not valid.
uint64_t udf_file_time(const uint8_t* timestamp);

// Where code page text goes when a dstring is neither 8- nor 16-bit OSTA
// compressed: (destination, capacity in units, source, source length) → units
// written; the destination is always terminated.
using UdfCodePageDecoder = size_t (*)(char16_t*, size_t, const char*, size_t);

// A fixed-size dstring field into `label` (at most 49 characters, trailing
// spaces removed). A field whose used length is 0 leaves `label` unchanged.
void udf_decode_dstring(const uint8_t* field, size_t field_size, char16_t* label, UdfCodePageDecoder code_page);

// A file identifier (its compression byte first) into NUL-terminated UTF-8 of
// at most 999 bytes; returns the bytes written.
size_t udf_decode_name(const uint8_t* identifier, size_t length, char* out);

// Reads for the descriptor walk; the UDF reader adapts its device to this.
class UdfSectorSource {
 public:
  virtual ErrorCode read(uint64_t offset, void* buffer, uint32_t length) = 0;

 protected:
  ~UdfSectorSource() = default;
};

// Reads `length` bytes at `offset` and checks the tag: a failed check is
// kErrorBadFormat, its reason naming the descriptor as `what` ("UDF file
// set descriptor").
ErrorCode udf_read_descriptor(UdfSectorSource& source, uint64_t offset, uint8_t* buffer, uint32_t length,
                              const char* what);

// Kinds of partition map; a virtual partition is read like a physical one.
inline constexpr uint8_t kUdfMapPhysical = 1;
inline constexpr uint8_t kUdfMapMetadata = 2;

struct UdfPartitionMap {
  uint8_t kind;  // kUdfMap...
  uint16_t partition_number;
  uint32_t metadata_location;  // metadata maps: block of the metadata file entry
};

// What the volume descriptor sequence gives.
struct UdfVolumeLayout {
  bool has_logical_volume;  // a usable logical volume descriptor was seen
  uint32_t file_set_block;
  uint16_t file_set_partition;
  uint32_t map_count;
  UdfPartitionMap maps[kUdfMaxMaps];
  uint32_t partition_count;
  uint16_t partition_numbers[kUdfMaxPartitions];
  uint32_t partition_starts[kUdfMaxPartitions];
  uint32_t partition_lengths[kUdfMaxPartitions];  // in sectors
  uint64_t time;                                  // primary volume descriptor's recording time
  char16_t label[kUdfLabelCapacity];              // last non-empty identifier seen
};

// Looks for the anchor at sector 256, then N − 1, then N − 257 (`buffer`
// holds kUdfDescriptorReadSize bytes). kOk with the main sequence extent, or
// the last read's error (kErrorBadFormat when a sector holds no anchor).
ErrorCode udf_find_anchor(UdfSectorSource& source, uint32_t sector_count, uint8_t* buffer, uint32_t* sequence_sector,
                          uint32_t* sequence_length);

// Walks the volume descriptor sequence from the given extent, following
// volume descriptor pointers, into `layout` (which the caller zeroes and may
// preset with a label). `buffer` holds one sector. Stops at the first sector
// that cannot be read or carries an invalid tag.
void udf_read_volume_sequence(UdfSectorSource& source, uint32_t sector, uint32_t length, uint8_t* buffer,
                              UdfVolumeLayout* layout, UdfCodePageDecoder code_page);

// Applies one logical volume descriptor (kUdfDescriptorReadSize bytes) to
// `layout`.
void udf_apply_logical_volume(const uint8_t* descriptor, UdfVolumeLayout* layout, UdfCodePageDecoder code_page);

// Start sector of map i: the starting location of the last partition
// descriptor recorded with the map's partition number, 0 when there is none.
uint32_t udf_map_start_sector(const UdfVolumeLayout& layout, uint32_t map);

// Absolute sector of logical block `block` of partition reference `reference`
// over the maps' start sectors; clamped to 0xFFFFFFFF, which no read reaches.
uint32_t udf_map_block(const uint32_t* starts, uint32_t map_count, uint16_t reference, uint32_t block);

struct UdfLongAllocation {
  uint32_t length;  // top two bits (the extent type) cleared
  uint32_t block;
  uint16_t partition;
};

UdfLongAllocation udf_long_allocation(const uint8_t* p);

// Allocation descriptor forms, the low bits of the ICB tag's flags.
inline constexpr uint16_t kUdfIcbAllocationForm = 0x7;
inline constexpr uint8_t kUdfAdShort = 0;
inline constexpr uint8_t kUdfAdLong = 1;
inline constexpr uint8_t kUdfAdExtended = 2;
inline constexpr uint8_t kUdfAdEmbedded = 3;  // the data itself, in the entry
// Other ICB tag flags.
inline constexpr uint16_t kUdfIcbArchive = 0x20;
inline constexpr uint16_t kUdfIcbSystem = 0x400;

// File types of an ICB tag.
inline constexpr uint8_t kUdfFileUnspecified = 0;
inline constexpr uint8_t kUdfFileDirectory = 4;
inline constexpr uint8_t kUdfFileRegular = 5;
inline constexpr uint8_t kUdfFileSymbolicLink = 12;
inline constexpr uint8_t kUdfFileRealTime = 249;
inline constexpr uint8_t kUdfFileMetadata = 250;
inline constexpr uint8_t kUdfFileMetadataMirror = 251;

// An allocation descriptor's length field holds the extent type in its top
// two bits and the length in bytes below them.
inline constexpr uint32_t kUdfExtentTypeShift = 30;
inline constexpr uint32_t kUdfExtentLengthMask = 0x3FFFFFFF;
inline constexpr uint8_t kUdfExtentRecorded = 0;         // types 1 and 2 are not recorded: they read as zeros
inline constexpr uint8_t kUdfExtentNextDescriptors = 3;  // the extent type that continues the list

// File characteristics of a file identifier descriptor.
inline constexpr uint8_t kUdfFidDirectory = 0x02;
inline constexpr uint8_t kUdfFidParent = 0x08;

// A file entry or extended file entry, decoded.
struct UdfFileEntry {
  uint8_t file_type;
  uint8_t kind;        // kMediaKindFile or kMediaKindFolder
  uint8_t attributes;  // kMediaAttribute... bits
  uint8_t ad_type;     // kUdfAd...
  uint64_t write_time;
  uint64_t creation_time;  // extended file entries only
  // Extended attributes inside the entry, past any header descriptor;
  // ea_length 0 when there are none or the area does not fit the sector.
  uint32_t ea_offset;
  uint32_t ea_length;
  // Allocation descriptors (or embedded data) inside the entry; ad_length 0
  // when there are none, when they do not fit or the file type has no data.
  uint32_t ad_offset;
  uint32_t ad_length;
  UdfLongAllocation ea_icb;
};

// Decodes the sector of a file entry (kUdfTagFileEntry) or extended file
// entry (kUdfTagExtendedFileEntry).
void udf_parse_file_entry(const uint8_t* sector, UdfFileEntry* entry);

struct UdfAllocation {
  uint8_t type;  // 0 recorded, 1 allocated, 2 unallocated, kUdfExtentNextDescriptors
  uint32_t length;
  uint32_t block;
  uint16_t partition;
};

// Reads the allocation descriptor of form `ad_type` (kUdfAdShort, kUdfAdLong,
// kUdfAdExtended) at *position of the area and advances past it. False at the end
// of the list: no whole descriptor left, a length of 0, or an unknown type.
// Short descriptors take `partition` as their partition reference.
bool udf_next_allocation(const uint8_t* area, uint32_t size, uint32_t* position, uint8_t ad_type, uint16_t partition,
                         UdfAllocation* out);

// Scans extended attributes for a file times attribute with a creation time;
// true with that time (the last one found) in *creation.
bool udf_read_extended_attributes(const uint8_t* area, size_t size, uint64_t* creation);

// The fixed head of a file identifier descriptor.
struct UdfFileIdentifier {
  uint8_t characteristics;  // kUdfFid... bits
  uint8_t name_length;
  uint16_t implementation_length;
  uint32_t icb_length;  // top two bits cleared
  uint32_t icb_block;
  uint16_t icb_partition;
};

// kOk for a file identifier, kErrorBadFormat for an invalid tag,
// kErrorNoMoreFiles for another descriptor (the end of the folder).
ErrorCode udf_parse_file_identifier(const uint8_t* head, UdfFileIdentifier* out);

}  // namespace sm
