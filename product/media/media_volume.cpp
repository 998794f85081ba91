// The media volume: node tree, handle and cursor tables, pending queue,
// reads over extents, and the mount that puts them together.
#include "media/media_volume.h"

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>

#include "base/text.h"
#include "container/sector_device.h"
#include "media/iso_reader.h"
#include "media/udf_reader.h"
#include "media/verify.h"
#include "media/volume_core.h"

namespace sm {

namespace {

MediaNode* NodeOfSibling(TreeNode* link) {
  if (link == nullptr) return nullptr;
  return reinterpret_cast<MediaNode*>(reinterpret_cast<char*>(link) - offsetof(MediaNode, sibling_link));
}

MediaNode* NodeOfHandle(TreeNode* link) {
  if (link == nullptr) return nullptr;
  return reinterpret_cast<MediaNode*>(reinterpret_cast<char*>(link) - offsetof(MediaNode, handle_link));
}

PendingRead* RecordOf(TreeNode* link) {
  if (link == nullptr) return nullptr;
  return reinterpret_cast<PendingLink*>(link)->record;
}

struct NameKey {
  const char* name;
  size_t length;
};

int CompareNameKey(const void* context, const TreeNode* link) {
  auto const* key = static_cast<const NameKey*>(context);
  MediaNode const* node = NodeOfSibling(const_cast<TreeNode*>(link));
  return CompareNodeNames(key->name, key->length, node->name, node->name_length);
}

// Equal names count as "after", so a new node follows every equal one.
int CompareNameKeyAfterEqual(const void* context, const TreeNode* link) {
  int const order = CompareNameKey(context, link);
  return order == 0 ? 1 : order;
}

// Handles order by their high half as a signed number, then their low half.
int CompareHandles(uint64_t a, uint64_t b) {
  auto const a_high = static_cast<int32_t>(a >> 32);
  auto const b_high = static_cast<int32_t>(b >> 32);
  if (a_high != b_high) return a_high < b_high ? -1 : 1;
  auto const a_low = static_cast<uint32_t>(a);
  auto const b_low = static_cast<uint32_t>(b);
  if (a_low != b_low) return a_low < b_low ? -1 : 1;
  return 0;
}

int CompareHandleKey(const void* context, const TreeNode* link) {
  return CompareHandles(*static_cast<const uint64_t*>(context), NodeOfHandle(const_cast<TreeNode*>(link))->handle);
}

int ComparePosition(const void* context, const TreeNode* link) {
  uint64_t const key = *static_cast<const uint64_t*>(context);
  uint64_t const position = RecordOf(const_cast<TreeNode*>(link))->position;
  return key < position ? -1 : key > position ? 1 : 0;
}

struct Cursor {
  TreeNode link;
  MediaNode* folder;
  MediaNode* next;  // null at the end of the listing
  uint64_t handle;
  uint64_t listing_id;
};

Cursor* CursorOf(TreeNode* link) {
  if (link == nullptr) return nullptr;
  return reinterpret_cast<Cursor*>(reinterpret_cast<char*>(link) - offsetof(Cursor, link));
}

struct CursorKey {
  uint64_t handle;
  uint64_t listing_id;
};

int CompareCursorKey(const void* context, const TreeNode* link) {
  auto const* key = static_cast<const CursorKey*>(context);
  Cursor const* cursor = CursorOf(const_cast<TreeNode*>(link));
  int const order = CompareHandles(key->handle, cursor->handle);
  if (order != 0) return order;
  return key->listing_id < cursor->listing_id ? -1 : key->listing_id > cursor->listing_id ? 1 : 0;
}

// Every cursor of one handle, whatever its listing id.
int CompareCursorHandle(const void* context, const TreeNode* link) {
  return CompareHandles(*static_cast<const uint64_t*>(context), CursorOf(const_cast<TreeNode*>(link))->handle);
}

bool IsMediaFolderName(const NameSlot& slot) {
  static constexpr char kName[] = ".$media";
  if (slot.utf8_name == nullptr || slot.utf8_length != sizeof(kName) - 1) return false;
  for (size_t i = 0; i < sizeof(kName) - 1; ++i) {
    char c = slot.utf8_name[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kName[i]) return false;
  }
  return true;
}

// The least of the image a directory entry takes (an ISO 9660 directory
// record; a UDF file identifier is longer) and an extent (a short
// allocation descriptor).
constexpr uint64_t kEntryImageBytes = 34;
constexpr uint64_t kExtentImageBytes = 8;

// A folder listing the directory of one of its ancestors would contain
// itself again, without end. Files may share data; folders may not.
bool RevisitsAncestor(const MediaNode* folder) {
  if (folder->first_extent.start_sector == 0) return false;  // zeros list nothing
  for (const MediaNode* above = folder->parent; above != nullptr; above = above->parent) {
    if (above->reader != nullptr && above->first_extent.start_sector == folder->first_extent.start_sector &&
        above->data_offset == folder->data_offset) {
      return true;
    }
  }
  return false;
}

// The name looked for, cut where the reason cuts it.
ErrorCode NoEntry(ErrorCode missing, const NameSlot& name) {
  char text[2 * kFailureNameSize];
  TextCopy(text, sizeof text, name.utf8_name, name.utf8_length);
  return fail_named(missing, "no \"%s\" in its folder", text);
}

bool same_failure(const FailureReason& a, const FailureReason& b) {
  return a.code == b.code && a.text == b.text && a.numbers[0] == b.numbers[0] && a.numbers[1] == b.numbers[1] &&
         strcmp(a.name, b.name) == 0;
}

void FillEntry(const MediaNode* node, MediaEntry* entry, bool listing) {
  entry->kind = node->kind;
  entry->attributes = node->attributes;
  entry->id = node->id;
  entry->size = listing && node->kind != kMediaKindFile ? 0 : node->size;
  entry->creation_time = node->creation_time;
  entry->last_write_time = node->last_write_time;
}

class MediaVolumeImpl final : public MediaVolume, public MediaVolumeCore {
 public:
  explicit MediaVolumeImpl(SectorDevice* device) { device_ = device; }

