#include "os/output_tree.h"

#include "base/failure_reason.h"
#include "base/text.h"
#include "os/file.h"
#include "os/file_info.h"
#include "os/listing.h"
#include "os/native.h"
#include "os/path.h"

namespace sm {
namespace {

// Reparse tags with this bit stand for another name: links, junctions.
constexpr uint32_t kTagNameSurrogate = 0x20000000;
// The object itself: a link is opened as the link, never followed.
constexpr uint32_t kItselfOptions = kOptionOpenReparsePoint | kOptionSynchronous;

enum class Found : uint8_t { kNothing, kFolder, kFile, kLink };

ErrorCode classify(FileHandle handle, Found* found) {
  FileInfo info{};
  uint32_t tag = 0;
  ErrorCode const result = native::query_file_info(handle, &info, &tag);
  if (result != kOk) return result;
  if ((info.attributes & kAttributeReparsePoint) && (tag & kTagNameSurrogate)) {
    *found = Found::kLink;
  } else {
    *found = (info.attributes & kAttributeFolder) ? Found::kFolder : Found::kFile;
  }
  return kOk;
}

// Opens whatever `name` is in `parent` without following it (with `access`
// besides reading attributes); *handle stays invalid when nothing is there.
ErrorCode look_at(FileHandle parent, const char16_t* name, uint32_t access, FileHandle* handle, Found* found) {
  *found = Found::kNothing;
  ErrorCode result = nt_open_at(parent, name, kAccessBaseRead | access, kShareAll, kAttributeHidden | kAttributeSystem,
                                kDispositionOpen, kItselfOptions, handle);
  if (result == kErrorFileNotFound) return kOk;
  if (result == kOk) result = classify(*handle, found);
  if (result != kOk) {
    handle_close(*handle);
    *handle = kInvalidFileHandle;
  }
  return result;
}

ErrorCode link_in_the_way(const char16_t* name) {
  return fail_named(kErrorLinkInTheWay, "\"%s\" is a link, which is never followed", name);
}

// A creating open found something of that name: in a fresh folder another
// name (a case twin, a short name) of an entry made before.
ErrorCode made_new(ErrorCode result, const char16_t* name) {
  if (result != kErrorAlreadyExists) return result;
  return fail_named(result, "\"%s\" is there already: another name of an entry made before, or one made meanwhile",
                    name);
}

// A new folder; anything of that name already there gives kErrorAlreadyExists.
ErrorCode make_folder(FileHandle parent, const char16_t* name, FileHandle* folder) {
  ErrorCode result = made_new(nt_open_at(parent, name, kAccessBaseRead, kShareAll, kAttributeNormal,
                                         kDispositionCreateNew, kOptionFolder | kItselfOptions, folder),
                              name);
  // Where making and opening are two steps, what was opened is checked.
  Found found = Found::kNothing;
  if (result == kOk) result = classify(*folder, &found);
  if (result == kOk && found != Found::kFolder) result = link_in_the_way(name);
  if (result != kOk) {
    handle_close(*folder);
    *folder = kInvalidFileHandle;
  }
  return result;
}

// The folder full[0..end), links followed: the caller trusts that part.
ErrorCode open_prefix(char16_t* full, size_t end, FileHandle* folder) {
  char16_t const saved = full[end];
  full[end] = 0;
  ErrorCode const result =
      nt_open(full, kAccessBaseRead, kShareAll, 0, kDispositionOpen, kOptionFolder | kOptionSynchronous, folder);
  full[end] = saved;
  return result;
}

// Every level of `full` below its root opened or made without following a
// link; *failed_length is where the level at fault ends.
ErrorCode walk_existing(char16_t* full, size_t root, size_t length, FileHandle* folder, size_t* failed_length) {
  *failed_length = root + 1;
  FileHandle current = kInvalidFileHandle;
  ErrorCode result = open_prefix(full, root + 1, &current);
  for (size_t start = root + 1; result == kOk && start < length;) {
    size_t end = start;
    while (end < length && full[end] != u'\\') ++end;
    char16_t const saved = full[end];
    full[end] = 0;
    FileHandle next = kInvalidFileHandle;
    result = output_folder_make(current, full + start, OutputPlace::kExisting, &next);
    full[end] = saved;
    handle_close(current);
    current = next;
    *failed_length = end;
    start = end + 1;
  }
  if (result == kOk) *folder = current;
  return result;
}

// The last level of `full` made new inside its parent, which is made when
// missing and taken as it is.
ErrorCode make_fresh(char16_t* full, size_t root, size_t length, FileHandle* folder, size_t* failed_length) {
  *failed_length = length;
  if (length <= root + 1) return fail(kErrorAlreadyExists, "a drive's root is never a fresh folder");
  size_t name = length;
  while (full[name - 1] != u'\\') --name;  // stops at the root's separator at the latest
  ErrorCode result = kOk;
  if (name - 1 > root) {
    full[name - 1] = 0;
    result = folder_create_tree(full);
    full[name - 1] = u'\\';
    *failed_length = name - 1;
  }
  FileHandle parent = kInvalidFileHandle;
  if (result == kOk) result = open_prefix(full, name - 1 > root ? name - 1 : root + 1, &parent);
  if (result == kOk) {
    *failed_length = length;
    result = make_folder(parent, full + name, folder);
  }
  handle_close(parent);
  return result;
}

}  // namespace

ErrorCode output_folder_open(ScratchPool& pool, const char16_t* path, OutputPlace place, FileHandle* folder,
                             const char16_t** failed_at) {
  *folder = kInvalidFileHandle;
  *failed_at = nullptr;
  char16_t* full = path_full(pool, nullptr, path);
  if (full == nullptr) return pool.failures != 0 ? kErrorOutOfMemory : kErrorInvalidName;
  size_t root = 0;
  path_analyse(full, &root, nullptr, nullptr, nullptr);
  size_t length = TextLen(full);
  if (length > root + 1 && full[length - 1] == u'\\') full[--length] = 0;
  size_t failed_length = length;
  ErrorCode const result = place == OutputPlace::kFresh ? make_fresh(full, root, length, folder, &failed_length)
                                                        : walk_existing(full, root, length, folder, &failed_length);
  if (result != kOk) *failed_at = PoolDup(&pool, full, failed_length);
  return result;
}

ErrorCode output_folder_make(FileHandle parent, const char16_t* name, OutputPlace place, FileHandle* folder) {
  *folder = kInvalidFileHandle;
  if (place == OutputPlace::kExisting) {
    Found found = Found::kNothing;
    FileHandle handle = kInvalidFileHandle;
    ErrorCode const result = look_at(parent, name, 0, &handle, &found);
    if (result != kOk) return result;
    if (found == Found::kFolder) {
      *folder = handle;
      return kOk;
    }
    handle_close(handle);
    if (found == Found::kLink) return link_in_the_way(name);
    if (found == Found::kFile) return fail_named(kErrorFileExists, "\"%s\" is a file where a folder goes", name);
  }
  return make_folder(parent, name, folder);
}

ErrorCode output_file_make(FileHandle parent, const char16_t* name, OutputPlace place, FileHandle* file) {
  *file = kInvalidFileHandle;
  if (place == OutputPlace::kExisting) {
    Found found = Found::kNothing;
    FileHandle handle = kInvalidFileHandle;
    ErrorCode result = look_at(parent, name, 0, &handle, &found);
    handle_close(handle);
    if (result != kOk) return result;
    if (found == Found::kLink) return link_in_the_way(name);
    if (found == Found::kFolder) return fail_named(kErrorAlreadyExists, "\"%s\" is a folder where a file goes", name);
    // The old file goes and a new one takes its name: writing into it would
    // write into every other name (hard link) it has. Whatever took its
    // place meanwhile is deleted as itself, and the creating open below
    // fails on anything there.
    if (found == Found::kFile) result = path_delete_at(parent, name);
    if (result != kOk && result != kErrorFileNotFound) return result;
  }
  // A creating open that finds anything there fails: no link is followed
  // and no file written into.
  return made_new(nt_open_at(parent, name, kAccessBaseRead | kAccessWriteData | kAccessWriteAttributes,
                             kShareRead | kShareDelete, kAttributeArchive, kDispositionCreateNew, kItselfOptions, file),
                  name);
}

}  // namespace sm
