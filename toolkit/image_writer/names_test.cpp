// The name rules: what is refused, the UDF identifier forms at their
// limits, and unique ISO 9660 and Joliet names.
#include <gtest/gtest.h>

#include <set>

#include "base/text.h"
#include "image_writer/names.h"

namespace sm::image {
namespace {

std::string repeat(std::string_view piece, size_t times) {
  std::string out;
  for (size_t i = 0; i < times; ++i) out += piece;
  return out;
}

TEST(ImageNames, WhatWindowsAndUdfRefuse) {
  struct Case {
    std::string name;
    NameFault fault;
  };
  const Case cases[] = {
      {"setup.exe", NameFault::kNone},
      {".hidden", NameFault::kNone},
      {"a;b [1] {x} #%&'+,=@^`~", NameFault::kNone},
      {"CONSOLE.txt", NameFault::kNone},
      {"COM10", NameFault::kNone},
      {repeat("a", 254), NameFault::kNone},
      {repeat("\xC3\xA9", 254), NameFault::kNone},
      {repeat("\xE4\xB8\xAD", 127), NameFault::kNone},
      {repeat("\xE4\xB8\xAD", 125) + "\xF0\x9F\x93\xA6", NameFault::kNone},
      {repeat("a", 255), NameFault::kTooLongForUdf},
      {repeat("\xE4\xB8\xAD", 128), NameFault::kTooLongForUdf},
      {repeat("\xE4\xB8\xAD", 126) + "\xF0\x9F\x93\xA6", NameFault::kTooLongForUdf},
      {"a\\b", NameFault::kForbiddenCharacter},
      {"a:b", NameFault::kForbiddenCharacter},
      {"a*", NameFault::kForbiddenCharacter},
      {"a?", NameFault::kForbiddenCharacter},
      {"\"a\"", NameFault::kForbiddenCharacter},
      {"<a>", NameFault::kForbiddenCharacter},
      {"a|b", NameFault::kForbiddenCharacter},
      {"tab\there", NameFault::kForbiddenCharacter},
      {std::string("nul\0byte", 8), NameFault::kForbiddenCharacter},
      {"trailing.", NameFault::kTrailingDotOrSpace},
      {"trailing ", NameFault::kTrailingDotOrSpace},
      {"...", NameFault::kTrailingDotOrSpace},
      {"CON", NameFault::kDeviceName},
      {"con.txt", NameFault::kDeviceName},
      {"Aux.tar.gz", NameFault::kDeviceName},
      {"nul .log", NameFault::kDeviceName},
      {"com1", NameFault::kDeviceName},
      {"LPT9.dat", NameFault::kDeviceName},
      {"PRN", NameFault::kDeviceName},
      {"bad\xFFutf8", NameFault::kNotUnicode},
      {"\xC0\xAF", NameFault::kNotUnicode},      // an overlong '/'
      {"\xED\xA0\x80", NameFault::kNotUnicode},  // a surrogate
  };
  for (const Case& c : cases) EXPECT_EQ(check_name(c.name), c.fault) << c.name;
}

TEST(ImageNames, UdfIdentifiersAreCompressedUnicode) {
  EXPECT_EQ(udf_identifier("A\xC3\xA9"), std::string("\x08"
                                                     "A\xE9"));
  EXPECT_EQ(udf_identifier("\xE4\xB8\xAD"
                           "a"),
            std::string("\x10\x4E\x2D\x00\x61", 5));
  EXPECT_EQ(udf_identifier("\xF0\x9F\x93\xA6"), std::string("\x10\xD8\x3D\xDC\xE6", 5));
  EXPECT_EQ(udf_identifier(repeat("\xC3\xA9", 254)).size(), 255u);
  EXPECT_EQ(udf_identifier(repeat("\xE4\xB8\xAD", 127)).size(), 255u);
}

TEST(ImageNames, IsoNamesAreUniqueLevelThreeNames) {
  std::vector<ChildName> const children = {
      {"readme.txt", false},
      {"README.TXT.bak", false},
      {"Read Me.txt", false},
      {"Read-Me.txt", false},
      {"archive.tar.gz", false},
      {"Makefile", false},
      {"a.much-too-long-extension", false},
      {"Microsoft.VisualStudio.Setup.Configuration.Native.dll", false},
      {"Microsoft.VisualStudio.Setup.Configuration.Interop.dll", false},
      {"Microsoft.VisualStudio.Setup.Configuration.Native.pdb", false},
      {"folder.with.dots", true},
      {"\xE6\x97\xA5\xE6\x9C\xAC", true},
      {"\xE6\x97\xA5\xE6\x9C\xAC", false},
  };
  std::vector<std::string> const names = iso_names(children);
  EXPECT_EQ(names[0], "README.TXT");
  EXPECT_EQ(names[1], "README_TXT.BAK");
  EXPECT_EQ(names[2], "READ_ME.TXT");
  EXPECT_EQ(names[3], "READ_ME_1.TXT");
  EXPECT_EQ(names[4], "ARCHIVE_TAR.GZ");
  EXPECT_EQ(names[5], "MAKEFILE.");
  EXPECT_EQ(names[6], "A.MUCH_TOO_L");
  EXPECT_EQ(names[10], "FOLDER_WITH_DOTS");
  EXPECT_EQ(names[11], "__");
  EXPECT_EQ(names[12], "__.");
  std::set<std::string> unique(names.begin(), names.end());
  EXPECT_EQ(unique.size(), names.size());
  for (const std::string& name : names) {
    size_t const dot = name.find('.');
    EXPECT_LE(name.size() - (dot == std::string::npos ? 0 : 1), 31u) << name;
    EXPECT_EQ(name.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_."), std::string::npos) << name;
  }
}

TEST(ImageNames, JolietShortensLongNamesToUniqueOnes) {
  std::string const long_base = repeat("Installer payload ", 6);  // 108 characters
  std::vector<std::string> const given = {
      long_base + "part 1.cab",
      long_base + "part 2.cab",
      long_base + "PART 1.cab",
      "kept;as is.txt",
      "kept_as is.txt",
      repeat("\xE4\xB8\xAD", 63) + "\xF0\x9F\x93\xA6" + "tail",
      "short.txt",
  };
  std::vector<ChildName> children;
  for (const std::string& name : given) children.push_back({name, false});
  std::vector<std::u16string> const names = joliet_names(children);
  EXPECT_EQ(names[4], u"kept_as is.txt");  // kept as it is, before any mended name
  EXPECT_EQ(names[3], u"kept_as is~1.txt");
  EXPECT_EQ(names[6], u"short.txt");
  std::set<std::u16string> folded;
  for (size_t i = 0; i < names.size(); ++i) {
    EXPECT_LE(names[i].size(), kJolietMaxUnits) << i;
    std::u16string const& name = names[i];
    // No half of a surrogate pair is left at the cut.
    for (size_t k = 0; k < name.size(); ++k) {
      bool const high = name[k] >= 0xD800 && name[k] <= 0xDBFF;
      if (high) {
        EXPECT_TRUE(k + 1 < name.size() && name[k + 1] >= 0xDC00 && name[k + 1] <= 0xDFFF) << i;
      }
    }
    for (size_t j = 0; j < i; ++j) {
      EXPECT_NE(TextCompareFold(name.data(), name.size(), names[j].data(), names[j].size()), 0) << i << " " << j;
    }
  }
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(names[i].substr(names[i].size() - 4), u".cab") << i;
}

}  // namespace
}  // namespace sm::image
