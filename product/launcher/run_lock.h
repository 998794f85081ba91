// The lock beside each run's extraction folder: {folder}.lock, created
// before the folder and held open, without delete sharing, by the launcher
// and by its program for as long as either lives. A later run removes the
// folders whose lock nobody holds any more (their run was killed, or could
// not delete a folder its program kept busy), so %TEMP% does not fill up
// with extracted trees. A folder without a lock of ours is never touched.
#pragma once

#include <cstdint>

#include "base/pool.h"
#include "os/handle.h"

namespace sm {

// What a lock file holds, so that the sweep never takes another program's
// file for one of ours.
inline constexpr char kRunLockSignature[] = "selfmount extraction lock 1\r\n";
inline constexpr uint32_t kRunLockSignatureSize = sizeof(kRunLockSignature) - 1;
inline constexpr char16_t kRunLockSuffix[] = u".lock";
// A swept folder is renamed to this first and then deleted whole, so that a
// sweep cut short never leaves a half-deleted tree under the run's name.
inline constexpr char16_t kSweptFolderSuffix[] = u".stale";
// The sweep looks at no more entries of %TEMP% than this.
inline constexpr uint32_t kSweepMostEntries = 300;

bool is_run_lock_content(const uint8_t* bytes, uint32_t size);
// Whether a name in %TEMP% can be a run's lock: {base}-{stamp}.lock with a
// decimal stamp, the lock of an extraction folder {base}-{stamp}.
bool is_run_lock_name(const char16_t* name);

#ifdef _WIN32
// Creates and holds the lock of `folder`; kInvalidFileHandle when it cannot
// (the run then goes on without one, and its folder is never swept).
FileHandle run_lock_take(ScratchPool& pool, const char16_t* folder);
// At clean-up: the lock goes when its folder is gone; while the folder (or
// a null one: not known) stays, it is left unheld for the next run's sweep.
void run_lock_release(FileHandle lock, const char16_t* folder);
// Removes the folders (and locks) of earlier runs whose locks nobody holds.
// Never fails: whatever it cannot remove stays for a later run.
void sweep_stale_folders(const char16_t* temp);
#endif

}  // namespace sm
