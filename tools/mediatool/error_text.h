// Short English texts for the error codes mediatool reports.
#pragma once

#include <string>

#include "base/error.h"

namespace sm {

// "disk full" for kErrorDiskFull and so on; "error" for a code without a
// text here.
const char* ErrorText(ErrorCode error);

// ": " and the reason the product gave for the failure just seen; empty
// when it gave none.
std::string ReasonText();

}  // namespace sm
