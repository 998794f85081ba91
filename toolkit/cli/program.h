// What every tool's main does first: name the program for its messages and
// its out-of-memory exit, and take its arguments as UTF-8 (Windows hands
// them over as UTF-16).
#pragma once

#include <string>
#include <vector>

namespace sm::cli {

// Call at the start of main; `clean_up` (such as removing temporary files)
// runs before an out-of-memory exit.
void start_program(const char* name, void (*clean_up)() = nullptr);

// The name given to start_program, as every message begins.
const char* program_name();

// The arguments after the program's own name, in UTF-8.
#ifdef _WIN32
std::vector<std::string> utf8_arguments(int argc, wchar_t** argv);
#else
std::vector<std::string> utf8_arguments(int argc, char** argv);
#endif

// What `--version` alone prints: "<program> <version>", the project's version.
void print_version();

}  // namespace sm::cli
