// The packed image device: finds the parts of a packed image, authenticates
// its trailer and tables, and serves reads through a six-block cache. While a
// reader runs forward through the image, worker-pool threads fetch, check and
// decode the next blocks into that cache, each with its own staging buffer and
// decoder, so that decoding runs on every core.
#include <cstdlib>
#include <cstring>
#include <new>
#include <thread>

#include "base/glob.h"
#include "base/hold.h"
#include "base/lock.h"
#include "base/value.h"
#include "base/work_pool.h"
#include "container/decompress.h"
#include "container/hash.h"
#include "container/packed_format.h"
#include "container/packed_files.h"
#include "container/registry.h"
#include "os/process_facts.h"

namespace sm {

namespace {


constexpr uint32_t kOpenReadShared = packed_files::kReadShared;
constexpr uint32_t kOpenReadDenyWrite = packed_files::kReadDenyWrite;

constexpr uint32_t kCacheEntries = 6;
constexpr uint32_t kScratchSize = 262144;
constexpr uint32_t kScanPrefix = 4096;
constexpr uint32_t kHashPiece = 131072;
// A part index beyond this cannot come from a real image; such a header would
// only make the part table huge.
constexpr uint32_t kMaxPartCount = 1u << 20;

// Decoding ahead: blocks prepared past the reader's current one (with the
// current one and a spare entry this fills the six-entry cache), the most
// threads that share them, how many reads in order start it, so that a few
// scattered reads never pay for it, and the largest read far behind the
// reader that is taken for a lookup rather than a jump.
constexpr uint32_t kAheadBlocks = 4;
constexpr uint32_t kMaxAheadThreads = 4;
constexpr uint32_t kInOrderReads = 4;
constexpr uint32_t kSideReadBytes = 4096;
constexpr char16_t kAheadVariable[] = u"DRAVIK_DECODEAHEAD";

// ---- file access -------------------------------------------------------------

ErrorCode io_open(const char16_t* path, uint32_t flags, FileHandle* handle) {
  return packed_files::open(path, flags, handle);
}

void io_close(FileHandle handle) { packed_files::close(handle); }

ErrorCode io_size(FileHandle handle, uint64_t* size) { return packed_files::size(handle, size); }

ErrorCode io_read_at(FileHandle handle, uint64_t offset, void* buffer, uint32_t length, uint32_t* got) {
  return packed_files::read_at(handle, offset, buffer, length, got);
}

bool scan_read(void* context, uint64_t offset, uint8_t* buffer, uint32_t length) {
  uint32_t got = 0;
  return io_read_at(*static_cast<FileHandle*>(context), offset, buffer, length, &got) == kOk && got == length;
}

// Carrier scan of an open file: the first bytes are read here, the rest on demand.
ErrorCode scan_file(FileHandle handle, const uint8_t* prefix, uint32_t prefix_length, CarrierInfo* info) {
  *info = CarrierInfo();
  uint64_t size = 0;
  ErrorCode e = io_size(handle, &size);
  if (e != kOk) return e;
  uint8_t own[kScanPrefix];
  if (prefix == nullptr || prefix_length < kScanPrefix) {
    uint32_t want = size < kScanPrefix ? uint32_t(size) : kScanPrefix;
    uint32_t got = 0;
    if (io_read_at(handle, 0, own, want, &got) != kOk) return kOk;  // unreadable: no carrier
    prefix = own;
    prefix_length = got;
  }
  packed_carrier_scan(prefix, prefix_length, size, scan_read, &handle, info);
  return kOk;
}

char16_t* copy_text(const char16_t* text) {
  size_t n = 0;
  while (text[n] != 0) ++n;
  auto* copy = static_cast<char16_t*>(malloc((n + 1) * sizeof(char16_t)));
  if (copy != nullptr) memcpy(copy, text, (n + 1) * sizeof(char16_t));
  return copy;
}

bool trailer_acceptable(const uint8_t bytes[kPackedTrailerSize], const uint8_t image_id[16], PackedTrailer* t) {
  return packed_trailer_decode(bytes, t) && memcmp(t->image_id, image_id, 16) == 0 &&
         packed_version_readable(t->version, t->min_reader_version) && packed_image_type_is_iso(t->image_type);
}

struct PartEntry {
  char16_t* path;
  FileHandle handle;
  uint64_t data_start;
  uint64_t part_end;
  uint64_t logical_start;
};

struct CacheEntry {
  CacheEntry* next;
  ErrorCode result;
  bool verified_only;
  // A thread is loading the block its range names; nobody else touches the
  // entry's bytes, result or flag meanwhile.
  bool busy;
  uint64_t start, end;
  uint8_t* bytes;
};

// What one thread needs to fetch, check and decode a block on its own.
struct BlockCodec {
  uint8_t* staging;
  Decompressor* decompressor;
  BlockChecksum* digest;
};

void release_codec(BlockCodec* codec) {
  free(codec->staging);
  if (codec->decompressor != nullptr) codec->decompressor->release();
  if (codec->digest != nullptr) codec->digest->release();
  *codec = BlockCodec{nullptr, nullptr, nullptr};
}

ErrorCode create_digest(uint8_t method, BlockChecksum** digest) {
  *digest = nullptr;
  switch (method) {
    case kPackedDigestNone:
      return kOk;
    case kPackedDigestCrc32:
      return create_crc32_checksum(digest);
    case kPackedDigestSha256:
      return create_sha256_checksum(digest);
    default:
      return kErrorUnknownRevision;
  }
}

ErrorCode create_decompressor(uint8_t method, uint8_t lzma_properties, uint32_t block_size, Decompressor** out) {
  *out = nullptr;
  switch (method) {
    case kPackedCompressionNone:
      return kOk;
    case kPackedCompressionDeflate:
      return create_deflate_decompressor(out);
    case kPackedCompressionLzma:
      return create_lzma_decompressor(lzma_properties, block_size, out);
    default:
      return kErrorUnknownRevision;
  }
}

// Threads for decoding ahead unless told otherwise: one per processor, none
// on a single core, where it would only take turns with the reader.
uint32_t default_ahead_threads() {
  if (const char16_t* value = environment_value(kAheadVariable)) {
    int64_t n = ParseValue(value);
    return n <= 0 ? 0 : n > kMaxAheadThreads ? kMaxAheadThreads : uint32_t(n);
  }
  uint32_t processors = std::thread::hardware_concurrency();
  if (processors < 2) return 0;
  return processors > kMaxAheadThreads ? kMaxAheadThreads : processors;
}

class PackedImageDevice;

// One decoding-ahead thread's share of the device. `running` is set by the
// reader before the worker is started and cleared by the worker as its last
// touch of the device.
struct AheadWorker {
  PackedImageDevice* device;
  BlockCodec codec;
  bool prepared;
  bool running;
};

struct PatchEntry {
  uint64_t start, end;
  const uint8_t* payload;
};

constexpr uint32_t kNoIndex = UINT32_MAX;

class PackedImageDevice final : public SectorDevice {
 public:
  PackedImageDevice() {
    for (AheadWorker& w : workers_) w = AheadWorker{this, {nullptr, nullptr, nullptr}, false, false};
  }

