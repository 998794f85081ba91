#include "error_text.h"

#include "base/failure_reason.h"
#include "extract/extract.h"
#include "os/output_tree.h"

namespace sm {

const char* ErrorText(ErrorCode error) {
  switch (error) {
    case kErrorFileNotFound: return "file not found";
    case kErrorPathNotFound: return "path not found";
    case kErrorAccessDenied: return "access denied";
    case kErrorBadFormat: return "bad format or corrupt data";
    case kErrorOutOfMemory: return "out of memory";
    case kErrorEndOfFile: return "unexpected end of file (missing or short data)";
    case kErrorFileExists: return "a file is in the way";
    case kErrorInvalidParameter: return "invalid parameter";
    case kErrorDiskFull: return "disk full";
    case kErrorInvalidName: return "invalid name";
    case kErrorAlreadyExists: return "already exists, or two names that differ only in case";
    case kErrorLinkInTheWay: return "a link is in the way; links are never followed";
    case kErrorCancelled: return "cancelled";
    case kErrorUnknownRevision: return "unsupported version or method";
    default: return "error";
  }
}

std::string ReasonText() {
  char reason[256];
  return failure_reason_text(reason, sizeof reason) ? std::string(": ") + reason : std::string();
}

}  // namespace sm
