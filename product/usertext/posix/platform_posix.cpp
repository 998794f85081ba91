// POSIX side: standard output and error are file descriptors 1 and 2.
#include <unistd.h>

#include <cerrno>

#include "usertext/platform.h"

namespace sm {

void UserTextStdWrite(int which, const char* bytes, size_t count) {
  int fd = which == 0 ? 1 : 2;
  while (count > 0) {
    ssize_t done = write(fd, bytes, count);
    if (done < 0 && errno == EINTR) continue;
    if (done <= 0) return;
    bytes += done;
    count -= static_cast<size_t>(done);
  }
}

}  // namespace sm
