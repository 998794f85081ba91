// launcher.exe: the entry point hands the wide arguments to the run.
#include <windows.h>
#include <shlobj.h>

#include "launcher/exe/run.h"

namespace {

bool shell_says_administrator() { return IsUserAnAdmin() != FALSE; }

}  // namespace

int wmain(int argc, wchar_t** argv) {
  static_assert(sizeof(wchar_t) == sizeof(char16_t), "wide text is UTF-16");
  return sm::run_launcher(argc, reinterpret_cast<char16_t**>(argv), shell_says_administrator);
}
