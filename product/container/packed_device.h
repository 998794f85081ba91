// The packed image device's own record, shared by the files that build it:
// finding the parts and loading (packed_image.cpp), and the block cache with
// its decoding-ahead workers (packed_cache.cpp). Not for other modules.
#pragma once

#include <atomic>
#include <cstdint>

#include "base/failure_reason.h"
#include "base/hold.h"
#include "base/lock.h"
#include "container/decompress.h"
#include "container/hash.h"
#include "container/packed_format.h"
#include "container/registry.h"
#include "container/sector_device.h"
#include "os/handle.h"

namespace sm::packed {

// The most threads that decode ahead for one device.
inline constexpr uint32_t kMaxAheadThreads = 4;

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
  // Why, when the result is a failure: it goes with the block to the read
  // that reports it, whichever thread loaded the block.
  FailureReason reason;
  bool verified_only;
  // A thread is loading the block its range names; nobody else touches the
  // entry's bytes, result or flag meanwhile.
  bool busy;
  uint64_t start, end;
  uint8_t* bytes;
};

// Compressed blocks are read, hashed and decoded a piece at a time, so a
// thread stages this much of a block rather than all of it.
inline constexpr uint32_t kPackedStagingPiece = 131072;

// What one thread needs to fetch, check and decode a block on its own.
struct BlockCodec {
  uint8_t* staging;
  Decompressor* decompressor;
  BlockChecksum* digest;
};

void release_codec(BlockCodec* codec);
// The digest object and decompressor an image's methods name (none for
// method 0); kErrorUnknownRevision for a method that cannot be read.
ErrorCode create_digest(uint8_t method, BlockChecksum** digest);
ErrorCode create_decompressor(uint8_t method, uint8_t lzma_properties, uint32_t block_size, Decompressor** out);

// Threads for decoding ahead unless told otherwise.
uint32_t default_ahead_threads();

class PackedImageDevice;

// One decoding-ahead thread's share of the device. `running` is set by the
// reader before the worker is started and cleared by the worker as its last
// touch of the device; `loading` while it has a block in hand.
struct AheadWorker {
  PackedImageDevice* device;
  BlockCodec codec;
  bool prepared;
  bool running;
  bool loading;
};

// A run of reads in order: where it has got to, and how many reads came in
// order (up to the few that start decoding ahead).
struct ReadStream {
  uint64_t end;
  uint32_t in_order;
};

// What a read does to the window of blocks decoded ahead.
enum class WindowMove { kFollow, kKeep, kClose };

struct PatchEntry {
  uint64_t start, end;
  const uint8_t* payload;
};

// The tables at the end of the data stream, which the trailer's digest binds,
// and what is made of them. One owner frees them all.
struct PackedIndex {
  uint8_t* digest_table = nullptr;
  uint8_t* stored_sizes = nullptr;  // the block index as stored, until it becomes block_offsets
  uint8_t* metadata = nullptr;
  uint64_t* block_offsets = nullptr;
  PatchEntry* patches = nullptr;
  uint32_t patch_count = 0;
  uint32_t patch_capacity = 0;
};

void release_index(PackedIndex* index);

class PackedImageDevice final : public SectorDevice {
 public:
  PackedImageDevice() {
    for (AheadWorker& w : workers_) w = AheadWorker{this, {nullptr, nullptr, nullptr}, false, false, false};
  }

  void release() override { delete this; }
  ErrorCode load(PasswordProvider* passwords) override;
  uint32_t sector_size() override { return kSectorSize; }
  uint64_t total_size() override { return image_size_; }
  uint32_t session_count() override { return 0; }
  uint64_t session_offset(uint32_t) override { return 0; }
  ErrorCode read(uint64_t offset, void* buffer, uint32_t length) override;
  void close_files() override;
  ContainerKind kind() override { return ContainerKind::kPacked; }

  char16_t* path_ = nullptr;
  uint8_t image_id_[16] = {};
  uint8_t set_id_[16] = {};

