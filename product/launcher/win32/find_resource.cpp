#include <windows.h>

#include "launcher/resources.h"

namespace sm {

static_assert(sizeof(wchar_t) == sizeof(char16_t), "wide text is UTF-16");

ResourceBytes find_resource(const char16_t* type, const char16_t* name) {
  if (type == nullptr || name == nullptr) return {nullptr, 0};
  // The system compares resource types and names without regard to case.
  HRSRC found = FindResourceW(nullptr, reinterpret_cast<const wchar_t*>(name), reinterpret_cast<const wchar_t*>(type));
  if (found == nullptr) return {nullptr, 0};
  DWORD size = SizeofResource(nullptr, found);
  HGLOBAL loaded = LoadResource(nullptr, found);
  const void* data = loaded ? LockResource(loaded) : nullptr;
  if (data == nullptr || size == 0) return {nullptr, 0};
  return {static_cast<const uint8_t*>(data), size};
}

}  // namespace sm
