#include "stub/stub_contract.h"

namespace sm {
namespace {

char16_t upper(char16_t c) { return c >= u'a' && c <= u'z' ? char16_t(c - 32) : c; }

}  // namespace

const StubOption* find_stub_option(const char16_t* name, size_t length) {
  for (const StubOption* option : kStubOptions) {
    size_t i = 0;
    while (i < length && option->name[i] != 0 && upper(name[i]) == option->name[i]) ++i;
    if (i == length && option->name[i] == 0) return option;
  }
  return nullptr;
}

}  // namespace sm
