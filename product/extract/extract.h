// Copies the whole tree of a mounted media volume into a folder on disk.
#pragma once

#include "base/error.h"
#include "media/media_volume.h"
#include "os/output_tree.h"

namespace sm {

// Creates `folder` (with its missing parents) and writes every folder and
// file of the volume's root below it, down to 49 levels, with the files'
// creation and last-write times. Returns only after every written file has
// been closed and read back. Nothing is written through a link: every
// object is made inside its folder's open handle (see OutputPlace).
//
// Refused before anything is written:
// - a name that would leave the folder: kErrorInvalidName;
// - two names of one folder that are equal but for case (Unicode case
//   folding, as the volume's lookups compare them), which Windows takes for
//   one file: kErrorAlreadyExists, the name clash code;
// - a file whose data does not lie inside the image (read would make it up
//   as zeros): kErrorEndOfFile;
// - a tree larger than the free space of the target volume: kErrorDiskFull.
// On any other failure what was written stays.
//
// This form is the launcher's: `folder` is a fresh folder, so that a file
// found in the way there is a clash (kErrorAlreadyExists) and is never
// written over.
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
// `place` says whether `folder` is fresh (the launcher's) or may hold what
// an earlier run left (mediatool's: files there are replaced, links refused).
ErrorCode extract(const char16_t* folder, MediaVolume* media, OutputPlace place, ExtractReport* report);

}  // namespace sm
