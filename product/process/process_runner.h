// Starting one program as a child process with chosen standard handles,
// environment and folder, and waiting for its exit code. The runner itself
// exists only in the Windows build; the command line and the program search
// are plain text work and build everywhere.
#pragma once

#include <cstdint>

#include "base/error.h"
#include "base/pool.h"
#include "base/signal.h"
#include "os/handle.h"

namespace sm {

// What wait stores when the ended process's exit status cannot be read: not
// 0, so that an unknown end never looks like success, and the code the
// runner's own terminate gives, the usual "ended abnormally".
inline constexpr uint32_t kExitCodeUnknown = 0xFFFFFFFF;

// The first failure of a setter is kept (the sticky error): later setters do
// nothing and every start returns it.
class ProcessRunner {
 public:
  virtual void add_ref() = 0;
  // At the last release the runner's handles are closed; a started child
  // keeps running on its own.
  virtual void release() = 0;
  // The child gets no console window.
  virtual void hide_window() = 0;
  // The child's environment becomes exactly these name=value entries.
  virtual void set_environment(const char16_t* const* entries) = 0;
  // Adds or replaces one variable (names compare without regard to case);
  // the first call starts from the launcher's own environment.
  virtual void set_variable(const char16_t* name, const char16_t* value) = 0;
  // The child's current folder; an empty path means the launcher's.
  virtual void set_directory(const char16_t* path) = 0;
  // The runner keeps its own duplicate; 0 or -1 leaves the slot unset.
  virtual void set_stdin(FileHandle handle) = 0;
  virtual void set_stdout(FileHandle handle) = 0;
  virtual void set_stderr(FileHandle handle) = 0;
  // The child also gets this handle (one only; a later call replaces it),
  // through the runner's own inheritable duplicate.
  virtual void set_inherited(FileHandle handle) = 0;
  // `domain\user`, `domain/user`, `user@domain` or `user` (of this
  // computer); an empty account clears the credentials.
  virtual void set_logon(const char16_t* account, const char16_t* password) = 0;
  // Finds arguments[0] and starts it with the whole null-terminated vector.
  virtual ErrorCode start(const char16_t* const* arguments) = 0;
  virtual uint32_t process_id() = 0;
  virtual void terminate() = 0;
  // True when the process has ended (or was never started); false when the
  // signal was raised or `limit_ms` passed first (kNoTimeLimit: no limit).
  virtual bool wait(SignalEvent* signal, uint32_t limit_ms) = 0;
  // Waits without limit and returns the exit code (0 when never started).
  virtual uint32_t wait_exit_code() = 0;

 protected:
  // Runners are destroyed by their last release only.
  ~ProcessRunner() = default;
};

#ifdef _WIN32
ErrorCode create_process_runner(ProcessRunner** runner);
// Test seam: while set, start works as on systems without the attribute-list
// functions (no handle list).
void attribute_lists_unavailable_for_test(bool unavailable);
#endif

// The Windows command line of an argument vector: arguments separated by one
// space; the first, an empty one and one holding a space or a tab in double
// quotes; quotes escaped with backslashes so that the C runtime's parser gives
// the same vector back. Allocated from `pool`; null when memory runs out.
char16_t* build_command_line(ScratchPool& pool, const char16_t* const* arguments);

// Search flags of find_program (the same as path_search's).
inline constexpr uint32_t FIND_CURRENT_FOLDER = 0x1;
inline constexpr uint32_t FIND_CURRENT_FOLDER_IF_NESTED = 0x2;
inline constexpr uint32_t FIND_PATH_VARIABLE = 0x4;

// The full path of the first existing file (never a folder) named `name` in
// `first_folder`, then (by the flags) the current folder, then each element
// of `path_list` (or of PATH). No extension is added. Null when none.
char16_t* find_program(ScratchPool& pool, uint32_t flags, const char16_t* first_folder, const char16_t* path_list,
                       const char16_t* name);

}  // namespace sm
