// The packed image device: finds the parts of a packed image, authenticates
// its trailer and tables, and fetches, checks and decodes its blocks; reads go
// through the block cache of packed_cache.cpp.
#include <cstdlib>
#include <cstring>
#include <new>

#include "base/glob.h"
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

// Shared opening is used for files examined while looking for parts. A part opened by path in this
// file, for its data or its tail records, uses the deny-write mode. A handle obtained while
// scanning is kept in the mode it was opened with.
constexpr uint32_t kOpenReadShared = OPEN_QUERY | OPEN_READ;
constexpr uint32_t kOpenReadDenyWrite = OPEN_QUERY | OPEN_READ | OPEN_DENY_WRITE;

// Number of CacheEntry blocks that load allocates, each followed by block_size_ bytes.
constexpr uint32_t kCacheEntries = 6;
// Size of scratch_, which read_direct allocates on its first read without a buffer.
constexpr uint32_t kScratchSize = 262144;
// How many leading bytes scan_file reads for the carrier scan; a caller prefix shorter than this
// is not used.
constexpr uint32_t kScanPrefix = 4096;
// load_block reads and hashes a stored block in pieces of this size.
constexpr uint32_t kHashPiece = 131072;
// A part index beyond this cannot come from a real image; such a header would
// only make the part table huge.
constexpr uint32_t kMaxPartCount = 1u << 20;

// ---- file access -------------------------------------------------------------

bool scan_read(void* context, uint64_t offset, uint8_t* buffer, uint32_t length) {
  // Success needs a complete read, so ScanSource never records a window longer than the bytes it
  // actually got.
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
  // The caller's prefix is used only if it holds all kScanPrefix bytes; otherwise up to 4096
  // bytes, fewer for a smaller file, are read into own.
  if (prefix == nullptr || prefix_length < kScanPrefix) {
    uint32_t want = size < kScanPrefix ? uint32_t(size) : kScanPrefix;
    uint32_t got = 0;
    if (file_read_at(handle, 0, own, want, &got) != kOk) return kOk;  // unreadable: no carrier
    prefix = own;
    prefix_length = got;
  }
  // scan_read gets &handle, the address of this call's own copy, which lives until the scan
  // returns.
  packed_carrier_scan(prefix, prefix_length, size, scan_read, &handle, info);
  return kOk;
}

// A trailer counts only if its tag and CRC match, it names the same image as the headers, its
// version is readable and its image type is "iso".
bool trailer_acceptable(const uint8_t bytes[kPackedTrailerSize], const uint8_t image_id[16], PackedTrailer* t) {
  return packed_trailer_decode(bytes, t) && memcmp(t->image_id, image_id, 16) == 0 &&
         packed_version_readable(t->version, t->min_reader_version) && packed_image_type_is_iso(t->image_type);
}

// As add_part's expected index it means that any index is allowed; as its result it means that no
// part was recorded.
constexpr uint32_t kNoIndex = UINT32_MAX;

}  // namespace