  void release() override { delete this; }
  ErrorCode load(PasswordProvider* passwords) override;
  uint32_t sector_size() override { return kSectorSize; }
  uint64_t total_size() override { return image_size_; }
  uint32_t session_count() override { return 0; }
  uint64_t session_offset(uint32_t) override { return 0; }
  ErrorCode read(uint64_t offset, void* buffer, uint32_t length) override;
  void close_files() override;

  char16_t* path_ = nullptr;
  uint8_t image_id_[16] = {};
  uint8_t set_id_[16] = {};

  void summarize(PackedImageSummary* s) const {
    *s = {image_size_, block_count_, block_size_, trailer_.compression_method, trailer_.digest_method, part_count_,
          missing_, __atomic_load_n(&blocks_ahead_, __ATOMIC_RELAXED)};
  }
  const char16_t* part_path(uint32_t index) const { return index < part_count_ ? parts_[index].path : nullptr; }
  void set_decode_ahead(uint32_t threads);
  uint32_t decode_ahead() const { return ahead_threads_; }
  void wait_ahead();

 private:
  ~PackedImageDevice() override;

  ErrorCode add_part(const char16_t* path, FileHandle handle, uint64_t header_position, uint64_t region_end,
                     uint32_t expected, uint32_t* index);
  ErrorCode find_parts();
  ErrorCode search_part_files(bool first_has_certificates);
  ErrorCode lay_out_parts();
  ErrorCode read_tail_records();
  ErrorCode part_read(uint64_t position, uint8_t* buffer, uint64_t length);
  ErrorCode read_direct(uint64_t offset, uint8_t* buffer, uint32_t length);
  ErrorCode load_block(const BlockCodec& codec, CacheEntry* entry, uint64_t index, bool with_buffer);
  void apply_patches(uint64_t offset, uint8_t* buffer, uint32_t length);
  static ErrorCode collect_patch(void* context, const PackedMetadataRecord& record);

