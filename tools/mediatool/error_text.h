// Short English texts for the error codes mediatool reports.
#pragma once

#include "base/error.h"

namespace sm {

// "disk full" for kErrorDiskFull and so on; "error" for a code without a
// text here.
const char* ErrorText(ErrorCode error);

}  // namespace sm
