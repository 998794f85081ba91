// Which names may reach the disk below a folder without leaving it. Pure,
// with no dependency, so that the build can compile it on its own with the
// RUN_EXE rule built on it (stub/run_exe_rule.h).
#pragma once

#include <cstddef>

namespace sm {

// False for a name that could leave the target folder or fail half way on
// the file system: empty, made only of dots (`.`, `..`, and runs of more,
// which Windows reads as `..` once it drops a trailing dot), or holding `\`,
// `/`, `:` (an alternate data stream or a drive) or a character below U+0020.
bool is_safe_entry_name(const char16_t* name, size_t length);

}  // namespace sm
