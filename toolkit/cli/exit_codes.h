// The exit codes every tool ends with, the same for each; `--help` and the
// README state them in these words.
#pragma once

namespace sm::cli {

inline constexpr int kExitSuccess = 0;
// The media is damaged, malformed or failed a check.
inline constexpr int kExitDamaged = 1;
// Bad usage or unusable input: a missing file, a refused output.
inline constexpr int kExitUsage = 2;
// The work could not be completed: the output could not be written, out of memory.
inline constexpr int kExitIncomplete = 3;

inline constexpr char kExitCodesHelp[] =
    "Exit codes: 0 success; 1 the media is damaged, malformed or failed a check;\n"
    "  2 bad usage or unusable input (a missing file, a refused output);\n"
    "  3 the work could not be completed (the output could not be written, out of memory).\n";

}  // namespace sm::cli
