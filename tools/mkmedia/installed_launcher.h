// Where `pack --launcher` finds the launcher stub that was installed with
// this mkmedia, so that making media needs no path to launcher.exe.
#pragma once

#include <string>
#include <vector>

namespace sm::packer {

// The places to look, in order, for a mkmedia whose program lies in
// `own_folder` (the platform's form): beside mkmedia.exe on Windows (the
// release zip, and the Windows build tree, which copies the stub there);
// ../share/selfmount/launcher.exe on Linux (the package), and, for the
// mkmedia of a Linux build tree, the stub that build was configured with.
std::vector<std::string> launcher_places(const std::string& own_folder);

// The first of this mkmedia's places that holds a regular file, into *path;
// false with a reason that names every place looked at.
bool find_installed_launcher(std::string* path, std::string* why);

}  // namespace sm::packer
