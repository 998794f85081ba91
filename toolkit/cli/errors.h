// How a tool reports a failure: one line on standard error that begins with
// the program's name, and the exit code of the failure's kind.
#pragma once

#include <string>

#include "base/error.h"

namespace sm::cli {

// Short English texts for the error codes the tools report: "disk full" for
// kErrorDiskFull and so on; "error" for a code without a text here.
const char* error_text(ErrorCode error);

// The exit code of a failure with that code (see exit_codes.h): 1 for media
// that is damaged or malformed, or a tree the extractor refuses; 2 for an
// input that cannot be opened or an output that is refused; 3 for work that
// could not be completed (out of memory, a disk full, a failed write).
int exit_code_for(ErrorCode code);

// "<program>: <context>: error N (text)[: reason]<tail>" on standard error,
// with the reason recorded for the failure where there is one. Returns
// exit_code_for(code).
int print_failure(const std::string& context, ErrorCode code, const std::string& tail = {});

// "<program>: <message>" on standard error; returns exit_code.
int print_problem(const std::string& message, int exit_code);

}  // namespace sm::cli
