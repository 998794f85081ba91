/*
 * Encodes and decodes the packed format's fixed records (part header, trailer, tail records such
 * as the locator, and metadata records) and scans a carrier file to find where its own content
 * ends and where its certificates lie. Header and trailer encoders zero the buffer, write each
 * field at its PackedHeaderAt or PackedTrailerAt offset and store a CRC taken over the bytes from
 * the version field to the record's end; the decoders fill the struct and recompute that CRC. Tail
 * records carry a tag, length, type and a CRC over the bytes from the length field on. The carrier
 * scan reads through ScanSource, trying the PE layout first and then the cabinet stub.
 */
#include "container/packed_format.h"

#include <cstring>

#include "base/failure_reason.h"

namespace sm {

// Every other field is written before the CRC, which is computed over the finished bytes from the
// version offset to the header's end; the memset leaves unused bytes zero, so the same struct
// always yields the same bytes.
void packed_header_encode(const PackedHeader& h, uint8_t out[kPackedHeaderSize]) {
  memset(out, 0, kPackedHeaderSize);
  memcpy(out + PackedHeaderAt::tag, kPackedHeaderTag, 4);
  out[PackedHeaderAt::version] = h.version;
  out[PackedHeaderAt::min_reader_version] = h.min_reader_version;
  out[PackedHeaderAt::revision] = h.revision;
  memcpy(out + PackedHeaderAt::image_type, h.image_type, kPackedImageTypeSize);
  memcpy(out + PackedHeaderAt::image_id, h.image_id, kPackedIdSize);
  memcpy(out + PackedHeaderAt::set_id, h.set_id, kPackedIdSize);
  store_le64(out + PackedHeaderAt::logical_start, h.logical_start);
  store_le32(out + PackedHeaderAt::part_index, h.part_index);
  store_le32(out + PackedHeaderAt::crc,
             crc32_update(0, out + PackedHeaderAt::version, kPackedHeaderSize - PackedHeaderAt::version));
}

// All fields are filled even when the check fails, so a caller may still report what it found; the
// result is true only when the tag matches and the stored CRC equals one recomputed over the span
// the encoder used.
bool packed_header_decode(const uint8_t b[kPackedHeaderSize], PackedHeader* h) {
  h->version = b[PackedHeaderAt::version];
  h->min_reader_version = b[PackedHeaderAt::min_reader_version];
  h->revision = b[PackedHeaderAt::revision];
  memcpy(h->image_type, b + PackedHeaderAt::image_type, kPackedImageTypeSize);
  memcpy(h->image_id, b + PackedHeaderAt::image_id, kPackedIdSize);
  memcpy(h->set_id, b + PackedHeaderAt::set_id, kPackedIdSize);
  h->logical_start = load_le64(b + PackedHeaderAt::logical_start);
  h->part_index = load_le32(b + PackedHeaderAt::part_index);
  return memcmp(b + PackedHeaderAt::tag, kPackedHeaderTag, 4) == 0 &&
         load_le32(b + PackedHeaderAt::crc) ==
             crc32_update(0, b + PackedHeaderAt::version, kPackedHeaderSize - PackedHeaderAt::version);
}

// Same pattern as the header: zero, write fields, then seal with the CRC from the version offset
// to the trailer's end.
void packed_trailer_encode(const PackedTrailer& t, uint8_t out[kPackedTrailerSize]) {
  memset(out, 0, kPackedTrailerSize);
  memcpy(out + PackedTrailerAt::tag, kPackedTrailerTag, 4);
  out[PackedTrailerAt::version] = t.version;
  out[PackedTrailerAt::min_reader_version] = t.min_reader_version;
  out[PackedTrailerAt::revision] = t.revision;
  memcpy(out + PackedTrailerAt::image_type, t.image_type, kPackedImageTypeSize);
  memcpy(out + PackedTrailerAt::image_id, t.image_id, kPackedIdSize);
  out[PackedTrailerAt::digest_method] = t.digest_method;
  out[PackedTrailerAt::cipher_method] = t.cipher_method;
  store_le64(out + PackedTrailerAt::block_count, t.block_count);
  store_le32(out + PackedTrailerAt::block_size, t.block_size);
  store_le32(out + PackedTrailerAt::last_block_bytes, t.last_block_bytes);
  store_le32(out + PackedTrailerAt::metadata_size, t.metadata_size);
  out[PackedTrailerAt::compression_method] = t.compression_method;
  out[PackedTrailerAt::lzma_properties] = t.lzma_properties;
  memcpy(out + PackedTrailerAt::image_digest, t.image_digest, kPackedImageDigestSize);
  store_le32(out + PackedTrailerAt::crc,
             crc32_update(0, out + PackedTrailerAt::version, kPackedTrailerSize - PackedTrailerAt::version));
}

// Fields are filled whatever the outcome; true only for a matching tag and CRC.
bool packed_trailer_decode(const uint8_t b[kPackedTrailerSize], PackedTrailer* t) {
  t->version = b[PackedTrailerAt::version];
  t->min_reader_version = b[PackedTrailerAt::min_reader_version];
  t->revision = b[PackedTrailerAt::revision];
  memcpy(t->image_type, b + PackedTrailerAt::image_type, kPackedImageTypeSize);
  memcpy(t->image_id, b + PackedTrailerAt::image_id, kPackedIdSize);
  t->digest_method = b[PackedTrailerAt::digest_method];
  t->cipher_method = b[PackedTrailerAt::cipher_method];
  t->block_count = load_le64(b + PackedTrailerAt::block_count);
  t->block_size = load_le32(b + PackedTrailerAt::block_size);
  t->last_block_bytes = load_le32(b + PackedTrailerAt::last_block_bytes);
  t->metadata_size = load_le32(b + PackedTrailerAt::metadata_size);
  t->compression_method = b[PackedTrailerAt::compression_method];
  t->lzma_properties = b[PackedTrailerAt::lzma_properties];
  memcpy(t->image_digest, b + PackedTrailerAt::image_digest, kPackedImageDigestSize);
  return memcmp(b + PackedTrailerAt::tag, kPackedTrailerTag, 4) == 0 &&
         load_le32(b + PackedTrailerAt::crc) ==
             crc32_update(0, b + PackedTrailerAt::version, kPackedTrailerSize - PackedTrailerAt::version);
}

// Version 0 is refused, and so is any image that demands a reader newer than version 1: version 3
// with minimum 1 passes, version 2 with minimum 2 does not.
bool packed_version_readable(uint8_t version, uint8_t min_reader_version) {
  return version >= 1 && min_reader_version <= 1;
}

bool packed_image_type_is_iso(const char type[5]) {
  // Up to the first NUL or all five bytes: "iso" in any letter case and nothing more.
  size_t n = 0;
  while (n < 5 && type[n] != 0) ++n;
  // The length counts bytes up to the first NUL: "ISO" followed by NULs gives 3 and passes, "isox"
  // gives 4 and "is" gives 2, so both fail.
  if (n != 3) return false;
  static const char kIso[] = "iso";
  for (size_t i = 0; i < 3; ++i) {
    char c = type[i];
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    if (c != kIso[i]) return false;
  }
  return true;
}

// Only the tag is checked here; the CRC span depends on the length field, so the caller checks
// length, type and CRC.
bool packed_tail_head_decode(const uint8_t b[kPackedTailHeadSize], PackedTailHead* head) {
  head->crc = load_le32(b + PackedTailAt::crc);
  head->length = load_le32(b + PackedTailAt::length);
  head->type = b[PackedTailAt::type];
  return memcmp(b + PackedTailAt::tag, kPackedTailTag, 4) == 0;
}

// The record is `length` bytes long. Bytes 13 to 15 are cleared before the CRC is taken, so they
// hold a fixed value; the CRC runs from the length field to the record's end.
void packed_tail_record_seal(uint8_t* record, uint32_t length, uint8_t type) {
  memcpy(record + PackedTailAt::tag, kPackedTailTag, 4);
  store_le32(record + PackedTailAt::length, length);
  record[PackedTailAt::type] = type;
  record[13] = record[14] = record[15] = 0;
  store_le32(record + PackedTailAt::crc, crc32_update(0, record + PackedTailAt::length, length - PackedTailAt::length));
}

void packed_locator_encode(const uint8_t image_id[16], uint64_t distance, uint8_t out[kPackedLocatorSize]) {
  memset(out, 0, kPackedLocatorSize);
  memcpy(out + PackedTailAt::locator_image_id, image_id, kPackedIdSize);
  store_le64(out + PackedTailAt::locator_distance, distance);
  packed_tail_record_seal(out, kPackedLocatorSize, kPackedTailLocator);
}

// Checks tag, exact size and type, CRC and image id, in that order; `distance` is written only
// when all of them pass.
bool packed_locator_decode(const uint8_t b[kPackedLocatorSize], const uint8_t image_id[16], uint64_t* distance) {
  PackedTailHead head;
  if (!packed_tail_head_decode(b, &head)) return false;
  if (head.length != kPackedLocatorSize || head.type != kPackedTailLocator) return false;
  if (head.crc != crc32_update(0, b + PackedTailAt::length, kPackedLocatorSize - PackedTailAt::length)) return false;
  if (memcmp(b + PackedTailAt::locator_image_id, image_id, kPackedIdSize) != 0) return false;
  *distance = load_le64(b + PackedTailAt::locator_distance);
  return true;
}

// Each record is a fixed header and `length` payload bytes, and the next starts at that total
// rounded up to kPackedAlign. A zero length ends the walk early with kOk, so zero padding after
// the last record is accepted.
ErrorCode packed_metadata_walk(const uint8_t* area, uint32_t size, PackedMetadataVisit visit, void* context) {
  uint64_t at = 0;
  while (at < size) {
    if (size - at < PackedMetadataAt::payload)
      return fail(kErrorBadFormat, "metadata record at byte %1: cut short", at);
    const uint8_t* r = area + at;
    uint32_t length = load_le32(r + PackedMetadataAt::length);
    if (length == 0) break;
    uint64_t position = load_le64(r + PackedMetadataAt::position);
    // Written as a subtraction so the bound cannot overflow; the check above guarantees that size
    // - at covers the header.
    if (uint64_t(length) > size - at - PackedMetadataAt::payload) {
      return fail(kErrorBadFormat, "metadata record at byte %1: %2 bytes run past the metadata", at, length);
    }
    // The range [position, position + length) must fit in 64 bits, so a visitor can compute its
    // end.
    if (position > UINT64_MAX - length) {
      return fail(kErrorBadFormat, "metadata record at byte %1: its image position overflows", at);
    }
    PackedMetadataRecord record{r, length, position, r + PackedMetadataAt::payload};
    // A visitor's failure stops the walk and is returned unchanged.
    ErrorCode e = visit(context, record);
    if (e != kOk) return e;
    at = packed_round_up(at + PackedMetadataAt::payload + length, kPackedAlign);
  }
  return kOk;
}

// Neither pads nor aligns; the caller sizes `out` for the header plus `length` and handles the
// kPackedAlign rounding.
void packed_metadata_record_encode(const uint8_t tag[4], uint64_t position, const uint8_t* payload, uint32_t length,
                                   uint8_t* out) {
  memcpy(out + PackedMetadataAt::tag, tag, 4);
  store_le32(out + PackedMetadataAt::length, length);
  store_le64(out + PackedMetadataAt::position, position);
  if (length > 0) memcpy(out + PackedMetadataAt::payload, payload, length);
}

namespace {

// Reads pieces of the scanned file: from the caller's prefix when it holds
// them, otherwise through the read function, with a small window so that a walk
// over many certificate entries does not read them one at a time.
class ScanSource {
 public:
  // The prefix is borrowed, so it must outlive the source; the window starts empty.
  ScanSource(const uint8_t* prefix, size_t prefix_length, uint64_t file_size, CarrierReadFn read, void* context)
      : prefix_(prefix), prefix_length_(prefix_length), file_size_(file_size), read_(read), context_(context) {}

