// The version resource (VS_VERSIONINFO): the fixed file information with its
// file and product version numbers, and one table of version strings.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace sm::pe {

struct VersionInfo {
  // The table's language and code page (its key, as 040904B0).
  uint16_t language = 0x0409;
  uint16_t code_page = 1200;
  // The 52-byte fixed file information; empty: a default one is written.
  std::vector<uint8_t> fixed;
  std::vector<std::pair<std::u16string, std::u16string>> strings;
};

// Reads a version resource; false when it is malformed.
bool read_version_info(const uint8_t* data, size_t size, VersionInfo* info);

// Lays it out; the fixed file and product versions come from the FileVersion
// and ProductVersion strings when they are set. False when a length would not
// fit its 16-bit field (the strings add up to more than 64 KiB).
bool build_version_info(const VersionInfo& info, std::vector<uint8_t>* out);

// Sets or, with an empty value, removes a string (keys without regard to
// ASCII case; a new key goes last).
void set_version_string(VersionInfo* info, const std::u16string& key, const std::u16string& value);

// "1.2.3.4" as 0x0001000200030004: up to four numbers of 0 to 65535 joined
// by dots at the start of the text (what follows them, as in "1.2 beta", is
// ignored; missing ones are 0). False when the text does not start so.
bool parse_version_number(const std::u16string& text, uint64_t* number);

}  // namespace sm::pe