  // The block cache, shared with the decoding-ahead workers (under lock_).
  CacheEntry* take_block(uint64_t index, bool with_buffer);
  CacheEntry* find_entry(uint64_t at) const;
  CacheEntry* victim(bool for_worker) const;
  bool in_window(const CacheEntry* entry) const;
  void claim(CacheEntry* entry, uint64_t index);
  void move_to_front(CacheEntry* entry);
  void wait_for_workers();
  void wake_reader();

  // Decoding ahead.
  void follow_reader(uint64_t offset, uint32_t length, bool with_buffer);
  bool needs_work(uint64_t index) const;
  bool next_ahead(uint64_t* index, CacheEntry** entry);
  bool prepare_worker(AheadWorker* worker);
  void stop_ahead();
  void wait_for_idle_workers();
  static void run_ahead(void* argument);

  PartEntry* parts_ = nullptr;
  uint32_t part_count_ = 0;
  uint32_t missing_ = 0;

  uint8_t trailer_bytes_[kPackedTrailerSize] = {};
  PackedTrailer trailer_;
  bool trailer_found_ = false;
  uint64_t trailer_end_ = 0;
  uint64_t last_region_end_ = 0;
  uint8_t* key_record_ = nullptr;

  uint64_t block_count_ = 0;
  uint32_t block_size_ = 0;
  uint32_t last_block_bytes_ = 0;
  uint32_t metadata_size_ = 0;
  uint64_t image_size_ = 0;
  uint64_t stream_length_ = 0;

  BlockChecksum* digest_ = nullptr;
  uint32_t digest_size_ = 0;
  Decompressor* decompressor_ = nullptr;
  uint64_t* block_offsets_ = nullptr;
  uint8_t* digest_table_ = nullptr;
  uint8_t* metadata_ = nullptr;
  PatchEntry* patches_ = nullptr;
  uint32_t patch_count_ = 0;
  uint32_t patch_capacity_ = 0;
  uint8_t* staging_ = nullptr;
  uint8_t* scratch_ = nullptr;
  CacheEntry* cache_ = nullptr;

  // Guards the cache list, the entries' ranges and flags, and what follows.
  Lock lock_ = {};
  CacheEntry* pinned_ = nullptr;  // the reader's current entry
  Hold* waiter_ = nullptr;        // the reader (or release) waiting for a worker
  uint64_t ahead_from_ = 0;       // the reader's block; the window runs to ahead_to_
  uint64_t ahead_to_ = 0;
  bool ahead_decode_ = false;     // false: only check digests, as the reader does
  AheadWorker workers_[kMaxAheadThreads];
  // Guards the part handles: file reads seek a shared handle.
  Lock io_lock_ = {};

