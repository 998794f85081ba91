#include "pe/resource_section.h"

#include <gtest/gtest.h>

#include "pe/le_bytes.h"
#include "pe/pe_test_util.h"
#include "support/pe_builder.h"

namespace sm::pe {
namespace {

Resource option(const char16_t* name, const char16_t* value) {
  Resource r{ResourceId::Text(u"OPTION"), ResourceId::Text(name), 0, 0, {}};
  for (const char16_t* c = value;; ++c) {
    append16(r.data, *c);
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
    EXPECT_EQ(get32(opt + 56), 0x3000u);        // size of image
    EXPECT_EQ(get32(opt + 8), added.raw_size);  // initialised data
    EXPECT_EQ(get32(out.data() + layout.checksum_offset), checksum(out.data(), out.size(), layout.checksum_offset));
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

}  // namespace
}  // namespace sm::pe
