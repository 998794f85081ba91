#include "os/volume_space.h"

#include <atomic>

#include "base/pool.h"
#include "base/text.h"
#include "os/file.h"
#include "os/native.h"
#include "os/path.h"

namespace sm {
namespace {

std::atomic<FreeSpaceQuery> override_query{nullptr};

ErrorCode query_existing(const char16_t* path, uint64_t* free_bytes) {
  FileHandle handle = kInvalidFileHandle;
  ErrorCode result = nt_open(path, kAccessBaseRead, kShareAll, kAttributeHidden | kAttributeSystem, kDispositionOpen,
                             kOptionSynchronous, &handle);
  if (result != kOk) return result;
  result = native::query_free_space(handle, free_bytes);
  handle_close(handle);
  return result;
}

bool missing(ErrorCode error) { return error == kErrorFileNotFound || error == kErrorPathNotFound; }

}  // namespace

ErrorCode volume_free_space(const char16_t* path, uint64_t* free_bytes) {
  *free_bytes = 0;
  if (FreeSpaceQuery query = override_query.load()) return query(path, free_bytes);
  ScratchPool pool;
  char16_t* full = path_full(pool, nullptr, path);
  if (full == nullptr) {
    ErrorCode const result = pool.failures != 0 ? kErrorOutOfMemory : kErrorInvalidName;
    pool.ReleaseAll();
    return result;
  }
  size_t root = 0;
  path_analyse(full, &root, nullptr, nullptr, nullptr);
  // Up from the path to the first ancestor that exists; the root ends the walk.
  ErrorCode result = query_existing(full, free_bytes);
  for (size_t length = TextLen(full); missing(result) && length > root + 1;) {
    while (length > root + 1 && !is_path_separator(full[length - 1])) --length;
    if (length > root + 1) --length;  // keep the root's own separator
    full[length] = 0;
    result = query_existing(full, free_bytes);
  }
  pool.ReleaseAll();
  return result;
}

void volume_free_space_override(FreeSpaceQuery query) { override_query.store(query); }

}  // namespace sm
