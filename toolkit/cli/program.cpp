#include "cli/program.h"

#include <cstdio>

#include "base/text.h"
#include "base/utf.h"
#include "cli/out_of_memory.h"

namespace sm::cli {
namespace {

const char* g_name = "tool";

}  // namespace

void start_program(const char* name, void (*clean_up)()) {
  g_name = name;
  on_out_of_memory(name, clean_up);
}

const char* program_name() { return g_name; }

#ifdef _WIN32
std::vector<std::string> utf8_arguments(int argc, wchar_t** argv) {
  static_assert(sizeof(wchar_t) == sizeof(char16_t), "wide text is UTF-16");
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) {
    auto const* wide = reinterpret_cast<const char16_t*>(argv[i]);
    size_t const length = TextLen(wide);
    std::string utf8(length * 3 + 1, '\0');
    utf8.resize(WideToUtf8(utf8.data(), utf8.size(), wide, length));
    args.push_back(std::move(utf8));
  }
  return args;
}
#else
std::vector<std::string> utf8_arguments(int argc, char** argv) {
  return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}
#endif

// SELFMOUNT_VERSION is the CMake project's version, given to this file alone.
void print_version() { printf("%s %s\n", g_name, SELFMOUNT_VERSION); }

}  // namespace sm::cli
