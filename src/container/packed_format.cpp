/*
 * Encodes and decodes the byte layouts of the packed image format: part headers, the trailer, tail
 * records such as the locator, and the tagged records of the metadata area. It also scans a
 * carrier, either a PE executable or a cabinet stub, for where the image and its certificates lie.
 * Integers are little-endian. Headers, trailers and tail records start with a four-byte tag and a
 * CRC-32 at offset 4 that covers every byte from offset 8 to the record's end. The decoders fill
 * their output before checking it, so the output means something only when they return true.
 */
#include "container/packed_format.h"

#include <cstring>

namespace sm {

// The block is zeroed first, so bytes that no field writes are zero and still covered by the CRC;
// the CRC is stored last because it covers offsets 8 onward, which must already be final.
void packed_header_encode(const PackedHeader& h, uint8_t out[kPackedHeaderSize]) {
  memset(out, 0, kPackedHeaderSize);
  memcpy(out, kPackedHeaderTag, 4);
  out[8] = h.version;
  out[9] = h.min_reader_version;
  out[10] = h.revision;
  memcpy(out + 11, h.image_type, 5);
  memcpy(out + 16, h.image_id, 16);
  memcpy(out + 32, h.set_id, 16);
  store_le64(out + 48, h.logical_start);
  store_le32(out + 56, h.part_index);
  store_le32(out + 4, crc32_update(0, out + 8, kPackedHeaderSize - 8));
}

// Fields are filled even when the tag or CRC does not match; the result is true only when both
// match.
bool packed_header_decode(const uint8_t b[kPackedHeaderSize], PackedHeader* h) {
  h->version = b[8];
  h->min_reader_version = b[9];
  h->revision = b[10];
  memcpy(h->image_type, b + 11, 5);
  memcpy(h->image_id, b + 16, 16);
  memcpy(h->set_id, b + 32, 16);
  h->logical_start = load_le64(b + 48);
  h->part_index = load_le32(b + 56);
  return memcmp(b, kPackedHeaderTag, 4) == 0 && load_le32(b + 4) == crc32_update(0, b + 8, kPackedHeaderSize - 8);
}

// Same scheme as the header: a zeroed block, fields at fixed offsets with the gaps left zero, the
// 64-byte image digest at 128, and the CRC over offsets 8 to the end written last.
void packed_trailer_encode(const PackedTrailer& t, uint8_t out[kPackedTrailerSize]) {
  memset(out, 0, kPackedTrailerSize);
  memcpy(out, kPackedTrailerTag, 4);
  out[8] = t.version;
  out[9] = t.min_reader_version;
  out[10] = t.revision;
  memcpy(out + 11, t.image_type, 5);
  memcpy(out + 16, t.image_id, 16);
  out[32] = t.digest_method;
  out[33] = t.cipher_method;
  store_le64(out + 64, t.block_count);
  store_le32(out + 72, t.block_size);
  store_le32(out + 76, t.last_block_bytes);
  store_le32(out + 80, t.metadata_size);
  out[84] = t.compression_method;
  out[85] = t.lzma_properties;
  memcpy(out + 128, t.image_digest, 64);
  store_le32(out + 4, crc32_update(0, out + 8, kPackedTrailerSize - 8));
}

// As with the header, fields are filled first and the result only tells whether tag and CRC match;
// image id, version and image type are left for the caller to check.
bool packed_trailer_decode(const uint8_t b[kPackedTrailerSize], PackedTrailer* t) {
  t->version = b[8];
  t->min_reader_version = b[9];
  t->revision = b[10];
  memcpy(t->image_type, b + 11, 5);
  memcpy(t->image_id, b + 16, 16);
  t->digest_method = b[32];
  t->cipher_method = b[33];
  t->block_count = load_le64(b + 64);
  t->block_size = load_le32(b + 72);
  t->last_block_bytes = load_le32(b + 76);
  t->metadata_size = load_le32(b + 80);
  t->compression_method = b[84];
  t->lzma_properties = b[85];
  memcpy(t->image_digest, b + 128, 64);
  return memcmp(b, kPackedTrailerTag, 4) == 0 &&
         load_le32(b + 4) == crc32_update(0, b + 8, kPackedTrailerSize - 8);
}

// Any version from 1 up is accepted as long as the file says a version-1 reader can read it.
// Version 3 with minimum 1 passes, version 2 with minimum 2 does not, and version 0 never does.
bool packed_version_readable(uint8_t version, uint8_t min_reader_version) {
  return version >= 1 && min_reader_version <= 1;
}

bool packed_image_type_is_iso(const char type[5]) {
  // Up to the first NUL or all five bytes: "iso" in any letter case and nothing more.
  size_t n = 0;
  while (n < 5 && type[n] != 0) ++n;
  // "ISO" followed by a NUL passes. "isox" has four bytes before any NUL and fails. "iso" followed
  // by a NUL and more bytes passes, because counting stops at the first NUL.
  if (n != 3) return false;
  static const char kIso[] = "iso";
  for (size_t i = 0; i < 3; ++i) {
    char c = type[i];
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    if (c != kIso[i]) return false;
  }
  return true;
}

// Only the tag is checked; the caller must check CRC, length and type, as packed_locator_decode
// does.
bool packed_tail_head_decode(const uint8_t b[kPackedTailHeadSize], PackedTailHead* head) {
  head->crc = load_le32(b + 4);
  head->length = load_le32(b + 8);
  head->type = b[12];
  return memcmp(b, kPackedTailTag, 4) == 0;
}

// The CRC covers bytes 8 up to `length`, so the payload from offset 16 must be in place before
// sealing; bytes 13 to 15 are cleared here.
void packed_tail_record_seal(uint8_t* record, uint32_t length, uint8_t type) {
  memcpy(record, kPackedTailTag, 4);
  store_le32(record + 8, length);
  record[12] = type;
  record[13] = record[14] = record[15] = 0;
  store_le32(record + 4, crc32_update(0, record + 8, length - 8));
}

// Puts the image id at 16 and the 64-bit distance at 32, with zeros elsewhere; head and CRC come
// from the seal. add_part reads the distance as how far the trailer's end lies before the end of
// its region.
void packed_locator_encode(const uint8_t image_id[16], uint64_t distance, uint8_t out[kPackedLocatorSize]) {
  memset(out, 0, kPackedLocatorSize);
  memcpy(out + 16, image_id, 16);
  store_le64(out + 32, distance);
  packed_tail_record_seal(out, kPackedLocatorSize, kPackedTailLocator);
}

// The record is accepted only when tag, length, type, CRC and image id all match; *distance is
// written only then.
bool packed_locator_decode(const uint8_t b[kPackedLocatorSize], const uint8_t image_id[16], uint64_t* distance) {
  PackedTailHead head;
  if (!packed_tail_head_decode(b, &head)) return false;
  if (head.length != kPackedLocatorSize || head.type != kPackedTailLocator) return false;
  if (head.crc != crc32_update(0, b + 8, kPackedLocatorSize - 8)) return false;
  if (memcmp(b + 16, image_id, 16) != 0) return false;
  *distance = load_le64(b + 32);
  return true;
}

// Walks records laid out as a four-byte tag, a 32-bit payload length at 4, a 64-bit position at 8
// and the payload at 16. Each record starts at the first kPackedAlign boundary after the previous
// payload. A zero length ends the walk with kOk, so zero bytes at the end of the area stop it. A
// head that does not fit, a payload past the area, or a position whose end would pass 2^64 gives
// kErrorBadFormat. The first non-kOk result from visit stops the walk and is returned.
ErrorCode packed_metadata_walk(const uint8_t* area, uint32_t size, PackedMetadataVisit visit, void* context) {
  // `at` is 64-bit, so at + 16 + length cannot wrap even when length is near 2^32.
  uint64_t at = 0;
  while (at < size) {
    if (size - at < 16) return kErrorBadFormat;
    const uint8_t* r = area + at;
    uint32_t length = load_le32(r + 4);
    if (length == 0) break;
    uint64_t position = load_le64(r + 8);
    if (uint64_t(length) > size - at - 16) return kErrorBadFormat;
    // Makes sure that position + length, the end of the range the record covers, fits in 64 bits
    // for the visitor.
    if (position > UINT64_MAX - length) return kErrorBadFormat;
    PackedMetadataRecord record{r, length, position, r + 16};
    ErrorCode e = visit(context, record);
    if (e != kOk) return e;
    // For example, a record at 0 with a 5-byte payload ends at 21, and the next one starts at 21
    // rounded up to kPackedAlign.
    at = packed_round_up(at + 16 + length, kPackedAlign);
  }
  return kOk;
}

// Writes only the 16-byte head and the payload, with no padding to kPackedAlign, so `out` needs 16
// + length bytes and the caller places the next record.
void packed_metadata_record_encode(const uint8_t tag[4], uint64_t position, const uint8_t* payload,
                                   uint32_t length, uint8_t* out) {
  memcpy(out, tag, 4);
  store_le32(out + 4, length);
  store_le64(out + 8, position);
  if (length > 0) memcpy(out + 16, payload, length);
}

namespace {

// Reads pieces of the scanned file: from the caller's prefix when it holds
// them, otherwise through the read function, with a small window so that a walk
// over many certificate entries does not read them one at a time.
class ScanSource {
 public:
  ScanSource(const uint8_t* prefix, size_t prefix_length, uint64_t file_size, CarrierReadFn read, void* context)
      : prefix_(prefix), prefix_length_(prefix_length), file_size_(file_size), read_(read), context_(context) {}

