// The rules a name of the source tree meets on its way into the image: what
// Windows and the extractor accept, what fits a UDF file identifier, and the
// forms the ISO 9660 and Joliet sides give it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace sm::image {

enum class NameFault : uint8_t {
  kNone,
  kNotUnicode,
  kForbiddenCharacter,
  kTrailingDotOrSpace,
  kDeviceName,
  kTooLongForUdf,
};

// Whether a UTF-8 name can become a file or folder name in the image and
// on Windows.
NameFault check_name(std::string_view utf8);

// What is wrong with such a name, for a message after its path.
const char* describe_fault(NameFault fault);

// The OSTA compressed Unicode form of a name (at most 255 bytes for a valid
// name): compression 8 with one byte per character when every character is
// Latin-1, else compression 16 with big-endian UTF-16 units.
std::string udf_identifier(std::string_view utf8);

// The longest names a UDF file identifier holds.
inline constexpr size_t kUdfMaxLatin1Characters = 254;
inline constexpr size_t kUdfMaxUtf16Units = 127;

// Joliet keeps names of up to 64 UTF-16 units.
inline constexpr size_t kJolietMaxUnits = 64;

// One child of a folder, as the ISO 9660 and Joliet namers see it.
struct ChildName {
  std::string_view utf8;
  bool folder;
};

// Unique ISO 9660 level-3 identifiers of a folder's children, in their
// order, without the version suffix: A-Z, 0-9 and _, a file as NAME.EXT
// (NAME. without an extension) of at most 30 characters besides the dot, a
// folder of at most 31.
std::vector<std::string> iso_names(const std::vector<ChildName>& children);

// Unique Joliet names of a folder's children, in their order: the name
// itself where it fits and holds no character Joliet forbids; otherwise a
// shortened or mended form, unique without regard to case.
std::vector<std::u16string> joliet_names(const std::vector<ChildName>& children);

// UTF-16 of valid UTF-8.
std::u16string to_utf16(std::string_view utf8);

}  // namespace sm::image