namespace packed {

// All three pointers are cleared after release, so a second call frees and releases nothing.
void release_codec(BlockCodec* codec) {
  free(codec->staging);
  if (codec->decompressor != nullptr) codec->decompressor->release();
  if (codec->digest != nullptr) codec->digest->release();
  *codec = BlockCodec{nullptr, nullptr, nullptr};
}

// No digest gives kOk with a null checksum, which the device treats as "no checking"; an unknown
// method gives kErrorUnknownRevision.
ErrorCode create_digest(uint8_t method, BlockChecksum** digest) {
  *digest = nullptr;
  switch (method) {
    case kPackedDigestNone: return kOk;
    case kPackedDigestCrc32: return create_crc32_checksum(digest);
    case kPackedDigestSha256: return create_sha256_checksum(digest);
    default: return kErrorUnknownRevision;
  }
}

// Same pattern: uncompressed images get a null decompressor, and LZMA also needs the stored
// properties byte and the block size.
ErrorCode create_decompressor(uint8_t method, uint8_t lzma_properties, uint32_t block_size, Decompressor** out) {
  *out = nullptr;
  switch (method) {
    case kPackedCompressionNone: return kOk;
    case kPackedCompressionDeflate: return create_deflate_decompressor(out);
    case kPackedCompressionLzma: return create_lzma_decompressor(lzma_properties, block_size, out);
    default: return kErrorUnknownRevision;
  }
}

PackedImageDevice::~PackedImageDevice() {
  // Decode-ahead is stopped before the workers' codecs are released; part handles, tables, patches
  // and the cache list are freed after that.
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
  free(block_offsets_);
  free(digest_table_);
  free(metadata_);
  free(patches_);
  free(staging_);
  free(scratch_);
  // The cache is a singly linked list, and each entry and its block bytes are one allocation.
  while (cache_ != nullptr) {
    CacheEntry* next = cache_->next;
    free(cache_);
    cache_ = next;
  }
}

// ---- finding the parts ---------------------------------------------------------

ErrorCode PackedImageDevice::add_part(const char16_t* path, FileHandle handle, uint64_t header_position,
                                      uint64_t region_end, uint32_t expected, uint32_t* index) {
  *index = kNoIndex;
  // Checks whether the region from header_position to region_end of a file holds a part of this
  // image, and records it under its part index; a region_end of 0 means the file's end. The handle
  // is consumed in every case, either kept in the entry or closed. An unsuitable candidate returns
  // kOk with *index still kNoIndex. Only a failed allocation or a part index of kMaxPartCount or
  // more returns an error.
  if (handle == kInvalidFileHandle) {
    if (file_open(&handle, path, kOpenReadDenyWrite) != kOk) handle = kInvalidFileHandle;
  }
  uint8_t header_bytes[kPackedHeaderSize] = {};
  uint64_t data_start = header_position;
  bool valid = handle != kInvalidFileHandle;
  if (valid && region_end == 0) valid = file_get_size(handle, &region_end) == kOk;
  // The header is read only when the region can hold it; a failed read zeroes the bytes and a
  // short read zeroes the rest, so only bytes actually read are decoded.
  if (valid && region_end >= header_position && region_end - header_position >= kPackedHeaderSize) {
    uint32_t got = 0;
    if (file_read_at(handle, header_position, header_bytes, kPackedHeaderSize, &got) != kOk) {
      memset(header_bytes, 0, sizeof header_bytes);
    } else if (got < kPackedHeaderSize) {
      memset(header_bytes + got, 0, kPackedHeaderSize - got);
    }
    data_start = header_position + kPackedHeaderSize;
  }
  PackedHeader header;
  // The region end must be aligned, and the header must decode and carry the image and set
  // identifiers taken from the probed header.
  valid = valid && region_end % kPackedAlign == 0 && packed_header_decode(header_bytes, &header) &&
          memcmp(header.image_id, image_id_, 16) == 0 && memcmp(header.set_id, set_id_, 16) == 0;
  uint32_t k = header.part_index;
  if (valid) {
    // With an expected index, only that index is accepted. Otherwise the first file found for an
    // index keeps it, and once the trailer is known no index beyond the current count is taken.
    if (expected != kNoIndex) {
      valid = k == expected;
    } else {
      valid = k >= part_count_ || parts_[k].path == nullptr;
      if (trailer_found_) valid = valid && k < part_count_;
    }
  }
  if (!valid) {
    handle_close(handle);
    return kOk;
  }
  if (k >= part_count_) {
    if (k >= kMaxPartCount) {
      handle_close(handle);
      return kErrorOutOfMemory;
    }
    // Growing to k + 1 entries adds empty slots, each counted in missing_ until a part fills it.
    // With 1 entry and k = 3, three slots are added and missing_ rises by 3 before this slot is
    // filled below.
    auto* grown = static_cast<PartEntry*>(realloc(parts_, (size_t(k) + 1) * sizeof(PartEntry)));
    if (grown == nullptr) {
      handle_close(handle);
      return kErrorOutOfMemory;
    }
    parts_ = grown;
    for (uint32_t i = part_count_; i <= k; ++i) parts_[i] = PartEntry{nullptr, kInvalidFileHandle, 0, 0, 0};
    missing_ += k + 1 - part_count_;
    part_count_ = k + 1;
  }
  uint64_t part_end = region_end;
  // The trailer is looked for only in the highest-numbered part seen so far, and only if its
  // region has room for one after the header; a later, higher part repeats the search.
  if (!trailer_found_ && region_end >= data_start && region_end - data_start >= kPackedTrailerSize &&
      k == part_count_ - 1) {
    last_region_end_ = region_end;
    trailer_end_ = region_end;
    uint8_t bytes[kPackedTrailerSize];
    uint32_t got = 0;
    PackedTrailer t;
    // First the trailer is tried at the very end of the region.
    if (file_read_at(handle, region_end - kPackedTrailerSize, bytes, kPackedTrailerSize, &got) == kOk &&
        got == kPackedTrailerSize && trailer_acceptable(bytes, image_id_, &t)) {
      trailer_found_ = true;
    } else {
      uint8_t locator[kPackedLocatorSize];
      uint64_t distance = 0;
      // Otherwise a locator at the region's end gives the distance back to the trailer's end; the
      // bytes between that end and the region's end hold the tail records that read_tail_records
      // walks. A region ending at 0x10000 with distance 0x200 puts the trailer's end at 0xFE00.
      if (file_read_at(handle, region_end - kPackedLocatorSize, locator, kPackedLocatorSize, &got) == kOk &&
          got == kPackedLocatorSize && packed_locator_decode(locator, image_id_, &distance) && distance <= region_end) {
        uint64_t end = region_end - distance;
        // The trailer's end must be aligned, must leave room for the trailer after the data start,
        // and must lie strictly before the region's end.
        if (end % kPackedAlign == 0 && end >= data_start + kPackedTrailerSize && end < region_end &&
            file_read_at(handle, end - kPackedTrailerSize, bytes, kPackedTrailerSize, &got) == kOk &&
            got == kPackedTrailerSize && trailer_acceptable(bytes, image_id_, &t)) {
          trailer_found_ = true;
          trailer_end_ = end;
        }
      }
    }
    if (trailer_found_) {
      memcpy(trailer_bytes_, bytes, kPackedTrailerSize);
      trailer_ = t;
      // The part's data stops where the trailer begins.
      part_end = trailer_end_ - kPackedTrailerSize;
    }
  }
  PartEntry& entry = parts_[k];
  // A filled slot is reached only with an expected index: the path stays, the earlier handle is
  // closed, and this region's bounds replace the earlier ones.
  if (entry.path == nullptr) {
    entry.path = HeapDup(path);
    if (entry.path == nullptr) {
      handle_close(handle);
      return kErrorOutOfMemory;
    }
    --missing_;
  } else {
    handle_close(entry.handle);
  }
  entry.handle = handle;
  entry.data_start = data_start;
  entry.part_end = part_end;
  entry.logical_start = header.logical_start;
  *index = k;
  return kOk;
}

// Opens the given file shared and scans it. Without a carrier, the whole file is the candidate
// part. With a carrier, the header lies at packed_header_position and the region ends at
// cert_start rounded down; a cert_start of 0 gives a region_end of 0, which means the file's end.
// Then the remaining parts are found, laid out, and the tail records read.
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
      if (!trailer_found_) return kErrorBadFormat;
      if (missing_ != 0) {
        if (trailer_.digest_method != kPackedDigestSha256) return kErrorBadFormat;
        uint64_t secondary = packed_round_up(info.secondary, kPackedAlign);
        // The second region of the same file is reopened by path and must carry part index 0.
        if (secondary != 0 && secondary != position) e = add_part(path_, kInvalidFileHandle, secondary, 0, 0, &index);
      }
    }
  }
  if (e != kOk) return e;
  // Sibling files are searched while parts are missing or no trailer has been found; if there is
  // still no trailer after that, the result is kErrorEndOfFile.
  if (missing_ != 0 || !trailer_found_) {
    e = search_part_files(certificates);
    if (e != kOk) return e;
  }
  if (!trailer_found_) return kErrorEndOfFile;
  e = lay_out_parts();
  if (e != kOk) return e;
  // Tail records are read last because they lie after the trailer in the final part.
  return read_tail_records();
}

