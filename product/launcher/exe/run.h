// One run of the launcher: options, the administrator check, mounting its own
// executable, verification, extraction into a fresh folder in %TEMP%, the
// program started from there with the launcher's arguments and standard
// handles, and the clean-up on every path.
#pragma once

namespace sm {

// Whether the user is an administrator; the product asks the shell.
using AdministratorCheck = bool (*)();

// What test builds of the launcher change; the product sets only the
// administrator check.
struct LauncherSeams {
  AdministratorCheck is_administrator = nullptr;
  // Told as each step of the run ends ("options", "mount", "verify",
  // "extract", ...), for a build that traces where the time goes.
  void (*step_done)(const char16_t* step) = nullptr;
  // Called at every progress report of verification and extraction, for a
  // build that slows the work down.
  void (*pace)() = nullptr;
};

inline constexpr int kLauncherFailure = 99;

// Returns the program's exit code, or 99 when the launcher itself failed.
int run_launcher(int argc, char16_t** argv, const LauncherSeams& seams);
int run_launcher(int argc, char16_t** argv, AdministratorCheck is_administrator);

}  // namespace sm
