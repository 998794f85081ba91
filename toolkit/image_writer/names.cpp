#include "image_writer/names.h"

#include <cstring>
#include <map>
#include <set>

#include "base/fold_case.h"
#include "base/utf.h"

namespace sm::image {
namespace {

constexpr const char* kDeviceNames[] = {"CON",  "PRN",  "AUX",  "NUL",  "COM1", "COM2", "COM3", "COM4",
                                        "COM5", "COM6", "COM7", "COM8", "COM9", "LPT1", "LPT2", "LPT3",
                                        "LPT4", "LPT5", "LPT6", "LPT7", "LPT8", "LPT9"};

// Bytes UTF-8 spends on a code point; a decoded character that took any
// other number of bytes was written in an overlong form.
size_t utf8_length(uint32_t code_point) {
  return code_point < 0x80 ? 1 : code_point < 0x800 ? 2 : code_point < 0x10000 ? 3 : 4;
}

// Calls `each` with every code point; false for bytes that are not UTF-8
// (malformed, overlong, surrogates, beyond U+10FFFF).
template <typename Each>
bool for_each_code_point(std::string_view utf8, Each each) {
  for (size_t pos = 0; pos < utf8.size();) {
    size_t const start = pos;
    uint32_t const code_point = Utf8Decode(utf8.data(), utf8.size(), pos);
    if (code_point == INVALID_CODE_POINT || code_point > 0x10FFFF || (code_point >= 0xD800 && code_point <= 0xDFFF) ||
        pos - start != utf8_length(code_point)) {
      return false;
    }
    each(code_point);
  }
  return true;
}

bool is_device_name(std::string_view utf8) {
  std::string_view stem = utf8.substr(0, utf8.find('.'));
  while (!stem.empty() && stem.back() == ' ') stem.remove_suffix(1);
  for (const char* device : kDeviceNames) {
    if (stem.size() != strlen(device)) continue;
    bool same = true;
    for (size_t i = 0; i < stem.size() && same; ++i) {
      char c = stem[i];
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
      same = c == device[i];
    }
    if (same) return true;
  }
  return false;
}

void append_utf16(std::u16string& out, uint32_t code_point) {
  if (code_point < 0x10000) {
    out.push_back(static_cast<char16_t>(code_point));
    return;
  }
  code_point -= 0x10000;
  out.push_back(static_cast<char16_t>(0xD800 + (code_point >> 10)));
  out.push_back(static_cast<char16_t>(0xDC00 + (code_point & 0x3FF)));
}

std::u16string fold(const std::u16string& text) {
  std::u16string folded;
  for (size_t pos = 0; pos < text.size();) {
    uint32_t const code_point = Utf16Decode(text.data(), text.size(), pos);
    append_utf16(folded, code_point == INVALID_CODE_POINT ? 0xFFFD : FoldCase(code_point));
  }
  return folded;
}

// Gives each of `count` names the first of its candidates 0, 1, 2, ... whose
// key no other name holds. Names kept as they are go first, so that a
// shortened name never takes a name the folder has as it is. Names with the
// same candidate 0 share their candidates, so each starts where the last
// one of its kind stopped.
template <typename Text, typename Candidate, typename Key>
std::vector<Text> pick_unique(size_t count, Candidate candidate, const std::vector<bool>& as_is, Key key) {
  std::vector<Text> names(count);
  std::set<Text> taken;
  std::map<Text, unsigned> next;
  for (bool first_pass : {true, false}) {
    for (size_t i = 0; i < count; ++i) {
      if (as_is[i] != first_pass) continue;
      unsigned& n = next[key(candidate(i, 0))];
      for (;; ++n) {
        Text name = candidate(i, n);
        if (taken.insert(key(name)).second) {
          names[i] = std::move(name);
          ++n;
          break;
        }
      }
    }
  }
  return names;
}

char iso_character(uint32_t code_point) {
  if (code_point >= 'a' && code_point <= 'z') return static_cast<char>(code_point - 32);
  bool const kept = (code_point >= 'A' && code_point <= 'Z') || (code_point >= '0' && code_point <= '9');
  return kept || code_point == '_' ? static_cast<char>(code_point) : '_';
}

std::string iso_map(std::string_view utf8) {
  std::string mapped;
  for_each_code_point(utf8, [&](uint32_t code_point) { mapped.push_back(iso_character(code_point)); });
  return mapped;
}

constexpr size_t kIsoFileCharacters = 30;  // name and extension
constexpr size_t kIsoFolderCharacters = 31;
constexpr size_t kIsoExtensionCharacters = 10;

struct IsoParts {
  std::string base;
  std::string extension;
  bool file;
};

IsoParts iso_parts(const ChildName& child) {
  size_t const dot = child.folder ? std::string_view::npos : child.utf8.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {iso_map(child.utf8), "", !child.folder};
  std::string extension = iso_map(child.utf8.substr(dot + 1));
  if (extension.size() > kIsoExtensionCharacters) extension.resize(kIsoExtensionCharacters);
  return {iso_map(child.utf8.substr(0, dot)), extension, true};
}

// "" for 0, else the marker and the number. (Appended, not concatenated:
// GCC 12 takes a small concatenation for an overlapping copy at -O3.)
std::string numbered(char marker, unsigned n) {
  std::string suffix;
  if (n == 0) return suffix;
  suffix.push_back(marker);
  suffix.append(std::to_string(n));
  return suffix;
}

std::string iso_candidate(const IsoParts& parts, unsigned n) {
  std::string const suffix = numbered('_', n);
  size_t const room = (parts.file ? kIsoFileCharacters - parts.extension.size() : kIsoFolderCharacters) - suffix.size();
  std::string name = parts.base.substr(0, room);
  name.append(suffix);
  if (parts.file) name.append(1, '.').append(parts.extension);
  return name;
}

bool joliet_forbidden(char16_t unit) {
  return unit < 0x20 || unit == u'*' || unit == u'/' || unit == u':' || unit == u';' || unit == u'?' || unit == u'\\';
}

constexpr size_t kJolietExtensionUnits = 16;  // with the dot

std::u16string joliet_candidate(const std::u16string& clean, unsigned n) {
  if (n == 0 && clean.size() <= kJolietMaxUnits) return clean;
  size_t const dot = clean.rfind(u'.');
  bool const has_extension = dot != std::u16string::npos && dot > 0 && clean.size() - dot <= kJolietExtensionUnits;
  std::u16string const extension = has_extension ? clean.substr(dot) : u"";
  std::u16string const base = has_extension ? clean.substr(0, dot) : clean;
  std::string const digits = numbered('~', n);
  std::u16string const suffix(digits.begin(), digits.end());
  size_t cut = std::min(base.size(), kJolietMaxUnits - extension.size() - suffix.size());
  // Never keep half of a surrogate pair.
  if (cut > 0 && cut < base.size() && base[cut - 1] >= 0xD800 && base[cut - 1] <= 0xDBFF) --cut;
  std::u16string name = base.substr(0, cut);
  name.append(suffix).append(extension);
  return name;
}

}  // namespace

NameFault check_name(std::string_view utf8) {
  if (utf8.empty()) return NameFault::kForbiddenCharacter;
  size_t characters = 0, units = 0;
  bool latin1 = true, forbidden = false;
  bool const unicode = for_each_code_point(utf8, [&](uint32_t code_point) {
    if (code_point < 0x20 || (code_point < 0x80 && strchr("\\/:*?\"<>|", static_cast<int>(code_point)) != nullptr)) {
      forbidden = true;
    }
    ++characters;
    units += code_point > 0xFFFF ? 2 : 1;
    if (code_point > 0xFF) latin1 = false;
  });
  if (!unicode) return NameFault::kNotUnicode;
  if (forbidden) return NameFault::kForbiddenCharacter;
  if (utf8.back() == '.' || utf8.back() == ' ') return NameFault::kTrailingDotOrSpace;
  if (is_device_name(utf8)) return NameFault::kDeviceName;
  if (latin1 ? characters > kUdfMaxLatin1Characters : units > kUdfMaxUtf16Units) return NameFault::kTooLongForUdf;
  return NameFault::kNone;
}

const char* describe_fault(NameFault fault) {
  switch (fault) {
    case NameFault::kNone: return "is a valid name";
    case NameFault::kNotUnicode: return "has a name that is not valid Unicode text";
    case NameFault::kForbiddenCharacter:
      return "has a character Windows does not allow in a name (\\ / : * ? \" < > | or a control character)";
    case NameFault::kTrailingDotOrSpace: return "has a name ending in a dot or a space, which Windows drops";
    case NameFault::kDeviceName: return "has the name of a Windows device (CON, PRN, AUX, NUL, COM1-COM9, LPT1-LPT9)";
    case NameFault::kTooLongForUdf:
      return "has a name longer than UDF allows (254 characters, or 127 UTF-16 units beyond Latin-1)";
  }
  return "has a name that cannot be used";
}

std::string udf_identifier(std::string_view utf8) {
  std::u16string const units = to_utf16(utf8);
  bool latin1 = true;
  for (char16_t unit : units) latin1 = latin1 && unit <= 0xFF;
  std::string identifier(1, latin1 ? '\x08' : '\x10');
  for (char16_t unit : units) {
    if (!latin1) identifier.push_back(static_cast<char>(unit >> 8));
    identifier.push_back(static_cast<char>(unit & 0xFF));
  }
  return identifier;
}

std::u16string to_utf16(std::string_view utf8) {
  std::u16string units;
  for_each_code_point(utf8, [&](uint32_t code_point) { append_utf16(units, code_point); });
  return units;
}

std::vector<std::string> iso_names(const std::vector<ChildName>& children) {
  std::vector<IsoParts> parts;
  std::vector<bool> as_is;
  for (const ChildName& child : children) {
    parts.push_back(iso_parts(child));
    const IsoParts& p = parts.back();
    as_is.push_back(p.file ? p.base.size() + p.extension.size() <= kIsoFileCharacters
                           : p.base.size() <= kIsoFolderCharacters);
  }
  return pick_unique<std::string>(
      children.size(), [&](size_t i, unsigned n) { return iso_candidate(parts[i], n); }, as_is,
      [](const std::string& name) { return name; });
}

std::vector<std::u16string> joliet_names(const std::vector<ChildName>& children) {
  std::vector<std::u16string> clean;
  std::vector<bool> as_is;
  for (const ChildName& child : children) {
    std::u16string const original = to_utf16(child.utf8);
    clean.push_back(original);
    for (char16_t& unit : clean.back()) {
      if (joliet_forbidden(unit)) unit = u'_';
    }
    as_is.push_back(clean.back() == original && original.size() <= kJolietMaxUnits);
  }
  return pick_unique<std::u16string>(
      children.size(), [&](size_t i, unsigned n) { return joliet_candidate(clean[i], n); }, as_is, fold);
}

}  // namespace sm::image
