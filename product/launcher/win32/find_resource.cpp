#include <windows.h>

#include "base/win32/wide.h"
#include "launcher/resources.h"

namespace sm {

ResourceBytes find_resource(const char16_t* type, const char16_t* name) {
  if (type == nullptr || name == nullptr) return {nullptr, 0};
  // The system compares resource types and names without regard to case.
  HRSRC found = FindResourceW(nullptr, wide(name), wide(type));
  if (found == nullptr) return {nullptr, 0};
  DWORD size = SizeofResource(nullptr, found);
  HGLOBAL loaded = LoadResource(nullptr, found);
  const void* data = loaded ? LockResource(loaded) : nullptr;
  if (data == nullptr || size == 0) return {nullptr, 0};
  return {static_cast<const uint8_t*>(data), size};
}

}  // namespace sm
