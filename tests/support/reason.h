// The reason the product recorded beside the failure this thread saw last.
#pragma once

#include <string>

#include "base/failure_reason.h"

namespace sm::test {

inline std::string last_reason() {
  char text[256];
  failure_reason_text(text, sizeof text);
  return text;
}

}  // namespace sm::test
