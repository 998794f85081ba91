#include "support/folder_link.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace sm::test {

namespace {

#ifdef _WIN32
// 0x1 marks a folder link; 0x2 asks for one without elevation where the
// system permits it.
std::string make_symbolic_link(const std::filesystem::path& target, const std::filesystem::path& link, DWORD kind) {
  if (!CreateSymbolicLinkW(link.wstring().c_str(), target.wstring().c_str(), kind | 0x2) &&
      !CreateSymbolicLinkW(link.wstring().c_str(), target.wstring().c_str(), kind)) {
    return "CreateSymbolicLinkW failed with " + std::to_string(GetLastError());
  }
  // Some systems (Wine 8) report success yet show no link afterwards.
  DWORD attributes = GetFileAttributesW(link.wstring().c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    return "the link made is not visible as a reparse point";
  }
  return {};
}
#endif

}  // namespace

std::string make_folder_link(const std::filesystem::path& target, const std::filesystem::path& link) {
#ifdef _WIN32
  return make_symbolic_link(target, link, 0x1);
#else
  std::error_code error;
  std::filesystem::create_directory_symlink(target, link, error);
  return error ? error.message() : std::string();
#endif
}

std::string make_file_link(const std::filesystem::path& target, const std::filesystem::path& link) {
#ifdef _WIN32
  return make_symbolic_link(target, link, 0);
#else
  std::error_code error;
  std::filesystem::create_symlink(target, link, error);
  return error ? error.message() : std::string();
#endif
}

std::string make_hard_link(const std::filesystem::path& target, const std::filesystem::path& link) {
  std::error_code error;
  std::filesystem::create_hard_link(target, link, error);
  return error ? error.message() : std::string();
}

}  // namespace sm::test
