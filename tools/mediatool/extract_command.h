// mediatool extract IMAGE DIR [--verify] [--progress]: copies the image's
// whole tree into DIR the way the launcher does.
#pragma once

#include <string>
#include <vector>

namespace sm {

// `args` are the command line after the program name ("extract", IMAGE,
// DIR and options, in any order). Exit code: 0 done, 1 the extraction
// failed, 2 bad input.
int ExtractCommand(const std::vector<std::string>& args);

}  // namespace sm
