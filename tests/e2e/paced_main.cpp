// A launcher whose verification and extraction wait at every progress
// report, so that small media take the seconds after which the progress
// window appears. SELFMOUNT_TEST_PACE_MS sets the wait (100 ms when unset).
// When verification ends it writes "paced: verified after N reports" on
// standard error, which shows whether Skip cut it short.
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string_view>

#include "launcher/exe/run.h"

namespace {

DWORD g_pace_ms = 100;
unsigned g_reports = 0;

bool always_administrator() { return true; }

void pace() {
  ++g_reports;
  Sleep(g_pace_ms);
}

void step_done(const char16_t* step) {
  if (std::u16string_view(step) != u"verify") return;
  char line[64];
  int const length = snprintf(line, sizeof line, "paced: verified after %u reports\r\n", g_reports);
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_ERROR_HANDLE), line, static_cast<DWORD>(length), &written, nullptr);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  wchar_t value[16];
  DWORD const length = GetEnvironmentVariableW(L"SELFMOUNT_TEST_PACE_MS", value, 16);
  if (length > 0 && length < 16) g_pace_ms = static_cast<DWORD>(wcstoul(value, nullptr, 10));
  sm::LauncherSeams seams;
  seams.is_administrator = always_administrator;
  seams.pace = pace;
  seams.step_done = step_done;
  return sm::run_launcher(argc, reinterpret_cast<char16_t**>(argv), seams);
}
