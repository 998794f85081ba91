/*
 * Decodes the UDF volume structures and per-file records from raw sector bytes and fills plain
 * structs that a reader then applies. Mounting starts with udf_find_anchor, whose main sequence
 * extent feeds udf_read_volume_sequence; that walk fills one caller-owned UdfVolumeLayout, through
 * udf_apply_logical_volume for the partition maps. The map and partition tables then feed
 * udf_map_start_sector and udf_map_block to turn logical blocks into sectors. File entries,
 * allocation descriptors, extended attributes and file identifiers are decoded from buffers the
 * caller has already read. Descriptor reads here go through udf_read_descriptor, so a bad tag
 * stops a walk.
 */
#include "media/udf_descriptors.h"

#include <cstring>

#include "base/failure_reason.h"
#include "base/utf.h"
#include "media/calendar.h"
#include "media/media_volume.h"

namespace sm {

namespace {

// A volume descriptor pointer may name an earlier extent; this many hops end
// a sequence that would otherwise loop for ever.
constexpr uint32_t kMaxSequenceExtents = 64;

// A timestamp's type (its top four bits) and zone, the offset from UTC in
// minutes as a signed 12-bit number. A local time without a zone stands as
// recorded.
constexpr uint32_t kTimestampTypeShift = 12;
constexpr uint16_t kTimestampLocal = 1;
constexpr int32_t kTimestampZoneMask = 0xFFF;
// After the sign extension below, this zone value means no zone was recorded; it is then taken as
// offset 0.
constexpr int32_t kTimestampZoneUnspecified = -2047;

// The first place an anchor is recorded; the others count back from the end.
constexpr uint32_t kAnchorSector = 256;

// OSTA compression identifiers: the first byte of a dstring or file identifier.
constexpr uint8_t kCompression8 = 8;
// With this byte, the rest of the field holds big-endian 16-bit units.
constexpr uint8_t kCompression16 = 16;

constexpr uint8_t kPartitionMapType1 = 1;
constexpr uint8_t kPartitionMapType2 = 2;

// The extended attribute that records a file's times, and its existence bit
// for the creation time.
constexpr uint32_t kAttributeFileTimes = 5;
constexpr uint8_t kAttributeFileTimesSubtype = 1;
constexpr uint32_t kFileTimeCreation = 0x1;
// An extended attribute area whose header is skipped holds the header and at
// least an attribute's type.
constexpr uint32_t kAttributeAreaWithHeader = UdfAttributeHeaderAt::size + 4;

// Where the fields a file entry and an extended file entry share lie in each.
struct EntryFields {
  uint32_t icb_tag, modification_time, extended_attribute_icb, extended_attributes_length, descriptors_length,
      extended_attributes;
};
// udf_parse_file_entry picks one of these two tables by tag identifier, so one parsing path serves
// both entry kinds.
constexpr EntryFields kFileEntryFields = {
    UdfFileEntryAt::icb_tag,
    UdfFileEntryAt::modification_time,
    UdfFileEntryAt::extended_attribute_icb,
    UdfFileEntryAt::extended_attributes_length,
    UdfFileEntryAt::descriptors_length,
    UdfFileEntryAt::extended_attributes,
};
constexpr EntryFields kExtendedFileEntryFields = {
    UdfExtendedFileEntryAt::icb_tag,
    UdfExtendedFileEntryAt::modification_time,
    UdfExtendedFileEntryAt::extended_attribute_icb,
    UdfExtendedFileEntryAt::extended_attributes_length,
    UdfExtendedFileEntryAt::descriptors_length,
    UdfExtendedFileEntryAt::extended_attributes,
};

}  // namespace

// Sums bytes 0 to 15 modulo 256, skipping the checksum byte itself. For example, bytes summing to
// 0x1F3 give 0xF3, which must equal byte 4.
bool udf_tag_valid(const uint8_t* tag) {
  if (udf_tag_id(tag) == 0) return false;
  uint8_t sum = 0;
  for (uint32_t i = 0; i < UdfTagAt::size; ++i) {
    if (i != UdfTagAt::checksum) sum = static_cast<uint8_t>(sum + tag[i]);
  }
  return sum == tag[UdfTagAt::checksum];
}

uint64_t udf_file_time(const uint8_t* ts) {
  using At = UdfTimestampAt;
  uint16_t type_and_zone = load_le16(ts + At::type_and_zone);
  CalendarTime calendar{};
  calendar.year = load_le16(ts + At::year);
  calendar.month = ts[At::month];
  calendar.day = ts[At::day];
  calendar.hour = ts[At::hour];
  calendar.minute = ts[At::minute];
  calendar.second = ts[At::second];
  // Both sub-second fields fold into milliseconds: 45 centiseconds and 67 hundreds of microseconds
  // give 450 + 6 = 456.
  calendar.millisecond = ts[At::centiseconds] * 10u + ts[At::hundreds_of_microseconds] / 10u;
  // Any type other than local is converted with no zone offset.
  if (type_and_zone >> kTimestampTypeShift != kTimestampLocal) return CalendarToFileTime(calendar);
  int32_t offset = type_and_zone & kTimestampZoneMask;
  // Sign-extends the 12-bit zone: 0xF88 (3976) exceeds 2047 and becomes 3976 - 4096 = -120
  // minutes.
  if (offset > kTimestampZoneMask / 2) offset -= kTimestampZoneMask + 1;
  if (offset == kTimestampZoneUnspecified) offset = 0;
  return CalendarToUtcFileTime(calendar, offset);
}

// The field's last byte holds the used length, which includes the compression byte. With
// field_size 32, a last byte of 9 and compression 8, this yields the 8 characters field[1..8].
void udf_decode_dstring(const uint8_t* field, size_t field_size, char16_t* label, UdfCodePageDecoder code_page) {
  if (field_size < 2) return;
  size_t used = field[field_size - 1];
  if (used == 0) return;
  // Clamping keeps the length byte itself out of the text.
  if (used > field_size - 1) used = field_size - 1;
  const size_t kMax = kUdfLabelCapacity - 1;
  size_t n = 0;
  if (field[0] == kCompression8) {
    for (size_t i = 1; i < used && n < kMax; ++i) label[n++] = field[i];
  } else if (field[0] == kCompression16) {
    // A used length of 9 gives (9 - 1) / 2 = 4 units; an odd trailing byte is ignored.
    for (size_t i = 0; i < (used - 1) / 2 && n < kMax; ++i) {
      label[n++] = static_cast<char16_t>(load_be16(field + 1 + 2 * i));
    }
  } else {
    // Other compression bytes are passed to the decoder as part of the text, from field[0] up to
    // the first NUL within the used length.
    size_t length = 0;
    while (length < used && field[length] != 0) ++length;
    if (code_page) {
      n = code_page(label, kUdfLabelCapacity, reinterpret_cast<const char*>(field), length);
      // The decoder may report up to the full capacity; clamping keeps label[n] within the array.
      if (n > kMax) n = kMax;
    } else {
      for (size_t i = 0; i < length && n < kMax; ++i) label[n++] = field[i];
    }
  }
  label[n] = 0;
  // Cuts the label at its first embedded NUL. Once n drops to i, the loop ends.
  for (size_t i = 0; i < n; ++i) {
    if (label[i] == 0) n = i;
  }
  while (n > 0 && label[n - 1] == u' ') label[--n] = 0;
}

// Encodes each code point to UTF-8 into a small buffer first. put copies it only when all of its
// bytes fit below kMax, so a name is never cut inside a multi-byte sequence.
size_t udf_decode_name(const uint8_t* id, size_t length, char* out) {
  const size_t kMax = kUdfNameCapacity - 1;
  size_t n = 0;
  char bytes[4];
  auto put = [&](uint32_t code_point) {
    size_t k = 0;
    Utf8Encode(bytes, sizeof bytes, k, code_point);
    if (n + k > kMax) return false;
    std::memcpy(out + n, bytes, k);
    n += k;
    return true;
  };
  if (length > 0 && id[0] == kCompression8) {
    for (size_t i = 1; i < length && id[i] != 0; ++i) {
      if (!put(id[i])) break;
    }
  } else if (length > 0 && id[0] == kCompression16) {
    // Length 7 gives 3 units; an odd trailing byte is ignored.
    size_t count = (length - 1) / 2;
    for (size_t i = 0; i < count; ++i) {
      uint32_t unit = load_be16(id + 1 + 2 * i);
      if (unit == 0) break;
      // Joins a surrogate pair: 0xD83D followed by 0xDE00 gives 0x10000 + (0x3D << 10) + 0x200 =
      // 0x1F600.
      if (unit >= 0xD800 && unit < 0xDC00 && i + 1 < count) {
        uint32_t low = load_be16(id + 3 + 2 * i);
        if (low >= 0xDC00 && low < 0xE000) {
          unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
          ++i;
        }
      }
      // This catches a high surrogate with no valid low partner, one at the last unit, and a stray
      // low surrogate.
      if (unit >= 0xD800 && unit < 0xE000) unit = 0xFFFD;  // a lone surrogate
      if (!put(unit)) break;
    }
  } else {
    // The bytes are copied as they stand, starting with the compression byte, without UTF-8
    // checking.
    for (size_t i = 0; i < length && n < kMax && id[i] != 0; ++i) out[n++] = static_cast<char>(id[i]);
  }
  out[n] = 0;
  return n;
}

ErrorCode udf_read_descriptor(UdfSectorSource& source, uint64_t offset, uint8_t* buffer, uint32_t length,
                              const char* what) {
  ErrorCode error = source.read(offset, buffer, length);
  // Read errors pass through unchanged, and a valid tag gives kOk. Only a readable sector with a
  // bad tag is reported here.
  if (error != kOk || udf_tag_valid(buffer)) return error;
  const char* text =
      udf_tag_id(buffer) == 0 ? "%s at sector %1: no descriptor tag" : "%s at sector %1: tag checksum mismatch";
  return fail_named(kErrorBadFormat, text, what, offset / kSectorSize);
}

ErrorCode udf_find_anchor(UdfSectorSource& source, uint32_t sector_count, uint8_t* buffer, uint32_t* sequence_sector,
                          uint32_t* sequence_length) {
  // Only sectors inside the image: a read there that fails is damage.
  uint64_t candidates[3] = {};
  size_t count = 0;
  // With 1000 sectors the candidates are 256, 999 and 743; with 100 sectors only 99 is tried; with
  // 0, none.
  if (sector_count > kAnchorSector) candidates[count++] = kAnchorSector;
  if (sector_count != 0) candidates[count++] = sector_count - 1;
  if (sector_count > kAnchorSector) candidates[count++] = sector_count - 1 - kAnchorSector;
  // Starting at kErrorBadFormat makes an empty candidate list end in the "no anchor" failure.
  ErrorCode error = kErrorBadFormat;
  for (size_t i = 0; i < count; ++i) {
    error = udf_read_descriptor(source, candidates[i] * kSectorSize, buffer, kUdfDescriptorReadSize, "UDF anchor");
    // A valid tag of another kind counts as a format failure, so the next place is tried.
    if (error == kOk && udf_tag_id(buffer) != kUdfTagAnchor) {
      error = fail(kErrorBadFormat, "UDF anchor at sector %1: tag identifier %2", candidates[i], udf_tag_id(buffer));
    }
    if (error == kOk) {
      const uint8_t* extent = buffer + UdfAnchorAt::main_sequence;
      *sequence_length = load_le32(extent + UdfExtentAt::length);
      *sequence_sector = load_le32(extent + UdfExtentAt::location);
      return kOk;
    }
  }
  // Damage reads as such; otherwise no place held the anchor.
  if (error != kErrorBadFormat) return error;
  return fail(kErrorBadFormat, "no UDF anchor at sector 256 or at the end of the image (%1 sectors)", sector_count);
}

namespace {

// One partition map at `map`, `length` bytes of it recorded; false for a map
// this reader does not know.
bool read_partition_map(const uint8_t* map, uint32_t length, UdfPartitionMap* out) {
  // The literal is 22 characters, so memcmp also demands a zero 23rd byte. The metadata identifier
  // below fills all 23 bytes.
  static const char kVirtual[UdfEntityIdAt::identifier_size] = "*UDF Virtual Partition";
  static const char kMetadata[UdfEntityIdAt::identifier_size] = {'*', 'U', 'D', 'F', ' ', 'M', 'e', 't',
                                                                 'a', 'd', 'a', 't', 'a', ' ', 'P', 'a',
                                                                 'r', 't', 'i', 't', 'i', 'o', 'n'};
  uint8_t const type = map[UdfPartitionMapAt::type];
  // A type 1 map needs its 6 bytes recorded; shorter maps fall through and are rejected below.
  if (type == kPartitionMapType1 && length >= UdfType1MapAt::size) {
    *out = {kUdfMapPhysical, load_le16(map + UdfType1MapAt::partition_number), 0};
    return true;
  }
  if (type != kPartitionMapType2 || length < UdfType2MapAt::size) return false;
  const uint8_t* identifier = map + UdfType2MapAt::partition_type + UdfEntityIdAt::identifier;
  uint16_t const number = load_le16(map + UdfType2MapAt::partition_number);
  if (std::memcmp(identifier, kVirtual, sizeof kVirtual) == 0) {
    *out = {kUdfMapPhysical, number, 0};
    return true;
  }
  if (std::memcmp(identifier, kMetadata, sizeof kMetadata) == 0) {
    *out = {kUdfMapMetadata, number, load_le32(map + UdfType2MapAt::metadata_file_location)};
    return true;
  }
  return false;
}

}  // namespace

void udf_apply_logical_volume(const uint8_t* d, UdfVolumeLayout* layout, UdfCodePageDecoder code_page) {
  using At = UdfLogicalVolumeAt;
  // The label is taken even when the rest of the descriptor is rejected below.
  udf_decode_dstring(d + At::identifier, At::identifier_size, layout->label, code_page);
  uint64_t table_length = load_le32(d + At::map_table_length);
  // table_length is 64-bit so the sum cannot wrap. Maps start at byte 440, so with a 512-byte read
  // at most 72 bytes of table are accepted: one 64-byte type 2 map fits, not two.
  if (table_length + At::maps > kUdfDescriptorReadSize || load_le32(d + At::block_size) != kSectorSize) return;
  layout->has_logical_volume = true;
  UdfLongAllocation const file_set = udf_long_allocation(d + At::file_set_location);
  layout->file_set_block = file_set.block;
  layout->file_set_partition = file_set.partition;
  // Resetting the count lets a later logical volume descriptor replace the earlier maps rather
  // than append to them.
  layout->map_count = 0;
  uint32_t wanted = load_le32(d + At::map_count);
  uint32_t position = At::maps;
  const uint32_t end = At::maps + static_cast<uint32_t>(table_length);
  // position never passes end, because each map's length is checked against the bytes left, so end
  // - position cannot wrap.
  while (layout->map_count < wanted && layout->map_count < kUdfMaxMaps && end - position >= UdfType1MapAt::size) {
    const uint8_t* map = d + position;
    uint32_t length = map[UdfPartitionMapAt::length];
    // A zero length passes this check but fails both size tests in read_partition_map, so the loop
    // cannot stall.
    if (length % 2 != 0 || length > end - position) break;
    // An unknown map ends the table; maps after it are dropped, and map_count counts only those
    // before it.
    if (!read_partition_map(map, length, &layout->maps[layout->map_count])) break;
    ++layout->map_count;
    position += length;
  }
}

void udf_read_volume_sequence(UdfSectorSource& source, uint32_t sector, uint32_t length, uint8_t* buffer,
                              UdfVolumeLayout* layout, UdfCodePageDecoder code_page) {
  // Each pass reads one extent sector by sector. A volume descriptor pointer restarts the walk at
  // its extent, so a looping chain stops after 64 extents.
  for (uint32_t extents = 0; extents < kMaxSequenceExtents; ++extents) {
    uint64_t position = static_cast<uint64_t>(sector) * kSectorSize;
    // The length is in bytes but reads are whole sectors: a length of 2049 with 2048-byte sectors
    // reads 2 sectors.
    const uint64_t end = position + length;
    bool next_extent = false;
    for (; position < end && !next_extent; position += kSectorSize) {
      // Returns silently; the layout keeps whatever was gathered so far.
      if (udf_read_descriptor(source, position, buffer, kSectorSize, "UDF volume descriptor") != kOk) return;
      switch (udf_tag_id(buffer)) {
        case kUdfTagPrimaryVolume:
          udf_decode_dstring(buffer + UdfPrimaryVolumeAt::identifier, UdfPrimaryVolumeAt::identifier_size,
                             layout->label, code_page);
          layout->time = udf_file_time(buffer + UdfPrimaryVolumeAt::recording_time);
          break;
        case kUdfTagVolumePointer:
          // These overwrite the loop's parameters, and the next outer pass restarts from them.
          length = load_le32(buffer + UdfVolumePointerAt::next_sequence + UdfExtentAt::length);
          sector = load_le32(buffer + UdfVolumePointerAt::next_sequence + UdfExtentAt::location);
          next_extent = true;
          break;
        case kUdfTagPartition:
          // Partition descriptors past the capacity are dropped without an error.
          if (layout->partition_count < kUdfMaxPartitions) {
            layout->partition_numbers[layout->partition_count] = load_le16(buffer + UdfPartitionAt::number);
            layout->partition_starts[layout->partition_count] = load_le32(buffer + UdfPartitionAt::starting_location);
            layout->partition_lengths[layout->partition_count] = load_le32(buffer + UdfPartitionAt::length);
            ++layout->partition_count;
          }
          break;
        case kUdfTagLogicalVolume: udf_apply_logical_volume(buffer, layout, code_page); break;
        default: break;
      }
    }
    // The extent ended without a pointer, so the sequence is complete.
    if (!next_extent) return;
  }
}

uint32_t udf_map_start_sector(const UdfVolumeLayout& layout, uint32_t map) {
  uint32_t start = 0;
  for (uint32_t i = 0; i < layout.partition_count; ++i) {
    // map indexes layout.maps unchecked, so it must be below map_count. No break is taken, so the
    // last match wins.
    if (layout.partition_numbers[i] == layout.maps[map].partition_number) {
      start = layout.partition_starts[i];
    }
  }
  return start;
}

uint32_t udf_map_block(const uint32_t* starts, uint32_t map_count, uint16_t reference, uint32_t block) {
  uint64_t start = 0;
  // An out-of-range reference falls back to the first map's start. With no maps the block is taken
  // as an absolute sector.
  if (reference < map_count) {
    start = starts[reference];
  } else if (map_count != 0) {
    start = starts[0];
  }
  uint64_t sector = start + block;
  // For example, start 0xFFFFFF00 plus block 0x200 is 0x100000100, which clamps.
  return sector > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(sector);
}

UdfLongAllocation udf_long_allocation(const uint8_t* p) {
  return {load_le32(p + UdfLongAllocationAt::length) & kUdfExtentLengthMask, load_le32(p + UdfLongAllocationAt::block),
          load_le16(p + UdfLongAllocationAt::partition)};
}

void udf_parse_file_entry(const uint8_t* d, UdfFileEntry* e) {
  *e = UdfFileEntry{};
  // Any tag other than an extended file entry is read with the plain file entry offsets.
  bool extended = udf_tag_id(d) == kUdfTagExtendedFileEntry;
  EntryFields const& at = extended ? kExtendedFileEntryFields : kFileEntryFields;
  const uint8_t* icb_tag = d + at.icb_tag;
  uint16_t flags = load_le16(icb_tag + UdfIcbTagAt::flags);
  e->ad_type = static_cast<uint8_t>(flags & kUdfIcbAllocationForm);
  if (flags & kUdfIcbArchive) e->attributes |= kMediaAttributeArchive;
  if (flags & kUdfIcbSystem) e->attributes |= kMediaAttributeSystem;
  uint32_t ea_length = load_le32(d + at.extended_attributes_length);
  uint32_t ad_length = load_le32(d + at.descriptors_length);
  const uint32_t start = at.extended_attributes;
  e->ea_icb = udf_long_allocation(d + at.extended_attribute_icb);
  e->write_time = udf_file_time(d + at.modification_time);
  // Plain file entries leave creation_time 0; it can still come from their extended attributes.
  if (extended) e->creation_time = udf_file_time(d + UdfExtendedFileEntryAt::creation_time);

  e->file_type = icb_tag[UdfIcbTagAt::file_type];
  e->kind = kMediaKindFile;
  const uint8_t kHiddenSystem = kMediaAttributeHidden | kMediaAttributeSystem;
  switch (e->file_type) {
    case kUdfFileDirectory: e->kind = kMediaKindFolder; break;
    case kUdfFileUnspecified:
    case kUdfFileRegular:
    case kUdfFileRealTime: break;
    case kUdfFileSymbolicLink:  // its recorded data is the content
      e->attributes |= kHiddenSystem;
      break;
    default:
      e->attributes |= kHiddenSystem;
      // Metadata files keep their data; other special files have none.
      if (e->file_type != kUdfFileMetadata && e->file_type != kUdfFileMetadataMirror) ad_length = 0;
      break;
  }

  // The area must fit within the first sector: with start 176 and ea_length 100 it ends at byte
  // 276.
  if (ea_length != 0 && ea_length < kSectorSize && start + ea_length <= kSectorSize) {
    e->ea_offset = start;
    e->ea_length = ea_length;
    // The header is skipped only when it and an attribute type fit (28 bytes) and it carries a
    // valid extended attributes tag.
    if (ea_length >= kAttributeAreaWithHeader && udf_tag_valid(d + start) &&
        udf_tag_id(d + start) == kUdfTagExtendedAttributes) {
      e->ea_offset += UdfAttributeHeaderAt::size;
      e->ea_length -= UdfAttributeHeaderAt::size;
    }
  }
  // Descriptors follow the whole recorded attribute area, header included. With start 176,
  // ea_length 48 and ad_length 16, ad_offset is 224. The 64-bit sum cannot wrap.
  if (ad_length != 0 && ad_length < kSectorSize &&
      static_cast<uint64_t>(start) + ea_length + ad_length <= kSectorSize) {
    e->ad_offset = start + ea_length;
    e->ad_length = ad_length;
  }
}

bool udf_next_allocation(const uint8_t* area, uint32_t size, uint32_t* position, uint8_t ad_type, uint16_t partition,
                         UdfAllocation* out) {
  static const uint8_t kSizes[3] = {UdfShortAllocationAt::size, UdfLongAllocationAt::size,
                                    UdfExtendedAllocationAt::size};
  // The ad_type test runs first, so kSizes is never indexed past its end, and embedded data (3) is
  // refused. Testing *position > size first keeps the subtraction from wrapping.
  if (ad_type > kUdfAdExtended || *position > size || size - *position < kSizes[ad_type]) return false;
  const uint8_t* p = area + *position;
  // The length field sits first in every form.
  uint32_t raw = load_le32(p + UdfShortAllocationAt::length);
  out->type = static_cast<uint8_t>(raw >> kUdfExtentTypeShift);
  out->length = raw & kUdfExtentLengthMask;
  // A zero length ends the list whatever the extent type.
  if (out->length == 0) return false;
  switch (ad_type) {
    case kUdfAdShort:
      out->block = load_le32(p + UdfShortAllocationAt::position);
      // Short descriptors carry no partition, so the caller's reference is used.
      out->partition = partition;
      break;
    case kUdfAdLong:
      out->block = load_le32(p + UdfLongAllocationAt::block);
      out->partition = load_le16(p + UdfLongAllocationAt::partition);
      break;
    default:
      out->block = load_le32(p + UdfExtendedAllocationAt::block);
      out->partition = load_le16(p + UdfExtendedAllocationAt::partition);
      break;
  }
  *position += kSizes[ad_type];
  return true;
}

bool udf_read_extended_attributes(const uint8_t* area, size_t size, uint64_t* creation) {
  bool found = false;
  size_t position = 0;
  // position never exceeds size: it advances by a head only when a head fits and by length only
  // when length fits. So this subtraction cannot wrap.
  while (size - position >= UdfAttributeAt::size) {
    const uint8_t* a = area + position;
    uint32_t type = load_le32(a + UdfAttributeAt::type);
    uint32_t length = load_le32(a + UdfAttributeAt::length);
    if (length < UdfAttributeAt::size) {
      // A head whose length is below its own size is stepped over by one head size rather than
      // ending the scan.
      position += UdfAttributeAt::size;
      continue;
    }
    using Times = UdfFileTimesAttributeAt;
    if (type == kAttributeFileTimes && a[UdfAttributeAt::subtype] == kAttributeFileTimesSubtype &&
        length >= Times::size && size - position >= Times::size) {
      // The first timestamp is taken as the creation time only when the existence bit for creation
      // is set; a later match overwrites an earlier one.
      if (load_le32(a + Times::data_length) >= UdfTimestampAt::size &&
          (load_le32(a + Times::existence) & kFileTimeCreation) != 0) {
        *creation = udf_file_time(a + Times::first_time);
        found = true;
      }
    }
    // An attribute that overruns the area is still checked above before the scan ends.
    if (length > size - position) break;
    position += length;
  }
  return found;
}

ErrorCode udf_parse_file_identifier(const uint8_t* head, UdfFileIdentifier* out) {
  // The tag is checked before the identifier, so a corrupt descriptor is kErrorBadFormat rather
  // than the end of the folder.
  if (!udf_tag_valid(head)) return kErrorBadFormat;
  if (udf_tag_id(head) != kUdfTagFileIdentifier) return kErrorNoMoreFiles;
  out->characteristics = head[UdfFileIdentifierAt::characteristics];
  out->name_length = head[UdfFileIdentifierAt::identifier_length];
  UdfLongAllocation icb = udf_long_allocation(head + UdfFileIdentifierAt::icb);
  out->icb_length = icb.length;
  out->icb_block = icb.block;
  out->icb_partition = icb.partition;
  out->implementation_length = load_le16(head + UdfFileIdentifierAt::implementation_use_length);
  return kOk;
}

}  // namespace sm
