// mediatool image MEDIA -o OUT.iso: writes out the raw disc image that media
// carries (packed, in parts or in a media .exe), every block checked against
// its digest on the way.
#pragma once

#include <string>

#include "media/media_volume.h"

namespace sm {

// Exit code: 0 written, 1 the media is damaged (nothing is left at
// `output`), 3 the output could not be written (see cli::exit_code_for).
int WriteImage(MediaVolume* volume, const std::string& media, const std::string& output);

}  // namespace sm
