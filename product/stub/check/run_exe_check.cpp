// run_exe_check VALUE: exit 0 when VALUE passes the RUN_EXE rule of the stub
// contract; 1, with the rule in words on standard output, when it does not.
// The build compiles this with the build machine's compiler, together with
// the rule itself, to refuse a launcher configured with a value the launcher
// and mkmedia would refuse.
#include <cstdio>
#include <string>

#include "stub/run_exe_rule.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: run_exe_check VALUE\n", stderr);
    return 2;
  }
  // The build passes printable ASCII only: each byte is one unit.
  std::u16string value;
  for (const char* c = argv[1]; *c != 0; ++c) value.push_back(char16_t(static_cast<unsigned char>(*c)));
  if (sm::run_exe_stays_inside(value.data(), value.size())) return 0;
  std::fputs(sm::kRunExeRule, stdout);
  return 1;
}
