#include "cli/paths.h"

#include <cstdio>
#include <cstdlib>

#include "base/text.h"
#include "base/utf.h"

#ifndef _WIN32
#include <unistd.h>
#endif

namespace sm::cli {

std::string utf8(const char16_t* text) {
  if (text == nullptr) return {};
  size_t const length = TextLen(text);
  std::string out(length * 3 + 1, '\0');
  out.resize(WideToUtf8(out.data(), out.size(), text, length));
  return out;
}

std::string utf8(const std::u16string& text) {
  std::string out(text.size() * 3 + 1, '\0');
  out.resize(WideToUtf8(out.data(), out.size(), text.data(), text.size()));
  return out;
}

bool utf16(const std::string& text, std::u16string* out) {
  out->clear();
  size_t pos = 0;
  while (pos < text.size()) {
    uint32_t const c = Utf8Decode(text.data(), text.size(), pos);
    if (c == INVALID_CODE_POINT) return false;
    char16_t units[2];
    size_t n = 0;
    Utf16Encode(units, 2, n, c);
    out->append(units, n);
  }
  return true;
}

std::u16string file_layer_path(const std::string& path) {
  std::string full = path;
#ifndef _WIN32
  if (full.empty() || full[0] != '/') {
    char* cwd = getcwd(nullptr, 0);
    full = std::string(cwd != nullptr ? cwd : "") + "/" + full;
    free(cwd);
  }
#endif
  std::u16string wide(full.size() + 1, u'\0');
  wide.resize(Utf8ToWide(wide.data(), wide.size(), full.c_str(), full.size()));
#ifndef _WIN32
  for (char16_t& c : wide) {
    if (c == u'/') c = u'\\';
  }
#endif
  return wide;
}

std::string platform_path(const char16_t* path) {
  std::string out = utf8(path);
#ifndef _WIN32
  for (char& c : out) {
    if (c == '\\') c = '/';  // the file layer's separator
  }
#endif
  return out;
}

std::string display_path(const char16_t* path) {
  if (path == nullptr) return "(unknown)";
  std::string out;
  for (char c : platform_path(path)) {
    if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F) {
      out += c;
      continue;
    }
    char escaped[8];
    snprintf(escaped, sizeof escaped, "\\x%02X", static_cast<unsigned>(static_cast<unsigned char>(c)));
    out += escaped;
  }
  return out;
}

}  // namespace sm::cli
