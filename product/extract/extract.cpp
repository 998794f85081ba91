#include "extract/extract.h"

#include <cstdlib>
#include <cstring>

#include "base/failure_reason.h"
#include "base/pool.h"
#include "base/safe_name.h"
#include "base/text.h"
#include "base/work_pool.h"
#include "extract/allocation.h"
#include "extract/close_queue.h"
#include "extract/extract_plan.h"
#include "os/file.h"
#include "os/output_tree.h"
#include "os/path.h"
#include "os/volume_space.h"

namespace sm {
namespace {

constexpr uint32_t kNameSlots = 50;
constexpr uint32_t kDeepestFolderSlot = kExtractDeepestLevel;
constexpr uint32_t kPieceBytes = 0x40000;

struct TreeExtractor {
  MediaVolume* media;
  NameSlot names[kNameSlots];
  uint64_t counter;
  CloseQueue queue;
  const char16_t* folder;
  OutputPlace place;
  ExtractReport* report;
  uint64_t bytes_done;
  uint64_t bytes_total;
  ExtractPlan plan;
};

// Keeps, for the report, the path of the first failure: the target folder
// and the first `depth` names of the name stack. Called where the failure
// arises, while the names are still alive.
ErrorCode note_failure(TreeExtractor& x, uint32_t depth, ErrorCode error) {
  if (error == kOk || error == kErrorNoMoreFiles || x.report == nullptr || x.report->failed_path != nullptr) {
    return error;
  }
  ScratchPool pool;
  const char16_t* path = x.folder;
  for (uint32_t i = 0; i < depth && path != nullptr; ++i) path = path_join(pool, path, x.names[i].wide_name);
  if (path != nullptr) x.report->failed_path = HeapDup(path);
  pool.ReleaseAll();
  return error;
}

// One entry while it is processed; as the sink of enumerate it takes the
// first entry offered into its slot of the name stack and refuses the rest.
class EntryRecord final : public EntrySink {
 public:
  EntryRecord(TreeExtractor* extractor, uint32_t slot) : slot(slot), extractor_(extractor) {}
  ~EntryRecord() { pool.ReleaseAll(); }

  bool on_entry(const MediaEntry& entry, const char* name, bool* more) override {
    *more = false;
    NameSlot& names = extractor_->names[slot];
    if (names.wide_name != nullptr) return false;
    size_t const utf8_length = TextLen(name);
    names.wide_name = PoolDupUtf8(&pool, name, utf8_length);
    names.wide_length = names.wide_name != nullptr ? static_cast<uint32_t>(TextLen(names.wide_name)) : 0;
    names.utf8_name = PoolDup(&pool, name, utf8_length);
    names.utf8_length = static_cast<uint32_t>(utf8_length);
    info = entry;
    return true;
  }
  void on_end() override {}

  ScratchPool pool;
  uint64_t handle = 0;
  uint64_t listing_id = 0;
  uint32_t slot;  // receives the children's names; equals the entry's depth
  MediaEntry info{};