// Lists the folder of path_ for files named "<name>.*" and tries each one as a part until none is
// missing and the trailer is found. A path without a backslash searches nothing. "C:\img\a.exe"
// gives the folder "C:\img" and the pattern "a.exe.*"; a path whose only backslash comes first
// uses the root "\".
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
      // A file with a carrier offers its header region and then, under the same index, its second
      // region if that lies further on. A plain file is taken only when the first file had no
      // certificates, matching the rule in find_parts.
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
      // Only errors from add_part stop the search; an unsuitable file returns kOk and is skipped.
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

// Gives each part its place in the data stream. The first present part starts at 0, and each
// following present part must start where the previous one ended. After a missing part, the next
// one may start later, at an aligned position, and the missing part is given the current end as
// its start. With part 0 holding 0x1000 bytes, part 1 missing and part 2 declaring 0x3000, the
// layout passes if 0x3000 is aligned. stream_length_ becomes the end of the last part.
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
    if (after_missing) {
      if (e.logical_start % kPackedAlign != 0 || e.logical_start < position) return kErrorBadFormat;
    } else if (e.logical_start != position) {
      return kErrorBadFormat;
    }
    after_missing = false;
    uint64_t length = e.part_end - e.data_start;
    // Rejects a part that ends before its data starts and a part whose end would pass 2^64.
    if (e.part_end < e.data_start || e.logical_start > UINT64_MAX - length) return kErrorBadFormat;
    position = e.logical_start + length;
  }
  stream_length_ = position;
  return kOk;
}