  void summarize(PackedImageSummary* s) const {
    *s = {image_size_,
          block_count_,
          block_size_,
          trailer_.compression_method,
          trailer_.digest_method,
          part_count_,
          missing_,
          blocks_ahead_.load(std::memory_order_relaxed), blocks_loaded_.load(std::memory_order_relaxed)};
  }
  const char16_t* part_path(uint32_t index) const { return index < part_count_ ? parts_[index].path : nullptr; }
  void set_decode_ahead(uint32_t threads);
  uint32_t decode_ahead() const { return ahead_threads_; }
  void wait_ahead();

 private:
  ~PackedImageDevice() override;

  ErrorCode add_part(const char16_t* path, FileHandle handle, uint64_t header_position, uint64_t region_end,
                     uint32_t expected, uint32_t* index);
  bool read_part_header(FileHandle handle, uint64_t header_position, uint64_t* region_end, PackedHeader* header) const;
  bool part_index_open(uint32_t k, uint32_t expected) const;
  ErrorCode grow_part_table(uint32_t k);
  uint64_t take_trailer(FileHandle handle, uint64_t data_start, uint64_t region_end, uint32_t k);
  ErrorCode no_trailer(ErrorCode code, const char* otherwise) const;
  ErrorCode keep_part(uint32_t k, const char16_t* path, FileHandle handle, uint64_t data_start, uint64_t part_end,
                      uint64_t logical_start);
  ErrorCode fail_part(ErrorCode code, const char* text, uint32_t k, uint64_t number = 0) const;
  ErrorCode find_parts();
  ErrorCode search_part_files(bool first_has_certificates);
  ErrorCode check_next_part(uint32_t i, uint64_t position) const;
  ErrorCode check_after_missing(uint32_t i, uint64_t position) const;
  ErrorCode lay_out_parts();
  ErrorCode read_tail_records();
  ErrorCode create_image_digest();
  ErrorCode take_geometry();
  struct IndexTable;
  ErrorCode read_index();
  ErrorCode read_index_tables(const IndexTable* tables, uint32_t count, uint64_t at);
  ErrorCode check_image_digest();
  ErrorCode build_block_offsets(uint64_t tables_size);
  ErrorCode create_cache();
  ErrorCode part_read(uint64_t position, uint8_t* buffer, uint64_t length);
  ErrorCode missing_part(uint32_t next) const;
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
  bool near_stream(const ReadStream& stream, uint64_t offset) const;
  bool side_read(uint64_t offset, uint32_t length) const;
  WindowMove track_reader(uint64_t offset, uint32_t length);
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
  // Why the last trailer looked at was not taken: said when none is.
  struct TrailerFault {
    const char* what;
    uint64_t at;
    uint32_t part;
  };
  TrailerFault trailer_fault_ = {nullptr, 0, 0};

  uint64_t block_count_ = 0;
  uint32_t block_size_ = 0;
  uint32_t last_block_bytes_ = 0;
  uint32_t metadata_size_ = 0;
  uint64_t image_size_ = 0;
  uint64_t stream_length_ = 0;

  BlockChecksum* digest_ = nullptr;
  uint32_t digest_size_ = 0;
  Decompressor* decompressor_ = nullptr;
  PackedIndex index_;
  uint8_t* staging_ = nullptr;
  uint8_t* scratch_ = nullptr;
  CacheEntry* cache_ = nullptr;

  // Guards the cache list, the entries' ranges and flags, and what follows.
  Lock lock_ = {};
  CacheEntry* pinned_ = nullptr;  // the reader's current entry
  Hold* waiter_ = nullptr;        // the reader (or release) waiting for a worker
  uint64_t ahead_from_ = 0;       // the reader's block; the window runs to ahead_to_
  uint64_t ahead_to_ = 0;
  bool ahead_decode_ = false;  // false: only check digests, as the reader does
  AheadWorker workers_[kMaxAheadThreads];
  // Guards the part handles: file reads seek a shared handle.
  Lock io_lock_ = {};
  std::atomic<uint64_t> blocks_ahead_ = 0;   // loaded by workers, for inspectors
  std::atomic<uint64_t> blocks_loaded_ = 0;  // loaded by anyone: how often the image was read again

  // The reader's own: how many threads decode ahead, the run of reads it is
  // on, and the run it left last (a few files stored elsewhere, read between
  // the files of one folder, take it away and back).
  uint32_t ahead_threads_ = 0;
  ReadStream streams_[2] = {};
};

}  // namespace sm::packed
