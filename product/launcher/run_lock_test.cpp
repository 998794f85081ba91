#include "launcher/run_lock.h"

#include <gtest/gtest.h>

#include <cstring>

namespace sm {
namespace {

TEST(RunLock, NamesOfLocksOfExtractionFolders) {
  struct Case {
    const char16_t* name;
    bool lock;
  } const cases[] = {
      {u"setup-134416272354284190.lock", true},
      {u"a-1.LOCK", true},          // names compare as Windows does
      {u"my-app-2-77.lock", true},  // a base name with dashes of its own
      {u"setup-13441627235.lock.stale", false},
      {u"-1.lock", false},      // no base name
      {u"setup-.lock", false},  // no stamp
      {u"setup-12a.lock", false},
      {u"setup1.lock", false},
      {u"setup-1", false},
      {u".lock", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_run_lock_name(c.name), c.lock) << testing::PrintToString(std::u16string(c.name));
  }
}

TEST(RunLock, OnlyTheExactSignatureIsOurs) {
  uint8_t content[kRunLockSignatureSize + 1];
  memcpy(content, kRunLockSignature, kRunLockSignatureSize);
  EXPECT_TRUE(is_run_lock_content(content, kRunLockSignatureSize));
  EXPECT_FALSE(is_run_lock_content(content, kRunLockSignatureSize - 1));
  content[kRunLockSignatureSize] = 'x';
  EXPECT_FALSE(is_run_lock_content(content, kRunLockSignatureSize + 1));
  content[0] ^= 0x20;
  EXPECT_FALSE(is_run_lock_content(content, kRunLockSignatureSize));
  EXPECT_FALSE(is_run_lock_content(content, 0));
}

}  // namespace
}  // namespace sm
