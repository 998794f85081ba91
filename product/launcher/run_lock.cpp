#include "launcher/run_lock.h"

#include <cstring>

#include "base/text.h"

namespace sm {

bool is_run_lock_content(const uint8_t* bytes, uint32_t size) {
  return size == kRunLockSignatureSize && memcmp(bytes, kRunLockSignature, size) == 0;
}

bool is_run_lock_name(const char16_t* name) {
  size_t const suffix = TextLen(kRunLockSuffix);
  size_t length = TextLen(name);
  if (length <= suffix || TextCompareAscii(name + length - suffix, kRunLockSuffix) != 0) return false;
  length -= suffix;
  size_t digits = 0;
  while (digits < length && name[length - 1 - digits] >= u'0' && name[length - 1 - digits] <= u'9') ++digits;
  // A base name of at least one character, a dash, the stamp.
  return digits > 0 && length >= digits + 2 && name[length - 1 - digits] == u'-';
}

}  // namespace sm
