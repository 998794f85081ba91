#include "base/safe_name.h"

#include <gtest/gtest.h>

#include <string>

namespace sm {
namespace {

TEST(SafeName, EntryNames) {
  struct Case {
    std::u16string name;
    bool safe;
  } const cases[] = {
      {u"setup.exe", true},
      {u"..a", true},
      {u"a..", true},
      {u". a", true},
      {u"\u00e9t\u00e9", true},
      {u"", false},
      {u".", false},
      {u"..", false},
      {u"...", false},
      {u"....", false},
      {u"a\\b", false},
      {u"a/b", false},
      {u"c:", false},
      {u"x:y", false},
      {u"a\tb", false},
      {u"a\nb", false},
      {std::u16string(1, u'\0'), false},
  };
  for (Case const& c : cases) {
    EXPECT_EQ(is_safe_entry_name(c.name.data(), c.name.size()), c.safe) << std::string(c.name.begin(), c.name.end());
  }
}

// Every path here that is refused names, as Windows resolves it, something
// outside the folder it is joined to, or a name Windows changes on the way.
TEST(SafeName, RelativePaths) {
  struct Case {
    std::u16string path;
    bool safe;
  } const cases[] = {
      {u"autorun.exe", true},
      {u"bin\\setup.exe", true},
      {u"bin/tools/setup.exe", true},
      {u"..a\\b..c\\x.exe", true},
      {u"", false},
      {u"...\\x.exe", false},
      {u"a\\...\\x.exe", false},
      {u"....\\x.exe", false},
      {u"..\\x.exe", false},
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
    EXPECT_EQ(is_safe_relative_path(c.path.data(), c.path.size()), c.safe) << std::string(c.path.begin(), c.path.end());
  }
}

}  // namespace
}  // namespace sm
