// The example media's autorun.exe: shows where the launcher started it and
// with what. It prints its arguments, its folder and the files beside it.
#include <windows.h>

#include <string>

namespace {

void print(const std::wstring& text) {
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD mode = 0;
  DWORD done = 0;
  if (GetConsoleMode(out, &mode)) {
    WriteConsoleW(out, text.data(), DWORD(text.size()), &done, nullptr);
    return;
  }
  // Redirected: UTF-8 bytes.
  int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0, nullptr, nullptr);
  std::string bytes(size_t(n > 0 ? n : 0), '\0');
  if (n > 0) WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), bytes.data(), n, nullptr, nullptr);
  WriteFile(out, bytes.data(), DWORD(bytes.size()), &done, nullptr);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  print(L"Hello from the example media's autorun.exe.\n");
  print(L"Arguments (" + std::to_wstring(argc) + L"):\n");
  for (int i = 0; i < argc; ++i) print(L"  [" + std::to_wstring(i) + L"] " + argv[i] + L"\n");

  wchar_t module[MAX_PATH];
  DWORD length = GetModuleFileNameW(nullptr, module, MAX_PATH);
  std::wstring folder(module, length);
  folder = folder.substr(0, folder.find_last_of(L'\\'));
  print(L"My folder: " + folder + L"\n");

  print(L"Files beside me:\n");
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileW((folder + L"\\*").c_str(), &data);
  if (find != INVALID_HANDLE_VALUE) {
    do {
      std::wstring name = data.cFileName;
      if (name == L"." || name == L"..") continue;
      if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        print(L"  " + name + L"\\\n");
      } else {
        ULONGLONG size = (ULONGLONG(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
        print(L"  " + name + L" (" + std::to_wstring(size) + L" bytes)\n");
      }
    } while (FindNextFileW(find, &data));
    FindClose(find);
  }
  return 0;
}
