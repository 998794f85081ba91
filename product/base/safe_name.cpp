#include "base/safe_name.h"

namespace sm {

bool is_safe_entry_name(const char16_t* name, size_t length) {
  bool only_dots = true;
  for (size_t i = 0; i < length; ++i) {
    char16_t const c = name[i];
    if (c < 0x20 || c == u'\\' || c == u'/' || c == u':') return false;
    if (c != u'.') only_dots = false;
  }
  return length != 0 && !only_dots;
}

}  // namespace sm