  // Gives `length` (at most 64) bytes at `offset`, or null when they cannot be had.
  const uint8_t* at(uint64_t offset, uint32_t length) {
    // The offset is compared with the size before the remainder is, so offset + length is never
    // computed in a way that could wrap.
    if (offset > file_size_ || file_size_ - offset < length) return nullptr;
    // Bytes that lie wholly inside the caller's prefix are served from it without a read.
    if (offset + length <= prefix_length_) return prefix_ + offset;
    if (window_valid_ && offset >= window_start_ && offset + length <= window_start_ + window_length_) {
      return window_ + (offset - window_start_);
    }
    if (read_ == nullptr) return nullptr;
    // The window is refilled from `offset` with up to 4096 bytes, or up to the end of the file;
    // since file_size_ - offset is at least length here, the window holds all the requested bytes.
    uint64_t want = file_size_ - offset;
    if (want > sizeof(window_)) want = sizeof(window_);
    if (!read_(context_, offset, window_, uint32_t(want))) {
      // A failed read marks the window empty, so later calls do not serve bytes from an earlier
      // fill.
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

// Accepts 4, 8, 16 and so on up to 16384; v & (v - 1) is zero only for powers of two and for zero,
// which the lower bound excludes.
bool power_of_two_in_range(uint32_t v) { return v >= 4 && v <= 16384 && (v & (v - 1)) == 0; }

// Checks the PE layout: "MZ", a 4-aligned header offset at 60, the "PE\0\0" signature, a nonzero
// section count, and an optional header of at least 224 bytes that is a multiple of 4. The magic
// value selects where the data-directory count and the directories lie. Directory 4 is the
// certificate table, whose offset is a file offset. Returns false on any mismatch or unreadable
// piece.
bool scan_pe(ScanSource& src, uint64_t file_size, CarrierInfo* info) {
  const uint8_t* dos = src.at(0, 64);
  if (dos == nullptr || dos[0] != 'M' || dos[1] != 'Z') return false;
  uint32_t pe = load_le32(dos + 60);
  if (pe % 4 != 0) return false;
  const uint8_t* coff = src.at(pe, 24);
  if (coff == nullptr || memcmp(coff, "PE\0\0", 4) != 0) return false;
  uint32_t sections = load_le16(coff + 6);
  uint32_t optional_size = load_le16(coff + 20);
  if (sections == 0 || optional_size % 4 != 0 || optional_size < 224) return false;
  uint64_t opt = uint64_t(pe) + 24;
  const uint8_t* o = src.at(opt, 40);
  if (o == nullptr) return false;
  uint16_t magic = load_le16(o);
  uint64_t count_at, dirs_at;
  if (magic == 0x10B) {
    count_at = 92;
    dirs_at = 96;
  } else if (magic == 0x20B) {
    // The 0x20B form has a larger optional header, so 240 bytes are required before its
    // directories are read.
    if (optional_size < 240) return false;
    count_at = 108;
    dirs_at = 112;
  } else {
    return false;
  }
  // Offsets 32 and 36 of the optional header hold the section and file alignment, and both must be
  // powers of two from 4 to 16384.
  if (!power_of_two_in_range(load_le32(o + 32)) || !power_of_two_in_range(load_le32(o + 36))) return false;
  const uint8_t* c = src.at(opt + count_at, 4);
  // At least 16 directories are required, so the certificate entry read next is among the declared
  // ones.
  if (c == nullptr || load_le32(c) < 16) return false;
  const uint8_t* cert_dir = src.at(opt + dirs_at + 4 * 8, 8);
  if (cert_dir == nullptr) return false;
  uint32_t cert_offset = load_le32(cert_dir);
  uint32_t cert_size = load_le32(cert_dir + 4);

  uint64_t carrier_end = 0;
  uint64_t table = opt + optional_size;
  for (uint32_t i = 0; i < sections; ++i) {
    const uint8_t* s = src.at(table + uint64_t(i) * 40, 40);
    if (s == nullptr) return false;
    uint64_t va = load_le32(s + 12);
    uint64_t raw_size = load_le32(s + 16);
    uint64_t raw_ptr = load_le32(s + 20);
    // A section whose raw end or virtual end passes 32 bits rejects the file; otherwise the
    // highest raw end becomes carrier_end.
    if (raw_ptr + raw_size > 0xFFFFFFFFull || va + raw_size > 0xFFFFFFFFull) return false;
    if (raw_ptr + raw_size > carrier_end) carrier_end = raw_ptr + raw_size;
  }

  CarrierInfo out;
  out.kind = CarrierKind::kPe;
  out.carrier_end = carrier_end;
  uint64_t table_end = uint64_t(cert_offset) + cert_size;
  // The table is walked only when its offset and end are 4-aligned and it can hold one 8-byte
  // entry head.
  if (cert_offset % 4 == 0 && table_end % 4 == 0 && cert_size >= 8) {
    uint64_t at = cert_offset;
    bool first = true;
    uint64_t last_signed_end = 0;
    while (table_end - at >= 8) {
      const uint8_t* e = src.at(at, 8);
      if (e == nullptr) break;
      uint32_t length = load_le32(e);
      uint16_t revision = load_le16(e + 4);
      uint16_t type = load_le16(e + 6);
      // A zero or overrunning length ends the walk but keeps what was found; cert_start is set
      // only once the first entry passes this check.
      if (length == 0 || length > table_end - at) break;
      if (first) out.cert_start = cert_offset;
      first = false;
      // Entries are rounded up to 8 bytes: an entry of length 13 at 0 is followed by the next one
      // at 16.
      uint64_t end = packed_round_up(at + length, 8);
      if (revision != 0 && type != 0) last_signed_end = end;
      at = end;
    }
    // secondary is set only when the table started and some entry had nonzero revision and type;
    // it then lies 8 bytes past the rounded end of the last such entry.
    if (out.cert_start != 0 && last_signed_end != 0) out.secondary = last_signed_end + 8;
  }
  (void)file_size;
  *info = out;
  return true;
}

// Accepts only a stub of at least kCabinetStubSize bytes with "MSCF" at 0 and "cabstub1" at 176,
// as packed_cabinet_stub_encode writes them. The 32-bit value at 44 gives cert_start and the one
// at 184 gives secondary. A nonzero cert_start must be at least the stub size, a secondary needs a
// cert_start, and secondary must not be below cert_start.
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
    // Without a stored secondary, it is derived: with cert_start 4096 and 1000 at offset 48,
    // secondary is 4096 + 1000 + 32 = 5128.
    out.secondary = uint64_t(signature) + load_le32(b + 48) + 32;
  }
  *info = out;
  return true;
}

}  // namespace

void packed_carrier_scan(const uint8_t* prefix, size_t prefix_length, uint64_t file_size, CarrierReadFn read,
                         void* context, CarrierInfo* info) {
  *info = CarrierInfo();
  // Clamping keeps ScanSource from serving prefix bytes beyond the file's end.
  if (prefix_length > file_size) prefix_length = size_t(file_size);
  ScanSource src(prefix, prefix_length, file_size, read, context);
  // PE is tried first and the cabinet second. info is reset after each failure, so no partial
  // fields remain, and a file that matches neither leaves a default CarrierInfo.
  if (scan_pe(src, file_size, info)) return;
  *info = CarrierInfo();
  if (scan_cabinet(src, file_size, info)) return;
  *info = CarrierInfo();
}

// Writes the stub that scan_cabinet recognizes, with its cert_start and secondary fields left
// zero.
void packed_cabinet_stub_encode(uint8_t out[kCabinetStubSize]) {
  memset(out, 0, kCabinetStubSize);
  memcpy(out, "MSCF", 4);
  store_le32(out + 8, kCabinetStubSize);  // cbCabinet: the stub alone
  out[24] = 3;                              // versionMinor
  out[25] = 1;                              // versionMajor
  out[30] = 0x04;                           // cfhdrRESERVE_PRESENT: the reserve area holds the fields below
  // cbCFHeader: the reserve area runs from 40 to the end of the stub.
  out[36] = uint8_t(kCabinetStubSize - 40);
  // The high byte of the 16-bit cbCFHeader is zero, so the reserve length must fit in the low
  // byte.
  out[37] = 0;
  memcpy(out + 176, "cabstub1", 8);
}

}  // namespace sm
