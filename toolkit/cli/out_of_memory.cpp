#include "cli/out_of_memory.h"

#include <cstdio>
#include <cstdlib>
#include <new>

#include "cli/exit_codes.h"

namespace sm::cli {
namespace {

const char* g_program = "tool";
void (*g_clean_up)() = nullptr;

void* allocate(std::size_t size) {
  void* memory = std::malloc(size != 0 ? size : 1);
  if (memory == nullptr) exit_out_of_memory();
  return memory;
}

}  // namespace

void on_out_of_memory(const char* program, void (*clean_up)()) {
  g_program = program;
  g_clean_up = clean_up;
  // Allocations this file does not replace (over-aligned ones) ask the
  // handler before they fail.
  std::set_new_handler(exit_out_of_memory);
}

void exit_out_of_memory() {
  // Unbuffered and without formatting: nothing here allocates.
  std::fputs(g_program, stderr);
  std::fputs(": error 14 (out of memory): the work could not be completed\n", stderr);
  if (g_clean_up != nullptr) g_clean_up();
  // Other threads may still be working: no exit handlers, no destructors.
  std::_Exit(kExitIncomplete);
}

}  // namespace sm::cli

// Every form the standard library and `new` expressions use; the nothrow
// forms keep returning null, as the product's code expects.
void* operator new(std::size_t size) { return sm::cli::allocate(size); }
void* operator new[](std::size_t size) { return sm::cli::allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return std::malloc(size != 0 ? size : 1); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return std::malloc(size != 0 ? size : 1); }
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete[](void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete(void* memory, const std::nothrow_t&) noexcept { std::free(memory); }
void operator delete[](void* memory, const std::nothrow_t&) noexcept { std::free(memory); }
