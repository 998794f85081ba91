// Texts and paths between a tool's command line and the product's file
// layer, which takes full paths in the Windows form (on POSIX, /tmp/x is
// \tmp\x), and back into a message in the platform's own form.
#pragma once

#include <string>

namespace sm::cli {

// UTF-8 of a wide text; empty for null.
std::string utf8(const char16_t* text);
std::string utf8(const std::u16string& text);

// Strict UTF-8 to UTF-16: false for malformed input.
bool utf16(const std::string& text, std::u16string* out);

// A path as given on the command line, made the full path the file layer
// takes (relative to the current folder on POSIX).
std::u16string file_layer_path(const std::string& path);

// A file layer path in the platform's own form, as the C library opens it
// (on POSIX `/tmp/x`, never `\tmp\x`).
std::string platform_path(const char16_t* path);

// A file layer path for a message: in the platform's own form (on POSIX
// `/tmp/x`, never `\tmp\x`), control characters shown as \xNN so that a
// hostile name cannot rewrite the terminal; "(unknown)" for null.
std::string display_path(const char16_t* path);

}  // namespace sm::cli