  ErrorCode mount();

  void release() override;
  ErrorCode verify(ProgressSink* sink) override {
    failure_reason_clear();
    // A cut image may read cleanly as far as it goes; it still lacks data.
    if (recorded_bytes_ > device_->total_size()) {
      return fail(kErrorEndOfFile, "the file system records %1 bytes, the image holds %2", recorded_bytes_,
                  device_->total_size());
    }
    return VerifyDevice(device_, image_bytes_, sink);
  }
  void free_buffer(void* buffer) override { free(buffer); }
  ErrorCode open_path(const NameSlot* names, uint32_t count, uint64_t new_handle, MediaOpenResult* result,
                      char16_t** name_buffer) override;
  ErrorCode close_handle(uint64_t handle, uint64_t seen) override;
  ErrorCode enumerate(uint64_t handle, uint64_t listing_id, EntrySink* sink) override;
  ErrorCode end_enumeration(uint64_t handle, uint64_t listing_id) override;
  ErrorCode read(uint64_t handle, uint64_t offset, void* buffer, uint32_t length, uint32_t* bytes_read) override;
  ErrorCode image_size(uint64_t* size) override {
    *size = image_bytes_;
    return kOk;
  }
  ErrorCode close_files() override {
    device_->close_files();
    return kOk;
  }
  ErrorCode volume_info(uint64_t handle, uint64_t* time, char16_t** label) override;
  ErrorCode reopen_handle(uint64_t handle, MediaOpenResult* result) override;
  uint64_t recorded_size() override { return recorded_bytes_; }
  ErrorCode locate_data(uint64_t handle, uint64_t* start) override;

 private:
  ~MediaVolumeImpl() = default;

