// The run lock on Windows: share modes do the locking. The holder opens
// the lock for writing and shares reading only; the sweep asks for delete
// access, which that refuses for as long as any holder (the launcher, or
// its program through an inherited handle) keeps it open.
#include <windows.h>

#include "base/format.h"
#include "base/text.h"
#include "launcher/run_lock.h"
#include "os/file.h"
#include "os/listing.h"
#include "os/path.h"

namespace sm {
namespace {

const wchar_t* wide(const char16_t* text) { return reinterpret_cast<const wchar_t*>(text); }

bool exists(const char16_t* path) {
  bool is_folder = false;
  ErrorCode const code = path_query(path, &is_folder);
  return code != kErrorFileNotFound && code != kErrorPathNotFound;
}

// The lock's file, opened so that nobody else holds it while the sweep
// looks: null when a run still holds it (or it is gone) or it is not ours.
HANDLE take_unheld_lock(const char16_t* path) {
  HANDLE lock = CreateFileW(wide(path), GENERIC_READ | DELETE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (lock == INVALID_HANDLE_VALUE) return nullptr;
  uint8_t content[kRunLockSignatureSize + 1];
  uint32_t done = 0;
  if (file_read(lock, content, sizeof content, &done) == kOk && is_run_lock_content(content, done)) return lock;
  CloseHandle(lock);
  return nullptr;
}

// The folder of an unheld lock: renamed out of the way, then deleted whole.
// False while any of it stays (a program of that run still uses it).
bool remove_swept_folder(ScratchPool& pool, const char16_t* folder) {
  const char16_t* swept = PoolFormat(&pool, u"%s%s", folder, kSweptFolderSuffix);
  if (swept == nullptr) return false;
  // What an earlier sweep could not finish goes first.
  if (exists(swept) && folder_delete_tree(swept) != kOk) return false;
  if (exists(folder) && !MoveFileExW(wide(folder), wide(swept), 0)) return false;
  return !exists(swept) || folder_delete_tree(swept) == kOk;
}

void sweep_one(ScratchPool& pool, const char16_t* lock_path) {
  HANDLE lock = take_unheld_lock(lock_path);
  if (lock == nullptr) return;
  size_t const folder_length = TextLen(lock_path) - TextLen(kRunLockSuffix);
  const char16_t* folder = PoolDup(&pool, lock_path, folder_length);
  if (folder != nullptr && remove_swept_folder(pool, folder)) file_mark_for_deletion(lock);
  CloseHandle(lock);
}

}  // namespace

FileHandle run_lock_take(ScratchPool& pool, const char16_t* folder) {
  const char16_t* path = folder != nullptr ? PoolFormat(&pool, u"%s%s", folder, kRunLockSuffix) : nullptr;
  if (path == nullptr) return kInvalidFileHandle;
  HANDLE lock = CreateFileW(wide(path), GENERIC_WRITE | DELETE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (lock == INVALID_HANDLE_VALUE) return kInvalidFileHandle;
  uint32_t done = 0;
  if (file_write(lock, kRunLockSignature, kRunLockSignatureSize, &done) != kOk || done != kRunLockSignatureSize) {
    file_mark_for_deletion(lock);
    CloseHandle(lock);
    return kInvalidFileHandle;
  }
  return lock;
}

void run_lock_release(FileHandle lock, const char16_t* folder) {
  if (is_no_handle(lock)) return;
  if (folder != nullptr && !exists(folder)) file_mark_for_deletion(lock);
  CloseHandle(lock);
}

void sweep_stale_folders(const char16_t* temp) {
  // A pool of its own: what the sweep cannot allocate is no failure of the run.
  ScratchPool pool;
  const char16_t* pattern = path_join(pool, temp, u"*-*.lock");
  if (pattern == nullptr) return;
  WIN32_FIND_DATAW found;
  HANDLE find = FindFirstFileW(wide(pattern), &found);
  if (find == INVALID_HANDLE_VALUE) return;
  uint32_t looked_at = 0;
  do {
    const auto* name = reinterpret_cast<const char16_t*>(found.cFileName);
    if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 && is_run_lock_name(name)) {
      const char16_t* lock_path = path_join(pool, temp, name);
      if (lock_path != nullptr) sweep_one(pool, lock_path);
    }
  } while (++looked_at < kSweepMostEntries && FindNextFileW(find, &found));
  FindClose(find);
}

}  // namespace sm