 private:
  TreeExtractor* extractor_;
};

ErrorCode open_entry(TreeExtractor& x, EntryRecord& entry) {
  uint64_t const open_id = ++x.counter;
  MediaOpenResult opened{};
  char16_t* name_buffer = nullptr;
  ErrorCode const result = x.media->open_path(x.names, entry.slot, open_id, &opened, &name_buffer);
  if (name_buffer != nullptr) x.media->free_buffer(name_buffer);
  if (result == kOk) {
    entry.handle = opened.handle;
    entry.info = opened.entry;
  }
  return note_failure(x, entry.slot, result);
}

void close_entry(TreeExtractor& x, const EntryRecord& entry) { x.media->close_handle(entry.handle, kMediaCloseAll); }

// The folder's next child into `child` (its name in the folder's slot):
// kErrorNoMoreFiles at the end of the listing, kErrorInvalidName for a name
// that must not reach the disk.
ErrorCode next_child(TreeExtractor& x, const EntryRecord& folder, EntryRecord& child) {
  NameSlot& slot = x.names[folder.slot];
  slot.wide_name = nullptr;
  ErrorCode const result = x.media->enumerate(folder.handle, folder.listing_id, &child);
  if (result != kOk) return note_failure(x, folder.slot, result);
  if (child.pool.failures != 0) return note_failure(x, folder.slot, kErrorOutOfMemory);
  if (slot.wide_name == nullptr) return kErrorNoMoreFiles;
  child.slot = folder.slot + 1;
  if (!is_safe_entry_name(slot.wide_name, slot.wide_length)) {
    fail_named(kErrorInvalidName, "name \"%s\" refused: empty, only dots, or with \\ / : or a control character",
               slot.wide_name);
    return note_failure(x, child.slot, kErrorInvalidName);
  }
  return kOk;
}

// Windows takes names that differ only in case for one: the second would
// overwrite the first, or a lookup would give both the data of one. The
// volume lists a folder in the order of its case-folded names, so a clash
// is a name equal to the one before it; compared as the names that reach
// the disk, so that two spellings of one name in the image clash as well.
ErrorCode check_clash(TreeExtractor& x, const EntryRecord& folder, const EntryRecord& child, ScratchPool& previous,
                      const char16_t** previous_name) {
  NameSlot const& name = x.names[folder.slot];
  if (*previous_name != nullptr && TextCompareFold(*previous_name, name.wide_name) == 0) {
    fail_named(kErrorAlreadyExists, "\"%s\" and the name before it differ only in case: Windows takes them for one",
               name.wide_name);
    return note_failure(x, child.slot, kErrorAlreadyExists);
  }
  previous.ReleaseAll();
  *previous_name = PoolDup(&previous, name.wide_name, name.wide_length);
  return *previous_name != nullptr ? kOk : note_failure(x, child.slot, kErrorOutOfMemory);
}

// Data the image does not hold would be written as zeros, gigabytes of them
// for a hostile size: refused, like a read past the end of a raw image.
// *start is where the data begins, 0 for a file without data.
ErrorCode check_file_data(TreeExtractor& x, const EntryRecord& file, uint64_t* start) {
  ErrorCode const result = x.media->locate_data(file.handle, start);
  if (file.info.size == 0) *start = 0;
  return note_failure(x, file.slot, result);
}

// The first pass: adds up the sizes of the files below an open folder and
// checks every name and every file's data, before anything is written; the
// plan learns every folder and file, as folder `plan_folder`'s children.
ErrorCode measure_folder(TreeExtractor& x, EntryRecord& folder, uint32_t plan_folder) {
  if (folder.slot >= kDeepestFolderSlot) return kOk;
  folder.listing_id = ++x.counter;
  ErrorCode result = kOk;
  ScratchPool previous;  // the name listed before, for the clash check
  const char16_t* previous_name = nullptr;
  while (result == kOk) {
    EntryRecord child(&x, folder.slot);
    result = next_child(x, folder, child);
    if (result != kOk) break;
    result = check_clash(x, folder, child, previous, &previous_name);
    if (result != kOk) break;
    if (child.info.kind != kMediaKindFile && child.info.kind != kMediaKindFolder) continue;
    result = open_entry(x, child);
    if (result != kOk) break;
    const char* name = x.names[folder.slot].utf8_name;
    if (child.info.kind == kMediaKindFile) {
      uint64_t start = 0;
      result = check_file_data(x, child, &start);
      x.bytes_total += child.info.size;
      x.plan.add_file(plan_folder, name, start);
    } else {
      uint32_t planned = kPlanNoFolder;
      x.plan.add_folder(plan_folder, name, &planned);
      result = measure_folder(x, child, planned);
    }
    close_entry(x, child);
  }
  previous.ReleaseAll();
  x.media->end_enumeration(folder.handle, folder.listing_id);
  return result == kErrorNoMoreFiles ? kOk : result;
}

ErrorCode report_piece(TreeExtractor& x, uint32_t length) {
  x.bytes_done += length;
  ProgressSink* progress = x.report != nullptr ? x.report->progress : nullptr;
  if (progress == nullptr || progress->report_progress(x.bytes_done, x.bytes_total) == 0) return kOk;
  return fail(kErrorCancelled, "stopped after %1 of %2 bytes", x.bytes_done, x.bytes_total);
}

ErrorCode copy_data(TreeExtractor& x, const EntryRecord& file, FileHandle out, uint8_t* buffer) {
  ErrorCode result = kOk;
  uint64_t const size = file.info.size;
  for (uint64_t position = 0; result == kOk && position < size; position += kPieceBytes) {
    uint32_t const piece = size - position < kPieceBytes ? static_cast<uint32_t>(size - position) : kPieceBytes;
    uint32_t got = 0;
    result = x.media->read(file.handle, position, buffer, piece, &got);
    if (result != kOk) break;
    // Media shorter than its recorded size reads as zeros.
    if (got < piece) memset(buffer + got, 0, piece - got);
    uint32_t written = 0;
    result = file_write(out, buffer, piece, &written);
    // A full disk ends a write with success and a short count.
    if (result == kOk && written < piece) {
      result = fail(kErrorDiskFull, "the disk took %1 of %2 bytes of a piece", written, piece);
    }
    if (result == kOk) result = report_piece(x, piece);
  }
  return result;
}

ErrorCode file_step(TreeExtractor& x, const char16_t* path, FileHandle folder, EntryRecord& file) {
  auto* buffer = static_cast<uint8_t*>(extract_alloc(kPieceBytes));
  FileHandle out = kInvalidFileHandle;
  ErrorCode result =
      buffer != nullptr ? output_file_make(folder, x.names[file.slot - 1].wide_name, x.place, &out) : kErrorOutOfMemory;
  if (result == kOk) result = copy_data(x, file, out, buffer);
  if (result == kOk) {
    auto const creation = static_cast<int64_t>(file.info.creation_time);
    auto const last_write = static_cast<int64_t>(file.info.last_write_time);
    if (creation != 0) file_set_creation_time(out, creation);
    if (last_write != 0) file_set_write_time(out, last_write);
  }
  ErrorCode const queued = x.queue.enqueue(path, out);
  if (result == kOk) result = queued;
  close_entry(x, file);
  free(buffer);
  return note_failure(x, file.slot, result);
}

ErrorCode folder_step(TreeExtractor& x, const char16_t* path, FileHandle parent, EntryRecord& folder);

ErrorCode extract_child(TreeExtractor& x, const char16_t* folder_path, FileHandle folder, EntryRecord& child) {
  const char16_t* path = path_join(child.pool, folder_path, x.names[child.slot - 1].wide_name);
  if (path == nullptr) return note_failure(x, child.slot, kErrorOutOfMemory);
  ErrorCode const result = open_entry(x, child);
  if (result != kOk) return result;
  if (child.info.kind == kMediaKindFile) return file_step(x, path, folder, child);
  if (child.info.kind == kMediaKindFolder) return folder_step(x, path, folder, child);
  close_entry(x, child);
  return kOk;
}

// The target folder itself, as the caller's place says; for the report the
// object at fault, which may be one of its parents.
ErrorCode open_target(TreeExtractor& x, FileHandle* folder) {
  ScratchPool pool;
  const char16_t* failed_at = nullptr;
  ErrorCode const result = output_folder_open(pool, x.folder, x.place, folder, &failed_at);
  if (result != kOk && x.report != nullptr && x.report->failed_path == nullptr) {
    x.report->failed_path = HeapDup(failed_at != nullptr ? failed_at : x.folder);
  }
  pool.ReleaseAll();
  return result;
}

// Every folder is opened inside its parent's open handle, and its children
// inside its own: no name on the way is looked up twice, so no link put
// there in between can lead the writes elsewhere.
ErrorCode folder_step(TreeExtractor& x, const char16_t* path, FileHandle parent, EntryRecord& folder) {
  FileHandle handle = kInvalidFileHandle;
  ErrorCode result =
      folder.slot == 0 ? open_target(x, &handle)
                       : note_failure(x, folder.slot,
                                      output_folder_make(parent, x.names[folder.slot - 1].wide_name, x.place, &handle));
  if (result == kOk && folder.slot < kDeepestFolderSlot) {
    folder.listing_id = ++x.counter;
    while (result == kOk) {
      EntryRecord child(&x, folder.slot);
      result = next_child(x, folder, child);
      if (result == kOk) result = extract_child(x, path, handle, child);
    }
    if (result == kErrorNoMoreFiles) result = kOk;
  }
  handle_close(handle);
  close_entry(x, folder);
  return result;
}

// The open folders on disk from the target down to one folder of the plan,
// their names in the name stack: moved from folder to folder as the files
// come, it opens again only the levels the last file's folder did not share.
struct FolderChain {
  uint32_t levels = 0;  // open levels; level 0 is the target folder
  uint32_t folders[kNameSlots];
  FileHandle handles[kNameSlots];
  const char16_t* paths[kNameSlots];
  ScratchPool pools[kNameSlots];  // each level's name and path
};

// A name the plan keeps into a slot of the name stack, its UTF-16 form made
// in `pool`; null when memory ran short.
const char16_t* put_planned_name(NameSlot& slot, ScratchPool& pool, const char* name) {
  slot.utf8_name = name;
  slot.utf8_length = static_cast<uint32_t>(TextLen(name));
  slot.wide_name = PoolDupUtf8(&pool, name, slot.utf8_length);
  slot.wide_length = slot.wide_name != nullptr ? static_cast<uint32_t>(TextLen(slot.wide_name)) : 0;
  return slot.wide_name;
}

void chain_pop(FolderChain& chain, uint32_t keep) {
  while (chain.levels > keep) {
    --chain.levels;
    handle_close(chain.handles[chain.levels]);
    chain.pools[chain.levels].ReleaseAll();
  }
}

// Plan folder `index`, a child of the chain's last level, as its next level:
// made as the caller's place says, or opened again (kExisting) without
// following a link.
ErrorCode chain_push(TreeExtractor& x, FolderChain& chain, uint32_t index, OutputPlace place) {
  uint32_t const level = chain.levels;
  ScratchPool& pool = chain.pools[level];
  const char16_t* name = put_planned_name(x.names[level - 1], pool, x.plan.name(x.plan.folder(index).name));
  const char16_t* path = name != nullptr ? path_join(pool, chain.paths[level - 1], name) : nullptr;
  FileHandle handle = kInvalidFileHandle;
  ErrorCode const result =
      path != nullptr ? output_folder_make(chain.handles[level - 1], name, place, &handle) : kErrorOutOfMemory;
  if (result != kOk) {
    note_failure(x, level, result);
    pool.ReleaseAll();
    return result;
  }
  chain.folders[level] = index;
  chain.handles[level] = handle;
  chain.paths[level] = path;
  chain.levels = level + 1;
  return kOk;
}

// Closes the levels that do not lead to plan folder `index` and opens the
// missing ones again.
ErrorCode chain_move(TreeExtractor& x, FolderChain& chain, uint32_t index) {
  uint32_t route[kNameSlots];
  uint32_t const depth = x.plan.folder(index).depth;
  for (uint32_t at = index; at != kPlanNoFolder; at = x.plan.folder(at).parent) route[x.plan.folder(at).depth] = at;
  uint32_t keep = 1;
  while (keep < chain.levels && keep <= depth && chain.folders[keep] == route[keep]) ++keep;
  chain_pop(chain, keep);
  ErrorCode result = kOk;
  for (uint32_t level = keep; result == kOk && level <= depth; ++level) {
    result = chain_push(x, chain, route[level], OutputPlace::kExisting);
  }
  return result;
}

// Folder 0 is the root; every other one follows its parent.
ErrorCode make_planned_folders(TreeExtractor& x, FolderChain& chain) {
  ErrorCode result = kOk;
  for (uint32_t i = 1; result == kOk && i < x.plan.folder_count(); ++i) {
    result = chain_move(x, chain, x.plan.folder(i).parent);
    if (result == kOk) result = chain_push(x, chain, i, x.place);
  }
  return result;
}

ErrorCode write_planned_file(TreeExtractor& x, FolderChain& chain, const PlanFile& file) {
  ErrorCode result = chain_move(x, chain, file.folder);
  if (result != kOk) return result;
  uint32_t const folder_level = chain.levels - 1;
  EntryRecord entry(&x, folder_level + 1);
  const char16_t* name = put_planned_name(x.names[folder_level], entry.pool, x.plan.name(file.name));
  const char16_t* path = name != nullptr ? path_join(entry.pool, chain.paths[folder_level], name) : nullptr;
  if (path == nullptr) return note_failure(x, entry.slot, kErrorOutOfMemory);
  result = open_entry(x, entry);
  if (result != kOk) return result;
  return file_step(x, path, chain.handles[folder_level], entry);
}

// The second pass in the plan's order: the folders as the walk makes them,
// then the files as their data lies, so the device reads forward only.
ErrorCode write_planned(TreeExtractor& x, EntryRecord& root) {
  FolderChain chain;
  ErrorCode result = open_target(x, &chain.handles[0]);
  if (result == kOk) {
    chain.levels = 1;
    chain.folders[0] = 0;
    chain.paths[0] = x.folder;
    result = make_planned_folders(x, chain);
  }
  x.plan.order_files();
  for (uint32_t i = 0; result == kOk && i < x.plan.file_count(); ++i) {
    result = write_planned_file(x, chain, x.plan.file(i));
  }
  chain_pop(chain, 0);
  close_entry(x, root);
  return result;
}

// Sizes every file and checks every name before the first folder is made,
// so that a tree that cannot be written leaves nothing behind.
ErrorCode check_tree(TreeExtractor& x, const char16_t* folder, EntryRecord& root) {
  ErrorCode const result = measure_folder(x, root, 0);
  if (result != kOk) return result;
  uint64_t free_bytes = 0;
  // A volume that cannot tell its free space is written to all the same.
  if (volume_free_space(folder, &free_bytes) == kOk && x.bytes_total > free_bytes) {
    fail(kErrorDiskFull, "the tree needs %1 bytes, the target has %2 free", x.bytes_total, free_bytes);
    return note_failure(x, 0, kErrorDiskFull);
  }
  return kOk;
}

}  // namespace

ErrorCode extract(const char16_t* folder, MediaVolume* media) {
  return extract(folder, media, OutputPlace::kFresh, nullptr);
}

ErrorCode extract(const char16_t* folder, MediaVolume* media, OutputPlace place, ExtractReport* report) {
  failure_reason_clear();
  TreeExtractor x{media, {}, 0, CloseQueue(start_work), folder, place, report, 0, 0, {}};
  EntryRecord root(&x, 0);
  x.names[0].wide_name = nullptr;
  ErrorCode result = open_entry(x, root);
  if (result == kOk) {
    result = check_tree(x, folder, root);
    if (result == kOk) {
      // Past the plan's budget the files are written as the tree lists them.
      result = x.plan.usable() ? write_planned(x, root) : folder_step(x, folder, kInvalidFileHandle, root);
    } else {
      close_entry(x, root);
    }
  }
  root.pool.ReleaseAll();
  x.queue.drain();
  return result;
}

}  // namespace sm
