#include "support/files.h"

#include <fstream>
#include <iterator>

namespace sm::test {

void write_bytes(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

void write_bytes(const std::filesystem::path& path, std::string_view text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(text.data(), std::streamsize(text.size()));
}

std::vector<uint8_t> read_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::u16string system_path(const std::filesystem::path& path) {
#ifdef _WIN32
  std::wstring const w = path.wstring();
  std::u16string text(w.begin(), w.end());
  if (!text.empty() && text[0] == u'/') text = u"Z:" + text;
#else
  std::u16string text;
  for (char c : path.string()) text += char16_t(static_cast<unsigned char>(c));
#endif
  for (char16_t& c : text) {
    if (c == u'/') c = u'\\';
  }
  return text;
}

}  // namespace sm::test
