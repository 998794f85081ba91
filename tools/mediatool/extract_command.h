// mediatool extract IMAGE DIR [--verify] [--progress]: copies a mounted
// image's whole tree into DIR the way the launcher does.
#pragma once

#include <string>

#include "media/media_volume.h"

namespace sm {

// `image` and `dir` are the operands as given (for messages), `target` is DIR
// as the file layer takes it. Exit code: 0 done, 1 the extraction failed, 2
// verification found the image damaged.
int ExtractTree(MediaVolume* volume, const std::string& image, const std::string& dir, const std::u16string& target,
                bool verify, bool progress_wanted);

}  // namespace sm
