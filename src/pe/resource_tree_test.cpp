#include "pe/resource_tree.h"

#include <gtest/gtest.h>

#include "pe/le_bytes.h"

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

TEST(ResourceTree, ReadsBackWhatItLaysOutInCanonicalOrder) {
  std::vector<uint8_t> const tree = build_resource_tree(sample(), kRva);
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
  EXPECT_EQ(build_resource_tree(back, kRva), tree);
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
  std::vector<uint8_t> const good = build_resource_tree(sample(), kRva);
  // Offsets in the laid-out tree: the root's first entry is at 16, the
  // first type directory at 16 + 4 * 8 = 48.
  struct Case {
    const char* name;
    void (*spoil)(std::vector<uint8_t>&);
    const char* reason;
  };
  const Case cases[] = {
      {"entry count beyond the section", [](std::vector<uint8_t>& t) { put16(&t[14], 0x7FFF); }, "cut short"},
      {"subdirectory outside", [](std::vector<uint8_t>& t) { put32(&t[20], 0x80000000u | 0xFFFFF0); }, "outside"},
      {"loop to the root", [](std::vector<uint8_t>& t) { put32(&t[48 + 16 + 4], 0x80000000u); }, "three levels"},
      {"leaf at the type level", [](std::vector<uint8_t>& t) { put32(&t[20], 48); }, "three levels"},
      {"name outside", [](std::vector<uint8_t>& t) { put32(&t[16], 0x80000000u | 0xFFFFF0); }, "outside"},
      {"data outside",
       [](std::vector<uint8_t>& t) {
         // The first data entry follows the directories: find it by its RVA field.
         for (size_t at = 0; at + 4 <= t.size(); at += 4) {
           if (get32(&t[at]) >= kRva && get32(&t[at]) < kRva + t.size() && get32(&t[at + 4]) == 0) {
             put32(&t[at + 4], 0x100000);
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

}  // namespace
}  // namespace sm::pe
