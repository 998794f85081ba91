// mediatool extract IMAGE DIR [--verify] [--progress]: copies a mounted
// image's whole tree into DIR the way the launcher does.
#pragma once

#include <string>

#include "cli/progress_line.h"
#include "media/media_volume.h"

namespace sm {

// `image` and `dir` are the operands as given (for messages), `target` is DIR
// as the file layer takes it. Exit code: 0 done, 1 the image is damaged or
// its tree is refused, 2 DIR is refused, 3 the tree could not be written
// (see cli::exit_code_for).
int ExtractTree(MediaVolume* volume, const std::string& image, const std::string& dir, const std::u16string& target,
                bool verify, cli::ProgressMode progress);

}  // namespace sm
