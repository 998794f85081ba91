#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "process/process_runner.h"

namespace sm {
namespace {

std::u16string command_line(std::vector<const char16_t*> arguments) {
  arguments.push_back(nullptr);
  ScratchPool pool;
  const char16_t* line = build_command_line(pool, arguments.data());
  return line ? std::u16string(line) : std::u16string(u"<null>");
}

struct QuotingCase {
  std::vector<const char16_t*> arguments;
  const char16_t* expected;
};

TEST(BuildCommandLine, QuotingRule) {
  const QuotingCase cases[] = {
      {{u"C:\\t\\a.exe", u"x y", u"a\"b", u"c:\\dir\\", u""}, u"\"C:\\t\\a.exe\" \"x y\" a\\\"b c:\\dir\\ \"\""},
      {{u"C:\\p\\a.exe", u"say \"hi\""}, u"\"C:\\p\\a.exe\" \"say \\\"hi\\\"\""},
      {{u"a", u"C:\\x y\\"}, u"\"a\" \"C:\\x y\\\\\""},
      // The C runtime splits at tabs too.
      {{u"a", u"tab\there", u"\t"}, u"\"a\" \"tab\there\" \"\t\""},
      // n backslashes before a quote become 2n + 1; elsewhere they stay.
      {{u"a", u"x\\\\\"y", u"\\\\server\\share"}, u"\"a\" x\\\\\\\\\\\"y \\\\server\\share"},
      {{u"a", u"q \\\\"}, u"\"a\" \"q \\\\\\\\\""},
      {{u"a", u"\"", u"\\"}, u"\"a\" \\\" \\"},
      {{u""}, u"\"\""},
      {{u"\u00e9t\u00e9", u"\u65e5\u672c"}, u"\"\u00e9t\u00e9\" \u65e5\u672c"},
      {{}, u""},
  };
  for (const QuotingCase& c : cases) {
    EXPECT_EQ(command_line(c.arguments), c.expected);
  }
  ScratchPool pool;
  ASSERT_NE(build_command_line(pool, nullptr), nullptr);
  EXPECT_EQ(*build_command_line(pool, nullptr), 0);
}

}  // namespace
}  // namespace sm
