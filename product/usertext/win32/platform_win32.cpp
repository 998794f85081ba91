// Windows side: the standard handles.
#include <windows.h>

#include "base/piece.h"
#include "usertext/platform.h"

namespace sm {

// Writes to standard output when which is 0 and to standard error otherwise, in chunks sized by
// next_piece; a missing handle, a failed write or a zero-byte write ends it silently.
void UserTextStdWrite(int which, const char* bytes, size_t count) {
  HANDLE handle = GetStdHandle(which == 0 ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
  if (handle == INVALID_HANDLE_VALUE || handle == nullptr) return;
  while (count > 0) {
    DWORD done = 0;
    DWORD chunk = next_piece(count);
    if (!WriteFile(handle, bytes, chunk, &done, nullptr) || done == 0) return;
    bytes += done;
    count -= done;
  }
}

}  // namespace sm
