#include "cli/errors.h"

#include <cstdio>

#include "base/failure_reason.h"
#include "cli/exit_codes.h"
#include "cli/program.h"
#include "extract/extract.h"
#include "os/output_tree.h"

namespace sm::cli {
namespace {

// ": <reason>" when the failure this thread saw last is the one with `code`,
// else nothing: a reason left by another failure would explain this one wrongly.
std::string reason_suffix(ErrorCode code) {
  char reason[256];
  if (failure_reason_keep(code).text == nullptr) return {};
  return failure_reason_text(reason, sizeof reason) ? std::string(": ") + reason : std::string();
}

}  // namespace

const char* error_text(ErrorCode error) {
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

int exit_code_for(ErrorCode code) {
  switch (code) {
    case kOk: return kExitSuccess;
    case kErrorBadFormat:
    case kErrorEndOfFile:
    case kErrorUnknownRevision:
    case kErrorInvalidName:
    case kErrorAlreadyExists: return kExitDamaged;
    case kErrorFileNotFound:
    case kErrorPathNotFound:
    case kErrorAccessDenied:
    case kErrorSharingViolation:
    case kErrorInvalidParameter:
    case kErrorFileExists:
    case kErrorLinkInTheWay: return kExitUsage;
    default: return kExitIncomplete;
  }
}

int print_failure(const std::string& context, ErrorCode code, const std::string& tail) {
  fprintf(stderr, "%s: %s: error %u (%s)%s%s\n", program_name(), context.c_str(), static_cast<unsigned>(code),
          error_text(code), reason_suffix(code).c_str(), tail.c_str());
  return exit_code_for(code);
}

int print_problem(const std::string& message, int exit_code) {
  fprintf(stderr, "%s: %s\n", program_name(), message.c_str());
  return exit_code;
}

}  // namespace sm::cli
