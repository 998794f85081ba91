// Which names may reach the disk below a folder without leaving it: the rule
// for one name from an image, and for the relative path of the program a
// launcher starts (RUN_EXE). Pure, with no dependency, so that the build can
// compile it on its own to check a configured value.
#pragma once

#include <cstddef>

namespace sm {

// False for a name that could leave the target folder or fail half way on
// the file system: empty, made only of dots (`.`, `..`, and runs of more,
// which Windows reads as `..` once it drops a trailing dot), or holding `\`,
// `/`, `:` (an alternate data stream or a drive) or a character below U+0020.
bool is_safe_entry_name(const char16_t* name, size_t length);

// A relative path whose every `\`- or `/`-separated component is a safe
// entry name that ends in neither a dot nor a space (Windows drops those, so
// `..` followed by a space or dot would climb after all). Empty components
// (a leading separator, `a\\b`) are refused.
bool is_safe_relative_path(const char16_t* path, size_t length);

}  // namespace sm
