// A launcher whose verification and extraction wait at every progress
// report, so that small media take the seconds after which the progress
// window appears. SELFMOUNT_TEST_PACE_MS sets the wait (100 ms when unset).
#include <windows.h>

#include <cwchar>

#include "launcher/exe/run.h"

namespace {

DWORD g_pace_ms = 100;

bool always_administrator() { return true; }
void pace() { Sleep(g_pace_ms); }

}  // namespace

int wmain(int argc, wchar_t** argv) {
  wchar_t value[16];
  DWORD const length = GetEnvironmentVariableW(L"SELFMOUNT_TEST_PACE_MS", value, 16);
  if (length > 0 && length < 16) g_pace_ms = static_cast<DWORD>(wcstoul(value, nullptr, 10));
  sm::LauncherSeams seams;
  seams.is_administrator = always_administrator;
  seams.pace = pace;
  return sm::run_launcher(argc, reinterpret_cast<char16_t**>(argv), seams);
}
