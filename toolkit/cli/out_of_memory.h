// A tool that runs out of memory ends with one message naming error 14 and
// exit code 3 (kExitIncomplete), never with an abort: the tools are built
// without exceptions, so a standard container's failed allocation would
// otherwise end the program. Linked into a tool, out_of_memory.cpp replaces
// the global operator new and delete to that end.
#pragma once

namespace sm::cli {

// Names the program in the message and, when given, a clean-up (such as
// removing temporary files) to run first; call it at the start of main.
void on_out_of_memory(const char* program, void (*clean_up)() = nullptr);

// Prints the message, runs the clean-up and exits with kExitIncomplete.
[[noreturn]] void exit_out_of_memory();

}  // namespace sm::cli