  // The reader's own: how many reads came in order, and how far they got.
  uint32_t ahead_threads_ = 0;
  uint64_t blocks_ahead_ = 0;  // loaded by workers, for inspectors
  uint32_t in_order_ = 0;
  uint64_t stream_end_ = 0;
};

PackedImageDevice::~PackedImageDevice() {
  stop_ahead();
  for (AheadWorker& w : workers_) release_codec(&w.codec);
  free(path_);
  for (uint32_t i = 0; i < part_count_; ++i) {
    free(parts_[i].path);
    io_close(parts_[i].handle);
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
  if (handle == kInvalidFileHandle) {
    if (io_open(path, kOpenReadDenyWrite, &handle) != kOk) handle = kInvalidFileHandle;
  }
  uint8_t header_bytes[kPackedHeaderSize] = {};
  uint64_t data_start = header_position;
  bool valid = handle != kInvalidFileHandle;
  if (valid && region_end == 0) valid = io_size(handle, &region_end) == kOk;
  if (valid && region_end >= header_position && region_end - header_position >= kPackedHeaderSize) {
    uint32_t got = 0;
    if (io_read_at(handle, header_position, header_bytes, kPackedHeaderSize, &got) != kOk) {
      memset(header_bytes, 0, sizeof header_bytes);
    } else if (got < kPackedHeaderSize) {
      memset(header_bytes + got, 0, kPackedHeaderSize - got);
    }
    data_start = header_position + kPackedHeaderSize;
  }
  PackedHeader header;
  valid = valid && region_end % kPackedAlign == 0 && packed_header_decode(header_bytes, &header) &&
          memcmp(header.image_id, image_id_, 16) == 0 && memcmp(header.set_id, set_id_, 16) == 0;
  uint32_t k = header.part_index;
  if (valid) {
    if (expected != kNoIndex) {
      valid = k == expected;
    } else {
      valid = k >= part_count_ || parts_[k].path == nullptr;
      if (trailer_found_) valid = valid && k < part_count_;
    }
  }
  if (!valid) {
    io_close(handle);
    return kOk;
  }
  if (k >= part_count_) {
    if (k >= kMaxPartCount) {
      io_close(handle);
      return kErrorOutOfMemory;
    }
    auto* grown = static_cast<PartEntry*>(realloc(parts_, (size_t(k) + 1) * sizeof(PartEntry)));
    if (grown == nullptr) {
      io_close(handle);
      return kErrorOutOfMemory;
    }
    parts_ = grown;
    for (uint32_t i = part_count_; i <= k; ++i) parts_[i] = PartEntry{nullptr, kInvalidFileHandle, 0, 0, 0};
    missing_ += k + 1 - part_count_;
    part_count_ = k + 1;
  }
  uint64_t part_end = region_end;
  if (!trailer_found_ && region_end >= data_start && region_end - data_start >= kPackedTrailerSize &&
      k == part_count_ - 1) {
    last_region_end_ = region_end;
    trailer_end_ = region_end;
    uint8_t bytes[kPackedTrailerSize];
    uint32_t got = 0;
    PackedTrailer t;
    if (io_read_at(handle, region_end - kPackedTrailerSize, bytes, kPackedTrailerSize, &got) == kOk &&
        got == kPackedTrailerSize && trailer_acceptable(bytes, image_id_, &t)) {
      trailer_found_ = true;
    } else {
      uint8_t locator[kPackedLocatorSize];
      uint64_t distance = 0;
      if (io_read_at(handle, region_end - kPackedLocatorSize, locator, kPackedLocatorSize, &got) == kOk &&
          got == kPackedLocatorSize && packed_locator_decode(locator, image_id_, &distance) &&
          distance <= region_end) {
        uint64_t end = region_end - distance;
        if (end % kPackedAlign == 0 && end >= data_start + kPackedTrailerSize && end < region_end &&
            io_read_at(handle, end - kPackedTrailerSize, bytes, kPackedTrailerSize, &got) == kOk &&
            got == kPackedTrailerSize && trailer_acceptable(bytes, image_id_, &t)) {
          trailer_found_ = true;
          trailer_end_ = end;
        }
      }
    }
    if (trailer_found_) {
      memcpy(trailer_bytes_, bytes, kPackedTrailerSize);
      trailer_ = t;
      part_end = trailer_end_ - kPackedTrailerSize;
    }
  }
  PartEntry& entry = parts_[k];
  if (entry.path == nullptr) {
    entry.path = copy_text(path);
    if (entry.path == nullptr) {
      io_close(handle);
      return kErrorOutOfMemory;
    }
    --missing_;
  } else {
    io_close(entry.handle);
  }
  entry.handle = handle;
  entry.data_start = data_start;
  entry.part_end = part_end;
  entry.logical_start = header.logical_start;
  *index = k;
  return kOk;
}

ErrorCode PackedImageDevice::find_parts() {
  FileHandle handle = kInvalidFileHandle;
  CarrierInfo info;
  uint32_t index = kNoIndex;
  ErrorCode e;
  if (io_open(path_, kOpenReadShared, &handle) != kOk) handle = kInvalidFileHandle;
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
        if (secondary != 0 && secondary != position) e = add_part(path_, kInvalidFileHandle, secondary, 0, 0, &index);
      }
    }
  }
  if (e != kOk) return e;
  if (missing_ != 0 || !trailer_found_) {
    e = search_part_files(certificates);
    if (e != kOk) return e;
  }
  if (!trailer_found_) return kErrorEndOfFile;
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

  packed_files::Listing* listing = nullptr;
  ErrorCode result = kOk;
  if (packed_files::listing_open(folder, &listing) == kOk) {
    while (missing_ != 0 || !trailer_found_) {
      const char16_t* entry_path = nullptr;
      uint32_t name_offset = 0;
      bool is_folder = false;
      if (packed_files::listing_next(listing, &entry_path, &name_offset, &is_folder) != kOk) break;
      if (is_folder || !GlobMatchAscii(pattern, entry_path + name_offset)) continue;
      FileHandle handle = kInvalidFileHandle;
      if (io_open(entry_path, kOpenReadShared, &handle) != kOk) continue;
      CarrierInfo info;
      scan_file(handle, nullptr, 0, &info);
      uint32_t index = kNoIndex;
      ErrorCode e = kOk;
      if (info.kind != CarrierKind::kNone) {
        uint64_t position = packed_header_position(info);
        e = add_part(entry_path, handle, position, packed_round_down(info.cert_start, kPackedAlign), kNoIndex,
                     &index);
        uint64_t secondary = packed_round_up(info.secondary, kPackedAlign);
        if (e == kOk && index != kNoIndex && secondary > position) {
          uint32_t again = kNoIndex;
          e = add_part(entry_path, kInvalidFileHandle, secondary, 0, index, &again);
        }
      } else if (!first_has_certificates) {
        e = add_part(entry_path, handle, 0, 0, kNoIndex, &index);
      } else {
        io_close(handle);
      }
      if (e != kOk) {
        result = e;
        break;
      }
    }
    packed_files::listing_release(listing);
  }
  free(buffer);
  return result;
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
    if (after_missing) {
      if (e.logical_start % kPackedAlign != 0 || e.logical_start < position) return kErrorBadFormat;
    } else if (e.logical_start != position) {
      return kErrorBadFormat;
    }
    after_missing = false;
    uint64_t length = e.part_end - e.data_start;
    if (e.part_end < e.data_start || e.logical_start > UINT64_MAX - length) return kErrorBadFormat;
    position = e.logical_start + length;
  }
  stream_length_ = position;
  return kOk;
}

