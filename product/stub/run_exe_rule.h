// The one rule for a RUN_EXE value, the program a launcher starts: the
// launcher holds the program's resolved path to it, mkmedia refuses to write
// or take a stub that breaks it, and the build compiles this file on its own
// (with base/safe_name.cpp) to refuse such a value when it configures.
#pragma once

#include <cstddef>

namespace sm {

// Whether the relative path names a program inside the extraction folder:
// every `\`- or `/`-separated component is a safe entry name (not empty, not
// only dots, no `:` or control character) that ends in neither a dot nor a
// space (Windows drops those, so `..` followed by a space or dot would climb
// after all). A leading separator and empty components are refused.
bool run_exe_stays_inside(const char16_t* path, size_t length);

// The rule in words, for messages.
extern const char kRunExeRule[];

}  // namespace sm
