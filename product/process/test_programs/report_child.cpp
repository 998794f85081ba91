// Started by the process runner's tests: reports what it received (command
// line, parsed arguments, standard handles, folder, environment) and ends
// with the exit code it was told. It is told through environment variables,
// so that its arguments stay exactly what the test passed.
//   REPORT_CHILD_FILE   where to write the report (UTF-8 lines, texts as
//                       UTF-16 units in hex)
//   REPORT_CHILD_LEAK   a handle value (hex) of the parent's that must not
//                       reach this process; written to when it did
//   REPORT_CHILD_ECHO   text written to standard output
//   REPORT_CHILD_SLEEP  milliseconds to wait before ending
//   REPORT_CHILD_EXIT   the exit code (decimal)
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <string>

namespace {

std::wstring variable(const wchar_t* name) {
  wchar_t buffer[1024];
  DWORD length = GetEnvironmentVariableW(name, buffer, 1024);
  return length && length < 1024 ? std::wstring(buffer, length) : std::wstring();
}

std::string hex(const wchar_t* text) {
  std::string out;
  char unit[8];
  for (; *text; ++text) {
    std::snprintf(unit, sizeof unit, "%04x", static_cast<unsigned>(*text));
    out += unit;
  }
  return out;
}

const char* handle_kind(HANDLE handle) {
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return "none";
  SetLastError(0);
  switch (GetFileType(handle)) {
    case FILE_TYPE_DISK: return "file";
    case FILE_TYPE_PIPE: return "pipe";
    case FILE_TYPE_CHAR: {
      DWORD mode = 0;
      return GetConsoleMode(handle, &mode) ? "console" : "char";
    }
    default: return GetLastError() ? "bad" : "unknown";
  }
}

// The handle value names a pipe here only when it was inherited.
const char* leak_check(const std::wstring& value) {
  if (value.empty()) return "unset";
  HANDLE handle = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(std::wcstoull(value.c_str(), nullptr, 16)));
  for (DWORD id : {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
    if (GetStdHandle(id) == handle) return "no";
  }
  DWORD flags = 0;
  if (!GetHandleInformation(handle, &flags) || GetFileType(handle) != FILE_TYPE_PIPE) return "no";
  DWORD written = 0;
  return WriteFile(handle, "leak", 4, &written, nullptr) ? "yes" : "no";
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  const std::wstring echo = variable(L"REPORT_CHILD_ECHO");
  if (!echo.empty()) {
    DWORD written = 0;
    std::string narrow(echo.begin(), echo.end());
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), narrow.data(), static_cast<DWORD>(narrow.size()), &written, nullptr);
  }
  const std::wstring report_path = variable(L"REPORT_CHILD_FILE");
  if (!report_path.empty()) {
    std::string report = "cmdline=" + hex(GetCommandLineW()) + "\n";
    for (int i = 1; i < argc; ++i) report += "arg=" + hex(argv[i]) + "\n";
    report += std::string("stdin=") + handle_kind(GetStdHandle(STD_INPUT_HANDLE)) + "\n";
    report += std::string("stdout=") + handle_kind(GetStdHandle(STD_OUTPUT_HANDLE)) + "\n";
    report += std::string("stderr=") + handle_kind(GetStdHandle(STD_ERROR_HANDLE)) + "\n";
    report += std::string("leak=") + leak_check(variable(L"REPORT_CHILD_LEAK")) + "\n";
    wchar_t folder[MAX_PATH];
    if (GetCurrentDirectoryW(MAX_PATH, folder)) report += "folder=" + hex(folder) + "\n";
    wchar_t* environment = GetEnvironmentStringsW();
    for (const wchar_t* entry = environment; entry && *entry; entry += std::wcslen(entry) + 1) {
      report += "env=" + hex(entry) + "\n";
    }
    FreeEnvironmentStringsW(environment);
    FILE* file = _wfopen(report_path.c_str(), L"wb");
    if (file) {
      std::fwrite(report.data(), 1, report.size(), file);
      std::fclose(file);
    }
  }
  const std::wstring sleep = variable(L"REPORT_CHILD_SLEEP");
  if (!sleep.empty()) Sleep(static_cast<DWORD>(std::wcstoul(sleep.c_str(), nullptr, 10)));
  ExitProcess(static_cast<UINT>(std::wcstoul(variable(L"REPORT_CHILD_EXIT").c_str(), nullptr, 10)));
}
