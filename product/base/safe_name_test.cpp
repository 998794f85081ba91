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

}  // namespace
}  // namespace sm
