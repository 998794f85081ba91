// What a launcher executable's resources configure: its options, its user
// text and the languages that text serves, and its version strings.
#pragma once

#include <string>

namespace sm {

// Prints `heading`, then the settings of the PE file at `path` (a stub or a
// media .exe), on standard output; false, printing nothing, when the file is
// not a PE.
bool print_stub_settings(const std::u16string& path, const std::string& heading = {});

}  // namespace sm
