#include "launcher/resources.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "launcher/launcher_text.h"
#include "support/compress.h"
#include "usertext/usertext.h"

namespace sm {
namespace {

std::vector<uint8_t> utf16_bytes(const std::u16string& text) {
  std::vector<uint8_t> bytes(text.size() * 2);
  memcpy(bytes.data(), text.data(), bytes.size());
  return bytes;
}

TEST(OptionText, EndsAtTheFirstNulOrTheResourceEnd) {
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    std::u16string expected;
  };
  std::vector<uint8_t> odd = utf16_bytes(u"ab");
  odd.push_back('c');  // a stray last byte is not half a unit of text
  const Case cases[] = {
      {"terminated", utf16_bytes(std::u16string(u"setup.exe\0", 10)), u"setup.exe"},
      {"no NUL", utf16_bytes(u"setup.exe"), u"setup.exe"},
      {"NUL in the middle", utf16_bytes(std::u16string(u"first\0second", 12)), u"first"},
      {"odd size", odd, u"ab"},
      {"only a NUL", utf16_bytes(std::u16string(u"\0", 1)), u""},
      {"empty", {}, u""},
  };
  for (const Case& c : cases) {
    ScratchPool pool;
    // One byte in: resource data need not be aligned for 16-bit units.
    std::vector<uint8_t> shifted(1);
    shifted.insert(shifted.end(), c.bytes.begin(), c.bytes.end());
    char16_t* text = option_text_from_bytes(&pool, shifted.data() + 1, uint32_t(c.bytes.size()));
    ASSERT_NE(text, nullptr) << c.what;
    EXPECT_EQ(std::u16string(text), c.expected) << c.what;
  }
}

TEST(OptionText, MissingOptionIsEmptyNotNull) {
  ScratchPool pool;
  char16_t* text = option_text(&pool, u"no_such_option");
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(text[0], 0);
}

TEST(BooleanOption, ParsedTextSetsTheFlagAndEmptyKeepsTheDefault) {
  struct Case {
    const char16_t* text;
    bool initial;
    bool expected;
  };
  const Case cases[] = {
      {u"true", false, true},  {u"1", false, true}, {u"yes", false, true}, {u"On", false, true},
      {u"false", true, false}, {u"0", true, false}, {u"no", true, false},  {u"nonsense", true, false},
      {u"", true, true},       {u"", false, false}, {nullptr, true, true}, {u" 0x10 ", false, true},
  };
  for (const Case& c : cases) {
    bool flag = c.initial;
    apply_boolean_text(c.text, &flag);
    EXPECT_EQ(flag, c.expected) << (c.text ? std::string(c.text, c.text + std::char_traits<char16_t>::length(c.text))
                                           : std::string("(null)"));
  }
  bool flag = true;
  boolean_option(u"no_such_option", &flag);
  EXPECT_TRUE(flag);
}

// An lzmafile: the 13-byte header announcing `announced`, then the stream.
std::vector<uint8_t> lzmafile(const std::vector<uint8_t>& content, uint64_t announced, bool end_marker = false) {
  test::LzmaStream stream = test::lzma_compress(content, end_marker, 1 << 16);
  std::vector<uint8_t> bytes = stream.header(announced);
  bytes.insert(bytes.end(), stream.data.begin(), stream.data.end());
  return bytes;
}

TEST(LzmaFile, DecodesToTheAnnouncedSizeFollowedByZeros) {
  std::vector<uint8_t> content = test::compressible_bytes(70000, 7);
  std::vector<uint8_t> bytes = lzmafile(content, content.size());
  ScratchPool pool;
  uint32_t length = 0;
  uint8_t* data = decode_lzmafile(&pool, bytes.data(), uint32_t(bytes.size()), &length);
  ASSERT_NE(data, nullptr);
  ASSERT_EQ(length, content.size());
  EXPECT_EQ(memcmp(data, content.data(), content.size()), 0);
  EXPECT_EQ(std::vector<uint8_t>(data + length, data + length + 4), std::vector<uint8_t>(4, 0));
}

TEST(LzmaFile, AnythingButAnExactDecodeGivesNoData) {
  std::vector<uint8_t> content = test::compressible_bytes(5000, 3);
  std::vector<uint8_t> good = lzmafile(content, content.size());
  std::vector<uint8_t> corrupt = good;
  for (size_t i = 20; i < corrupt.size(); i += 7) corrupt[i] ^= 0x5A;
  std::vector<uint8_t> bad_properties = good;
  bad_properties[0] = 225;
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
  };
  const Case cases[] = {
      {"header only", std::vector<uint8_t>(good.begin(), good.begin() + 13)},
      {"shorter than a header", std::vector<uint8_t>(good.begin(), good.begin() + 5)},
      {"announced size 0", lzmafile(content, 0)},
      {"decodes to more than announced", lzmafile(content, content.size() - 1)},
      {"decodes to fewer than announced", lzmafile(content, content.size() + 1, true)},
      {"announced 0x7FFFFFFF", lzmafile(content, 0x7FFFFFFF)},
      {"unknown size", lzmafile(content, ~uint64_t{0}, true)},
      {"data cut short", std::vector<uint8_t>(good.begin(), good.end() - 40)},
      {"corrupt data", corrupt},
      {"bad properties", bad_properties},
  };
  for (const Case& c : cases) {
    ScratchPool pool;
    uint32_t length = 99;
    EXPECT_EQ(decode_lzmafile(&pool, c.bytes.data(), uint32_t(c.bytes.size()), &length), nullptr) << c.what;
    EXPECT_EQ(length, 0u) << c.what;
  }
}

TEST(CompressedResource, NullOrMissingNameGivesNoData) {
  ScratchPool pool;
  uint32_t length = 5;
  EXPECT_EQ(compressed_resource(&pool, nullptr, &length), nullptr);
  EXPECT_EQ(length, 0u);
  EXPECT_EQ(compressed_resource(&pool, u"no_such_resource", &length), nullptr);
}

TEST(LauncherText, MessagesCarryTheirArgumentsInPlace) {
  ScratchPool pool;
  EXPECT_EQ(std::u16string(UserTextFormat(&pool, error_extracting_media, u"C:\\m\\setup.exe", u"C:\\t\\setup-1")),
            u"Unable to extract contents of \"C:\\m\\setup.exe\" to \"C:\\t\\setup-1\".\n"
            u"Check permissions and available free space.\n");
  EXPECT_EQ(std::u16string(UserTextFormat(&pool, error_embedded_command_failed, u"\"a.exe\" x", u"2")),
            u"ERROR: 2 Unable to execute command \"\"a.exe\" x\".");
  EXPECT_EQ(std::u16string(UserTextGet(&pool, locale_thous_grouping)), u"3;0");
}

}  // namespace
}  // namespace sm
