// A tool that runs out of memory ends with one message naming error 14 and
// exit code 3, never with an abort: the tools are built without exceptions,
// so a standard container's failed allocation would otherwise end the
// program. Linked into a tool, out_of_memory.cpp replaces the global
// operator new and delete to that end.
#pragma once

namespace sm::tools {

// The exit code of a run that could not complete its work for want of memory.
inline constexpr int kExitOutOfMemory = 3;

// Names the program in the message and, when given, a clean-up (such as
// removing temporary files) to run first; call it at the start of main.
void on_out_of_memory(const char* program, void (*clean_up)() = nullptr);

// Prints the message, runs the clean-up and exits with kExitOutOfMemory.
[[noreturn]] void exit_out_of_memory();

}  // namespace sm::tools