ErrorCode PackedImageDevice::read_tail_records() {
  PartEntry& last = parts_[part_count_ - 1];
  if (last.handle == kInvalidFileHandle) {
    ErrorCode e = io_open(last.path, kOpenReadDenyWrite, &last.handle);
    if (e != kOk) return e;
  }
  uint64_t at = trailer_end_;
  while (at < last_region_end_ && last_region_end_ - at >= 17) {
    uint8_t head_bytes[kPackedTailHeadSize];
    uint32_t got = 0;
    ErrorCode e = io_read_at(last.handle, at, head_bytes, kPackedTailHeadSize, &got);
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
      e = io_read_at(last.handle, at, key_record_, head.length, &got);
      if (e != kOk) return e;
      if (got != head.length) return kErrorEndOfFile;
    }
    at += head.length;
  }
  return kOk;
}

// ---- load ----------------------------------------------------------------------

ErrorCode PackedImageDevice::collect_patch(void* context, const PackedMetadataRecord& record) {
  auto* self = static_cast<PackedImageDevice*>(context);
  if (memcmp(record.tag, kPackedPatchTag, 4) != 0) return kOk;
  if (self->patch_count_ == self->patch_capacity_) {
    uint32_t capacity = self->patch_capacity_ + self->patch_capacity_ / 4 + 3;
    auto* grown = static_cast<PatchEntry*>(realloc(self->patches_, size_t(capacity) * sizeof(PatchEntry)));
    if (grown == nullptr) return kErrorOutOfMemory;
    self->patches_ = grown;
    self->patch_capacity_ = capacity;
  }
  self->patches_[self->patch_count_++] = PatchEntry{record.position, record.position + record.length, record.payload};
  return kOk;
}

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
  image_size_ = (block_count_ - 1) * block_size_ + last_block_bytes_;

  e = create_decompressor(trailer_.compression_method, trailer_.lzma_properties, block_size_, &decompressor_);
  if (e != kOk) return e;

  uint64_t digest_table_size = digest_ != nullptr ? packed_round_up(block_count_ * digest_size_, kPackedAlign) : 0;
  uint64_t index_size = decompressor_ != nullptr ? packed_round_up(block_count_ * 4, kPackedAlign) : 0;
  if (digest_table_size > UINT32_MAX || index_size > UINT32_MAX) return kErrorUnknownRevision;
  // The tables must fit in the data stream before anything is allocated for
  // them: their sizes come from the file.
  uint64_t tables = digest_table_size + index_size + metadata_size_;
  if (tables > stream_length_) return kErrorBadFormat;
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
      uint32_t stored = packed_get32(index + i * 4);
      if (stored % kPackedAlign != 0 || stored > block_size_) {
        free(index);
        return kErrorBadFormat;
      }
      sum += stored;
      block_offsets_[i + 1] = sum;
    }
    free(index);
    index = nullptr;
    if (tables + sum != stream_length_) return kErrorBadFormat;
  }

  if (metadata_size_ != 0) {
    e = packed_metadata_walk(metadata_, metadata_size_, collect_patch, this);
    if (e != kOk) return e;
  }
  if (decompressor_ != nullptr && (staging_ = static_cast<uint8_t*>(malloc(block_size_))) == nullptr) {
    return kErrorOutOfMemory;
  }
  // The list starts with empty ranges, so the entries are taken in list order.
  CacheEntry** link = &cache_;
  for (uint32_t i = 0; i < kCacheEntries; ++i) {
    auto* entry = static_cast<CacheEntry*>(malloc(sizeof(CacheEntry) + block_size_));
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
  uint32_t i = 0;
  while (length > 0) {
    if (i >= part_count_) return kErrorEndOfFile;
    PartEntry& e = parts_[i];
    if (position < e.logical_start) return kErrorEndOfFile;
    uint64_t relative = position - e.logical_start;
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
      if (e.handle == kInvalidFileHandle && (err = io_open(e.path, kOpenReadDenyWrite, &e.handle)) != kOk) {
        e.handle = kInvalidFileHandle;
      }
      if (err == kOk) err = io_read_at(e.handle, offset, buffer, piece, &got);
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

ErrorCode PackedImageDevice::load_block(const BlockCodec& codec, CacheEntry* entry, uint64_t index,
                                        bool with_buffer) {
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
  if (!with_buffer && codec.digest != nullptr) {
    entry->verified_only = true;
    return kOk;
  }
  return codec.decompressor->decompress(codec.staging, uint32_t(stored_size), entry->bytes, block_size_, nullptr);
}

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

// ---- the cache -------------------------------------------------------------------

CacheEntry* PackedImageDevice::find_entry(uint64_t at) const {
  for (CacheEntry* e = cache_; e != nullptr; e = e->next) {
    if (at >= e->start && at < e->end) return e;
  }
  return nullptr;
}

bool PackedImageDevice::in_window(const CacheEntry* entry) const {
  if (entry->start == entry->end) return false;
  uint64_t index = entry->start / block_size_;
  return index >= ahead_from_ && index < ahead_to_;
}

// The least recently used entry a new block may take over. The blocks the
// reader is in or about to reach are kept while another entry is free;
// workers never take those, nor the reader's entry.
CacheEntry* PackedImageDevice::victim(bool for_worker) const {
  CacheEntry* any = nullptr;
  CacheEntry* spare = nullptr;
  for (CacheEntry* e = cache_; e != nullptr; e = e->next) {
    if (e->busy) continue;
    any = e;
    if (e != pinned_ && !in_window(e)) spare = e;
  }
  return spare != nullptr || for_worker ? spare : any;
}

void PackedImageDevice::claim(CacheEntry* entry, uint64_t index) {
  entry->start = index * block_size_;
  entry->end = entry->start + block_size_;
  entry->verified_only = false;
  entry->busy = true;
}

void PackedImageDevice::move_to_front(CacheEntry* entry) {
  if (cache_ == entry) return;
  CacheEntry* previous = cache_;
  while (previous->next != entry) previous = previous->next;
  previous->next = entry->next;
  entry->next = cache_;
  cache_ = entry;
}

// Called under lock_, which is given up while waiting; a worker wakes the
// waiter whenever it finishes a block or stops.
void PackedImageDevice::wait_for_workers() {
  Hold hold;
  hold_init(&hold);
  waiter_ = &hold;
  unlock(&lock_);
  hold_wait(&hold, kNoTimeLimit);
  hold_term(&hold);
  lock(&lock_);
}

void PackedImageDevice::wake_reader() {
  if (waiter_ == nullptr) return;
  Hold* hold = waiter_;
  waiter_ = nullptr;
  hold_signal(hold);
}

// The entry holding block `index`, loaded on this thread unless it is cached
// or a worker has it in hand (then this waits for it). The entry stays the
// reader's until its next take.
CacheEntry* PackedImageDevice::take_block(uint64_t index, bool with_buffer) {
  const uint64_t at = index * block_size_;
  lock(&lock_);
  CacheEntry* entry = nullptr;
  for (;;) {
    entry = find_entry(at);
    if (entry != nullptr && entry->busy) {
      wait_for_workers();
      continue;
    }
    if (entry != nullptr && !(with_buffer && entry->verified_only)) break;
    if (entry == nullptr) entry = victim(false);
    if (entry == nullptr) {
      wait_for_workers();
      continue;
    }
    claim(entry, index);
    unlock(&lock_);
    const BlockCodec own{staging_, decompressor_, digest_};
    ErrorCode result = load_block(own, entry, index, with_buffer);
    lock(&lock_);
    entry->result = result;
    entry->busy = false;
    break;
  }
  move_to_front(entry);
  pinned_ = entry;
  unlock(&lock_);
  return entry;
}

ErrorCode PackedImageDevice::read(uint64_t offset, void* buffer_arg, uint32_t length) {
  auto* buffer = static_cast<uint8_t*>(buffer_arg);
  if (decompressor_ == nullptr && digest_ == nullptr) {
    ErrorCode e = read_direct(offset, buffer, length);
    if (e == kOk && buffer != nullptr) apply_patches(offset, buffer, length);
    return e;
  }
  follow_reader(offset, length, buffer != nullptr);
  uint64_t at = offset;
  uint32_t done = 0;
  while (done < length) {
    if (at >= image_size_) {
      if (buffer != nullptr) memset(buffer + done, 0, length - done);
      break;
    }
    // Only the reader takes its pinned entry over, so it reads it unlocked.
    CacheEntry* entry = take_block(at / block_size_, buffer != nullptr);
    if (entry->result != kOk) return entry->result;
    uint64_t stop = entry->end;
    if (stop > image_size_) stop = image_size_;
    uint64_t n = stop - at;
    if (n > length - done) n = length - done;
    if (buffer != nullptr) memcpy(buffer + done, entry->bytes + (at - entry->start), size_t(n));
    at += n;
    done += uint32_t(n);
  }
  if (buffer != nullptr) apply_patches(offset, buffer, length);
  return kOk;
}

// ---- decoding ahead ----------------------------------------------------------------

// Under lock_: whether block `index` of the window still wants a worker.
bool PackedImageDevice::needs_work(uint64_t index) const {
  const CacheEntry* e = find_entry(index * block_size_);
  if (e == nullptr) return true;
  return e != pinned_ && !e->busy && ahead_decode_ && e->verified_only;
}

// Under lock_: the first block past the reader's that wants work, and the
// entry to load it into.
bool PackedImageDevice::next_ahead(uint64_t* index, CacheEntry** entry) {
  for (uint64_t i = ahead_from_ + 1; i < ahead_to_; ++i) {
    if (!needs_work(i)) continue;
    CacheEntry* e = find_entry(i * block_size_);
    if (e == nullptr) e = victim(true);
    if (e == nullptr) return false;
    *index = i;
    *entry = e;
    return true;
  }
  return false;
}

// The worker's loop: blocks of the window, one at a time, until none is left
// (or the window closed); results land in the entries, errors included, for
// the read that needs the block to report.
void PackedImageDevice::run_ahead(void* argument) {
  auto* worker = static_cast<AheadWorker*>(argument);
  PackedImageDevice* self = worker->device;
  lock(&self->lock_);
  uint64_t index = 0;
  CacheEntry* entry = nullptr;
  while (self->next_ahead(&index, &entry)) {
    const bool decode = self->ahead_decode_;
    self->claim(entry, index);
    unlock(&self->lock_);
    ErrorCode result = self->load_block(worker->codec, entry, index, decode);
    __atomic_add_fetch(&self->blocks_ahead_, 1, __ATOMIC_RELAXED);
    lock(&self->lock_);
    entry->result = result;
    entry->busy = false;
    self->wake_reader();
  }
  worker->running = false;
  self->wake_reader();
  unlock(&self->lock_);
}

bool PackedImageDevice::prepare_worker(AheadWorker* worker) {
  if (worker->prepared) return true;
  BlockCodec& c = worker->codec;
  bool ok = create_digest(trailer_.digest_method, &c.digest) == kOk &&
            create_decompressor(trailer_.compression_method, trailer_.lzma_properties, block_size_,
                                &c.decompressor) == kOk;
  if (ok && c.decompressor != nullptr) ok = (c.staging = static_cast<uint8_t*>(malloc(block_size_))) != nullptr;
  if (!ok) release_codec(&c);
  worker->prepared = ok;
  return ok;
}

// Sets the window from where the reader is, once it has read in order a few
// times (a jump closes it), and starts idle workers for the blocks in it.
void PackedImageDevice::follow_reader(uint64_t offset, uint32_t length, bool with_buffer) {
  if (ahead_threads_ == 0) return;
  // Files are not always read in the order they lie in: anything from a
  // block behind to a block past where the reader has got to keeps going.
  const uint64_t back = stream_end_ < block_size_ ? stream_end_ : block_size_;
  const bool near = offset >= stream_end_ - back && offset - (stream_end_ - back) <= back + block_size_;
  // A small read further behind (a directory sector looked up between
  // files) leaves the stream and its window as they are.
  if (!near && offset < stream_end_ && length <= kSideReadBytes) return;
  const uint64_t end = offset + length < offset ? UINT64_MAX : offset + length;
  if (near) {
    in_order_ += in_order_ < kInOrderReads ? 1 : 0;
    if (end > stream_end_) stream_end_ = end;
  } else {
    in_order_ = 0;
    stream_end_ = end;
  }

  AheadWorker* starting[kMaxAheadThreads];
  uint32_t start_count = 0;
  lock(&lock_);
  if (in_order_ >= kInOrderReads && offset < image_size_) {
    ahead_from_ = offset / block_size_;
    ahead_to_ = block_count_ - ahead_from_ > kAheadBlocks + 1 ? ahead_from_ + kAheadBlocks + 1 : block_count_;
    ahead_decode_ = with_buffer;
  } else {
    ahead_from_ = ahead_to_ = 0;
  }
  uint32_t pending = 0;
  for (uint64_t i = ahead_from_ + 1; i < ahead_to_; ++i) pending += needs_work(i) ? 1 : 0;
  for (uint32_t i = 0; i < ahead_threads_; ++i) {
    if (workers_[i].running) pending -= pending != 0 ? 1 : 0;
  }
  for (uint32_t i = 0; i < ahead_threads_ && pending != 0; ++i) {
    if (workers_[i].running) continue;
    workers_[i].running = true;
    starting[start_count++] = &workers_[i];
    --pending;
  }
  unlock(&lock_);
  // Without memory or a thread the reader simply decodes the blocks itself.
  for (uint32_t i = 0; i < start_count; ++i) {
    if (prepare_worker(starting[i]) && start_work(run_ahead, starting[i]) != 0) continue;
    lock(&lock_);
    starting[i]->running = false;
    unlock(&lock_);
  }
}

// Closes the window and waits for every worker to finish its block and stop;
// afterwards no thread but the caller's touches the device.
void PackedImageDevice::stop_ahead() {
  lock(&lock_);
  ahead_from_ = ahead_to_ = 0;
  wait_for_idle_workers();
  unlock(&lock_);
}

// Under lock_: returns once no worker runs, which with the window open means
// every block in it has been loaded.
void PackedImageDevice::wait_for_idle_workers() {
  for (;;) {
    bool running = false;
    for (const AheadWorker& w : workers_) running = running || w.running;
    if (!running) return;
    wait_for_workers();
  }
}

void PackedImageDevice::wait_ahead() {
  lock(&lock_);
  wait_for_idle_workers();
  unlock(&lock_);
}

void PackedImageDevice::set_decode_ahead(uint32_t threads) {
  stop_ahead();
  ahead_threads_ = threads > kMaxAheadThreads ? kMaxAheadThreads : threads;
  in_order_ = 0;
  for (uint32_t i = ahead_threads_; i < kMaxAheadThreads; ++i) {
    release_codec(&workers_[i].codec);
    workers_[i].prepared = false;
  }
}

void PackedImageDevice::close_files() {
  stop_ahead();
  for (uint32_t i = 0; i < part_count_; ++i) {
    io_close(parts_[i].handle);
    parts_[i].handle = kInvalidFileHandle;
  }
}

}  // namespace

// ---- probe ---------------------------------------------------------------------

ErrorCode packed_image_probe(SectorDevice** device, const char16_t* path, FileHandle handle, const uint8_t* header,
                             uint32_t header_length) {
  *device = nullptr;
  auto* d = new (std::nothrow) PackedImageDevice();
  if (d == nullptr) return kErrorOutOfMemory;
  ErrorCode e = kOk;
  CarrierInfo info;
  uint64_t size = 0;
  if (handle != kInvalidFileHandle && io_size(handle, &size) == kOk) {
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
    e = io_read_at(handle, position, bytes, kPackedHeaderSize, &got);
    if (e == kOk && got != kPackedHeaderSize) e = kErrorEndOfFile;
  }
  PackedHeader h;
  if (e == kOk && !packed_header_decode(bytes, &h)) e = kErrorBadFormat;
  if (e == kOk && (!packed_version_readable(h.version, h.min_reader_version) || !packed_image_type_is_iso(h.image_type))) {
    e = kErrorUnknownRevision;
  }
  if (e == kOk && position == 0 && h.part_index != 0) e = kErrorEndOfFile;
  if (e == kOk) {
    memcpy(d->image_id_, h.image_id, 16);
    memcpy(d->set_id_, h.set_id, 16);
    d->path_ = packed_files::full_path(path);
    if (d->path_ == nullptr) e = kErrorInvalidParameter;
  }
  if (e != kOk) {
    d->release();
    return e;
  }
  *device = d;
  return kOk;
}

void packed_image_summary(SectorDevice* device, PackedImageSummary* summary) {
  static_cast<PackedImageDevice*>(device)->summarize(summary);
}

const char16_t* packed_image_part_path(SectorDevice* device, uint32_t index) {
  return static_cast<PackedImageDevice*>(device)->part_path(index);
}

void packed_image_set_decode_ahead(SectorDevice* device, uint32_t threads) {
  static_cast<PackedImageDevice*>(device)->set_decode_ahead(threads);
}

uint32_t packed_image_decode_ahead(SectorDevice* device) {
  return static_cast<PackedImageDevice*>(device)->decode_ahead();
}

void packed_image_wait_ahead(SectorDevice* device) { static_cast<PackedImageDevice*>(device)->wait_ahead(); }

}  // namespace sm
