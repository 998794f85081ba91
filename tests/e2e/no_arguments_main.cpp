// A launcher that is handed no argument at all, not even its own name: what
// a start through the native interface can give, which the C runtime under
// Wine never does. Its administrator check answers no, for the refusal's
// caption when REQUIRE_ADMINISTRATOR is configured.
#include "launcher/exe/run.h"

namespace {

bool never_administrator() { return false; }

}  // namespace

int wmain(int, wchar_t**) {
  static char16_t* no_arguments[] = {nullptr};
  return sm::run_launcher(0, no_arguments, never_administrator);
}
