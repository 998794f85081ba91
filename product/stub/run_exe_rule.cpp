#include "stub/run_exe_rule.h"

#include "base/safe_name.h"

namespace sm {

const char kRunExeRule[] =
    "a relative path inside the image: names separated by \\ or /, none empty, made only of dots, holding : or a "
    "control character, or ending in a dot or a space";

bool run_exe_stays_inside(const char16_t* path, size_t length) {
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
