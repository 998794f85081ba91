// Why a failure happened, beside its ErrorCode. The place that finds a fault
// records a short reason, a static text with the numbers and the name that
// place it ("block 17 of 77: SHA-256 mismatch"), and returns the code; the
// callers pass the code upward unchanged and leave the reason alone. The
// record is per thread and fixed in size: recording never allocates, never
// fails, and costs nothing until something fails.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/error.h"

namespace sm {

inline constexpr size_t kFailureNameSize = 64;

// One failure and its reason. In the static `text`, %1 and %2 stand for the
// numbers and %s for the name (%% for a percent sign). A record without a
// text is a failure without a reason; one with code 0 is none.
struct FailureReason {
  ErrorCode code;
  const char* text;
  uint64_t numbers[2];
  char name[kFailureNameSize];  // UTF-8; control characters made '?', cut short with "..."
};

// Records the reason for `code` on this thread and returns `code`.
ErrorCode fail(ErrorCode code, const char* text, uint64_t first = 0, uint64_t second = 0);
ErrorCode fail_named(ErrorCode code, const char* text, const char* name, uint64_t first = 0, uint64_t second = 0);
ErrorCode fail_named(ErrorCode code, const char* text, const char16_t* name, uint64_t first = 0, uint64_t second = 0);

// Places the reason recorded for `code` just before (a decoder's, say) in
// what the caller was doing: %s in `text` stands for that reason's text.
ErrorCode fail_around(ErrorCode code, const char* text, uint64_t first = 0, uint64_t second = 0);

// Carrying a failure to where it is reported later or on another thread (a
// block decoded ahead, a node refused while its folder was read): keep gives
// this thread's record when it is the one for `code`, else `code` without a
// reason; raise makes a kept record this thread's again and returns its code.
FailureReason failure_reason_keep(ErrorCode code);
ErrorCode failure_reason_raise(const FailureReason& reason);

// Forgets this thread's record: a failure passed over, or an operation that
// starts afresh, leaves nothing behind to explain the next failure wrongly.
void failure_reason_clear();

// The text of the reason for the failure this thread saw last, cut to fit
// `size` bytes with its NUL; false (and an empty text) when it has none.
bool failure_reason_text(char* out, size_t size);

}  // namespace sm
