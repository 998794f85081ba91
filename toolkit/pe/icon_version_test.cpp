#include <gtest/gtest.h>

#include <cstring>

#include "pe/icon_file.h"
#include "base/byte_order.h"
#include "pe/append_bytes.h"
#include "pe/version_info.h"

namespace sm::pe {
namespace {

// An .ico with a 16x16 bitmap image and a PNG image.
std::vector<uint8_t> sample_ico() {
  std::vector<uint8_t> ico;
  append_le16(ico, 0);
  append_le16(ico, 1);
  append_le16(ico, 2);
  std::vector<uint8_t> bitmap(40 + 16 * 16 * 4 + 16 * 4, 0);
  store_le32(bitmap.data(), 40);
  std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 1, 2, 3};
  uint32_t offset = 6 + 2 * 16;
  for (auto const* image : {&bitmap, &png}) {
    ico.insert(ico.end(), {16, 16, 0, 0});
    append_le16(ico, 1);
    append_le16(ico, 32);
    append_le32(ico, uint32_t(image->size()));
    append_le32(ico, offset);
    offset += uint32_t(image->size());
  }
  ico.insert(ico.end(), bitmap.begin(), bitmap.end());
  ico.insert(ico.end(), png.begin(), png.end());
  return ico;
}

TEST(IconFile, MakesOneImageResourcePerImageAndTheGroupThatListsThem) {
  std::vector<uint8_t> const ico = sample_ico();
  std::vector<Resource> out;
  std::string why;
  ASSERT_TRUE(icon_resources(ico.data(), ico.size(), ResourceId::Text(u"MAINICON"), 0x409, &out, &why)) << why;
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[0].type.number, kTypeIcon);
  EXPECT_EQ(out[1].name.number, 2);
  EXPECT_EQ(out[1].data.size(), 11u);
  Resource const& group = out[2];
  EXPECT_EQ(group.type.number, kTypeGroupIcon);
  EXPECT_EQ(group.name.text, u"MAINICON");
  EXPECT_EQ(group.language, 0x409);
  ASSERT_EQ(icon_group_count(group.data), 2u);
  EXPECT_EQ(group.data.size(), 6u + 2 * 14);
  EXPECT_EQ(load_le32(&group.data[6 + 14 + 8]), 11u);  // the second image's size
  EXPECT_EQ(load_le16(&group.data[6 + 14 + 12]), 2u);  // and its resource number
}

TEST(IconFile, RefusesBrokenFiles) {
  struct Case {
    const char* name;
    void (*spoil)(std::vector<uint8_t>&);
  };
  const Case cases[] = {
      {"cursor type", [](std::vector<uint8_t>& f) { store_le16(&f[2], 2); }},
      {"no images", [](std::vector<uint8_t>& f) { store_le16(&f[4], 0); }},
      {"directory cut", [](std::vector<uint8_t>& f) { f.resize(20); }},
      {"image beyond the end", [](std::vector<uint8_t>& f) { store_le32(&f[6 + 16 + 12], uint32_t(f.size())); }},
      {"image not a picture", [](std::vector<uint8_t>& f) { f[6 + 32] = 0; }},
      {"empty image", [](std::vector<uint8_t>& f) { store_le32(&f[6 + 8], 0); }},
      {"images sharing their bytes", [](std::vector<uint8_t>& f) { memcpy(&f[6 + 16 + 8], &f[6 + 8], 8); }},
  };
  for (Case const& c : cases) {
    std::vector<uint8_t> ico = sample_ico();
    c.spoil(ico);
    std::vector<Resource> out;
    std::string why;
    EXPECT_FALSE(icon_resources(ico.data(), ico.size(), ResourceId::Number(1), 0, &out, &why)) << c.name;
    EXPECT_TRUE(out.empty()) << c.name;
  }
}

TEST(VersionInfo, RoundTripsStringsAndTakesTheFixedNumbersFromThem) {
  VersionInfo info;
  set_version_string(&info, u"ProductName", u"Demo Installer");
  set_version_string(&info, u"FileVersion", u"1.2.3.4");
  set_version_string(&info, u"ProductVersion", u"5.6 beta");
  set_version_string(&info, u"CompanyName", u"ACME");
  set_version_string(&info, u"companyname", u"");  // removes it
  std::vector<uint8_t> bytes;
  ASSERT_TRUE(build_version_info(info, &bytes));
  EXPECT_EQ(load_le16(bytes.data()), bytes.size());
  VersionInfo back;
  ASSERT_TRUE(read_version_info(bytes.data(), bytes.size(), &back));
  EXPECT_EQ(back.language, 0x409);
  EXPECT_EQ(back.code_page, 1200);
  ASSERT_EQ(back.strings.size(), 3u);
  EXPECT_EQ(back.strings[0].second, u"Demo Installer");
  EXPECT_EQ(back.strings[2].second, u"5.6 beta");
  ASSERT_EQ(back.fixed.size(), 52u);
  EXPECT_EQ(load_le32(&back.fixed[8]), 0x00010002u);
  EXPECT_EQ(load_le32(&back.fixed[12]), 0x00030004u);
  EXPECT_EQ(load_le32(&back.fixed[16]), 0x00050006u);
  EXPECT_EQ(load_le32(&back.fixed[20]), 0u);
  std::vector<uint8_t> again;
  ASSERT_TRUE(build_version_info(back, &again));
  EXPECT_EQ(again, bytes);
  EXPECT_FALSE(read_version_info(bytes.data(), bytes.size() - 1, &back));
}

// Every length of the structure is a 16-bit field: what would not fit is
// refused rather than written with its length cut.
TEST(VersionInfo, RefusesStringsWhoseLengthsDoNotFit) {
  struct Case {
    const char* name;
    size_t key_units;
    size_t value_units;
    size_t count;
    bool fits;
  } const cases[] = {
      {"a long value that still fits", 11, 32000, 1, true},
      {"one value beyond its node's 64 KiB", 11, 32768, 1, false},
      {"one key beyond its node's 64 KiB", 32768, 1, 1, false},
      {"values that fit alone but not in one table", 11, 12000, 3, false},
  };
  for (Case const& c : cases) {
    VersionInfo info;
    for (size_t i = 0; i < c.count; ++i) {
      std::u16string key(c.key_units, u'K');
      key[0] = char16_t(u'A' + i);
      set_version_string(&info, key, std::u16string(c.value_units, u'v'));
    }
    std::vector<uint8_t> bytes;
    ASSERT_EQ(build_version_info(info, &bytes), c.fits) << c.name;
    if (!c.fits) continue;
    VersionInfo back;
    ASSERT_TRUE(read_version_info(bytes.data(), bytes.size(), &back)) << c.name;
    EXPECT_EQ(back.strings, info.strings) << c.name;
  }
}

TEST(VersionInfo, ParsesVersionNumbers) {
  struct Case {
    const char16_t* text;
    bool ok;
    uint64_t number;
  };
  const Case cases[] = {
      {u"1.2.3.4", true, 0x0001000200030004},
      {u"10.0", true, 0x000A000000000000},
      {u"2.1.0.7.9", true, 0x0002000100000007},
      {u"3.x", true, 0x0003000000000000},
      {u"65535.1", true, 0xFFFF000100000000},
      {u"65536", false, 0},
      {u"beta", false, 0},
      {u"", false, 0},
  };
  for (Case const& c : cases) {
    uint64_t number = 0;
    EXPECT_EQ(parse_version_number(c.text, &number), c.ok);
    EXPECT_EQ(number, c.number);
  }
}

}  // namespace
}  // namespace sm::pe
