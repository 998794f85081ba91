#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "os/volume_space.h"
#include "support/temp_folder.h"

namespace sm {
namespace {

uint64_t distance(uint64_t a, uint64_t b) { return a > b ? a - b : b - a; }

// The answer agrees with the standard library's view of the same volume, also
// for a path whose last levels do not exist yet.
TEST(VolumeFreeSpace, AnswersForExistingAndMissingPaths) {
  test::TempFolder folder;
  uint64_t const expected = std::filesystem::space(folder.path()).available;
  constexpr uint64_t kSlack = 64ull << 20;  // other writers on the machine
  for (std::u16string const& path : {folder.path().u16string(), folder.path().u16string() + u"\\no\\such\\levels"}) {
    uint64_t free_bytes = 0;
    ASSERT_EQ(volume_free_space(path.c_str(), &free_bytes), kOk);
    EXPECT_GT(free_bytes, 0u);
    EXPECT_LT(distance(free_bytes, expected), kSlack);
  }
  uint64_t free_bytes = 1;
  EXPECT_EQ(volume_free_space(u"\\\\server", &free_bytes), kErrorInvalidName);
  EXPECT_EQ(free_bytes, 0u);
}

}  // namespace
}  // namespace sm
