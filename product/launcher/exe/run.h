// One run of the launcher: options, the administrator check, mounting its own
// executable, verification, extraction into a fresh folder in %TEMP%, the
// program started from there with the launcher's arguments and standard
// handles, and the clean-up on every path.
#pragma once

namespace sm {

// Whether the user is an administrator; the product asks the shell.
using AdministratorCheck = bool (*)();

inline constexpr int kLauncherFailure = 99;

// Returns the program's exit code, or 99 when the launcher itself failed.
int run_launcher(int argc, char16_t** argv, AdministratorCheck is_administrator);

}  // namespace sm
