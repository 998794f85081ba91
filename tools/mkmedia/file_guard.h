// What mkmedia needs to know before it replaces a file, and the temporary
// files it removes when a run is interrupted.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace sm::packer {

enum class PathKind : uint8_t {
  kMissing,  // nothing there (the folder may be missing too)
  kRegular,  // a regular file
  kOther,    // a folder, a link, a device, a FIFO, a socket: never replaced
};

struct PathInfo {
  PathKind kind = PathKind::kMissing;
  uint64_t volume = 0;  // with index: the file's identity on this machine
  uint64_t index = 0;
};

// Examines a path; with follow_links false, a link is kOther whatever it
// points at. False with the system's reason in *why when it cannot be told.
bool examine_path(const std::string& path, bool follow_links, PathInfo* info, std::string* why);

inline bool same_file(const PathInfo& a, const PathInfo& b) {
  return a.kind != PathKind::kMissing && b.kind != PathKind::kMissing && a.volume == b.volume && a.index == b.index;
}

// The system's text for the last failed call (errno or GetLastError).
std::string system_reason();

// Files that an interrupted run (SIGINT, SIGTERM, SIGHUP; console control on
// Windows) deletes before it exits with 128 + the signal number. Register a
// name before creating the file, and forget it once the file is renamed or
// removed.
void install_interrupt_cleanup();
void remove_on_interrupt(const std::string& path);
void forget_on_interrupt(const std::string& path);

// Creates (or truncates) a file for writing, and reading back with
// read_back, that the interrupt cleanup can delete while it is open.
FILE* create_temporary_file(const std::string& path, bool read_back);

}  // namespace sm::packer
