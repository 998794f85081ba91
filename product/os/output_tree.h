// Writing a tree of new folders and files without ever writing through a
// link: each object is opened by its one name inside its folder's open
// handle, and whatever is found in the way is looked at, never followed.
#pragma once

#include <cstdint>

#include "base/error.h"
#include "base/pool.h"
#include "os/handle.h"

namespace sm {

// A link (symbolic link, junction) where an output was to go: it is neither
// followed nor replaced.
inline constexpr ErrorCode kErrorLinkInTheWay = 4395;  // ERROR_REPARSE_POINT_ENCOUNTERED

// What the top output folder may hold before the tree is written.
enum class OutputPlace : uint8_t {
  // Nothing: the folder itself is made here, and so is everything in it, so
  // an object found in the way can only be another name of one made before
  // (a case twin, a short-name alias): kErrorAlreadyExists.
  kFresh,
  // What an earlier run left: folders are reused and a file is replaced by a
  // new one, so that its data stays with any other name it has. A link on
  // the folder's path or in the way gives kErrorLinkInTheWay, a folder where
  // a file goes kErrorAlreadyExists, a file where a folder goes
  // kErrorFileExists.
  kExisting,
};

// Opens `path` as the top output folder, making it and any missing parent.
// kFresh takes the parents as they are (links included) and makes the
// folder itself; kExisting walks the whole path from its root without
// following a link. On failure *failed_at (in `pool`) is the path of the
// object at fault.
ErrorCode output_folder_open(ScratchPool& pool, const char16_t* path, OutputPlace place, FileHandle* folder,
                             const char16_t** failed_at);

// The folder `name` inside the open output folder `parent`, made when missing.
ErrorCode output_folder_make(FileHandle parent, const char16_t* name, OutputPlace place, FileHandle* folder);

// A new, empty file `name` inside the open output folder `parent`, open for
// writing its data and attributes while others may read and delete it.
ErrorCode output_file_make(FileHandle parent, const char16_t* name, OutputPlace place, FileHandle* file);

}  // namespace sm