// Walks the tail records between the trailer's end and the last region's end. Each record must
// have a matching tag and an aligned length larger than its head, and must fit in what is left.
// Fewer than 17 bytes left end the walk without error. Only the first key record is kept, copied
// whole into key_record_.
ErrorCode PackedImageDevice::read_tail_records() {
  PartEntry& last = parts_[part_count_ - 1];
  // The last part is reopened by path if its handle is not open.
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
    if (got != kPackedTailHeadSize) return kErrorEndOfFile;
    PackedTailHead head;
    if (!packed_tail_head_decode(head_bytes, &head) || head.length % kPackedAlign != 0 ||
        head.length <= kPackedTailHeadSize || head.length > last_region_end_ - at) {
      return kErrorBadFormat;
    }
    if (head.type == kPackedTailKey && key_record_ == nullptr) {
      key_record_ = static_cast<uint8_t*>(malloc(head.length));
      if (key_record_ == nullptr) return kErrorOutOfMemory;
      e = file_read_at(last.handle, at, key_record_, head.length, &got);
      if (e != kOk) return e;
      if (got != head.length) return kErrorEndOfFile;
    }
    at += head.length;
  }
  return kOk;
}

// ---- load ----------------------------------------------------------------------

ErrorCode PackedImageDevice::collect_patch(void* context, const PackedMetadataRecord& record) {
  // Callback for packed_metadata_walk. Records tagged kPackedPatchTag become patches covering
  // position up to position + length, and other tags are skipped. The payload pointers point into
  // metadata_, so metadata_ must stay allocated while patches_ is used.
  auto* self = static_cast<PackedImageDevice*>(context);
  if (memcmp(record.tag, kPackedPatchTag, 4) != 0) return kOk;
  if (self->patch_count_ == self->patch_capacity_) {
    // Capacity grows 0, 3, 6, 10, 15, 21: each step adds a quarter plus three.
    uint32_t capacity = self->patch_capacity_ + self->patch_capacity_ / 4 + 3;
    auto* grown = static_cast<PatchEntry*>(realloc(self->patches_, size_t(capacity) * sizeof(PatchEntry)));
    if (grown == nullptr) return kErrorOutOfMemory;
    self->patches_ = grown;
    self->patch_capacity_ = capacity;
  }
  self->patches_[self->patch_count_++] = PatchEntry{record.position, record.position + record.length, record.payload};
  return kOk;
}

