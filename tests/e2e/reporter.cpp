// reporter.exe: the program the end-to-end tests pack into media as the
// launcher's child. It prints what it saw on standard output, one fact a line,
// in UTF-8, so that a script can compare it with what was put in:
//   program <argument 0>
//   arg <index> <the argument's UTF-8 bytes in hex>   (every argument, 0 too)
//   folder <its own folder>
//   dir <path below its folder, / separated>
//   file <path below its folder> <size> <CRC-32 in hex>
//   stdin <the bytes of standard input in hex>        (with REPORTER_STDIN=1)
//   started <system time in 100 ns since 1601>          (first, with REPORTER_TIME=1)
// With REPORTER_SLEEP=ms it then waits that long; with REPORTER_HOLD=ms it
// leaves behind a process of its own (started without inheriting handles)
// that keeps its program file open that long, as an installer's lingering
// helper would. It exits with the number in REPORTER_EXIT (0 when unset).
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

std::string utf8(const std::wstring& text) {
  int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0, nullptr, nullptr);
  std::string out(size_t(n > 0 ? n : 0), '\0');
  if (n > 0) WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), out.data(), n, nullptr, nullptr);
  return out;
}

std::string hex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

void emit(const std::string& line) {
  std::string bytes = line + "\n";
  DWORD done = 0;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), bytes.data(), DWORD(bytes.size()), &done, nullptr);
}

uint32_t crc32_update(uint32_t crc, const uint8_t* bytes, size_t length) {
  static uint32_t table[256];
  if (table[1] == 0) {
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      table[i] = c;
    }
  }
  crc = ~crc;
  for (size_t i = 0; i < length; ++i) crc = table[(crc ^ bytes[i]) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

bool file_crc(const std::wstring& path, uint64_t* size, uint32_t* crc) {
  HANDLE f = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (f == INVALID_HANDLE_VALUE) return false;
  std::vector<uint8_t> buffer(1 << 16);
  *size = 0;
  *crc = 0;
  DWORD got = 0;
  while (ReadFile(f, buffer.data(), DWORD(buffer.size()), &got, nullptr) && got > 0) {
    *crc = crc32_update(*crc, buffer.data(), got);
    *size += got;
  }
  CloseHandle(f);
  return true;
}

// Lists the folder `relative` ('/' separated, empty for the root) below root.
void walk(const std::wstring& root, const std::wstring& relative) {
  std::wstring folder = root;
  if (!relative.empty()) folder += L"\\" + relative;
  for (wchar_t& c : folder) c = c == L'/' ? L'\\' : c;
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileW((folder + L"\\*").c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return;
  do {
    std::wstring name = data.cFileName;
    if (name == L"." || name == L"..") continue;
    std::wstring path = relative.empty() ? name : relative + L"/" + name;
    if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      emit("dir " + utf8(path));
      walk(root, path);
      continue;
    }
    uint64_t size = 0;
    uint32_t crc = 0;
    if (!file_crc(folder + L"\\" + name, &size, &crc)) {
      emit("unreadable " + utf8(path));
      continue;
    }
    char numbers[64];
    snprintf(numbers, sizeof numbers, " %llu %08x", static_cast<unsigned long long>(size), crc);
    emit("file " + utf8(path) + numbers);
  } while (FindNextFileW(find, &data));
  FindClose(find);
}

std::string read_stdin() {
  std::string bytes;
  char buffer[4096];
  DWORD got = 0;
  while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), buffer, sizeof buffer, &got, nullptr) && got > 0) {
    bytes.append(buffer, got);
  }
  return bytes;
}

DWORD milliseconds(const char* variable) {
  const char* value = getenv(variable);
  return value != nullptr ? DWORD(strtoul(value, nullptr, 10)) : 0;
}

// `module --hold MS`: keeps the program file open, without delete sharing.
int hold_own_file(const wchar_t* module, DWORD ms) {
  HANDLE file = CreateFileW(module, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  Sleep(ms);
  if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
  return 0;
}

void leave_holder(const std::wstring& module, DWORD ms) {
  std::wstring command = L"\"" + module + L"\" --hold " + std::to_wstring(ms);
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info = {};
  if (CreateProcessW(module.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info)) {
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
  }
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc == 3 && std::wstring(argv[1]) == L"--hold")
    return hold_own_file(argv[0], DWORD(wcstoul(argv[2], nullptr, 10)));
  const char* want_time = getenv("REPORTER_TIME");
  if (want_time != nullptr && want_time[0] == '1') {
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    emit("started " + std::to_string((uint64_t(now.dwHighDateTime) << 32) | now.dwLowDateTime));
  }
  emit("program " + utf8(argc > 0 ? argv[0] : L""));
  for (int i = 0; i < argc; ++i) emit("arg " + std::to_string(i) + " " + hex(utf8(argv[i])));
  wchar_t module[MAX_PATH];
  DWORD length = GetModuleFileNameW(nullptr, module, MAX_PATH);
  std::wstring folder(module, length);
  folder = folder.substr(0, folder.find_last_of(L'\\'));
  emit("folder " + utf8(folder));
  walk(folder, L"");
  const char* want_stdin = getenv("REPORTER_STDIN");
  if (want_stdin != nullptr && want_stdin[0] == '1') emit("stdin " + hex(read_stdin()));
  if (milliseconds("REPORTER_HOLD") > 0) leave_holder(std::wstring(module, length), milliseconds("REPORTER_HOLD"));
  Sleep(milliseconds("REPORTER_SLEEP"));
  const char* exit_code = getenv("REPORTER_EXIT");
  return exit_code != nullptr ? atoi(exit_code) : 0;
}
