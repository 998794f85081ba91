// A launcher whose administrator check always answers no. Wine reports every
// user as an administrator, so the refusal is seen only through this build.
#include "base/win32/wide.h"
#include "launcher/exe/run.h"

namespace {

bool never_administrator() { return false; }

}  // namespace

int wmain(int argc, wchar_t** argv) { return sm::run_launcher(argc, sm::from_wide(argv), never_administrator); }