// Order matters. Parts come first, then the trailer's methods and geometry, then the tables at the
// end of the stream, which are checked against the trailer's digest before the block index or the
// patches are used, and finally the block buffers. A nonzero cipher method is refused. On error,
// members built so far are left for the destructor, while the local index is freed on each path.
ErrorCode PackedImageDevice::load(PasswordProvider*) {
  ErrorCode e = find_parts();
  if (e != kOk) return e;

  e = create_digest(trailer_.digest_method, &digest_);
  if (e != kOk) return e;
  digest_size_ = digest_ != nullptr ? digest_->digest_size() : 0;
  if (trailer_.cipher_method != 0) return kErrorUnknownRevision;

  block_count_ = trailer_.block_count;
  block_size_ = trailer_.block_size;
  last_block_bytes_ = trailer_.last_block_bytes;
  metadata_size_ = trailer_.metadata_size;
  if (block_size_ % kPackedAlign != 0 || block_size_ < kPackedMinBlockSize || block_size_ > kPackedMaxBlockSize ||
      last_block_bytes_ < 1 || last_block_bytes_ > block_size_ || block_count_ < 1 ||
      metadata_size_ % kPackedAlign != 0) {
    return kErrorBadFormat;
  }
  if (block_count_ >= kPackedMaxBlockCount) return kErrorUnknownRevision;
  // Every block but the last is full: with 3 blocks of B bytes and 100 bytes in the last, the
  // image is 2B + 100 bytes.
  image_size_ = (block_count_ - 1) * block_size_ + last_block_bytes_;

  e = create_decompressor(trailer_.compression_method, trailer_.lzma_properties, block_size_, &decompressor_);
  if (e != kOk) return e;

  // The digest table holds one digest per block. The block index holds a 32-bit stored size per
  // block and exists only for compressed images, since uncompressed blocks sit at index *
  // block_size_.
  uint64_t digest_table_size = digest_ != nullptr ? packed_round_up(block_count_ * digest_size_, kPackedAlign) : 0;
  uint64_t index_size = decompressor_ != nullptr ? packed_round_up(block_count_ * 4, kPackedAlign) : 0;
  if (digest_table_size > UINT32_MAX || index_size > UINT32_MAX) return kErrorUnknownRevision;
  // The tables must fit in the data stream before anything is allocated for
  // them: their sizes come from the file.
  uint64_t tables = digest_table_size + index_size + metadata_size_;
  if (tables > stream_length_) return kErrorBadFormat;
  // The three tables lie at the end of the data stream, in the order digest table, block index,
  // metadata.
  uint64_t tables_start = stream_length_ - tables;

  uint8_t* index = nullptr;
  if (digest_table_size != 0 && (digest_table_ = static_cast<uint8_t*>(malloc(digest_table_size))) == nullptr) {
    return kErrorOutOfMemory;
  }
  if (index_size != 0 && (index = static_cast<uint8_t*>(malloc(index_size))) == nullptr) return kErrorOutOfMemory;
  if (metadata_size_ != 0 && (metadata_ = static_cast<uint8_t*>(malloc(metadata_size_))) == nullptr) {
    free(index);
    return kErrorOutOfMemory;
  }

  if (digest_ != nullptr) digest_->reset();
  struct Table {
    uint8_t* bytes;
    uint64_t size;
  } const parts[3] = {{digest_table_, digest_table_size}, {index, index_size}, {metadata_, metadata_size_}};
  uint64_t at = tables_start;
  for (const Table& t : parts) {
    if (t.size == 0) continue;
    e = part_read(at, t.bytes, t.size);
    if (e != kOk) {
      free(index);
      return e;
    }
    if (digest_ != nullptr) digest_->update(t.bytes, uint32_t(t.size));
    at += t.size;
  }
  if (digest_ != nullptr) {
    // The trailer's digested range is hashed after the tables, so the one digest in the trailer
    // covers both; only the first digest_size_ bytes are compared.
    digest_->update(trailer_bytes_ + kPackedTrailerDigestedStart,
                    kPackedTrailerDigestedEnd - kPackedTrailerDigestedStart);
    uint8_t computed[64];
    digest_->finish(computed);
    if (memcmp(computed, trailer_bytes_ + kPackedTrailerDigestOffset, digest_size_) != 0) {
      free(index);
      return kErrorBadFormat;
    }
  }

  if (decompressor_ != nullptr) {
    if ((block_count_ + 1) * sizeof(uint64_t) > UINT32_MAX) {
      free(index);
      return kErrorUnknownRevision;
    }
    block_offsets_ = static_cast<uint64_t*>(malloc(size_t(block_count_ + 1) * sizeof(uint64_t)));
    if (block_offsets_ == nullptr) {
      free(index);
      return kErrorOutOfMemory;
    }
    uint64_t sum = 0;
    block_offsets_[0] = 0;
    for (uint64_t i = 0; i < block_count_; ++i) {
      uint32_t stored = load_le32(index + i * 4);
      // Each stored size must be aligned and at most one block. As load_block shows, a size equal
      // to block_size_ is used without decompression, and 0 stands for an all-zero block.
      if (stored % kPackedAlign != 0 || stored > block_size_) {
        free(index);
        return kErrorBadFormat;
      }
      sum += stored;
      // block_offsets_ holds running sums: stored sizes 4096, 0 and 8192 give 0, 4096, 4096 and
      // 12288.
      block_offsets_[i + 1] = sum;
    }
    free(index);
    index = nullptr;
    // The compressed blocks and the tables together must fill the data stream exactly.
    if (tables + sum != stream_length_) return kErrorBadFormat;
  }

  if (metadata_size_ != 0) {
    // When a digest is present, the patches come from metadata that has just been checked.
    e = packed_metadata_walk(metadata_, metadata_size_, collect_patch, this);
    if (e != kOk) return e;
  }
  // staging_ receives a compressed block before it is decompressed into a cache entry.
  if (decompressor_ != nullptr && (staging_ = static_cast<uint8_t*>(malloc(block_size_))) == nullptr) {
    return kErrorOutOfMemory;
  }
  // The list starts with empty ranges, so the entries are taken in list order.
  CacheEntry** link = &cache_;
  for (uint32_t i = 0; i < kCacheEntries; ++i) {
    auto* entry = static_cast<CacheEntry*>(malloc(sizeof(CacheEntry) + block_size_));
    // Each entry's block bytes follow the struct in the same allocation, which is where the bytes
    // pointer below points.
    if (entry == nullptr) return kErrorOutOfMemory;
    *entry = CacheEntry{nullptr, kOk, false, false, 0, 0, reinterpret_cast<uint8_t*>(entry + 1)};
    *link = entry;
    link = &entry->next;
  }
  ahead_threads_ = default_ahead_threads();
  return kOk;
}

