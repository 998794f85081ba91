#include "pe/resource_tree.h"

#include <gtest/gtest.h>

#include "base/byte_order.h"
#include "support/pe_builder.h"

namespace sm::pe {
namespace {

constexpr uint32_t kRva = 0x5000;

Resource make(ResourceId type, ResourceId name, uint16_t language, std::vector<uint8_t> data) {
  return Resource{std::move(type), std::move(name), language, 0, std::move(data)};
}

std::vector<Resource> sample() {
  return {
      make(ResourceId::Text(u"OPTION"), ResourceId::Text(u"RUN_EXE"), 0, {'a', 0, 0, 0}),
      make(ResourceId::Number(kTypeVersion), ResourceId::Number(1), 0x409, {1, 2, 3}),
      make(ResourceId::Text(u"OPTION"), ResourceId::Text(u"USE_STDERR"), 0, {'1', 0}),
      make(ResourceId::Number(kTypeIcon), ResourceId::Number(2), 0, std::vector<uint8_t>(300, 7)),
      make(ResourceId::Number(kTypeIcon), ResourceId::Number(2), 0x407, {9}),
      make(ResourceId::Text(u"LZMAFILE"), ResourceId::Text(u"USERTEXT"), 0, {}),
  };
}

bool read(const std::vector<uint8_t>& tree, std::vector<Resource>* out, std::string* why) {
  return read_resource_tree(tree.data(), tree.size(), kRva, kRva, out, why);
}

std::vector<uint8_t> build(const std::vector<Resource>& resources) {
  std::vector<uint8_t> tree;
  std::string why;
  EXPECT_TRUE(build_resource_tree(resources, kRva, &tree, &why)) << why;
  return tree;
}

TEST(ResourceTree, ReadsBackWhatItLaysOutInCanonicalOrder) {
  std::vector<uint8_t> const tree = build(sample());
  std::vector<Resource> back;
  std::string why;
  ASSERT_TRUE(read(tree, &back, &why)) << why;
  ASSERT_EQ(back.size(), 6u);
  // Texts before numbers at every level, numbers ascending, then languages.
  EXPECT_EQ(back[0].type.text, u"LZMAFILE");
  EXPECT_EQ(back[1].name.text, u"RUN_EXE");
  EXPECT_EQ(back[2].name.text, u"USE_STDERR");
  EXPECT_EQ(back[2].data, (std::vector<uint8_t>{'1', 0}));
  EXPECT_EQ(back[3].type.number, kTypeIcon);
  EXPECT_EQ(back[3].language, 0);
  EXPECT_EQ(back[3].data.size(), 300u);
  EXPECT_EQ(back[4].language, 0x407);
  EXPECT_EQ(back[5].type.number, kTypeVersion);
  EXPECT_EQ(back[5].language, 0x409);
  // The same resources in another order give the same bytes.
  EXPECT_EQ(build(back), tree);
}

TEST(ResourceTree, FindsAndRemovesNamesWithoutRegardToCase) {
  std::vector<Resource> resources = sample();
  EXPECT_NE(find_resource(resources, ResourceId::Text(u"option"), ResourceId::Text(u"run_exe")), nullptr);
  ResourceId const name = ResourceId::Number(2);
  EXPECT_EQ(remove_resources(&resources, ResourceId::Number(kTypeIcon), &name, 77), 0);
  EXPECT_EQ(remove_resources(&resources, ResourceId::Number(kTypeIcon), nullptr, 77), 77);
  EXPECT_EQ(remove_resources(&resources, ResourceId::Text(u"Option"), nullptr, 77), 0);
  EXPECT_EQ(resources.size(), 2u);
}

TEST(ResourceTree, RefusesMalformedTrees) {
  std::vector<uint8_t> const good = build(sample());
  // Offsets in the laid-out tree: the root's first entry is at 16, the
  // first type directory at 16 + 4 * 8 = 48.
  struct Case {
    const char* name;
    void (*spoil)(std::vector<uint8_t>&);
    const char* reason;
  };
  const Case cases[] = {
      {"entry count beyond the section", [](std::vector<uint8_t>& t) { store_le16(&t[14], 0x7FFF); }, "cut short"},
      {"subdirectory outside", [](std::vector<uint8_t>& t) { store_le32(&t[20], 0x80000000u | 0xFFFFF0); }, "outside"},
      {"loop to the root", [](std::vector<uint8_t>& t) { store_le32(&t[48 + 16 + 4], 0x80000000u); }, "three levels"},
      {"leaf at the type level", [](std::vector<uint8_t>& t) { store_le32(&t[20], 48); }, "three levels"},
      {"name outside", [](std::vector<uint8_t>& t) { store_le32(&t[16], 0x80000000u | 0xFFFFF0); }, "outside"},
      {"data outside",
       [](std::vector<uint8_t>& t) {
         // The first data entry follows the directories: find it by its RVA field.
         for (size_t at = 0; at + 4 <= t.size(); at += 4) {
           if (load_le32(&t[at]) >= kRva && load_le32(&t[at]) < kRva + t.size() && load_le32(&t[at + 4]) == 0) {
             store_le32(&t[at + 4], 0x100000);
             return;
           }
         }
       },
       "outside"},
  };
  for (Case const& c : cases) {
    std::vector<uint8_t> tree = good;
    c.spoil(tree);
    std::vector<Resource> back;
    std::string why;
    EXPECT_FALSE(read(tree, &back, &why)) << c.name;
    EXPECT_NE(why.find(c.reason), std::string::npos) << c.name << ": " << why;
    EXPECT_TRUE(back.empty()) << c.name;
  }
  std::vector<Resource> back;
  std::string why;
  EXPECT_FALSE(read_resource_tree(good.data(), good.size(), kRva, kRva + uint32_t(good.size()), &back, &why));
}

// Entries that share their names or their directories make a small section
// read as a huge tree: reading refuses once what it would copy passes the
// bound the section's size sets, before it has copied much.
TEST(ResourceTree, RefusesTreesThatWouldCopyBeyondTheirSectionsBound) {
  struct Case {
    const char* name;
    uint32_t fanout[3];
    uint32_t name_units;
    uint32_t data_size;
  } const cases[] = {
      {"types sharing one long name", {20000, 1, 1}, 30000, 4},
      {"names sharing one long name", {1, 20000, 1}, 30000, 4},
      {"shared directories with a name", {40, 40, 40}, 1000, 0},
      {"shared directories, numbers only", {40, 40, 40}, 0, 0},
  };
  for (Case const& c : cases) {
    std::vector<uint8_t> const tree = test::shared_resource_tree(kRva, c.fanout, c.name_units, c.data_size);
    std::vector<Resource> back;
    std::string why;
    EXPECT_FALSE(read(tree, &back, &why)) << c.name;
    EXPECT_NE(why.find("share names or directories"), std::string::npos) << c.name << ": " << why;
    EXPECT_TRUE(back.empty()) << c.name;
  }
  // The same shapes, small, read: sharing alone is not refused.
  std::vector<Resource> back;
  std::string why;
  EXPECT_TRUE(read(test::shared_resource_tree(kRva, {20, 3, 2}, 40, 0), &back, &why)) << why;
  EXPECT_EQ(back.size(), 120u);
}

TEST(ResourceTree, ReadsALargeOrdinaryTree) {
  std::vector<Resource> many;
  for (uint16_t i = 0; i < 3000; ++i) {
    std::u16string name = u"RESOURCE_WITH_A_LONGISH_NAME_" + std::u16string(1, char16_t(u'A' + i % 26));
    name += char16_t(u'0' + i / 1000) + std::u16string(1, char16_t(u'0' + i / 100 % 10)) +
            char16_t(u'0' + i / 10 % 10) + char16_t(u'0' + i % 10);
    many.push_back(
        make(ResourceId::Text(u"A_TYPE_WITH_A_RATHER_LONG_NAME_SHARED_BY_ALL"), ResourceId::Text(name), i % 3, {1, 2}));
  }
  std::vector<Resource> back;
  std::string why;
  ASSERT_TRUE(read(build(many), &back, &why)) << why;
  EXPECT_EQ(back.size(), many.size());
}

// A field of the layout that cannot hold what it must is refused, never cut.
TEST(ResourceTree, RefusesToLayOutWhatItsFieldsCannotHold) {
  struct Case {
    const char* name;
    std::vector<Resource> resources;
    uint32_t rva;
  };
  std::vector<Resource> options;
  for (uint32_t i = 0; i <= 0xFFFF; ++i)
    options.push_back(make(ResourceId::Text(u"OPTION"), ResourceId::Number(uint16_t(i)), uint16_t(i >> 16), {}));
  options.push_back(make(ResourceId::Text(u"OPTION"), ResourceId::Text(u"ONE_MORE"), 0, {}));
  Case const cases[] = {
      {"a name of 65536 units",
       {make(ResourceId::Text(std::u16string(0x10000, u'N')), ResourceId::Number(1), 0, {})},
       kRva},
      {"65537 names of one type", options, kRva},
      {"data beyond 4 GiB of addresses",
       {make(ResourceId::Number(10), ResourceId::Number(1), 0, std::vector<uint8_t>(8192))},
       0xFFFFE000u},
  };
  for (Case const& c : cases) {
    std::vector<uint8_t> tree;
    std::string why;
    EXPECT_FALSE(build_resource_tree(c.resources, c.rva, &tree, &why)) << c.name;
    EXPECT_NE(why.find("would need"), std::string::npos) << c.name << ": " << why;
  }
  std::vector<uint8_t> tree;
  std::string why;
  std::u16string const longest(0xFFFF, u'N');
  ASSERT_TRUE(build_resource_tree({make(ResourceId::Text(longest), ResourceId::Number(1), 0, {})}, kRva, &tree, &why));
  std::vector<Resource> back;
  ASSERT_TRUE(read(tree, &back, &why)) << why;
  EXPECT_EQ(back[0].type.text, longest);
}

}  // namespace
}  // namespace sm::pe
