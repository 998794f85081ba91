#include "base/failure_reason.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

namespace sm {
namespace {

std::string reason_text(size_t size = 256) {
  std::string out(size, 'x');
  if (!failure_reason_text(out.data(), out.size())) return "(none)";
  return out.c_str();
}

TEST(FailureReason, TextsPlaceTheirNumbersAndName) {
  struct Case {
    ErrorCode (*raise)();
    std::string expected;
  };
  const Case cases[] = {
      {[] { return fail(kErrorBadFormat, "block %1 of %2: SHA-256 mismatch", 17, 77); },
       "block 17 of 77: SHA-256 mismatch"},
      {[] { return fail_named(kErrorEndOfFile, "part %1 (%s) missing", u"media.exe.002", 2); },
       "part 2 (media.exe.002) missing"},
      {[] {
         fail(kErrorBadFormat, "LZMA data corrupt");
         return fail_around(kErrorBadFormat, "block %1 of %2: %s", 3, 9);
       },
       "block 3 of 9: LZMA data corrupt"},
      {[] { return fail(kErrorBadFormat, "%2 then %1, 100%% and a lone % sign", UINT64_MAX, 0); },
       "0 then 18446744073709551615, 100% and a lone % sign"},
      {[] { return fail_named(kErrorInvalidName, "\"%s\"", "a\x1b[31m\nb\x7f\xc2\x85\xff"); }, "\"a?[31m?b???\""},
      {[] { return fail_named(kErrorInvalidName, "%s", std::string(70, 'n').c_str()); }, std::string(60, 'n') + "..."},
      // Cut at a whole character: the euro sign takes three bytes.
      {[] { return fail_named(kErrorInvalidName, "%s", (std::string(59, 'n') + "\u20ac\u20ac").c_str()); },
       std::string(59, 'n') + "..."},
      {[] { return fail_named(kErrorInvalidName, "%s", (std::string(60, 'n') + "\u20ac").c_str()); },
       std::string(60, 'n') + "\u20ac"},
  };
  for (const Case& c : cases) {
    ErrorCode const code = c.raise();
    EXPECT_NE(code, kOk);
    EXPECT_EQ(reason_text(), c.expected);
  }
  EXPECT_EQ(reason_text(12), "nnnnnnnnnnn");  // the caller's buffer cuts it
}

TEST(FailureReason, NoneUntilOneIsRecordedAndAfterClear) {
  std::thread([] { EXPECT_EQ(reason_text(), "(none)"); }).join();
  fail(kErrorBadFormat, "bad");
  failure_reason_clear();
  EXPECT_EQ(reason_text(), "(none)");
  char empty[4] = "abc";
  EXPECT_FALSE(failure_reason_text(empty, sizeof empty));
  EXPECT_STREQ(empty, "");
}

// A failure found on a worker thread reaches the thread that reports it.
TEST(FailureReason, KeptOnOneThreadRaisedOnAnother) {
  FailureReason kept{};
  std::thread([&] {
    fail_named(kErrorBadFormat, "block %1 in %s", u"media.exe", 3);
    kept = failure_reason_keep(kErrorBadFormat);
  }).join();
  failure_reason_clear();
  EXPECT_EQ(failure_reason_raise(kept), kErrorBadFormat);
  EXPECT_EQ(reason_text(), "block 3 in media.exe");

  // A record kept for another code carries that code without a reason.
  FailureReason const other = failure_reason_keep(kErrorEndOfFile);
  EXPECT_EQ(failure_reason_raise(other), kErrorEndOfFile);
  EXPECT_EQ(reason_text(), "(none)");
}

}  // namespace
}  // namespace sm