  MediaNode* find_handle(uint64_t handle) { return NodeOfHandle(TreeFind(handles_, CompareHandleKey, &handle)); }
  static ErrorCode not_open(uint64_t handle) { return fail(kErrorInvalidParameter, "handle %1 is not open", handle); }
  void remove_cursor(Cursor* cursor) {
    TreeRemove(&cursors_, &cursor->link);
    delete cursor;
  }
  // Hands the node's data space [begin, end) to `piece` one extent at a
  // time: the extent, the image offset of the piece and its length; a false
  // answer stops the walk. Returns where the walk ended: before `end` when
  // it was stopped or the extents ran out first.
  template <typename Piece>
  static uint64_t walk_data(const MediaNode* node, uint64_t begin, uint64_t end, Piece piece);
  void fill_open_result(MediaNode* node, MediaOpenResult* result) {
    result->handle = node->handle;
    result->open_count = node->open_count;
    FillEntry(node, &result->entry, false);
  }

  std::atomic<uint32_t> references_{1};
  TreeNode* handles_ = nullptr;
  TreeNode* cursors_ = nullptr;
};

}  // namespace

int CompareNodeNames(const char* a, size_t a_length, const char* b, size_t b_length) {
  return TextCompareFold(a, a_length, b, b_length);
}

MediaNode* FirstChild(MediaNode* folder) { return NodeOfSibling(TreeNext(folder->children, nullptr)); }

MediaNode* NextChild(MediaNode* folder, MediaNode* child) {
  return NodeOfSibling(TreeNext(folder->children, &child->sibling_link));
}

// ---- reader interface ----

MediaNode* MediaVolumeCore::new_node(const char* name, size_t length, uint8_t kind, uint64_t id) {
  if (length > UINT32_MAX - 1) return nullptr;
  auto* node = static_cast<MediaNode*>(arena_.alloc(offsetof(MediaNode, name) + length + 1));
  if (node == nullptr) return nullptr;
  if (length != 0) memcpy(node->name, name, length);
  node->name[length] = '\0';
  node->name_length = static_cast<uint32_t>(length);
  node->kind = kind;
  node->id = id;
  return node;
}

ErrorCode MediaVolumeCore::add_child(MediaNode* folder, const char* name, size_t length, uint8_t kind, uint64_t id,
                                     FileSystemReader* reader, MediaNode** out) {
  if (out != nullptr) *out = nullptr;
  // The entries under ".$media" stand for descriptors, not directory entries.
  if (folder != media_folder_ && !describe(kEntryImageBytes)) return overrun();
  MediaNode* node = new_node(name, length, kind, id);
  if (node == nullptr) return kErrorOutOfMemory;
  node->parent = folder;
  node->reader = reader;
  NameKey key{node->name, node->name_length};
  TreeNode* slot = nullptr;
  TreeFindSlot(folder->children, CompareNameKeyAfterEqual, &key, &slot);
  TreeInsertAfter(&folder->children, slot, &node->sibling_link);
  if (out != nullptr) *out = node;
  return kOk;
}

MediaNode* MediaVolumeCore::find_child(MediaNode* folder, const char* name, size_t length) {
  NameKey key{name, length};
  return NodeOfSibling(TreeFind(folder->children, CompareNameKey, &key));
}

ErrorCode MediaVolumeCore::make_volume_root(const char* name, uint64_t id, FileSystemReader* reader, MediaNode** out) {
  MediaNode* node = nullptr;
  ErrorCode const error = add_child(media_folder_, name, strlen(name), kMediaKindFolder, id, reader, &node);
  if (out != nullptr) *out = node;
  if (error != kOk) return error;
  node->volume_root = 1;
  root_ = node;
  return kOk;
}

void MediaVolumeCore::set_first_extent(MediaNode* node, uint32_t start_sector, uint32_t sector_count, bool sparse) {
  node->first_extent.start_sector = start_sector;
  node->first_extent.sector_count = sector_count;
  node->first_extent.sparse = sparse ? 1 : 0;
}

bool MediaVolumeCore::describe(uint64_t bytes) {
  if (!overrun_ && described_bytes_ + bytes <= image_bytes_) {
    described_bytes_ += bytes;
    return true;
  }
  overrun_ = true;
  return false;
}

ErrorCode MediaVolumeCore::overrun() const {
  return fail(kErrorBadFormat, "the tree describes more than an image of %1 bytes can hold: it revisits itself",
              image_bytes_);
}

ErrorCode MediaVolumeCore::loop(const MediaNode* folder) {
  return fail_named(kErrorBadFormat, "folder \"%s\" lists the directory at sector %1 again, a folder above it: a loop",
                    folder->name, folder->first_extent.start_sector);
}

ErrorCode MediaVolumeCore::refuse(MediaNode* node, const FailureReason& failure) {
  node->refused = failure.code;
  uint32_t slot = 0;
  while (slot < refusal_reason_count_ && !same_failure(refusal_reasons_[slot], failure)) ++slot;
  if (slot == refusal_reason_count_ && slot < kRefusalReasons) refusal_reasons_[refusal_reason_count_++] = failure;
  node->refused_reason = static_cast<uint8_t>(slot < refusal_reason_count_ ? slot + 1 : 0);
  return failure.code;
}

ErrorCode MediaVolumeCore::refusal(const MediaNode* node) const {
  FailureReason without{};
  without.code = node->refused;
  return failure_reason_raise(node->refused_reason != 0 ? refusal_reasons_[node->refused_reason - 1] : without);
}

ErrorCode MediaVolumeCore::append_extent(MediaNode* node, uint32_t start_sector, uint32_t sector_count, bool sparse) {
  if (!describe(kExtentImageBytes)) return refuse(node, failure_reason_keep(overrun()));
  auto* extent = static_cast<Extent*>(arena_.alloc(sizeof(Extent)));
  if (extent == nullptr) return kErrorOutOfMemory;
  extent->start_sector = start_sector;
  extent->sector_count = sector_count;
  extent->sparse = sparse ? 1 : 0;
  Extent* last = node->last_extent != nullptr ? node->last_extent : &node->first_extent;
  last->next = extent;
  node->last_extent = extent;
  return kOk;
}

void MediaVolumeCore::queue_pending(PendingRead* record) {
  TreeNode* slot = nullptr;
  TreeFindSlot(pending_, ComparePosition, &record->position, &slot);
  TreeInsertAfter(&pending_, slot, &record->link.node);
}

ErrorCode MediaVolumeCore::read_structure(uint64_t offset, void* buffer, uint32_t length) {
  ErrorCode const error = device_->read(offset, buffer, length);
  if (error != kOk && read_failure_.code == kOk) read_failure_ = failure_reason_keep(error);
  return error;
}

void MediaVolumeCore::run_pending() {
  if (pending_ == nullptr) return;
  uint32_t const buffer_size = 4 * kSectorSize;
  auto* buffer = static_cast<uint8_t*>(malloc(buffer_size));
  FailureReason const earlier = take_read_failure();
  FailureReason first_failure{};
  while (PendingRead* record = RecordOf(TreeNext(pending_, nullptr))) {
    TreeRemove(&pending_, &record->link.node);
    MediaNode* node = record->node;
    if (buffer == nullptr || node == nullptr || node->reader == nullptr) {
      record->destroy();
      continue;
    }
    node->reader->finish_pending(record, buffer, buffer_size);
    FailureReason const failure = take_read_failure();
    if (failure.code == kOk) {
      failure_reason_clear();  // a descriptor the reader passed over
      continue;
    }
    if (node->refused == kOk) refuse(node, failure);
    if (first_failure.code == kOk) first_failure = failure;
  }
  free(buffer);
  read_failure_ = earlier.code != kOk ? earlier : first_failure;
}

void MediaVolumeCore::load_folder(MediaNode* folder) {
  if (folder->folder_state != kOk) return;
  if (folder->kind != kMediaKindFolder) {
    folder->folder_state = kFolderNotAFolder;
    return;
  }
  folder->folder_state = kFolderLoaded;
  if (folder->reader == nullptr) return;
  if (overrun_ || RevisitsAncestor(folder)) {
    folder->folder_state = kErrorBadFormat;
    ErrorCode const refused = overrun_ ? overrun() : loop(folder);
    refuse(folder, failure_reason_keep(refused));
    return;
  }
  bool run = false;
  FailureReason const earlier = take_read_failure();
  ErrorCode const error = folder->reader->load_folder(folder, &run);
  FailureReason const failure = take_read_failure();
  read_failure_ = earlier.code != kOk ? earlier : failure;
  if (error != kOk) folder->folder_state = error;
  // A directory that could not be read lists only what came before the
  // damage: the listing must not pass for the whole folder.
  if (overrun_) {
    refuse(folder, failure_reason_keep(overrun()));
  } else if (failure.code != kOk && folder->refused == kOk) {
    refuse(folder, failure);
  } else {
    failure_reason_clear();  // an entry the reader passed over ends the listing there
  }
  if (run) run_pending();
}

// ---- mount ----

ErrorCode MediaVolumeImpl::mount() {
  uint64_t const sectors = device_->total_size() / kSectorSize;
  sector_count_ = sectors >= 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(sectors);
  image_bytes_ = uint64_t{sector_count_} * kSectorSize;

  auto* buffer = static_cast<uint8_t*>(malloc(kSectorSize));
  media_folder_ = new_node(".$media", 7, kMediaKindFolder, 1);
  if (buffer == nullptr || media_folder_ == nullptr) {
    free(buffer);
    return kErrorOutOfMemory;
  }
  media_folder_->folder_state = kFolderLoaded;  // made here, never loaded

  MediaNode* image = nullptr;
  ErrorCode error = add_child(media_folder_, "image.iso", 9, kMediaKindFile, 2, nullptr, &image);
  if (error == kOk) {
    set_first_extent(image, 0, sector_count_);
    image->size = image_bytes_;

    bool udf_present = false;
    error = scan_volume_descriptors(*this, buffer, &udf_present);
    if (error == kOk && udf_present) {
      ErrorCode const udf_error = read_udf_structures(*this, buffer);
      FailureReason const udf_failure = failure_reason_keep(udf_error);
      run_pending();
      if (root_ == nullptr) error = failure_reason_raise(udf_failure);
      // Damaged media is reported as such, also where another file system
      // could have served as the root.
      FailureReason const failure = take_read_failure();
      if (failure.code != kOk) error = failure_reason_raise(failure);
    }
  }
  free(buffer);
  if (error == kOk) failure_reason_clear();  // what the readers passed over is no failure of the mount
  return error;
}

void MediaVolumeImpl::release() {
  if (references_.fetch_sub(1) != 1) return;
  if (device_ != nullptr) device_->release();
  while (Cursor* cursor = CursorOf(TreeNext(cursors_, nullptr))) remove_cursor(cursor);
  while (PendingRead* record = RecordOf(TreeNext(pending_, nullptr))) {
    TreeRemove(&pending_, &record->link.node);
    record->destroy();
  }
  if (media_folder_ != nullptr) {
    for (MediaNode* node = FirstChild(media_folder_); node != nullptr; node = NextChild(media_folder_, node)) {
      if (node->volume_root && node->reader != nullptr) node->reader->release();
    }
  }
  arena_.free_all();
  delete this;
}

// ---- handles and listings ----

ErrorCode MediaVolumeImpl::open_path(const NameSlot* names, uint32_t count, uint64_t new_handle,
                                     MediaOpenResult* result, char16_t** name_buffer) {
  MediaNode* node = root_;
  uint32_t i = 0;
  if (count > 0 && IsMediaFolderName(names[0])) {
    node = media_folder_;
    i = 1;
  } else if (node == nullptr) {
    return fail(count <= 1 ? kErrorFileNotFound : kErrorPathNotFound,
                "no file system: the image has no ISO 9660 volume and no readable UDF file set");
  }
  for (; i < count; ++i) {
    ErrorCode const missing = i + 1 == count ? kErrorFileNotFound : kErrorPathNotFound;
    if (node->kind != kMediaKindFolder) return fail_named(missing, "\"%s\" is a file, not a folder", node->name);
    load_folder(node);
    if (node->refused != kOk) return refusal(node);
    MediaNode* child = find_child(node, names[i].utf8_name, names[i].utf8_length);
    if (child == nullptr) return NoEntry(missing, names[i]);
    node = child;
  }
  run_pending();

  // A caller's handle must be usable to find this node again.
  if (node->handle == 0 && (new_handle == 0 || find_handle(new_handle) != nullptr)) {
    return fail(kErrorInvalidParameter, "handle %1 cannot be given to another entry", new_handle);
  }
  char16_t* name = nullptr;
  if (name_buffer != nullptr && count > 0) {
    name = HeapDupUtf8(node->name, node->name_length);
    if (name == nullptr) return kErrorOutOfMemory;
  }
  if (node->handle == 0) {
    node->handle = new_handle;
    TreeNode* slot = nullptr;
    TreeFindSlot(handles_, CompareHandleKey, &new_handle, &slot);
    TreeInsertAfter(&handles_, slot, &node->handle_link);
  }
  ++node->open_count;
  fill_open_result(node, result);
  if (name_buffer != nullptr && count > 0) *name_buffer = name;
  return kOk;
}

ErrorCode MediaVolumeImpl::close_handle(uint64_t handle, uint64_t seen) {
  MediaNode* node = find_handle(handle);
  if (node == nullptr) return not_open(handle);
  if (seen != kMediaCloseAll && node->open_count > seen) return kOk;
  while (Cursor* cursor = CursorOf(TreeFind(cursors_, CompareCursorHandle, &handle))) remove_cursor(cursor);
  if (seen == kMediaCloseAll) {
    TreeRemove(&handles_, &node->handle_link);
    node->handle = 0;
    node->open_count = 0;
  }
  return kOk;
}

ErrorCode MediaVolumeImpl::enumerate(uint64_t handle, uint64_t listing_id, EntrySink* sink) {
  CursorKey key{handle, listing_id};
  Cursor* cursor = CursorOf(TreeFind(cursors_, CompareCursorKey, &key));
  if (cursor == nullptr) {
    MediaNode* folder = find_handle(handle);
    if (folder == nullptr) return not_open(handle);
    cursor = new (std::nothrow) Cursor{};
    if (cursor == nullptr) return kErrorOutOfMemory;
    cursor->folder = folder;
    cursor->handle = handle;
    cursor->listing_id = listing_id;
    TreeNode* slot = nullptr;
    TreeFindSlot(cursors_, CompareCursorKey, &key, &slot);
    TreeInsertAfter(&cursors_, slot, &cursor->link);
    load_folder(folder);
    run_pending();
    if (folder->refused != kOk) {
      remove_cursor(cursor);
      return refusal(folder);
    }
    cursor->next = FirstChild(folder);
  }
  for (;;) {
    MediaNode* child = cursor->next;
    if (child == nullptr) {
      sink->on_end();
      return kOk;
    }
    MediaEntry entry{};
    FillEntry(child, &entry, true);
    bool more = false;
    if (!sink->on_entry(entry, child->name, &more)) return kOk;
    cursor->next = NextChild(cursor->folder, child);
    if (!more) return kOk;
  }
}

ErrorCode MediaVolumeImpl::end_enumeration(uint64_t handle, uint64_t listing_id) {
  CursorKey key{handle, listing_id};
  Cursor* cursor = CursorOf(TreeFind(cursors_, CompareCursorKey, &key));
  // A listing a refusal has ended already: ending it again is no new failure
  // and leaves the refusal's reason alone.
  if (cursor == nullptr) return kErrorInvalidParameter;
  remove_cursor(cursor);
  return kOk;
}

ErrorCode MediaVolumeImpl::read(uint64_t handle, uint64_t offset, void* buffer, uint32_t length, uint32_t* bytes_read) {
  *bytes_read = 0;
  MediaNode const* node = find_handle(handle);
  if (node == nullptr) return not_open(handle);
  if (node->refused != kOk) return refusal(node);
  if (offset >= node->size || length == 0) return kOk;
  // Positions in the node's data space, which starts data_offset bytes into
  // the first sector.
  uint64_t const begin = offset + node->data_offset;
  uint64_t end = node->size + node->data_offset;
  if (end - begin > length) end = begin + length;

  auto* out = static_cast<uint8_t*>(buffer);
  ErrorCode error = kOk;
  walk_data(node, begin, end, [&](const Extent& extent, uint64_t device_offset, uint64_t length) {
    auto const piece = static_cast<uint32_t>(length);  // at most end - begin
    if (extent.start_sector == 0 && node->reader != nullptr) {
      memset(out, 0, piece);
    } else {
      error = device_->read(device_offset, out, piece);
      if (error != kOk) return false;
    }
    out += piece;
    *bytes_read += piece;
    return true;
  });
  return error;
}

ErrorCode MediaVolumeImpl::locate_data(uint64_t handle, uint64_t* start) {
  *start = 0;
  MediaNode const* node = find_handle(handle);
  if (node == nullptr) return not_open(handle);
  if (node->refused != kOk) return refusal(node);
  uint64_t const image_end = device_->total_size();
  uint64_t const end = node->size + node->data_offset;
  bool first = true;
  uint64_t const reached =
      walk_data(node, node->data_offset, end, [&](const Extent& extent, uint64_t device_offset, uint64_t length) {
        if (extent.sparse) return true;
        if (first) *start = device_offset;
        first = false;
        return device_offset <= image_end && length <= image_end - device_offset;
      });
  if (reached >= end) return kOk;
  return fail_named(kErrorEndOfFile, "\"%s\" has data past the image's end at byte %1", node->name, image_end);
}

template <typename Piece>
uint64_t MediaVolumeImpl::walk_data(const MediaNode* node, uint64_t begin, uint64_t end, Piece piece) {
  uint64_t extent_begin = 0;
  for (Extent const* extent = &node->first_extent; extent != nullptr && begin < end; extent = extent->next) {
    uint64_t const extent_end = extent_begin + uint64_t{extent->sector_count} * kSectorSize;
    if (extent_end > begin) {
      uint64_t const length = (end < extent_end ? end : extent_end) - begin;
      uint64_t const device_offset = uint64_t{extent->start_sector} * kSectorSize + (begin - extent_begin);
      if (!piece(*extent, device_offset, length)) return begin;
      begin += length;
    }
    extent_begin = extent_end;
  }
  return begin;
}

ErrorCode MediaVolumeImpl::volume_info(uint64_t handle, uint64_t* time, char16_t** label) {
  MediaNode* node = handle == 0 ? root_ : find_handle(handle);
  if (node == nullptr) return not_open(handle);
  if (node->reader == nullptr) return kOk;
  return node->reader->volume_info(time, label);
}

ErrorCode MediaVolumeImpl::reopen_handle(uint64_t handle, MediaOpenResult* result) {
  MediaNode* node = handle == 0 ? root_ : find_handle(handle);
  if (node == nullptr) return not_open(handle);
  ++node->open_count;
  fill_open_result(node, result);
  return kOk;
}

ErrorCode mount_media_device(MediaVolume** out, SectorDevice* device) {
  *out = nullptr;
  auto* volume = new (std::nothrow) MediaVolumeImpl(device);
  if (volume == nullptr) {
    device->release();
    return kErrorOutOfMemory;
  }
  ErrorCode const error = volume->mount();
  if (error != kOk) {
    volume->release();
    return error;
  }
  *out = volume;
  return kOk;
}

}  // namespace sm
