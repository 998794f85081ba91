#include "pe/pe_layout.h"

#include <gtest/gtest.h>

#include "base/byte_order.h"
#include "pe/pe_test_util.h"
#include "support/pe_builder.h"

namespace sm::pe {
namespace {

TEST(PeLayout, ReadsPe32AndPe32Plus) {
  for (bool plus : {false, true}) {
    test::PeOptions options;
    options.pe32plus = plus;
    options.sections = 2;
    std::vector<uint8_t> file = test::build_pe(options);
    Layout layout;
    std::string why;
    ASSERT_TRUE(open_for_rewrite(file, &layout, &why)) << why;
    EXPECT_EQ(layout.pe32plus, plus);
    EXPECT_EQ(layout.sections.size(), 2u);
    EXPECT_EQ(layout.sections_end, file.size());
    EXPECT_EQ(layout.checksum_offset, 64u + 24 + 64);
    EXPECT_EQ(layout.data_directory_offset, 64u + 24 + (plus ? 112 : 96));
  }
}

TEST(PeLayout, KeepsATrailingSymbolTableAndRefusesOtherTrailingData) {
  std::vector<uint8_t> file = test::build_pe();
  append_symbols(file, 3);
  Layout layout;
  std::string why;
  ASSERT_TRUE(open_for_rewrite(file, &layout, &why)) << why;
  EXPECT_EQ(layout.symbols_offset, 1024u);
  EXPECT_EQ(layout.symbols_size, file.size() - 1024);
  file.push_back(0);
  EXPECT_FALSE(open_for_rewrite(file, &layout, &why));
  EXPECT_NE(why.find("appended"), std::string::npos) << why;
  // An inspector still reads it, as it reads a signed file.
  EXPECT_TRUE(read_layout(file.data(), file.size(), &layout, &why));
  test::append_certificate(file);
  EXPECT_TRUE(read_layout(file.data(), file.size(), &layout, &why));
}

TEST(PeLayout, RefusesWhatItCannotRewrite) {
  struct Case {
    const char* name;
    void (*spoil)(std::vector<uint8_t>&);
    const char* reason;
  };
  const Case cases[] = {
      {"not MZ", [](std::vector<uint8_t>& f) { f[0] = 'X'; }, "not a PE"},
      {"no PE signature", [](std::vector<uint8_t>& f) { f[64] = 'X'; }, "not a PE"},
      {"cut in headers", [](std::vector<uint8_t>& f) { f.resize(100); }, "cut short"},
      {"cut in a section", [](std::vector<uint8_t>& f) { f.resize(700); }, "cut short"},
      {"signed", [](std::vector<uint8_t>& f) { test::append_certificate(f); }, "signed"},
      {"appended data", [](std::vector<uint8_t>& f) { f.resize(f.size() + 10, 1); }, "appended"},
      {"unknown magic", [](std::vector<uint8_t>& f) { store_le16(&f[88], 0x107); }, "PE32"},
      {"few directories", [](std::vector<uint8_t>& f) { store_le32(&f[88 + 92], 2); }, "data directories"},
      {"odd alignment", [](std::vector<uint8_t>& f) { store_le32(&f[88 + 36], 500); }, "alignment"},
      {"no sections", [](std::vector<uint8_t>& f) { store_le16(&f[70], 0); }, "section count"},
  };
  for (Case const& c : cases) {
    std::vector<uint8_t> file = test::build_pe();
    c.spoil(file);
    Layout layout;
    std::string why;
    EXPECT_FALSE(open_for_rewrite(file, &layout, &why)) << c.name;
    EXPECT_NE(why.find(c.reason), std::string::npos) << c.name << ": " << why;
  }
}

TEST(PeLayout, ChecksumFoldsCarriesSkipsItsFieldAndAddsTheSize) {
  struct Case {
    std::vector<uint8_t> bytes;
    size_t field;
    uint32_t sum;
  };
  const Case cases[] = {
      {{1, 0, 2, 0}, 100, 3 + 4},
      {{0xFF, 0xFF, 2, 0}, 100, 2 + 4},   // 0x10001 folds to 2
      {{1, 0, 9, 9, 9, 9, 2}, 2, 3 + 7},  // the field counts as zero; an odd last byte is a low byte
  };
  for (Case const& c : cases) EXPECT_EQ(checksum(c.bytes.data(), c.bytes.size(), c.field), c.sum);
}

}  // namespace
}  // namespace sm::pe
