// run_exe_check VALUE: exit 0 when the launcher takes VALUE as RUN_EXE, a
// program inside its extraction folder; 1 when it refuses it. The build
// compiles this with the build machine's compiler, together with the rule
// itself, to refuse a launcher configured with a value the launcher, mkmedia
// and the extractor would refuse.
#include <cstdio>
#include <string>

#include "base/safe_name.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: run_exe_check VALUE\n", stderr);
    return 2;
  }
  // The build passes printable ASCII only: each byte is one unit.
  std::u16string value;
  for (const char* c = argv[1]; *c != 0; ++c) value.push_back(char16_t(static_cast<unsigned char>(*c)));
  return sm::is_safe_relative_path(value.data(), value.size()) ? 0 : 1;
}
