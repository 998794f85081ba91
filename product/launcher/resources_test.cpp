#include "launcher/resources.h"

#include <gtest/gtest.h>

#include <string>

#include "launcher/launcher_text.h"
#include "usertext/usertext.h"

namespace sm {
namespace {

TEST(OptionText, MissingOptionIsEmptyNotNull) {
  ScratchPool pool;
  char16_t* text = option_text(&pool, u"no_such_option");
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(text[0], 0);
}

TEST(SwitchOption, MissingReadsAsTheFallback) {
  StubOption const on_by_default = {u"NO_SUCH_OPTION", StubOptionKind::kSwitch, u"yes"};
  EXPECT_TRUE(switch_option(on_by_default));
  EXPECT_FALSE(switch_option(kVerifyMediaOption));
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
