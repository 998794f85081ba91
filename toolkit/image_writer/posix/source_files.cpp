#include "image_writer/source_files.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

namespace sm::image {
namespace {

constexpr int64_t kUnixEpoch = 116444736000000000;  // 1970-01-01 as a file time

int64_t file_time(const struct statx_timestamp& t) { return kUnixEpoch + t.tv_sec * 10000000 + t.tv_nsec / 100; }

std::string reason() { return strerror(errno); }

// Describes what `name` in the folder `dir` (or the path itself, with
// AT_FDCWD) is, following links. False only when not even the link itself
// can be examined.
bool describe_at(int dir, const char* name, SourceObject* object, std::string* why) {
  unsigned const mask = STATX_TYPE | STATX_MODE | STATX_SIZE | STATX_MTIME | STATX_BTIME | STATX_INO;
  struct statx status;
  if (statx(dir, name, AT_STATX_SYNC_AS_STAT, mask, &status) != 0) {
    if (errno != ENOENT && errno != ELOOP) {
      *why = reason();
      return false;
    }
    // A link whose target is missing, or a chain of links that loops.
    if (statx(dir, name, AT_SYMLINK_NOFOLLOW | AT_STATX_SYNC_AS_STAT, mask, &status) != 0) {
      *why = reason();
      return false;
    }
    *object = SourceObject{};
    object->type = S_ISLNK(status.stx_mode) ? ObjectType::kBrokenLink : ObjectType::kSpecial;
    return true;
  }
  *object = SourceObject{};
  if (S_ISREG(status.stx_mode)) {
    object->type = ObjectType::kFile;
    object->size = status.stx_size;
    object->readable = faccessat(dir, name, R_OK, AT_EACCESS) == 0;
  } else if (S_ISDIR(status.stx_mode)) {
    object->type = ObjectType::kFolder;
    object->readable = faccessat(dir, name, R_OK | X_OK, AT_EACCESS) == 0;
  } else {
    object->type = ObjectType::kSpecial;
  }
  object->modified = file_time(status.stx_mtime);
  if ((status.stx_mask & STATX_BTIME) != 0) object->created = file_time(status.stx_btime);
  object->identity[0] = status.stx_dev_major;
  object->identity[1] = status.stx_dev_minor;
  object->identity[2] = status.stx_ino;
  return true;
}

class PosixFile final : public SourceFile {
 public:
  explicit PosixFile(int fd) : fd_(fd) {}
  ~PosixFile() override { close(fd_); }

  bool size(uint64_t* size, std::string* why) override {
    struct stat status;
    if (fstat(fd_, &status) != 0) {
      *why = reason();
      return false;
    }
    *size = static_cast<uint64_t>(status.st_size);
    return true;
  }

  bool read(uint64_t offset, uint8_t* buffer, size_t length, size_t* got, std::string* why) override {
    *got = 0;
    while (*got < length) {
      ssize_t const n = pread(fd_, buffer + *got, length - *got, static_cast<off_t>(offset + *got));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        *why = reason();
        return false;
      }
      if (n == 0) break;
      *got += static_cast<size_t>(n);
    }
    return true;
  }

  bool hole(uint64_t offset, uint64_t length) override {
    off_t const data = lseek(fd_, static_cast<off_t>(offset), SEEK_DATA);
    // No data at or after the offset (ENXIO), or the next data lies beyond the range.
    if (data < 0) return errno == ENXIO;
    return static_cast<uint64_t>(data) >= offset + length;
  }

 private:
  int fd_;
};

}  // namespace

const char kPathSeparator = '/';

bool describe_source(const std::string& path, SourceObject* object, std::string* why) {
  return describe_at(AT_FDCWD, path.c_str(), object, why);
}

bool list_source(const std::string& folder, const std::function<void(std::string_view, const SourceObject&)>& each,
                 std::string* why) {
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) {
    *why = reason();
    return false;
  }
  bool ok = true;
  for (;;) {
    errno = 0;
    struct dirent* record = readdir(dir);
    if (record == nullptr) {
      if (errno != 0) *why = reason();
      ok = errno == 0;
      break;
    }
    if (strcmp(record->d_name, ".") == 0 || strcmp(record->d_name, "..") == 0) continue;
    SourceObject object;
    if (!describe_at(dirfd(dir), record->d_name, &object, why)) {
      if (errno == ENOENT) continue;  // gone since the listing began
      *why = std::string(record->d_name) + ": " + *why;
      ok = false;
      break;
    }
    each(record->d_name, object);
  }
  closedir(dir);
  return ok;
}

std::unique_ptr<SourceFile> open_source_file(const std::string& path, std::string* why) {
  // Never waits on a FIFO that took the place of a file since the scan.
  int const fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    *why = reason();
    return nullptr;
  }
  struct stat status;
  if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    *why = "no longer a regular file";
    close(fd);
    return nullptr;
  }
  return std::make_unique<PosixFile>(fd);
}

}  // namespace sm::image
