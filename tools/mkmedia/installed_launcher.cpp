#include "installed_launcher.h"

#include "cli/file_guard.h"
#include "cli/paths.h"
#include "os/process_facts.h"

namespace sm::packer {

std::vector<std::string> launcher_places(const std::string& own_folder) {
#ifdef _WIN32
  bool const ends_in_separator = !own_folder.empty() && (own_folder.back() == '\\' || own_folder.back() == '/');
  return {own_folder + (ends_in_separator ? "" : "\\") + "launcher.exe"};
#else
  std::string const prefix = own_folder.substr(0, own_folder.find_last_of('/'));
  std::vector<std::string> places{prefix + "/share/selfmount/launcher.exe"};
  // Only the build tree's own mkmedia looks there: an installed copy never does.
  if (own_folder == kBuildTreeFolder) places.push_back(kBuildTreeLauncher);
  return places;
#endif
}

bool find_installed_launcher(std::string* path, std::string* why) {
  std::vector<std::string> const places = launcher_places(cli::platform_path(module_folder()));
  for (const std::string& place : places) {
    cli::PathInfo info;
    std::string ignored;
    if (cli::examine_path(place, true, &info, &ignored) && info.kind == cli::PathKind::kRegular) {
      *path = place;
      return true;
    }
  }
  *why = "--launcher: no launcher stub installed with mkmedia; looked at";
  for (size_t i = 0; i < places.size(); ++i) *why += (i == 0 ? " " : ", ") + places[i];
  *why += " (give one with --stub EXE)";
  return false;
}

}  // namespace sm::packer
