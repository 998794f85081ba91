#include <gtest/gtest.h>

#include <string>

#include "launcher/launcher_text.h"
#include "launcher/resources.h"
#include "usertext/usertext.h"

namespace sm {
namespace {

std::u16string option(const char16_t* name) {
  ScratchPool pool;
  const char16_t* text = option_text(&pool, name);
  return text ? std::u16string(text) : u"(null)";
}

TEST(FindResource, OptionTextsAsCompiledIntoTheProgram) {
  EXPECT_EQ(option(u"WITH_NUL"), u"setup.exe");
  EXPECT_EQ(option(u"WITHOUT_NUL"), u"setup.exe");
  EXPECT_EQ(option(u"MIDDLE_NUL"), u"first");
  EXPECT_EQ(option(u"EMPTY"), u"");
  EXPECT_EQ(option(u"EMPTY_TEXT"), u"");
  EXPECT_EQ(option(u"NON_ASCII"), u"Ünïcödé.exe");
  EXPECT_EQ(option(u"MISSING"), u"");
}

TEST(FindResource, TypeAndNameMatchWhateverTheirCase) {
  EXPECT_EQ(option(u"with_nul"), u"setup.exe");
  EXPECT_NE(find_resource(u"Option", u"With_Nul").data, nullptr);
  EXPECT_NE(find_resource(u"LZMAFILE", u"usertext").data, nullptr);
}

TEST(FindResource, MissingOrEmptyGivesNothing) {
  struct Case {
    const char16_t* type;
    const char16_t* name;
  };
  const Case cases[] = {{u"option", u"EMPTY"},
                        {u"option", u"MISSING"},
                        {u"nosuchtype", u"WITH_NUL"},
                        {nullptr, u"WITH_NUL"},
                        {u"option", nullptr}};
  for (const Case& c : cases) {
    ResourceBytes found = find_resource(c.type, c.name);
    EXPECT_EQ(found.data, nullptr);
    EXPECT_EQ(found.size, 0u);
  }
}

TEST(FindResource, SwitchOptionsFromResources) {
  auto on = [](const char16_t* name, const char16_t* fallback) {
    return switch_option(StubOption{name, StubOptionKind::kSwitch, fallback});
  };
  EXPECT_TRUE(on(u"true_word", u"false"));
  EXPECT_TRUE(on(u"EMPTY", u"true"));  // present but empty: the fallback
  EXPECT_FALSE(on(u"EMPTY", u"false"));
  EXPECT_FALSE(on(u"FALSE_WORD", u"true"));  // off against a fallback of on
  EXPECT_TRUE(on(u"ONE", u"false"));
}

TEST(FindResource, PackedUserTextReplacesTheDefault) {
  ScratchPool pool;
  EXPECT_EQ(std::u16string(UserTextGet(&pool, error_extracting_title)), u"Extraction Failed");
  uint32_t length = 0;
  const uint8_t* data = compressed_resource(&pool, u"usertext", &length);
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(data), length),
            "text error_extracting_title {Packed and replaced}\n");
  load_user_text();
  EXPECT_EQ(std::u16string(UserTextGet(&pool, error_extracting_title)), u"Packed and replaced");
}

}  // namespace
}  // namespace sm
