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

bool is_safe_relative_path(const char16_t* path, size_t length) {
  size_t start = 0;
  for (size_t i = 0; i <= length; ++i) {
    if (i < length && path[i] != u'\\' && path[i] != u'/') continue;
    size_t const size = i - start;
    if (!is_safe_entry_name(path + start, size)) return false;
    char16_t const last = path[i - 1];
    if (last == u'.' || last == u' ') return false;
    start = i + 1;
  }
  return true;
}

}  // namespace sm
