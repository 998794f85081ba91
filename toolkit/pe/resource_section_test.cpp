#include "pe/resource_section.h"

#include <gtest/gtest.h>

#include "base/byte_order.h"
#include "pe/append_bytes.h"
#include "pe/pe_test_util.h"
#include "support/pe_builder.h"

namespace sm::pe {
namespace {

Resource option(const char16_t* name, const char16_t* value) {
  Resource r{ResourceId::Text(u"OPTION"), ResourceId::Text(name), 0, 0, {}};
  for (const char16_t* c = value;; ++c) {
    append_le16(r.data, *c);
    if (*c == 0) break;
  }
  return r;
}

std::vector<uint8_t> rewrite(const std::vector<uint8_t>& file, const std::vector<Resource>& resources) {
  Layout layout;
  std::string why;
  std::vector<uint8_t> out;
  EXPECT_TRUE(open_for_rewrite(file, &layout, &why)) << why;
  EXPECT_TRUE(replace_resources(file.data(), file.size(), layout, resources, &out, &why)) << why;
  return out;
}

std::vector<Resource> resources_of(const std::vector<uint8_t>& file, Layout* layout) {
  std::string why;
  std::vector<Resource> resources;
  EXPECT_TRUE(open_for_rewrite(file, layout, &why)) << why;
  EXPECT_TRUE(read_resources(file.data(), file.size(), *layout, &resources, &why)) << why;
  return resources;
}

TEST(ResourceSection, AddsALastSectionAndFixesTheHeadersThatDependOnIt) {
  for (bool plus : {false, true}) {
    test::PeOptions options;
    options.pe32plus = plus;
    std::vector<uint8_t> const stub = test::build_pe(options);
    std::vector<uint8_t> const out = rewrite(stub, {option(u"RUN_EXE", u"setup.exe")});
    Layout layout;
    std::vector<Resource> const back = resources_of(out, &layout);
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(back[0].name.text, u"RUN_EXE");
    ASSERT_EQ(layout.sections.size(), 2u);
    Section const& added = layout.sections[1];
    EXPECT_EQ(std::string(added.name, 5), ".rsrc");
    EXPECT_EQ(added.virtual_address, 0x2000u);
    EXPECT_EQ(added.raw_pointer, 1024u);
    EXPECT_EQ(layout.resource_rva, 0x2000u);
    EXPECT_EQ(out.size(), 1024u + added.raw_size);
    const uint8_t* opt = out.data() + layout.optional_offset;
    EXPECT_EQ(load_le32(opt + 56), 0x3000u);        // size of image
    EXPECT_EQ(load_le32(opt + 8), added.raw_size);  // initialised data
    EXPECT_EQ(load_le32(out.data() + layout.checksum_offset), checksum(out.data(), out.size(), layout.checksum_offset));
    // Everything before the new section is as it was, but for the headers.
    EXPECT_TRUE(std::equal(stub.begin() + 512, stub.end(), out.begin() + 512));
  }
}

TEST(ResourceSection, RewritingTwiceGivesTheBytesOfRewritingOnce) {
  std::vector<uint8_t> const stub = test::build_pe();
  std::vector<Resource> const first = {option(u"RUN_EXE", u"a.exe")};
  std::vector<Resource> const both = {option(u"RUN_EXE", u"a.exe"), option(u"VERIFY_MEDIA", u"1")};
  std::vector<uint8_t> const twice = rewrite(rewrite(stub, first), both);
  EXPECT_EQ(twice, rewrite(stub, both));
  // In place, a smaller tree gives back the file space and the image space.
  std::vector<uint8_t> const big =
      rewrite(stub, {Resource{ResourceId::Number(10), ResourceId::Number(1), 0, 0, std::vector<uint8_t>(9000, 1)}});
  EXPECT_EQ(rewrite(big, first), rewrite(stub, first));
}

TEST(ResourceSection, MovesASymbolTableBehindTheNewSection) {
  std::vector<uint8_t> stub = test::build_pe();
  append_symbols(stub, 1);
  std::vector<uint8_t> const symbols(stub.begin() + 1024, stub.end());
  std::vector<uint8_t> const out = rewrite(stub, {option(u"USE_STDERR", u"true")});
  Layout layout;
  resources_of(out, &layout);
  EXPECT_EQ(layout.symbols_offset, layout.sections_end);
  EXPECT_TRUE(std::equal(symbols.begin(), symbols.end(), out.begin() + long(layout.symbols_offset)));
}

TEST(ResourceSection, RefusesAStubWithNoRoomForAnotherSectionHeader) {
  test::PeOptions options;
  options.sections = 5;  // the table then fills the headers up to 512
  std::vector<uint8_t> const stub = test::build_pe(options);
  Layout layout;
  std::string why;
  std::vector<uint8_t> out;
  ASSERT_TRUE(open_for_rewrite(stub, &layout, &why)) << why;
  EXPECT_FALSE(replace_resources(stub.data(), stub.size(), layout, {option(u"A", u"b")}, &out, &why));
  EXPECT_NE(why.find("no room"), std::string::npos) << why;
}

// A stub whose last section holds `before`, a tree of `resources` laid out
// for its place, then `after`; the resource directory points at the tree.
std::vector<uint8_t> stub_with_tree(const std::vector<uint8_t>& before, const std::vector<Resource>& resources,
                                    const std::vector<uint8_t>& after, uint32_t rva = 0x2000) {
  std::vector<uint8_t> stub = test::build_pe();
  std::vector<uint8_t> section = before, tree;
  std::string why;
  EXPECT_TRUE(build_resource_tree(resources, rva + uint32_t(before.size()), &tree, &why)) << why;
  section.insert(section.end(), tree.begin(), tree.end());
  section.insert(section.end(), after.begin(), after.end());
  EXPECT_EQ(test::append_section(stub, section, rva), rva);
  test::set_data_directory(stub, kDirectoryResource, rva + uint32_t(before.size()), uint32_t(tree.size()));
  return stub;
}

// The rewrite replaces the resource section only when every byte of it
// belongs to the tree; otherwise the old section stays, header and bytes,
// and the new tree goes into a section of its own.
TEST(ResourceSection, KeepsEveryByteItDoesNotOwn) {
  std::vector<Resource> const old_tree = {option(u"RUN_EXE", u"old.exe"), option(u"VERIFY_MEDIA", u"1")};
  struct Case {
    const char* name;
    std::vector<uint8_t> before, after;
    void (*spoil)(std::vector<uint8_t>&);
    bool in_place;
  } const cases[] = {
      {"the tree alone", {}, {}, nullptr, true},
      {"the tree and zeros", {}, std::vector<uint8_t>(64, 0), nullptr, true},
      {"the tree after other data", std::vector<uint8_t>(256, 0xAB), {}, nullptr, false},
      {"the tree before other data", {}, std::vector<uint8_t>(64, 0xCD), nullptr, false},
      {"another directory points into it",
       {},
       {},
       [](std::vector<uint8_t>& f) { test::set_data_directory(f, 6, 0x2000 + 8, 28); },
       false},
      {"memory beyond its file data",
       {},
       {},
       [](std::vector<uint8_t>& f) { store_le32(&f[64 + 24 + 224 + 40 + 8], 0x3000); },
       false},
  };
  std::vector<Resource> const new_tree = {option(u"RUN_EXE", u"new.exe")};
  for (Case const& c : cases) {
    std::vector<uint8_t> stub = stub_with_tree(c.before, old_tree, c.after);
    if (c.spoil != nullptr) c.spoil(stub);
    Layout before;
    ASSERT_EQ(resources_of(stub, &before).size(), 2u) << c.name;
    std::vector<uint8_t> const out = rewrite(stub, new_tree);
    Layout after;
    std::vector<Resource> const back = resources_of(out, &after);
    ASSERT_EQ(back.size(), 1u) << c.name;
    EXPECT_EQ(back[0].data, new_tree[0].data) << c.name;
    ASSERT_EQ(after.sections.size(), before.sections.size() + (c.in_place ? 0 : 1)) << c.name;
    if (c.in_place) continue;
    Section const& old_section = before.sections.back();
    EXPECT_EQ(after.resource_rva, after.sections.back().virtual_address) << c.name;
    EXPECT_TRUE(std::equal(stub.begin() + before.section_table_offset,
                           stub.begin() + long(before.section_table_offset + 40 * before.sections.size()),
                           out.begin() + long(after.section_table_offset)))
        << c.name << ": the old section headers changed";
    EXPECT_TRUE(std::equal(stub.begin() + old_section.raw_pointer,
                           stub.begin() + old_section.raw_pointer + old_section.raw_size,
                           out.begin() + old_section.raw_pointer))
        << c.name << ": the old section's bytes changed";
  }
}

// The rewrite's own addresses and sizes are checked, whatever its caller
// checked before: nothing wraps at 4 GiB.
TEST(ResourceSection, RefusesWhatWouldNotFitTheAddressSpace) {
  struct Case {
    const char* name;
    std::vector<uint8_t> stub;
    std::vector<Resource> resources;
  };
  std::vector<uint8_t> top = test::build_pe();
  test::append_section(top, std::vector<uint8_t>(16, 1), 0xFFFFF000u);
  Resource const big{ResourceId::Number(10), ResourceId::Number(1), 0, 0, std::vector<uint8_t>(0x3000, 7)};
  Case const cases[] = {
      {"a new section after one at the top of the address space", top, {option(u"A", u"b")}},
      {"a resource section at the top that would grow",
       stub_with_tree({}, {option(u"A", u"b")}, {}, 0xFFFFE000u),
       {big}},
  };
  for (Case const& c : cases) {
    Layout layout;
    std::string why;
    std::vector<uint8_t> out;
    ASSERT_TRUE(open_for_rewrite(c.stub, &layout, &why)) << c.name << ": " << why;
    EXPECT_FALSE(replace_resources(c.stub.data(), c.stub.size(), layout, c.resources, &out, &why)) << c.name;
    EXPECT_FALSE(why.empty()) << c.name;
  }
}

}  // namespace
}  // namespace sm::pe
