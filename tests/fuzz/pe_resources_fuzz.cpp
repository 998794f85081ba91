// Arbitrary bytes as the resource section of a PE file (a 4-byte section
// address, then the section with the tree's root at its start), and as a
// whole file. A tree that reads must lay out again into a tree that reads
// back into the same layout, and a version resource found in it must read
// and lay out again without harm. A file whose resources read must rewrite,
// twice over, into a file that reads back the same resources and keeps every
// byte outside its headers and the section it replaced.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "pe/resource_section.h"
#include "pe/version_info.h"

namespace {

using sm::pe::Layout;
using sm::pe::Resource;

void check_version(const Resource& r) {
  if (r.type.is_text() || r.type.number != sm::pe::kTypeVersion) return;
  sm::pe::VersionInfo info;
  if (!sm::pe::read_version_info(r.data.data(), r.data.size(), &info)) return;
  std::vector<uint8_t> bytes;
  if (!sm::pe::build_version_info(info, &bytes)) return;  // too long once laid out: refused, not cut
  sm::pe::VersionInfo again;
  if (!sm::pe::read_version_info(bytes.data(), bytes.size(), &again) || again.strings != info.strings) {
    __builtin_trap();
  }
}

void check_tree(const uint8_t* data, size_t size) {
  if (size < 4) return;
  uint32_t const rva = uint32_t(data[0]) | uint32_t(data[1]) << 8 | uint32_t(data[2]) << 16 | uint32_t(data[3]) << 24;
  std::vector<Resource> resources;
  std::string why;
  if (!sm::pe::read_resource_tree(data + 4, size - 4, rva, rva, &resources, &why)) return;
  for (Resource const& r : resources) check_version(r);
  std::vector<uint8_t> laid_out;
  if (!sm::pe::build_resource_tree(resources, rva, &laid_out, &why)) return;
  std::vector<Resource> again;
  std::vector<uint8_t> twice;
  if (!sm::pe::read_resource_tree(laid_out.data(), laid_out.size(), rva, rva, &again, &why) ||
      !sm::pe::build_resource_tree(again, rva, &twice, &why) || twice != laid_out) {
    __builtin_trap();
  }
}

// The resources as a set: one per type, name and language, the first given.
std::vector<uint8_t> canonical(const std::vector<Resource>& resources) {
  std::vector<uint8_t> tree;
  std::string why;
  if (!sm::pe::build_resource_tree(resources, 0x1000, &tree, &why)) __builtin_trap();
  return tree;
}

// Rewrites a file with the resources it holds; when it can, the result must
// read back the same resources and keep every byte but the headers and the
// section it replaced. Returns the result, or nothing.
std::vector<uint8_t> check_rewrite(const uint8_t* data, size_t size) {
  Layout layout;
  std::vector<Resource> resources;
  std::string why;
  std::vector<uint8_t> out;
  if (!sm::pe::read_layout(data, size, &layout, &why) ||
      !sm::pe::read_resources(data, size, layout, &resources, &why) ||
      !sm::pe::check_rewritable(data, size, &layout, &why) ||
      !sm::pe::replace_resources(data, size, layout, resources, &out, &why)) {
    return {};
  }
  Layout written;
  std::vector<Resource> back;
  if (!sm::pe::read_layout(out.data(), out.size(), &written, &why) ||
      !sm::pe::read_resources(out.data(), out.size(), written, &back, &why) ||
      !sm::pe::check_rewritable(out.data(), out.size(), &written, &why) || canonical(back) != canonical(resources)) {
    __builtin_trap();
  }
  uint64_t kept_end = layout.sections_end;
  if (written.sections.size() == layout.sections.size()) kept_end = written.sections.back().raw_pointer;
  if (!std::equal(data + layout.size_of_headers, data + kept_end, out.begin() + layout.size_of_headers)) {
    __builtin_trap();
  }
  return out;
}

void check_file(const uint8_t* data, size_t size) {
  std::vector<uint8_t> const once = check_rewrite(data, size);
  if (!once.empty()) check_rewrite(once.data(), once.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  check_tree(data, size);
  check_file(data, size);
  return 0;
}
