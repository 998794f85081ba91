// Arbitrary bytes as the resource section of a PE file (a 4-byte section
// address, then the section with the tree's root at its start), and as a
// whole file. A tree that reads must lay out again into
// a tree that reads back into the same layout, and a version resource found
// in it must read without harm.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "pe/resource_section.h"
#include "pe/version_info.h"

namespace {

void check_tree(const uint8_t* data, size_t size) {
  if (size < 4) return;
  uint32_t const rva = uint32_t(data[0]) | uint32_t(data[1]) << 8 | uint32_t(data[2]) << 16 | uint32_t(data[3]) << 24;
  std::vector<sm::pe::Resource> resources;
  std::string why;
  if (!sm::pe::read_resource_tree(data + 4, size - 4, rva, rva, &resources, &why)) return;
  for (sm::pe::Resource const& r : resources) {
    sm::pe::VersionInfo info;
    if (!r.type.is_text() && r.type.number == sm::pe::kTypeVersion) {
      sm::pe::read_version_info(r.data.data(), r.data.size(), &info);
    }
  }
  std::vector<uint8_t> const laid_out = sm::pe::build_resource_tree(resources, rva);
  if (uint64_t(rva) + laid_out.size() > 0xFFFFFFFFu) return;  // no image has such a section
  std::vector<sm::pe::Resource> again;
  if (!sm::pe::read_resource_tree(laid_out.data(), laid_out.size(), rva, rva, &again, &why)) {
    __builtin_trap();
  }
  if (sm::pe::build_resource_tree(again, rva) != laid_out) __builtin_trap();
}

void check_file(const uint8_t* data, size_t size) {
  sm::pe::Layout layout;
  std::vector<sm::pe::Resource> resources;
  std::string why;
  if (!sm::pe::read_layout(data, size, &layout, &why)) return;
  sm::pe::read_resources(data, size, layout, &resources, &why);
  std::vector<uint8_t> out;
  if (sm::pe::check_rewritable(data, size, &layout, &why)) {
    sm::pe::replace_resources(data, size, layout, resources, &out, &why);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  check_tree(data, size);
  check_file(data, size);
  return 0;
}
