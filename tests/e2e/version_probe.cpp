// version_probe.exe FILE: what Windows itself reports of FILE's icon and
// version resources, one fact a line, in UTF-8:
//   icons <count>                       (ExtractIconExW)
//   icon <width>x<height>               (the first large icon)
//   version <key>=<value>               (the strings of the first translation)
//   fixed <file version> <product version>
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

std::string utf8(const wchar_t* text) {
  int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string out(size_t(n > 0 ? n : 1), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), n, nullptr, nullptr);
  out.resize(n > 0 ? size_t(n - 1) : 0);
  return out;
}

void print_icons(const wchar_t* file) {
  printf("icons %u\n", ExtractIconExW(file, -1, nullptr, nullptr, 0));
  HICON large = nullptr;
  if (ExtractIconExW(file, 0, &large, nullptr, 1) != 1 || large == nullptr) return;
  ICONINFO info{};
  BITMAP bitmap{};
  if (GetIconInfo(large, &info) && GetObjectW(info.hbmColor ? info.hbmColor : info.hbmMask, sizeof bitmap, &bitmap)) {
    printf("icon %ldx%ld\n", bitmap.bmWidth, bitmap.bmHeight);
  }
  if (info.hbmColor) DeleteObject(info.hbmColor);
  if (info.hbmMask) DeleteObject(info.hbmMask);
  DestroyIcon(large);
}

void print_version(const wchar_t* file) {
  DWORD ignored = 0;
  DWORD const size = GetFileVersionInfoSizeW(file, &ignored);
  if (size == 0) return;
  std::vector<BYTE> data(size);
  if (!GetFileVersionInfoW(file, 0, size, data.data())) return;
  struct Translation {
    WORD language, code_page;
  }* translation = nullptr;
  UINT length = 0;
  if (VerQueryValueW(data.data(), L"\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translation), &length) &&
      length >= sizeof *translation) {
    for (const wchar_t* key :
         {L"CompanyName", L"FileDescription", L"FileVersion", L"LegalCopyright", L"ProductName", L"ProductVersion"}) {
      wchar_t path[128];
      swprintf(path, 128, L"\\StringFileInfo\\%04x%04x\\%ls", translation->language, translation->code_page, key);
      wchar_t* value = nullptr;
      if (VerQueryValueW(data.data(), path, reinterpret_cast<void**>(&value), &length) && length > 0) {
        printf("version %s=%s\n", utf8(key).c_str(), utf8(value).c_str());
      }
    }
  }
  VS_FIXEDFILEINFO* fixed = nullptr;
  if (VerQueryValueW(data.data(), L"\\", reinterpret_cast<void**>(&fixed), &length) && length >= sizeof *fixed) {
    printf("fixed %u.%u.%u.%u %u.%u.%u.%u\n", HIWORD(fixed->dwFileVersionMS), LOWORD(fixed->dwFileVersionMS),
           HIWORD(fixed->dwFileVersionLS), LOWORD(fixed->dwFileVersionLS), HIWORD(fixed->dwProductVersionMS),
           LOWORD(fixed->dwProductVersionMS), HIWORD(fixed->dwProductVersionLS), LOWORD(fixed->dwProductVersionLS));
  }
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: version_probe FILE\n");
    return 2;
  }
  print_icons(argv[1]);
  print_version(argv[1]);
  return 0;
}
