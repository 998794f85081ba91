// What a file-system reader sees of the media volume: nodes and extents from
// the node arena, children kept in name order, the pending queue of
// descriptor reads done in disk order, and the device.
//
// A reader (ISO 9660, UDF) is a FileSystemReader. It makes its volume root
// with make_volume_root, creates children in load_folder with add_child,
// describes data with set_first_extent / append_extent, and defers
// descriptor reads with queue_pending; the volume calls finish_pending for
// them in ascending disk position.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/error.h"
#include "base/failure_reason.h"
#include "base/tree.h"
#include "container/sector_device.h"
#include "media/media_volume.h"

namespace sm {

class FileSystemReader;

// Consecutive part of a node's data: sector_count × 2048 bytes from
// start_sector. Start sector 0 on a node with a reader stands for zeros.
// A sparse extent (UDF: not recorded) starts at 0 as well, and takes no
// place in the image at all.
struct Extent {
  Extent* next;
  uint32_t start_sector;
  uint32_t sector_count;
  uint8_t sparse;
};

// Folder state values besides 0 (not loaded yet) and a loading error.
inline constexpr ErrorCode kFolderLoaded = kErrorNoMoreFiles;
inline constexpr ErrorCode kFolderNotAFolder = kErrorInvalidParameter;

struct MediaNode {
  TreeNode handle_link;
  TreeNode sibling_link;
  TreeNode* children;
  MediaNode* parent;         // null for ".$media"
  FileSystemReader* reader;  // null for ".$media" and "image.iso"
  Extent first_extent;
  Extent* last_extent;  // where append_extent links; null: first_extent
  uint64_t id;
  uint64_t handle;
  uint64_t open_count;
  uint64_t creation_time;
  uint64_t last_write_time;
  uint64_t size;
  ErrorCode folder_state;
  uint16_t data_offset;  // data position inside the first sector
  uint8_t kind;
  uint8_t attributes;
  uint8_t volume_root;     // owns its reader
  uint8_t refused_reason;  // 1 + the volume's slot keeping why it was refused; 0: none kept
  // Not 0 when the node cannot be trusted: listing it, walking through it,
  // reading it and locating its data give this error. kErrorBadFormat when
  // it revisits what the image already described (a folder naming an
  // ancestor, or more entries than the image can hold); the device's error
  // when a read of its directory or of its descriptors failed.
  ErrorCode refused;
  uint32_t name_length;  // bytes, without the NUL
  char name[1];          // UTF-8, NUL-terminated, allocated to fit
};

// A descriptor read waiting in the pending queue. Readers derive their own
// records from it; destroy frees a record that will not be completed.
class PendingRead;

// The queue's tree link of a record, with the way back to the record.
struct PendingLink {
  TreeNode node;
  PendingRead* record;
};

class PendingRead {
 public:
  PendingRead() = default;
  PendingRead(const PendingRead&) = delete;
  PendingRead& operator=(const PendingRead&) = delete;
  virtual void destroy() { delete this; }
  virtual ~PendingRead() = default;

  PendingLink link{{}, this};
  MediaNode* node = nullptr;
  uint64_t position = 0;  // device byte offset of the descriptor
};

class FileSystemReader {
 public:
  virtual void release() = 0;
  // Completes a record of this reader: frees it (record->destroy()) or puts
  // it back with queue_pending. buffer holds 4 × 2048 bytes.
  virtual void finish_pending(PendingRead* record, uint8_t* buffer, uint32_t buffer_size) = 0;
  // Creates the folder's children; *run_pending asks for the pending queue
  // to be run as soon as this returns.
  virtual ErrorCode load_folder(MediaNode* folder, bool* run_pending) = 0;
  // Recording time and a heap copy (malloc) of the label.
  virtual ErrorCode volume_info(uint64_t* time, char16_t** label) = 0;

 protected:
  ~FileSystemReader() = default;
};

// Allocations of 8-byte multiples, zero-filled, from chunks of 250,000
// bytes; everything goes at once.
class NodeArena {
 public:
  static constexpr size_t kChunkSize = 250000;

  NodeArena() = default;
  ~NodeArena() { free_all(); }
  NodeArena(const NodeArena&) = delete;
  NodeArena& operator=(const NodeArena&) = delete;

  void* alloc(size_t size);
  void free_all();
  size_t block_count() const { return blocks_; }

 private:
  struct Block;
  Block* chunks_ = nullptr;  // newest first; the first one is current
  size_t used_ = 0;          // bytes used in the current chunk
  size_t blocks_ = 0;
};

// The volume's side of the reader interface.
class MediaVolumeCore {
 public:
  SectorDevice* device() const { return device_; }
  uint32_t sector_size() const { return kSectorSize; }
  uint32_t sector_count() const { return sector_count_; }
  uint64_t image_bytes() const { return image_bytes_; }
  MediaNode* media_folder() const { return media_folder_; }
  MediaNode* root() const { return root_; }
  void set_root(MediaNode* node) { root_ = node; }
  NodeArena& arena() { return arena_; }

