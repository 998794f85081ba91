#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "stub/run_exe_rule.h"
#include "stub/stub_contract.h"
#include "stub/stub_decode.h"
#include "support/compress.h"

namespace sm {
namespace {

std::string narrow(const std::u16string& text) { return std::string(text.begin(), text.end()); }

// The one table of RUN_EXE values. Every value refused here names, as
// Windows resolves it, something outside the folder it is joined to, or a
// name Windows changes on the way. The launcher, mkmedia, mediatool and the
// build each show in their own end-to-end run that they use this rule.
TEST(RunExeRule, TakesOnlyPathsThatStayInside) {
  struct Case {
    std::u16string path;
    bool inside;
  } const cases[] = {
      {u"autorun.exe", true},
      {u"bin\\setup.exe", true},
      {u"bin/tools/setup.exe", true},
      {u"..a\\b..c\\x.exe", true},
      {u"\u00e9t\u00e9.exe", true},
      {u"", false},
      {u"...\\x.exe", false},
      {u"a\\...\\x.exe", false},
      {u"....\\x.exe", false},
      {u"..\\x.exe", false},
      {u"../x.exe", false},
      {u"a/../../x.exe", false},
      {u".\\x.exe", false},
      {u"\\x.exe", false},
      {u"/x.exe", false},
      {u"C:\\x.exe", false},
      {u"C:x.exe", false},
      {u"x.exe:stream", false},
      {u"a\\\\x.exe", false},
      {u"a\\", false},
      {u"x.exe.", false},
      {u"x.exe ", false},
      {u".. \\x.exe", false},
      {u"..\u0020.\\x.exe", false},
      {u"a.\\x.exe", false},
      {u"a \\x.exe", false},
      {u"a\x01\\x.exe", false},
  };
  for (Case const& c : cases) {
    EXPECT_EQ(run_exe_stays_inside(c.path.data(), c.path.size()), c.inside) << narrow(c.path);
  }
}

TEST(StubContract, OptionsAreFoundWhateverTheirCase) {
  struct Case {
    std::u16string name;
    const StubOption* expected;
  } const cases[] = {
      {u"RUN_EXE", &kRunExeOption},
      {u"run_exe", &kRunExeOption},
      {u"Use_StdErr", &kUseStderrOption},
      {u"VERIFY_MEDIA", &kVerifyMediaOption},
      {u"require_administrator", &kRequireAdministratorOption},
      {u"RUN_EX", nullptr},
      {u"RUN_EXE_", nullptr},
      {u"COLOUR", nullptr},
      {u"", nullptr},
  };
  for (Case const& c : cases) EXPECT_EQ(find_stub_option(c.name.data(), c.name.size()), c.expected) << narrow(c.name);
  EXPECT_EQ(kRunExeOption.kind, StubOptionKind::kProgram);
  EXPECT_EQ(std::u16string(kRunExeOption.fallback), u"autorun.exe");
}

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
    char16_t* text = decode_option_text(&pool, shifted.data() + 1, uint32_t(c.bytes.size()));
    ASSERT_NE(text, nullptr) << c.what;
    EXPECT_EQ(std::u16string(text), c.expected) << c.what;
  }
}

TEST(Switch, ParsedTextDecidesAndEmptyReadsAsTheFallback) {
  StubOption const on_by_default = {u"TEST", StubOptionKind::kSwitch, u"true"};
  struct Case {
    const char16_t* text;
    const StubOption& option;
    bool expected;
  };
  const Case cases[] = {
      {u"true", kVerifyMediaOption, true}, {u"1", kVerifyMediaOption, true},      {u"yes", kVerifyMediaOption, true},
      {u"On", kVerifyMediaOption, true},   {u" 0x10 ", kVerifyMediaOption, true}, {u"false", on_by_default, false},
      {u"0", on_by_default, false},        {u"no", on_by_default, false},         {u"nonsense", on_by_default, false},
      {u"", on_by_default, true},          {u"", kVerifyMediaOption, false},      {nullptr, on_by_default, true},
      {nullptr, kUseStderrOption, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(decode_switch(c.text, c.option), c.expected)
        << (c.text ? narrow(c.text) : std::string("(null)")) << " for " << narrow(c.option.name);
  }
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

}  // namespace
}  // namespace sm
