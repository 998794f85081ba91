// The packed image device: finds the parts of a packed image, authenticates
// its trailer and tables, and fetches, checks and decodes its blocks; reads go
// through the block cache of packed_cache.cpp.
#include <cstdlib>
#include <cstring>
#include <new>

#include "base/format.h"
#include "base/glob.h"
#include "base/piece.h"
#include "base/text.h"
#include "container/packed_device.h"
#include "container/registry.h"
#include "os/file.h"
#include "os/file_info.h"
#include "os/listing.h"
#include "os/path.h"

namespace sm {

using packed::PackedImageDevice;

namespace {

constexpr uint32_t kOpenReadShared = OPEN_QUERY | OPEN_READ;
constexpr uint32_t kOpenReadDenyWrite = OPEN_QUERY | OPEN_READ | OPEN_DENY_WRITE;

constexpr uint32_t kCacheEntries = 6;
constexpr uint32_t kScratchSize = 262144;
constexpr uint32_t kScanPrefix = 4096;
// A part index beyond this cannot come from a real image; such a header would
// only make the part table huge.
constexpr uint32_t kMaxPartCount = 1u << 20;

// ---- file access -------------------------------------------------------------

bool scan_read(void* context, uint64_t offset, uint8_t* buffer, uint32_t length) {
  uint32_t got = 0;
  return file_read_at(*static_cast<FileHandle*>(context), offset, buffer, length, &got) == kOk && got == length;
}

// Carrier scan of an open file: the first bytes are read here, the rest on demand.
ErrorCode scan_file(FileHandle handle, const uint8_t* prefix, uint32_t prefix_length, CarrierInfo* info) {
  *info = CarrierInfo();
  uint64_t size = 0;
  ErrorCode e = file_get_size(handle, &size);
  if (e != kOk) return e;
  uint8_t own[kScanPrefix];
  if (prefix == nullptr || prefix_length < kScanPrefix) {
    uint32_t want = size < kScanPrefix ? uint32_t(size) : kScanPrefix;
    uint32_t got = 0;
    if (file_read_at(handle, 0, own, want, &got) != kOk) return kOk;  // unreadable: no carrier
    prefix = own;
    prefix_length = got;
  }
  packed_carrier_scan(prefix, prefix_length, size, scan_read, &handle, info);
  return kOk;
}

constexpr char kNoTrailerTag[] = "no trailer tag";

// Why the bytes before `end` are not a trailer this reader can take for this
// image; null when they are one.
const char* trailer_fault(FileHandle handle, uint64_t end, const uint8_t image_id[16],
                          uint8_t bytes[kPackedTrailerSize], PackedTrailer* t) {
  uint32_t got = 0;
  if (file_read_at(handle, end - kPackedTrailerSize, bytes, kPackedTrailerSize, &got) != kOk ||
      got != kPackedTrailerSize || memcmp(bytes, kPackedTrailerTag, 4) != 0) {
    return kNoTrailerTag;
  }
  if (!packed_trailer_decode(bytes, t)) return "CRC-32 mismatch";
  if (memcmp(t->image_id, image_id, 16) != 0) return "belongs to another image";
  if (!packed_version_readable(t->version, t->min_reader_version)) return "needs a newer reader";
  if (!packed_image_type_is_iso(t->image_type)) return "its image type is not iso";
  return nullptr;
}

// The file name at the end of a full path.
const char16_t* base_name(const char16_t* path) {
  const char16_t* slash = TextFindLastChar(path, u'\\');
  return slash != nullptr ? slash + 1 : path;
}

const char* digest_name(uint8_t method) { return method == kPackedDigestSha256 ? "SHA-256" : "CRC-32"; }

// The header a probe found at `position` (0: the file has no carrier): a
// file without one is no packed image, said by the registry; a carrier
// without one, or a damaged header, is said here.
ErrorCode check_header(const uint8_t bytes[kPackedHeaderSize], uint64_t position, PackedHeader* h) {
  if (memcmp(bytes + PackedHeaderAt::tag, kPackedHeaderTag, 4) != 0) {
    if (position == 0) return kErrorBadFormat;
    return fail(kErrorBadFormat, "no packed image header at byte %1, where the carrier ends", position);
  }
  if (!packed_header_decode(bytes, h)) {
    return fail(kErrorBadFormat, "packed image header at byte %1: CRC-32 mismatch", position);
  }
  if (h->version == 0) return fail(kErrorUnknownRevision, "packed image header at byte %1: version 0", position);
  if (!packed_version_readable(h->version, h->min_reader_version)) {
    return fail(kErrorUnknownRevision, "packed image header at byte %1: needs a reader of version %2", position,
                h->min_reader_version);
  }
  if (!packed_image_type_is_iso(h->image_type)) {
    return fail(kErrorUnknownRevision, "packed image header at byte %1: its image type is not iso", position);
  }
  return kOk;
}

// Where the locator at the end of the region says the trailer ends; 0 when
// there is no locator or it points outside the part's data.
uint64_t locate_trailer(FileHandle handle, const uint8_t image_id[16], uint64_t data_start, uint64_t region_end) {
  uint8_t locator[kPackedLocatorSize];
  uint32_t got = 0;
  uint64_t distance = 0;
  if (file_read_at(handle, region_end - kPackedLocatorSize, locator, kPackedLocatorSize, &got) != kOk ||
      got != kPackedLocatorSize || !packed_locator_decode(locator, image_id, &distance) || distance > region_end) {
    return 0;
  }
  uint64_t const end = region_end - distance;
  bool const inside = end % kPackedAlign == 0 && end >= data_start + kPackedTrailerSize && end < region_end;
  return inside ? end : 0;
}

constexpr uint32_t kNoIndex = UINT32_MAX;

}  // namespace

namespace packed {

void release_codec(BlockCodec* codec) {
  free(codec->staging);
  if (codec->decompressor != nullptr) codec->decompressor->release();
  if (codec->digest != nullptr) codec->digest->release();
  *codec = BlockCodec{nullptr, nullptr, nullptr};
}

ErrorCode create_digest(uint8_t method, BlockChecksum** digest) {
  *digest = nullptr;
  switch (method) {
    case kPackedDigestNone: return kOk;
    case kPackedDigestCrc32: return create_crc32_checksum(digest);
    case kPackedDigestSha256: return create_sha256_checksum(digest);
    default: return fail(kErrorUnknownRevision, "image trailer: digest method %1 unknown", method);
  }
}

ErrorCode create_decompressor(uint8_t method, uint8_t lzma_properties, uint32_t block_size, Decompressor** out) {
  *out = nullptr;
  switch (method) {
    case kPackedCompressionNone: return kOk;
    case kPackedCompressionDeflate: return create_deflate_decompressor(out);
    case kPackedCompressionLzma: return create_lzma_decompressor(lzma_properties, block_size, out);
    default: return fail(kErrorUnknownRevision, "image trailer: compression method %1 unknown", method);
  }
}

void release_index(PackedIndex* index) {
  free(index->digest_table);
  free(index->stored_sizes);
  free(index->metadata);
  free(index->block_offsets);
  free(index->patches);
  *index = PackedIndex();
}

PackedImageDevice::~PackedImageDevice() {
  stop_ahead();
  for (AheadWorker& w : workers_) release_codec(&w.codec);
  free(path_);
  for (uint32_t i = 0; i < part_count_; ++i) {
    free(parts_[i].path);
    handle_close(parts_[i].handle);
  }
  free(parts_);
  free(key_record_);
  if (decompressor_ != nullptr) decompressor_->release();
  if (digest_ != nullptr) digest_->release();
  release_index(&index_);
  free(staging_);
  free(scratch_);
  while (cache_ != nullptr) {
    CacheEntry* next = cache_->next;
    free(cache_);
    cache_ = next;
  }
}

// ---- finding the parts ---------------------------------------------------------

// Takes the part whose header is at `header_position` of the file (the
// region up to `region_end`, 0 for the file's end) into the part table, and
// the trailer when it is the last part known so far. A file that is no part
// of this image is closed and left out; `*index` then stays kNoIndex.
ErrorCode PackedImageDevice::add_part(const char16_t* path, FileHandle handle, uint64_t header_position,
                                      uint64_t region_end, uint32_t expected, uint32_t* index) {
  *index = kNoIndex;
  if (handle == kInvalidFileHandle && file_open(&handle, path, kOpenReadDenyWrite) != kOk) {
    handle = kInvalidFileHandle;
  }
  PackedHeader header;
  if (!read_part_header(handle, header_position, &region_end, &header) ||
      !part_index_open(header.part_index, expected)) {
    handle_close(handle);
    return kOk;
  }
  const uint32_t k = header.part_index;
  ErrorCode e = grow_part_table(k);
  if (e != kOk) {
    handle_close(handle);
    return e;
  }
  const uint64_t data_start = header_position + kPackedHeaderSize;
  uint64_t part_end = region_end;
  if (!trailer_found_ && k == part_count_ - 1) part_end = take_trailer(handle, data_start, region_end, k);
  e = keep_part(k, path, handle, data_start, part_end, header.logical_start);
  if (e != kOk) {
    handle_close(handle);
    return e;
  }
  *index = k;
  return kOk;
}

// A part header of this image and set, whole inside a region that ends on
// the alignment.
bool PackedImageDevice::read_part_header(FileHandle handle, uint64_t header_position, uint64_t* region_end,
                                         PackedHeader* header) const {
  if (handle == kInvalidFileHandle) return false;
  if (*region_end == 0 && file_get_size(handle, region_end) != kOk) return false;
  if (*region_end < header_position || *region_end - header_position < kPackedHeaderSize) return false;
  uint8_t bytes[kPackedHeaderSize];
  uint32_t got = 0;
  if (file_read_at(handle, header_position, bytes, kPackedHeaderSize, &got) != kOk) return false;
  if (got < kPackedHeaderSize) memset(bytes + got, 0, kPackedHeaderSize - got);
  return *region_end % kPackedAlign == 0 && packed_header_decode(bytes, header) &&
         memcmp(header->image_id, image_id_, 16) == 0 && memcmp(header->set_id, set_id_, 16) == 0;
}

// Whether part `k` may be taken: the one expected, or else one not seen yet
// (and, once the trailer has said how many there are, one of them).
bool PackedImageDevice::part_index_open(uint32_t k, uint32_t expected) const {
  if (expected != kNoIndex) return k == expected;
  bool const unseen = k >= part_count_ || parts_[k].path == nullptr;
  return trailer_found_ ? unseen && k < part_count_ : unseen;
}

// Makes room for part `k`; the parts up to it not seen yet count as missing.
ErrorCode PackedImageDevice::grow_part_table(uint32_t k) {
  if (k < part_count_) return kOk;
  if (k >= kMaxPartCount) return kErrorOutOfMemory;
  auto* grown = static_cast<PartEntry*>(realloc(parts_, (size_t(k) + 1) * sizeof(PartEntry)));
  if (grown == nullptr) return kErrorOutOfMemory;
  parts_ = grown;
  for (uint32_t i = part_count_; i <= k; ++i) parts_[i] = PartEntry{nullptr, kInvalidFileHandle, 0, 0, 0};
  missing_ += k + 1 - part_count_;
  part_count_ = k + 1;
  return kOk;
}

// Looks for the trailer at the end of the region or where a locator there
// points. Returns where the part's data ends: before the trailer when it
// was found, else at the region's end.
uint64_t PackedImageDevice::take_trailer(FileHandle handle, uint64_t data_start, uint64_t region_end, uint32_t k) {
  if (region_end < data_start || region_end - data_start < kPackedTrailerSize) return region_end;
  last_region_end_ = region_end;
  trailer_end_ = region_end;
  uint8_t bytes[kPackedTrailerSize];
  PackedTrailer t;
  const char* fault = trailer_fault(handle, region_end, image_id_, bytes, &t);
  if (fault != nullptr) {
    // Data that only happens to end a part is no trailer; anything more is
    // worth saying when no trailer is found.
    if (fault != kNoTrailerTag) trailer_fault_ = {fault, region_end - kPackedTrailerSize, k};
    uint64_t const end = locate_trailer(handle, image_id_, data_start, region_end);
    if (end == 0) return region_end;
    fault = trailer_fault(handle, end, image_id_, bytes, &t);
    if (fault != nullptr) {
      trailer_fault_ = {fault, end - kPackedTrailerSize, k};
      return region_end;
    }
    trailer_end_ = end;
  }
  trailer_found_ = true;
  memcpy(trailer_bytes_, bytes, kPackedTrailerSize);
  trailer_ = t;
  return trailer_end_ - kPackedTrailerSize;
}

ErrorCode PackedImageDevice::keep_part(uint32_t k, const char16_t* path, FileHandle handle, uint64_t data_start,
                                       uint64_t part_end, uint64_t logical_start) {
  PartEntry& entry = parts_[k];
  if (entry.path == nullptr) {
    entry.path = HeapDup(path);
    if (entry.path == nullptr) return kErrorOutOfMemory;
    --missing_;
  } else {
    handle_close(entry.handle);
  }
  entry.handle = handle;
  entry.data_start = data_start;
  entry.part_end = part_end;
  entry.logical_start = logical_start;
  return kOk;
}

ErrorCode PackedImageDevice::no_trailer(ErrorCode code, const char* otherwise) const {
  const TrailerFault& f = trailer_fault_;
  return f.what != nullptr ? fail_named(code, "image trailer at byte %1 of part %2: %s", f.what, f.at, f.part)
                           : fail(code, otherwise);
}

// A failure that names part `k`: by its file, or for a missing part by the
// name mkmedia gives it ("media.exe.002"), which the search would have found.
// Part files count from .001 after the file opened: that file is part 0, or,
// an executable carrying the trailer after its part files, the last part.
ErrorCode PackedImageDevice::fail_part(ErrorCode code, const char* text, uint32_t k, uint64_t number) const {
  if (parts_[k].path != nullptr) return fail_named(code, text, base_name(parts_[k].path), k, number);
  const char16_t* last = parts_[part_count_ - 1].path;
  bool const opened_is_last = last != nullptr && TextCompare(last, kWholeText, path_, kWholeText) == 0;
  char16_t name[kFailureNameSize];
  size_t const length = TextCopy(name, kFailureNameSize - 8, base_name(path_));
  FormatText(name + length, 8, u".%03u", opened_is_last ? k + 1 : k);
  return fail_named(code, text, name, k, number);
}

ErrorCode PackedImageDevice::find_parts() {
  FileHandle handle = kInvalidFileHandle;
  CarrierInfo info;
  uint32_t index = kNoIndex;
  ErrorCode e;
  if (file_open(&handle, path_, kOpenReadShared) != kOk) handle = kInvalidFileHandle;
  if (handle != kInvalidFileHandle) scan_file(handle, nullptr, 0, &info);
  const bool certificates = info.kind != CarrierKind::kNone && info.cert_start != 0;
  if (info.kind == CarrierKind::kNone) {
    e = add_part(path_, handle, 0, 0, kNoIndex, &index);
  } else {
    uint64_t position = packed_header_position(info);
    e = add_part(path_, handle, position, packed_round_down(info.cert_start, kPackedAlign), kNoIndex, &index);
    if (certificates) {
      // A signed executable must hold the trailer itself; parts outside it are
      // only trusted when SHA-256 digests bind them.
      if (e != kOk) return e;
      if (!trailer_found_) {
        return no_trailer(kErrorBadFormat, "the signed executable holds no image trailer before its certificates");
      }
      if (missing_ != 0) {
        if (trailer_.digest_method != kPackedDigestSha256) {
          return fail(kErrorBadFormat, "the signed executable continues in part files without SHA-256 digests");
        }
        uint64_t secondary = packed_round_up(info.secondary, kPackedAlign);
        if (secondary != 0 && secondary != position) e = add_part(path_, kInvalidFileHandle, secondary, 0, 0, &index);
      }
    }
  }
  if (e != kOk) return e;
  if (missing_ != 0 || !trailer_found_) {
    e = search_part_files(certificates);
    if (e != kOk) return e;
  }
  if (!trailer_found_) return no_trailer(kErrorEndOfFile, "no image trailer: the last part is missing or cut short");
  e = lay_out_parts();
  if (e != kOk) return e;
  return read_tail_records();
}

ErrorCode PackedImageDevice::search_part_files(bool first_has_certificates) {
  size_t n = 0;
  while (path_[n] != 0) ++n;
  size_t slash = n;
  for (size_t i = n; i > 0; --i) {
    if (path_[i - 1] == u'\\') {
      slash = i - 1;
      break;
    }
  }
  if (slash == n) return kOk;
  // "<full path>.*" split at its last backslash: the folder and the name pattern.
  auto* buffer = static_cast<char16_t*>(malloc((n + 3) * sizeof(char16_t)));
  if (buffer == nullptr) return kErrorOutOfMemory;
  memcpy(buffer, path_, n * sizeof(char16_t));
  buffer[n] = u'.';
  buffer[n + 1] = u'*';
  buffer[n + 2] = 0;
  buffer[slash] = 0;
  const char16_t* folder = slash == 0 ? u"\\" : buffer;
  const char16_t* pattern = buffer + slash + 1;

  Listing* listing = nullptr;
  ErrorCode result = kOk;
  if (listing_open(&listing, folder, 0) == kOk) {
    while (missing_ != 0 || !trailer_found_) {
      const char16_t* entry_path = nullptr;
      size_t name_offset = 0;
      const FileInfo* entry = nullptr;
      if (listing_next(listing, &entry_path, &name_offset, &entry) != kOk) break;
      bool const is_folder = entry != nullptr && entry->is_folder != 0;
      if (is_folder || !GlobMatchAscii(pattern, entry_path + name_offset)) continue;
      FileHandle handle = kInvalidFileHandle;
      if (file_open(&handle, entry_path, kOpenReadShared) != kOk) continue;
      CarrierInfo info;
      scan_file(handle, nullptr, 0, &info);
      uint32_t index = kNoIndex;
      ErrorCode e = kOk;
      if (info.kind != CarrierKind::kNone) {
        uint64_t position = packed_header_position(info);
        e = add_part(entry_path, handle, position, packed_round_down(info.cert_start, kPackedAlign), kNoIndex, &index);
        uint64_t secondary = packed_round_up(info.secondary, kPackedAlign);
        if (e == kOk && index != kNoIndex && secondary > position) {
          uint32_t again = kNoIndex;
          e = add_part(entry_path, kInvalidFileHandle, secondary, 0, index, &again);
        }
      } else if (!first_has_certificates) {
        e = add_part(entry_path, handle, 0, 0, kNoIndex, &index);
      } else {
        handle_close(handle);
      }
      if (e != kOk) {
        result = e;
        break;
      }
    }
    listing_release(listing);
  }
  free(buffer);
  return result;
}

// Part i follows part i - 1 directly: a part cut short or padded leaves a
// gap or an overlap before the next.
ErrorCode PackedImageDevice::check_next_part(uint32_t i, uint64_t position) const {
  uint64_t const start = parts_[i].logical_start;
  if (start > position) return fail_part(kErrorBadFormat, "part %1 (%s) is %2 bytes short", i - 1, start - position);
  if (start < position) {
    return fail_part(kErrorBadFormat, "part %1 (%s) holds %2 bytes more than fit before the next part", i - 1,
                     position - start);
  }
  return kOk;
}

// After missing parts, part i starts anywhere on the alignment past them.
ErrorCode PackedImageDevice::check_after_missing(uint32_t i, uint64_t position) const {
  uint64_t const start = parts_[i].logical_start;
  if (start % kPackedAlign != 0)
    return fail_part(kErrorBadFormat, "part %1 (%s) starts off the alignment, at %2", i, start);
  if (start < position) {
    return fail_part(kErrorBadFormat, "part %1 (%s) starts at byte %2 of the data, inside the parts before it", i,
                     start);
  }
  return kOk;
}

ErrorCode PackedImageDevice::lay_out_parts() {
  uint64_t position = 0;
  bool after_missing = false;
  for (uint32_t i = 0; i < part_count_; ++i) {
    PartEntry& e = parts_[i];
    if (e.path == nullptr) {
      e.logical_start = position;
      after_missing = true;
      continue;
    }
    ErrorCode const placed = after_missing ? check_after_missing(i, position) : check_next_part(i, position);
    if (placed != kOk) return placed;
    after_missing = false;
    uint64_t length = e.part_end - e.data_start;
    if (e.part_end < e.data_start || e.logical_start > UINT64_MAX - length) {
      return fail_part(kErrorBadFormat, "part %1 (%s) ends before its data begins", i);
    }
    position = e.logical_start + length;
  }
  stream_length_ = position;
  return kOk;
}

ErrorCode PackedImageDevice::read_tail_records() {
  PartEntry& last = parts_[part_count_ - 1];
  if (last.handle == kInvalidFileHandle) {
    ErrorCode e = file_open(&last.handle, last.path, kOpenReadDenyWrite);
    if (e != kOk) return e;
  }
  uint64_t at = trailer_end_;
  while (at < last_region_end_ && last_region_end_ - at >= 17) {
    uint8_t head_bytes[kPackedTailHeadSize];
    uint32_t got = 0;
    ErrorCode e = file_read_at(last.handle, at, head_bytes, kPackedTailHeadSize, &got);
    if (e != kOk) return e;
    if (got != kPackedTailHeadSize)
      return fail(kErrorEndOfFile, "tail record at byte %1 of the last part: cut short", at);
    PackedTailHead head;
    if (!packed_tail_head_decode(head_bytes, &head)) {
      return fail(kErrorBadFormat, "tail record at byte %1 of the last part: no tag", at);
    }
    if (head.length % kPackedAlign != 0 || head.length <= kPackedTailHeadSize || head.length > last_region_end_ - at) {
      return fail(kErrorBadFormat, "tail record at byte %1 of the last part: length %2 does not fit", at, head.length);
    }
    if (head.type == kPackedTailKey && key_record_ == nullptr) {
      key_record_ = static_cast<uint8_t*>(malloc(head.length));
      if (key_record_ == nullptr) return kErrorOutOfMemory;
      e = file_read_at(last.handle, at, key_record_, head.length, &got);
      if (e != kOk) return e;
      if (got != head.length) return fail(kErrorEndOfFile, "tail record at byte %1 of the last part: cut short", at);
    }
    at += head.length;
  }
  return kOk;
}

// ---- load ----------------------------------------------------------------------

ErrorCode PackedImageDevice::load(PasswordProvider*) {
  ErrorCode e = find_parts();
  if (e == kOk) e = create_image_digest();
  if (e == kOk) e = take_geometry();
  if (e == kOk) {
    e = create_decompressor(trailer_.compression_method, trailer_.lzma_properties, block_size_, &decompressor_);
  }
  if (e == kOk) e = read_index();
  if (e == kOk) e = create_cache();
  if (e == kOk) ahead_threads_ = default_ahead_threads();
  return e;
}

// The digest the trailer names. No cipher is known to this reader.
ErrorCode PackedImageDevice::create_image_digest() {
  ErrorCode e = create_digest(trailer_.digest_method, &digest_);
  if (e != kOk) return e;
  digest_size_ = digest_ != nullptr ? digest_->digest_size() : 0;
  if (trailer_.cipher_method == 0) return kOk;
  return fail(kErrorUnknownRevision, "image trailer: cipher method %1, no cipher is known here",
              trailer_.cipher_method);
}

ErrorCode PackedImageDevice::take_geometry() {
  block_count_ = trailer_.block_count;
  block_size_ = trailer_.block_size;
  last_block_bytes_ = trailer_.last_block_bytes;
  metadata_size_ = trailer_.metadata_size;
  if (block_size_ % kPackedAlign != 0 || block_size_ < kPackedMinBlockSize || block_size_ > kPackedMaxBlockSize) {
    return fail(kErrorBadFormat, "image trailer: block size %1 is not a multiple of 32 from 2048 to 4194304",
                block_size_);
  }
  if (last_block_bytes_ < 1 || last_block_bytes_ > block_size_) {
    return fail(kErrorBadFormat, "image trailer: the last block holds %1 bytes of %2", last_block_bytes_, block_size_);
  }
  if (block_count_ < 1) return fail(kErrorBadFormat, "image trailer: no blocks");
  if (metadata_size_ % kPackedAlign != 0) {
    return fail(kErrorBadFormat, "image trailer: metadata size %1 is not a multiple of 32", metadata_size_);
  }
  if (block_count_ >= kPackedMaxBlockCount) {
    return fail(kErrorUnknownRevision, "image trailer: %1 blocks, more than this reader counts", block_count_);
  }
  image_size_ = (block_count_ - 1) * block_size_ + last_block_bytes_;
  return kOk;
}

// One of the tables at the end of the data stream and where it is kept.
struct PackedImageDevice::IndexTable {
  uint8_t** bytes;
  uint64_t size;
};

// Reads the tables at the end of the data stream (block digests, block
// index, metadata), checks them against the trailer, and makes the block
// offsets and the patch list of them.
ErrorCode PackedImageDevice::read_index() {
  uint64_t const digests_size = digest_ != nullptr ? packed_round_up(block_count_ * digest_size_, kPackedAlign) : 0;
  uint64_t const stored_sizes_size = decompressor_ != nullptr ? packed_round_up(block_count_ * 4, kPackedAlign) : 0;
  if (digests_size > UINT32_MAX || stored_sizes_size > UINT32_MAX) {
    return fail(kErrorUnknownRevision, "the tables of %1 blocks are larger than this reader takes", block_count_);
  }
  // The tables must fit in the data stream before anything is allocated for
  // them: their sizes come from the file.
  uint64_t const tables_size = digests_size + stored_sizes_size + metadata_size_;
  if (tables_size > stream_length_) {
    return fail(kErrorBadFormat, "the tables take %1 bytes, the parts hold %2", tables_size, stream_length_);
  }
  IndexTable const tables[] = {{&index_.digest_table, digests_size},
                               {&index_.stored_sizes, stored_sizes_size},
                               {&index_.metadata, metadata_size_}};
  for (const IndexTable& t : tables) {
    if (t.size != 0 && (*t.bytes = static_cast<uint8_t*>(malloc(size_t(t.size)))) == nullptr) return kErrorOutOfMemory;
  }
  ErrorCode e = read_index_tables(tables, 3, stream_length_ - tables_size);
  if (e == kOk && decompressor_ != nullptr) e = build_block_offsets(tables_size);
  if (e == kOk && metadata_size_ != 0) {
    e = packed_metadata_walk(index_.metadata, metadata_size_, collect_patch, this);
  }
  return e;
}

// Reads the tables in stream order, hashing them as they come, then checks
// the image digest.
ErrorCode PackedImageDevice::read_index_tables(const IndexTable* tables, uint32_t count, uint64_t at) {
  if (digest_ != nullptr) digest_->reset();
  for (uint32_t i = 0; i < count; ++i) {
    const IndexTable& t = tables[i];
    if (t.size == 0) continue;
    ErrorCode e = part_read(at, *t.bytes, t.size);
    if (e != kOk) return e;
    if (digest_ != nullptr) digest_->update(*t.bytes, uint32_t(t.size));
    at += t.size;
  }
  return digest_ != nullptr ? check_image_digest() : kOk;
}

// The image digest covers the tables, already hashed, and the trailer's
// digested bytes.
ErrorCode PackedImageDevice::check_image_digest() {
  digest_->update(trailer_bytes_ + kPackedTrailerDigestedStart,
                  kPackedTrailerDigestedEnd - kPackedTrailerDigestedStart);
  uint8_t computed[64];
  digest_->finish(computed);
  if (memcmp(computed, trailer_bytes_ + kPackedTrailerDigestOffset, digest_size_) == 0) return kOk;
  return fail_named(kErrorBadFormat, "tables and trailer: %s image digest mismatch",
                    digest_name(trailer_.digest_method));
}

// Block i is stored at block_offsets[i] of the data stream, up to
// block_offsets[i + 1]; the stored blocks and the tables fill the stream.
ErrorCode PackedImageDevice::build_block_offsets(uint64_t tables_size) {
  if ((block_count_ + 1) * sizeof(uint64_t) > UINT32_MAX) {
    return fail(kErrorUnknownRevision, "the block index of %1 blocks is larger than this reader takes", block_count_);
  }
  uint64_t*& offsets = index_.block_offsets;
  offsets = static_cast<uint64_t*>(malloc(size_t(block_count_ + 1) * sizeof(uint64_t)));
  if (offsets == nullptr) return kErrorOutOfMemory;
  uint64_t sum = 0;
  offsets[0] = 0;
  for (uint64_t i = 0; i < block_count_; ++i) {
    uint32_t stored = load_le32(index_.stored_sizes + i * 4);
    if (stored % kPackedAlign != 0 || stored > block_size_) {
      return fail(kErrorBadFormat,
                  "block index: block %1 stored in %2 bytes, not a multiple of 32 up to the block size", i, stored);
    }
    sum += stored;
    offsets[i + 1] = sum;
  }
  free(index_.stored_sizes);
  index_.stored_sizes = nullptr;
  if (tables_size + sum == stream_length_) return kOk;
  return fail(kErrorBadFormat, "block index: the blocks take %1 bytes, the parts hold %2 for them", sum,
              stream_length_ - tables_size);
}

ErrorCode PackedImageDevice::collect_patch(void* context, const PackedMetadataRecord& record) {
  PackedIndex& index = static_cast<PackedImageDevice*>(context)->index_;
  if (memcmp(record.tag, kPackedPatchTag, 4) != 0) return kOk;
  if (index.patch_count == index.patch_capacity) {
    uint32_t capacity = index.patch_capacity + index.patch_capacity / 4 + 3;
    auto* grown = static_cast<PatchEntry*>(realloc(index.patches, size_t(capacity) * sizeof(PatchEntry)));
    if (grown == nullptr) return kErrorOutOfMemory;
    index.patches = grown;
    index.patch_capacity = capacity;
  }
  index.patches[index.patch_count++] = PatchEntry{record.position, record.position + record.length, record.payload};
  return kOk;
}

// The staging piece compressed blocks pass through and the cache entries.
ErrorCode PackedImageDevice::create_cache() {
  if (decompressor_ != nullptr && (staging_ = static_cast<uint8_t*>(malloc(kPackedStagingPiece))) == nullptr) {
    return kErrorOutOfMemory;
  }
  // The list starts with empty ranges, so the entries are taken in list order.
  CacheEntry** link = &cache_;
  for (uint32_t i = 0; i < kCacheEntries; ++i) {
    auto* entry = static_cast<CacheEntry*>(malloc(sizeof(CacheEntry) + block_size_));
    if (entry == nullptr) return kErrorOutOfMemory;
    *entry = CacheEntry{nullptr, kOk, {}, false, false, 0, 0, reinterpret_cast<uint8_t*>(entry + 1)};
    *link = entry;
    link = &entry->next;
  }
  return kOk;
}

// ---- reads ---------------------------------------------------------------------

// Data below the logical start of part `next` lies in the missing parts
// before it; the first of them is named.
ErrorCode PackedImageDevice::missing_part(uint32_t next) const {
  uint32_t k = next;
  while (k > 0 && parts_[k - 1].path == nullptr) --k;
  return fail_part(kErrorEndOfFile, "part %1 (%s) missing", k);
}

ErrorCode PackedImageDevice::part_read(uint64_t position, uint8_t* buffer, uint64_t length) {
  uint32_t i = 0;
  while (length > 0) {
    if (i >= part_count_) {
      return fail(kErrorEndOfFile, "byte %1 of the data lies past the last part, which ends at %2", position,
                  stream_length_);
    }
    PartEntry& e = parts_[i];
    if (position < e.logical_start) return missing_part(i);
    uint64_t relative = position - e.logical_start;
    if (relative >= e.part_end - e.data_start || e.part_end <= e.data_start) {
      ++i;
      continue;
    }
    uint64_t offset = e.data_start + relative;
    uint64_t chunk = e.part_end - offset;
    if (chunk > length) chunk = length;
    while (chunk > 0) {
      uint32_t piece = next_piece(chunk);
      uint32_t got = 0;
      lock(&io_lock_);
      ErrorCode err = kOk;
      if (e.handle == kInvalidFileHandle && (err = file_open(&e.handle, e.path, kOpenReadDenyWrite)) != kOk) {
        e.handle = kInvalidFileHandle;
      }
      if (err == kOk) err = file_read_at(e.handle, offset, buffer, piece, &got);
      unlock(&io_lock_);
      if (err != kOk) return fail_part(err, "part %1 (%s) cannot be read at byte %2", i, offset);
      if (got != piece) return fail_part(kErrorEndOfFile, "part %1 (%s) is cut short at byte %2", i, offset + got);
      buffer += piece;
      offset += piece;
      position += piece;
      length -= piece;
      chunk -= piece;
    }
    ++i;
  }
  return kOk;
}

ErrorCode PackedImageDevice::read_direct(uint64_t offset, uint8_t* buffer, uint32_t length) {
  uint64_t inside = offset < image_size_ ? image_size_ - offset : 0;
  if (inside > length) inside = length;
  if (buffer == nullptr) {
    if (scratch_ == nullptr && (scratch_ = static_cast<uint8_t*>(malloc(kScratchSize))) == nullptr) {
      return kErrorOutOfMemory;
    }
    return inside == 0 ? kOk : part_read(offset, scratch_, inside > kScratchSize ? kScratchSize : inside);
  }
  if (inside != 0) {
    ErrorCode e = part_read(offset, buffer, inside);
    if (e != kOk) return e;
  }
  memset(buffer + inside, 0, length - size_t(inside));
  return kOk;
}

ErrorCode PackedImageDevice::load_block(const BlockCodec& codec, CacheEntry* entry, uint64_t index, bool with_buffer) {
  blocks_loaded_.fetch_add(1, std::memory_order_relaxed);
  uint64_t stored_start, stored_size;
  if (decompressor_ != nullptr) {
    stored_start = index_.block_offsets[index];
    stored_size = index_.block_offsets[index + 1] - stored_start;
  } else {
    stored_start = index * block_size_;
    stored_size = block_size_;
  }
  if (stored_size == 0) {
    memset(entry->bytes, 0, block_size_);
    return kOk;
  }
  const bool compressed = decompressor_ != nullptr && stored_size != block_size_;
  // A block that is only checked (no buffer, a digest to check) is not decoded.
  const bool decode = compressed && (with_buffer || codec.digest == nullptr);
  if (decode) codec.decompressor->begin(entry->bytes, block_size_);
  if (codec.digest != nullptr) codec.digest->reset();
  // Each piece is hashed and decoded right after it is read, while it is
  // still in the processor's cache; a compressed block passes through the
  // staging piece, one stored at full size goes straight into the entry.
  for (uint64_t done = 0; done < stored_size;) {
    const uint32_t piece =
        uint32_t(stored_size - done < kPackedStagingPiece ? stored_size - done : kPackedStagingPiece);
    uint8_t* target = compressed ? codec.staging : entry->bytes + done;
    ErrorCode e = part_read(stored_start + done, target, piece);
    if (e != kOk) return e;
    if (codec.digest != nullptr) codec.digest->update(target, piece);
    if (decode) codec.decompressor->feed(target, piece);
    done += piece;
  }
  // A block that fails its digest says so, whatever its decoding made of it.
  if (codec.digest != nullptr) {
    uint8_t computed[64];
    codec.digest->finish(computed);
    if (memcmp(computed, index_.digest_table + index * digest_size_, digest_size_) != 0) {
      return fail_named(kErrorBadFormat, "block %1 of %2: %s mismatch", digest_name(trailer_.digest_method), index,
                        block_count_);
    }
  }
  if (!compressed) return kOk;
  if (!decode) {
    entry->verified_only = true;
    return kOk;
  }
  ErrorCode const decoded = codec.decompressor->finish();
  return decoded == kOk ? kOk : fail_around(decoded, "block %1 of %2: %s", index, block_count_);
}

void PackedImageDevice::apply_patches(uint64_t offset, uint8_t* buffer, uint32_t length) {
  uint64_t end = offset + length < offset ? UINT64_MAX : offset + length;
  for (uint32_t i = 0; i < index_.patch_count; ++i) {
    const PatchEntry& p = index_.patches[i];
    uint64_t from = p.start > offset ? p.start : offset;
    uint64_t to = p.end < end ? p.end : end;
    if (from >= to) continue;
    memcpy(buffer + (from - offset), p.payload + (from - p.start), size_t(to - from));
  }
}

void PackedImageDevice::close_files() {
  stop_ahead();
  for (uint32_t i = 0; i < part_count_; ++i) {
    handle_close(parts_[i].handle);
    parts_[i].handle = kInvalidFileHandle;
  }
}

}  // namespace packed

// ---- probe ---------------------------------------------------------------------

ErrorCode packed_image_probe(SectorDevice** device, const char16_t* path, FileHandle handle, const uint8_t* header,
                             uint32_t header_length) {
  *device = nullptr;
  auto* d = new (std::nothrow) PackedImageDevice();
  if (d == nullptr) return kErrorOutOfMemory;
  ErrorCode e = kOk;
  CarrierInfo info;
  uint64_t size = 0;
  if (handle != kInvalidFileHandle && file_get_size(handle, &size) == kOk) {
    packed_carrier_scan(header, header_length, size, scan_read, &handle, &info);
  } else {
    packed_carrier_scan(header, header_length, header_length, nullptr, nullptr, &info);
  }
  uint64_t position = packed_header_position(info);
  uint8_t bytes[kPackedHeaderSize];
  if (position <= header_length && header_length - position >= kPackedHeaderSize) {
    memcpy(bytes, header + position, kPackedHeaderSize);
  } else if (position == 0 || handle == kInvalidFileHandle) {
    e = kErrorEndOfFile;
  } else {
    uint32_t got = 0;
    e = file_read_at(handle, position, bytes, kPackedHeaderSize, &got);
    if (e == kOk && got != kPackedHeaderSize) {
      e = fail(kErrorEndOfFile, "no packed image: the file ends at byte %1, where its carrier ends", position + got);
    }
  }
  PackedHeader h;
  if (e == kOk) e = check_header(bytes, position, &h);
  if (e == kOk && position == 0 && h.part_index != 0) {
    e = fail_named(kErrorEndOfFile, "%s is part %1 of a packed image, not its first file", base_name(path),
                   h.part_index);
  }
  if (e == kOk) {
    memcpy(d->image_id_, h.image_id, 16);
    memcpy(d->set_id_, h.set_id, 16);
    ScratchPool pool;
    const char16_t* full = path_full(pool, nullptr, path);
    d->path_ = full != nullptr ? HeapDup(full) : nullptr;
    if (full == nullptr) e = fail_named(kErrorInvalidParameter, "no full path can be made of %s", path);
    if (full != nullptr && d->path_ == nullptr) e = kErrorInvalidParameter;
    pool.ReleaseAll();
  }
  if (e != kOk) {
    d->release();
    return e;
  }
  *device = d;
  return kOk;
}

bool packed_image_summary(SectorDevice* device, PackedImageSummary* summary) {
  if (device->kind() != ContainerKind::kPacked) return false;
  static_cast<PackedImageDevice*>(device)->summarize(summary);
  return true;
}

const char16_t* packed_image_part_path(SectorDevice* device, uint32_t index) {
  if (device->kind() != ContainerKind::kPacked) return nullptr;
  return static_cast<PackedImageDevice*>(device)->part_path(index);
}

void packed_image_set_decode_ahead(SectorDevice* device, uint32_t threads) {
  if (device->kind() == ContainerKind::kPacked) static_cast<PackedImageDevice*>(device)->set_decode_ahead(threads);
}

uint32_t packed_image_decode_ahead(SectorDevice* device) {
  if (device->kind() != ContainerKind::kPacked) return 0;
  return static_cast<PackedImageDevice*>(device)->decode_ahead();
}

void packed_image_wait_ahead(SectorDevice* device) {
  if (device->kind() == ContainerKind::kPacked) static_cast<PackedImageDevice*>(device)->wait_ahead();
}

}  // namespace sm