// ---- reads ---------------------------------------------------------------------

ErrorCode PackedImageDevice::part_read(uint64_t position, uint8_t* buffer, uint64_t length) {
  // Copies `length` bytes of the data stream from `position`, walking the parts from the first and
  // skipping those that end before it. A position below a part's start, as inside a missing part,
  // or past the last part gives kErrorEndOfFile. Reads go in pieces of at most 1 GiB, and the lock
  // covers the lazy open and the read together, so concurrent callers take turns for both.
  uint32_t i = 0;
  while (length > 0) {
    if (i >= part_count_) return kErrorEndOfFile;
    PartEntry& e = parts_[i];
    if (position < e.logical_start) return kErrorEndOfFile;
    uint64_t relative = position - e.logical_start;
    // A missing part has a data start and part end of 0 and is skipped this way.
    if (relative >= e.part_end - e.data_start || e.part_end <= e.data_start) {
      ++i;
      continue;
    }
    uint64_t offset = e.data_start + relative;
    uint64_t chunk = e.part_end - offset;
    if (chunk > length) chunk = length;
    while (chunk > 0) {
      uint32_t piece = chunk > 0x40000000u ? 0x40000000u : uint32_t(chunk);
      uint32_t got = 0;
      lock(&io_lock_);
      ErrorCode err = kOk;
      if (e.handle == kInvalidFileHandle && (err = file_open(&e.handle, e.path, kOpenReadDenyWrite)) != kOk) {
        e.handle = kInvalidFileHandle;
      }
      if (err == kOk) err = file_read_at(e.handle, offset, buffer, piece, &got);
      unlock(&io_lock_);
      if (err != kOk) return err;
      if (got != piece) return kErrorEndOfFile;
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

// Reads image bytes straight from the data stream and zero-fills whatever lies past image_size_:
// with image_size_ 1000, offset 900 and length 200, 100 bytes are read and 100 are zeroed. With a
// null buffer, up to kScratchSize bytes are read into scratch_ and discarded.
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

// Fills a cache entry with block `index`. A compressed image finds the block through
// block_offsets_, an uncompressed one at index * block_size_, and a stored size of 0 gives zeros
// without a read. The stored bytes are read in kHashPiece pieces, hashed as they arrive, and
// compared with the block's digest.
ErrorCode PackedImageDevice::load_block(const BlockCodec& codec, CacheEntry* entry, uint64_t index, bool with_buffer) {
  uint64_t stored_start, stored_size;
  if (decompressor_ != nullptr) {
    stored_start = block_offsets_[index];
    stored_size = block_offsets_[index + 1] - stored_start;
  } else {
    stored_start = index * block_size_;
    stored_size = block_size_;
  }
  if (stored_size == 0) {
    memset(entry->bytes, 0, block_size_);
    return kOk;
  }
  // In a compressed image, a block whose stored size equals the block size is kept as is, so only
  // other sizes go through the codec's staging buffer.
  const bool staged = decompressor_ != nullptr && stored_size != block_size_;
  uint8_t* target = staged ? codec.staging : entry->bytes;
  // Hashing each piece right after reading it finds the bytes still in the
  // processor's cache.
  if (codec.digest != nullptr) codec.digest->reset();
  for (uint64_t done = 0; done < stored_size;) {
    uint64_t piece = stored_size - done < kHashPiece ? stored_size - done : kHashPiece;
    ErrorCode e = part_read(stored_start + done, target + done, piece);
    if (e != kOk) return e;
    if (codec.digest != nullptr) codec.digest->update(target + done, uint32_t(piece));
    done += piece;
  }
  if (codec.digest != nullptr) {
    uint8_t computed[64];
    codec.digest->finish(computed);
    if (memcmp(computed, digest_table_ + index * digest_size_, digest_size_) != 0) return kErrorBadFormat;
  }
  if (!staged) return kOk;
  // Without a buffer and with a digest, a staged block is only verified and marked so; with no
  // digest it is decompressed anyway.
  if (!with_buffer && codec.digest != nullptr) {
    entry->verified_only = true;
    return kOk;
  }
  // The codec comes in as an argument instead of from the members, so a decode-ahead worker can
  // use its own staging, digest and decompressor.
  return codec.decompressor->decompress(codec.staging, uint32_t(stored_size), entry->bytes, block_size_, nullptr);
}

// Copies the overlap of each patch with the range from offset to offset + length onto the buffer,
// in list order, so a later patch wins where two overlap. For a read of 100..200 and a patch of
// 150..160, 10 bytes are copied from the start of the payload to buffer + 50. An end that would
// wrap is clamped to 2^64 - 1.
void PackedImageDevice::apply_patches(uint64_t offset, uint8_t* buffer, uint32_t length) {
  uint64_t end = offset + length < offset ? UINT64_MAX : offset + length;
  for (uint32_t i = 0; i < patch_count_; ++i) {
    const PatchEntry& p = patches_[i];
    uint64_t from = p.start > offset ? p.start : offset;
    uint64_t to = p.end < end ? p.end : end;
    if (from >= to) continue;
    memcpy(buffer + (from - offset), p.payload + (from - p.start), size_t(to - from));
  }
}

// Decode-ahead is stopped before the handles close; part_read reopens a closed part by path when
// it is next needed.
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
  // Decides from a file's first bytes whether it starts a packed image, and if so returns a device
  // not yet loaded that holds the image and set identifiers and the full path; load finds the
  // remaining parts later.
  auto* d = new (std::nothrow) PackedImageDevice();
  if (d == nullptr) return kErrorOutOfMemory;
  ErrorCode e = kOk;
  CarrierInfo info;
  uint64_t size = 0;
  // With a usable handle, the scan may read past the given bytes; without one, only those bytes
  // are scanned.
  if (handle != kInvalidFileHandle && file_get_size(handle, &size) == kOk) {
    packed_carrier_scan(header, header_length, size, scan_read, &handle, &info);
  } else {
    packed_carrier_scan(header, header_length, header_length, nullptr, nullptr, &info);
  }
  uint64_t position = packed_header_position(info);
  uint8_t bytes[kPackedHeaderSize];
  // The header is copied from the given bytes when they cover it and read from the file otherwise;
  // a header at 0 outside the given bytes, or no handle, gives kErrorEndOfFile.
  if (position <= header_length && header_length - position >= kPackedHeaderSize) {
    memcpy(bytes, header + position, kPackedHeaderSize);
  } else if (position == 0 || handle == kInvalidFileHandle) {
    e = kErrorEndOfFile;
  } else {
    uint32_t got = 0;
    e = file_read_at(handle, position, bytes, kPackedHeaderSize, &got);
    if (e == kOk && got != kPackedHeaderSize) e = kErrorEndOfFile;
  }
  PackedHeader h;
  if (e == kOk && !packed_header_decode(bytes, &h)) e = kErrorBadFormat;
  if (e == kOk &&
      (!packed_version_readable(h.version, h.min_reader_version) || !packed_image_type_is_iso(h.image_type))) {
    e = kErrorUnknownRevision;
  }
  // A header at offset 0 must belong to part 0, so a later part file opened directly is refused.
  if (e == kOk && position == 0 && h.part_index != 0) e = kErrorEndOfFile;
  if (e == kOk) {
    memcpy(d->image_id_, h.image_id, 16);
    memcpy(d->set_id_, h.set_id, 16);
    ScratchPool pool;
    const char16_t* full = path_full(pool, nullptr, path);
    d->path_ = full != nullptr ? HeapDup(full) : nullptr;
    pool.ReleaseAll();
    // A path that cannot be made full, or cannot be copied, fails the probe with
    // kErrorInvalidParameter.
    if (d->path_ == nullptr) e = kErrorInvalidParameter;
  }
  if (e != kOk) {
    // The device is released on every failure, and the caller gets null.
    d->release();
    return e;
  }
  *device = d;
  return kOk;
}

// These entry points check the device kind before casting; for other devices they give false, null
// or 0, or do nothing.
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
