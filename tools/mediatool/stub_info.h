// What a launcher executable's resources configure: its options, its user
// text and the languages that text serves, and its version strings.
#pragma once

#include <string>

namespace sm {

enum class StubSettings {
  kNotPe,       // nothing printed
  kShown,       // the heading and the settings printed
  kUnreadable,  // the heading printed; its resources are refused, *why says why
};

// Prints `heading`, then the settings of the PE file at `path` (a stub or a
// media .exe), on standard output.
StubSettings print_stub_settings(const std::u16string& path, std::string* why, const std::string& heading = {});

}  // namespace sm