  // Gives `length` (at most 64) bytes at `offset`, or null when they cannot be had.
  const uint8_t* at(uint64_t offset, uint32_t length) {
    // Rejects ranges past the file's end without computing offset + length, which could overflow.
    if (offset > file_size_ || file_size_ - offset < length) return nullptr;
    // The prefix serves a range only when it holds all of it; a range straddling the prefix's end
    // goes to the window.
    if (offset + length <= prefix_length_) return prefix_ + offset;
    if (window_valid_ && offset >= window_start_ && offset + length <= window_start_ + window_length_) {
      return window_ + (offset - window_start_);
    }
    if (read_ == nullptr) return nullptr;
    // Refills the window from `offset` with up to 4096 bytes, clamped to the file's end; the
    // earlier check makes `want` at least `length`.
    uint64_t want = file_size_ - offset;
    if (want > sizeof(window_)) want = sizeof(window_);
    if (!read_(context_, offset, window_, uint32_t(want))) {
      // A failed read drops the window, so bytes from an earlier fill are never served for the new
      // offset.
      window_valid_ = false;
      return nullptr;
    }
    window_valid_ = true;
    window_start_ = offset;
    window_length_ = uint32_t(want);
    return window_;
  }

 private:
  const uint8_t* prefix_;
  size_t prefix_length_;
  uint64_t file_size_;
  CarrierReadFn read_;
  void* context_;
  bool window_valid_ = false;
  uint64_t window_start_ = 0;
  uint32_t window_length_ = 0;
  uint8_t window_[4096];
};

// v & (v - 1) clears the lowest set bit and is zero only for a power of two; v >= 4 excludes 0, 1
// and 2.
bool power_of_two_in_range(uint32_t v) { return v >= 4 && v <= 16384 && (v & (v - 1)) == 0; }

bool scan_pe(ScanSource& src, uint64_t file_size, CarrierInfo* info) {
  const uint8_t* dos = src.at(0, 64);
  // DOS header: the "MZ" mark and, at byte 60, the file offset of the PE signature, which must be
  // 4-aligned.
  if (dos == nullptr || dos[0] != 'M' || dos[1] != 'Z') return false;
  uint32_t pe = load_le32(dos + 60);
  if (pe % 4 != 0) return false;
  const uint8_t* coff = src.at(pe, 24);
  if (coff == nullptr || memcmp(coff, "PE\0\0", 4) != 0) return false;
  uint32_t sections = load_le16(coff + 6);
  uint32_t optional_size = load_le16(coff + 20);
  // 224 bytes is the PE32 optional header's size with all 16 data directories; PE32+ needs 240,
  // checked below.
  if (sections == 0 || optional_size % 4 != 0 || optional_size < 224) return false;
  uint64_t opt = uint64_t(pe) + 24;
  const uint8_t* o = src.at(opt, 40);
  if (o == nullptr) return false;
  uint16_t magic = load_le16(o);
  uint64_t count_at, dirs_at;
  // The magic selects PE32 (0x10B) or PE32+ (0x20B), which moves the directory count and the
  // directory array.
  if (magic == 0x10B) {
    count_at = 92;
    dirs_at = 96;
  } else if (magic == 0x20B) {
    if (optional_size < 240) return false;
    count_at = 108;
    dirs_at = 112;
  } else {
    return false;
  }
  // Section alignment (byte 32) and file alignment (byte 36) must both be powers of two from 4 to
  // 16384.
  if (!power_of_two_in_range(load_le32(o + 32)) || !power_of_two_in_range(load_le32(o + 36))) return false;
  const uint8_t* c = src.at(opt + count_at, 4);
  if (c == nullptr || load_le32(c) < 16) return false;
  // Directory 4, eight bytes per entry, is the certificate table; its first word is a file offset,
  // not a virtual address.
  const uint8_t* cert_dir = src.at(opt + dirs_at + 4 * 8, 8);
  if (cert_dir == nullptr) return false;
  uint32_t cert_offset = load_le32(cert_dir);
  uint32_t cert_size = load_le32(cert_dir + 4);

  // carrier_end is the largest section end in the file; for sections at 0x400 of size 0x1000 and
  // at 0x1400 of size 0x200 it becomes 0x1600. A section ending past 32 bits rejects the file.
  uint64_t carrier_end = 0;
  uint64_t table = opt + optional_size;
  for (uint32_t i = 0; i < sections; ++i) {
    const uint8_t* s = src.at(table + uint64_t(i) * 40, 40);
    if (s == nullptr) return false;
    uint64_t va = load_le32(s + 12);
    uint64_t raw_size = load_le32(s + 16);
    uint64_t raw_ptr = load_le32(s + 20);
    if (raw_ptr + raw_size > 0xFFFFFFFFull || va + raw_size > 0xFFFFFFFFull) return false;
    if (raw_ptr + raw_size > carrier_end) carrier_end = raw_ptr + raw_size;
  }

  CarrierInfo out;
  out.kind = CarrierKind::kPe;
  out.carrier_end = carrier_end;
  uint64_t table_end = uint64_t(cert_offset) + cert_size;
  // Entries are walked only when the table's start and end are 4-aligned and one 8-byte entry
  // header fits.
  if (cert_offset % 4 == 0 && table_end % 4 == 0 && cert_size >= 8) {
    uint64_t at = cert_offset;
    bool first = true;
    uint64_t last_signed_end = 0;
    // Each entry starts with its length, revision and type, and the next begins 8-aligned: an
    // entry at 0x2000 of length 0x5A5 moves `at` to 0x25A8. A zero, overlong or unreadable entry
    // stops the walk.
    while (table_end - at >= 8) {
      const uint8_t* e = src.at(at, 8);
      if (e == nullptr) break;
      uint32_t length = load_le32(e);
      uint16_t revision = load_le16(e + 4);
      uint16_t type = load_le16(e + 6);
      if (length == 0 || length > table_end - at) break;
      if (first) out.cert_start = cert_offset;
      first = false;
      uint64_t end = packed_round_up(at + length, 8);
      if (revision != 0 && type != 0) last_signed_end = end;
      at = end;
    }
    // A table at offset 0 leaves cert_start at 0, so no secondary is set either; otherwise
    // secondary lies 8 bytes past the last entry with nonzero revision and type.
    if (out.cert_start != 0 && last_signed_end != 0) out.secondary = last_signed_end + 8;
  }
  (void)file_size;
  *info = out;
  return true;
}

// The stub must be at least kCabinetStubSize bytes and carry "MSCF" and its tag at 176. The word
// at 44 becomes cert_start and may be 0 or at least the stub size; one at 184 (tail + 8) names
// secondary, which requires a nonzero cert_start and must not precede it.
bool scan_cabinet(ScanSource& src, uint64_t file_size, CarrierInfo* info) {
  if (file_size < kCabinetStubSize) return false;
  const uint8_t* b = src.at(0, 64);
  const uint8_t* tail = src.at(176, 16);
  if (b == nullptr || tail == nullptr) return false;
  if (memcmp(b, "MSCF", 4) != 0 || memcmp(tail, "cabstub1", 8) != 0) return false;
  uint32_t signature = load_le32(b + 44);
  uint32_t secondary = load_le32(tail + 8);
  if (signature != 0 && signature < kCabinetStubSize) return false;
  if (signature == 0 && secondary != 0) return false;
  if (secondary != 0 && secondary < signature) return false;
  CarrierInfo out;
  out.kind = CarrierKind::kCabinet;
  out.carrier_end = kCabinetStubSize;
  out.cert_start = signature;
  if (secondary != 0) {
    out.secondary = secondary;
  } else if (signature != 0) {
    // Without an explicit secondary it is derived: cert_start 0x200 with 0x100 at byte 48 gives
    // 0x320.
    out.secondary = uint64_t(signature) + load_le32(b + 48) + 32;
  }
  *info = out;
  return true;
}

}  // namespace

// The prefix length is clamped to the file size, and info is reset before each attempt, so fields
// a failed PE scan filled never leak into the cabinet result or the final default.
void packed_carrier_scan(const uint8_t* prefix, size_t prefix_length, uint64_t file_size, CarrierReadFn read,
                         void* context, CarrierInfo* info) {
  *info = CarrierInfo();
  if (prefix_length > file_size) prefix_length = size_t(file_size);
  ScanSource src(prefix, prefix_length, file_size, read, context);
  if (scan_pe(src, file_size, info)) return;
  *info = CarrierInfo();
  if (scan_cabinet(src, file_size, info)) return;
  *info = CarrierInfo();
}

// Every byte not set here is zero, so the fields at 44 and 184 are 0 and scan_cabinet accepts the
// stub with no certificates.
void packed_cabinet_stub_encode(uint8_t out[kCabinetStubSize]) {
  memset(out, 0, kCabinetStubSize);
  memcpy(out, "MSCF", 4);
  store_le32(out + 8, kCabinetStubSize);  // cbCabinet: the stub alone
  out[24] = 3;                            // versionMinor
  out[25] = 1;                            // versionMajor
  out[30] = 0x04;                         // cfhdrRESERVE_PRESENT: the reserve area holds the fields below
  // cbCFHeader: the reserve area runs from 40 to the end of the stub.
  out[36] = uint8_t(kCabinetStubSize - 40);
  out[37] = 0;
  memcpy(out + 176, "cabstub1", 8);
}

}  // namespace sm
