// launcher_timed.exe: the product launcher that writes, on standard error,
// when its process was created and when each step of its run ended, as
// "step NAME T" with T the system time in 100 ns units since 1601, the
// clock bash's date reads too. What the benchmark's breakdown is made of.
#include <windows.h>
#include <shlobj.h>

#include <cstdint>
#include <cstdio>

#include "launcher/exe/run.h"

namespace {

uint64_t as_number(const FILETIME& time) { return (uint64_t(time.dwHighDateTime) << 32) | time.dwLowDateTime; }

uint64_t now() {
  FILETIME time;
  GetSystemTimeAsFileTime(&time);
  return as_number(time);
}

void print_step(const char* name, uint64_t time) {
  char line[96];
  int const length = snprintf(line, sizeof line, "step %s %llu\r\n", name, static_cast<unsigned long long>(time));
  DWORD done = 0;
  WriteFile(GetStdHandle(STD_ERROR_HANDLE), line, DWORD(length), &done, nullptr);
}

void step_done(const char16_t* step) {
  char name[32];
  size_t i = 0;
  for (; step[i] != 0 && i + 1 < sizeof name; ++i) name[i] = static_cast<char>(step[i]);
  name[i] = 0;
  print_step(name, now());
}

bool shell_says_administrator() { return IsUserAnAdmin() != FALSE; }

}  // namespace

int wmain(int argc, wchar_t** argv) {
  uint64_t const entry = now();
  FILETIME created, exited, kernel, user;
  if (GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user))
    print_step("created", as_number(created));
  print_step("entry", entry);
  sm::LauncherSeams seams;
  seams.is_administrator = shell_says_administrator;
  seams.step_done = step_done;
  return sm::run_launcher(argc, reinterpret_cast<char16_t**>(argv), seams);
}
