// What a tool needs to know before it replaces a file, and the temporary
// files it removes when a run is interrupted.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace sm::cli {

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
// Deletes the registered files now, as an interrupt does; safe to call from
// any thread at any time, and it allocates nothing.
void remove_registered_files();

// Creates (or truncates) a file for writing, and reading back with
// read_back, that the interrupt cleanup can delete while it is open.
FILE* create_temporary_file(const std::string& path, bool read_back);

// Files by UTF-8 path (wide on Windows).
FILE* open_file(const std::string& path, const char* mode);
bool seek(FILE* f, uint64_t offset);
bool file_size(FILE* f, uint64_t* size);
bool remove_file(const std::string& path);
bool rename_file(const std::string& from, const std::string& to);
// Reads a whole file of less than 2 GiB; false with the reason in *why.
bool read_whole(const std::string& path, std::vector<uint8_t>* out, std::string* why);

// The name a file is written under until it is complete: the final name
// with a prefix, in the same folder. Keeping the final name as a suffix means
// no leftover of an interrupted run matches the part-file pattern "<output>.*".
std::string temporary_name(const std::string& final_path, const char* tag);

// False, with the reason, for an output that is not a regular file, is one
// of the inputs (the final rename would replace it) or lies inside an input
// folder (it would be read back into the tree it is made of). `what` names
// the output in the message.
bool output_allowed(const std::string& path, const char* what,
                    const std::vector<std::pair<std::string, PathInfo>>& inputs, std::string* why);

}  // namespace sm::cli