  // Creates a node named name[0..length) (UTF-8) as a child of folder, after
  // any children of an equal name. The node gets `reader`; a folder node
  // starts unloaded, a file node as "not a folder". kErrorBadFormat once the
  // volume holds more nodes than its image can describe.
  ErrorCode add_child(MediaNode* folder, const char* name, size_t length, uint8_t kind, uint64_t id,
                      FileSystemReader* reader, MediaNode** out);
  // The first child whose name equals name[0..length) without regard to case.
  MediaNode* find_child(MediaNode* folder, const char* name, size_t length);
  // A folder under ".$media" that owns `reader` and becomes the root. On
  // failure the reader is not taken.
  ErrorCode make_volume_root(const char* name, uint64_t id, FileSystemReader* reader, MediaNode** out);

  static void set_first_extent(MediaNode* node, uint32_t start_sector, uint32_t sector_count, bool sparse = false);
  // kErrorBadFormat (and the node refused) once the volume holds more extents
  // than its image can describe.
  ErrorCode append_extent(MediaNode* node, uint32_t start_sector, uint32_t sector_count, bool sparse = false);

  // Reads the image for a file system's structures (descriptors,
  // directories). A failure is also noted, so that whatever caused the read
  // reports it: the mount fails with it, a folder whose directory could not
  // be read and a node whose descriptors could not be read are refused with
  // it. Damaged media must not pass for a smaller tree.
  ErrorCode read_structure(uint64_t offset, void* buffer, uint32_t length);

  // The image size a file system records (volume space, partition end); the
  // largest one noted counts.
  void note_recorded_size(uint64_t bytes) {
    if (bytes > recorded_bytes_) recorded_bytes_ = bytes;
  }

  // Queues a record by its position, before records of an equal position.
  void queue_pending(PendingRead* record);
  // Completes queued records, lowest position first, until none is left. A
  // record whose reads failed leaves its node refused (and the failure
  // noted for a caller that watches, such as the mount).
  void run_pending();

  // Refuses the node for good with the failure's code, keeping its reason
  // for whoever meets the node later; returns the code.
  ErrorCode refuse(MediaNode* node, const FailureReason& failure);
  // A refused node's code, its reason said again.
  ErrorCode refusal(const MediaNode* node) const;

  // Children are created at most once, before the first lookup or listing.
  // A folder whose directory is that of one of its ancestors is refused
  // instead of loaded: the walk would never end.
  void load_folder(MediaNode* folder);

 protected:
  MediaVolumeCore() = default;
  ~MediaVolumeCore() = default;

  MediaNode* new_node(const char* name, size_t length, uint8_t kind, uint64_t id);
  // Counts what a new node or extent takes of the image at the least; false
  // once the image cannot hold that much: the readers are revisiting.
  bool describe(uint64_t bytes);
  // The failures of a tree that revisits itself: too much described, or a
  // folder listing an ancestor's directory again.
  ErrorCode overrun() const;
  static ErrorCode loop(const MediaNode* folder);
  // The first failure read_structure noted since the last call, with its
  // reason; the mount takes it after its reads, a folder's load and each
  // pending read take theirs.
  FailureReason take_read_failure() {
    FailureReason const failure = read_failure_;
    read_failure_.code = kOk;
    return failure;
  }

  NodeArena arena_;
  SectorDevice* device_ = nullptr;
  uint32_t sector_count_ = 0;
  uint64_t image_bytes_ = 0;
  MediaNode* media_folder_ = nullptr;
  MediaNode* root_ = nullptr;
  TreeNode* pending_ = nullptr;
  uint64_t recorded_bytes_ = 0;
  uint64_t described_bytes_ = 0;
  bool overrun_ = false;  // describe() said no once; every later load is refused
  FailureReason read_failure_ = {};
  // Why nodes were refused: one slot serves every node refused for the
  // same failure, so a few slots hold the reasons of a damaged image.
  static constexpr uint32_t kRefusalReasons = 16;
  FailureReason refusal_reasons_[kRefusalReasons] = {};
  uint32_t refusal_reason_count_ = 0;
};

// Children in order, for walking a folder without handles.
MediaNode* FirstChild(MediaNode* folder);
MediaNode* NextChild(MediaNode* folder, MediaNode* child);

// Case-insensitive order of node names (Unicode simple case folding).
int CompareNodeNames(const char* a, size_t a_length, const char* b, size_t b_length);

}  // namespace sm
