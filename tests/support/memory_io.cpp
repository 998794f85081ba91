#include "support/memory_io.h"

#include <cstring>

namespace sm::test {

bool MemoryIo::read_image(uint64_t offset, uint8_t* buffer, size_t length) {
  memcpy(buffer, image_.data() + offset, length);
  return true;
}

bool MemoryIo::spool_write(const uint8_t* bytes, size_t length) {
  spool_.insert(spool_.end(), bytes, bytes + length);
  return true;
}

bool MemoryIo::spool_read(uint64_t offset, uint8_t* buffer, size_t length) {
  memcpy(buffer, spool_.data() + offset, length);
  return true;
}

bool MemoryIo::begin_file(uint32_t number) {
  current_ = number;
  files[number].clear();
  return true;
}

bool MemoryIo::write(const uint8_t* bytes, size_t length) {
  files[current_].insert(files[current_].end(), bytes, bytes + length);
  return true;
}

}  // namespace sm::test
