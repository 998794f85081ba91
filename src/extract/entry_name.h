// Which names from an image may become a file or folder name on disk.
#pragma once

#include <cstdint>

namespace sm {

// False for a name that could leave the target folder or fail half way on
// the file system: empty, only dots (`.`, `..`, and `...`, which the path
// functions read as climbing two levels), or holding `\`, `/`, `:` (an
// alternate data stream or a drive) or a character below U+0020.
bool is_safe_entry_name(const char16_t* name, uint32_t length);

}  // namespace sm
