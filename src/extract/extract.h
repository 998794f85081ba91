// Copies the whole tree of a mounted media volume into a folder on disk.
#pragma once

#include "base/error.h"
#include "media/media_volume.h"

namespace sm {

// Creates `folder` (with its missing parents) and writes every folder and
// file of the volume's root below it, down to 49 levels, with the files'
// creation and last-write times. Returns only after every written file has
// been closed and read back. Refuses names that would leave the folder
// (kErrorInvalidName) and a tree larger than the free space of the target
// volume (kErrorDiskFull) before anything is written. On any other failure
// what was written stays.
ErrorCode extract(const char16_t* folder, MediaVolume* media);

// The deepest level extract() writes: a folder this deep below `folder` is
// created but stays empty.
inline constexpr uint32_t kExtractDeepestLevel = 49;

inline constexpr ErrorCode kErrorCancelled = 1223;

// What tools want to hear besides the result.
struct ExtractReport {
  // Hears the bytes written of the total after each piece; a nonzero answer
  // stops the extraction with kErrorCancelled. May be null.
  ProgressSink* progress = nullptr;
  // On failure: the path on disk of the entry (or the folder) that failed,
  // as heap text for free(); null when memory ran short as well.
  char16_t* failed_path = nullptr;
};
ErrorCode extract(const char16_t* folder, MediaVolume* media, ExtractReport* report);

}  // namespace sm
