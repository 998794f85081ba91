// A depth-first walk over the entries of a mounted media volume, the way its
// users see them: each folder is opened by its path and listed with handles
// of the caller's counter, and closed once what is below it was walked.
#pragma once

#include <cstdint>

#include "base/error.h"
#include "media/media_volume.h"

namespace sm {

class MediaWalkVisitor {
 public:
  // An entry `depth` levels below the walk's start (1 for the start's own
  // children); `path` is its UTF-8 path from the start, names joined by '/'.
  // Both are valid only during the call.
  virtual void on_entry(const MediaEntry& entry, const char* path, uint32_t depth) = 0;
  // A folder that could not be opened or listed, by its UTF-8 path from the
  // root ("" for the root). The walk goes on with the folder's siblings.
  virtual void on_folder_error(const char* path, ErrorCode error) = 0;

 protected:
  ~MediaWalkVisitor() = default;
};

// Walks the folder at start[0..count) (the UTF-8 names are used): every
// entry in listing order, each folder followed by what is below it as long
// as it is at most `max_depth` levels below the start (0 lists the start
// alone). Handles and listing ids are taken from ++*last_handle. Returns the
// first error given to the visitor, kOk when there was none.
ErrorCode walk_media(MediaVolume* volume, const NameSlot* start, uint32_t count, uint32_t max_depth,
                     uint64_t* last_handle, MediaWalkVisitor* visitor);

}  // namespace sm
