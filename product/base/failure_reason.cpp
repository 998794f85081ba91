#include "base/failure_reason.h"

#include <cstring>

#include "base/text.h"
#include "base/utf.h"

namespace sm {
namespace {

// Zero-initialised, so reading it costs no initialisation check.
thread_local FailureReason t_reason;

constexpr char kCut[] = "...";
constexpr size_t kCutLength = sizeof(kCut) - 1;

// Names come from the image or the disk: nothing in them may steer the
// terminal that shows the reason.
uint32_t printable(uint32_t code_point) {
  bool const control = code_point < 0x20 || (code_point >= 0x7F && code_point < 0xA0);
  return control || code_point == INVALID_CODE_POINT ? '?' : code_point;
}

// The name as UTF-8 in whole characters; one that does not fit ends in "...".
template <typename Char, typename Decode>
void copy_name(char (&out)[kFailureNameSize], const Char* name, Decode decode) {
  size_t const length = TextLen(name);
  size_t at = 0;
  size_t room_for_cut = 0;  // where the name stops when "..." must follow
  size_t pos = 0;
  while (pos < length) {
    char bytes[4];
    size_t size = 0;
    Utf8Encode(bytes, sizeof bytes, size, printable(decode(name, length, pos)));
    if (at + size >= kFailureNameSize) {
      memcpy(out + room_for_cut, kCut, kCutLength);
      at = room_for_cut + kCutLength;
      break;
    }
    memcpy(out + at, bytes, size);
    at += size;
    if (at + kCutLength < kFailureNameSize) room_for_cut = at;
  }
  out[at] = '\0';
}

uint32_t decode_utf8(const char* text, size_t length, size_t& pos) { return Utf8Decode(text, length, pos); }
uint32_t decode_utf16(const char16_t* text, size_t length, size_t& pos) { return Utf16Decode(text, length, pos); }

FailureReason& record(ErrorCode code, const char* text, uint64_t first, uint64_t second) {
  FailureReason& r = t_reason;
  r.code = code;
  r.text = text;
  r.numbers[0] = first;
  r.numbers[1] = second;
  r.name[0] = '\0';
  return r;
}

// Appends to a text of `size` bytes, keeping room for the NUL.
class TextOut {
 public:
  TextOut(char* out, size_t size) : out_(out), size_(size) {}
  void put(const char* text, size_t length) {
    for (size_t i = 0; i < length && at_ + 1 < size_; ++i) out_[at_++] = text[i];
  }
  void put_number(uint64_t value) {
    char digits[20];
    size_t n = 0;
    do {
      digits[n++] = static_cast<char>('0' + value % 10);
      value /= 10;
    } while (value != 0);
    while (n > 0) put(&digits[--n], 1);
  }
  void end() {
    if (size_ != 0) out_[at_] = '\0';
  }

 private:
  char* out_;
  size_t size_;
  size_t at_ = 0;
};

}  // namespace

ErrorCode fail(ErrorCode code, const char* text, uint64_t first, uint64_t second) {
  record(code, text, first, second);
  return code;
}

ErrorCode fail_named(ErrorCode code, const char* text, const char* name, uint64_t first, uint64_t second) {
  copy_name(record(code, text, first, second).name, name, decode_utf8);
  return code;
}

ErrorCode fail_named(ErrorCode code, const char* text, const char16_t* name, uint64_t first, uint64_t second) {
  copy_name(record(code, text, first, second).name, name, decode_utf16);
  return code;
}

ErrorCode fail_around(ErrorCode code, const char* text, uint64_t first, uint64_t second) {
  char inner[kFailureNameSize];
  if (t_reason.code != code || !failure_reason_text(inner, sizeof inner)) inner[0] = '\0';
  return fail_named(code, text, inner, first, second);
}

FailureReason failure_reason_keep(ErrorCode code) {
  if (t_reason.code == code) return t_reason;
  FailureReason without{};
  without.code = code;
  return without;
}

ErrorCode failure_reason_raise(const FailureReason& reason) {
  t_reason = reason;
  return reason.code;
}

void failure_reason_clear() { t_reason = FailureReason{}; }

bool failure_reason_text(char* out, size_t size) {
  FailureReason const& r = t_reason;
  TextOut text(out, size);
  bool const has_reason = r.code != kOk && r.text != nullptr;
  for (const char* c = has_reason ? r.text : ""; *c != '\0'; ++c) {
    char const next = c[0] == '%' ? c[1] : '\0';
    if (next == '1' || next == '2') {
      text.put_number(r.numbers[next - '1']);
    } else if (next == 's') {
      text.put(r.name, strlen(r.name));
    } else if (next == '%') {
      text.put("%", 1);
    } else {
      text.put(c, 1);
      continue;
    }
    ++c;
  }
  text.end();
  return has_reason;
}

}  // namespace sm
