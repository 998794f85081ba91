// launcher.exe: the entry point hands the wide arguments to the run.
#include <windows.h>
#include <shlobj.h>

#include "base/win32/wide.h"
#include "launcher/exe/run.h"

namespace {

bool shell_says_administrator() { return IsUserAnAdmin() != FALSE; }

}  // namespace

int wmain(int argc, wchar_t** argv) { return sm::run_launcher(argc, sm::from_wide(argv), shell_says_administrator); }
