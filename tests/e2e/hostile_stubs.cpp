// hostile_stubs FOLDER: writes the launcher stubs that hostile_stubs.sh runs
// through mkmedia and mediatool, each a small PE built byte by byte with a
// resource section made for one fault: a RUN_EXE that leaves the extraction
// folder, entries that share long names or directories, a section at the top
// of the address space, a resource tree that shares its section with other
// data, a version resource with no room left, and a stub too large for a
// small memory limit.
#include <cstdio>
#include <string>
#include <vector>

#include "pe/option_resource.h"
#include "pe/resource_tree.h"
#include "pe/version_info.h"
#include "support/pe_builder.h"

namespace {

using sm::pe::Resource;
using sm::pe::ResourceId;

constexpr uint32_t kDirectoryResource = 2;
constexpr uint32_t kResourceRva = 0x2000;  // the section after build_pe's one

// An option resource, its type and name spelt as given.
Resource option(const std::u16string& type, const std::u16string& name, const std::u16string& value) {
  Resource option = sm::pe::option_resource(name, value);
  option.type = ResourceId::Text(type);
  return option;
}

// A stub whose resource section, the last, holds `before`, the tree (made
// for its place), then `after`.
std::vector<uint8_t> stub_with(const std::vector<uint8_t>& before, const std::vector<uint8_t>& tree,
                               const std::vector<uint8_t>& after = {}) {
  std::vector<uint8_t> stub = sm::test::build_pe();
  std::vector<uint8_t> section = before;
  section.insert(section.end(), tree.begin(), tree.end());
  section.insert(section.end(), after.begin(), after.end());
  sm::test::append_section(stub, section, kResourceRva);
  sm::test::set_data_directory(stub, kDirectoryResource, kResourceRva + uint32_t(before.size()), uint32_t(tree.size()));
  return stub;
}

std::vector<uint8_t> tree_of(const std::vector<Resource>& resources, size_t offset = 0) {
  std::vector<uint8_t> tree;
  std::string why;
  if (!sm::pe::build_resource_tree(resources, kResourceRva + uint32_t(offset), &tree, &why)) {
    std::fprintf(stderr, "hostile_stubs: %s\n", why.c_str());
  }
  return tree;
}

std::vector<uint8_t> stub_with_run_exe(const std::u16string& value, const std::u16string& type = u"OPTION",
                                       const std::u16string& name = u"RUN_EXE") {
  return stub_with({}, tree_of({option(type, name, value), option(u"OPTION", u"USE_STDERR", u"true")}));
}

std::vector<uint8_t> version_with_no_room() {
  sm::pe::VersionInfo info;
  sm::pe::set_version_string(&info, u"Comments", std::u16string(32000, u'c'));
  Resource version{ResourceId::Number(sm::pe::kTypeVersion), ResourceId::Number(1), 0x409, 0, {}};
  sm::pe::build_version_info(info, &version.data);
  return stub_with({}, tree_of({version}));
}

// A last section at 0xFFFFF000 of `size` bytes: of 4 KiB it reaches the end
// of the address space, which no image reader takes; smaller, it leaves no
// room for another section after it.
std::vector<uint8_t> at_the_top_of_the_address_space(size_t size) {
  std::vector<uint8_t> stub = sm::test::build_pe();
  sm::test::append_section(stub, std::vector<uint8_t>(size, 1), 0xFFFFF000u);
  return stub;
}

// Larger than the memory limit the script sets for mediatool.
std::vector<uint8_t> large() {
  sm::test::PeOptions options;
  options.section_raw_size = 48u << 20;
  return sm::test::build_pe(options);
}

struct Stub {
  const char* name;
  std::vector<uint8_t> bytes;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: hostile_stubs FOLDER\n", stderr);
    return 2;
  }
  std::vector<Resource> const run_setup = {option(u"OPTION", u"RUN_EXE", u"setup.exe")};
  Stub const stubs[] = {
      {"run-exe-three-dots", stub_with_run_exe(u"...\\x.exe")},
      {"run-exe-lower-case", stub_with_run_exe(u"...\\x.exe", u"option", u"run_exe")},
      {"shared-type-names", stub_with({}, sm::test::shared_resource_tree(kResourceRva, {20000, 1, 1}, 30000))},
      {"shared-names", stub_with({}, sm::test::shared_resource_tree(kResourceRva, {1, 20000, 1}, 30000))},
      {"shared-directories", stub_with({}, sm::test::shared_resource_tree(kResourceRva, {40, 40, 40}, 1000, 0))},
      {"top-of-address-space", at_the_top_of_the_address_space(0x1000)},
      {"no-room-above", at_the_top_of_the_address_space(16)},
      {"tree-after-data", stub_with(std::vector<uint8_t>(256, 0xAB), tree_of(run_setup, 256))},
      {"tree-before-data", stub_with({}, tree_of(run_setup), std::vector<uint8_t>(64, 0xCD))},
      {"version-with-no-room", version_with_no_room()},
      {"large", large()},
  };
  for (Stub const& stub : stubs) {
    std::string const path = std::string(argv[1]) + "/" + stub.name + ".exe";
    FILE* f = std::fopen(path.c_str(), "wb");
    bool ok = f != nullptr && std::fwrite(stub.bytes.data(), 1, stub.bytes.size(), f) == stub.bytes.size();
    if (f != nullptr) ok = std::fclose(f) == 0 && ok;
    if (!ok) {
      std::fprintf(stderr, "hostile_stubs: cannot write %s\n", path.c_str());
      return 1;
    }
  }
  return 0;
}
