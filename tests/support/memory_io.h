// The packed image writer's input and outputs in memory: the image is a
// byte vector and each output file (0 the first, n the part ".nnn") another.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "packer/packed_writer.h"

namespace sm::test {

using Files = std::map<uint32_t, std::vector<uint8_t>>;

class MemoryIo : public packer::Io {
 public:
  explicit MemoryIo(const std::vector<uint8_t>& image) : image_(image) {}
  uint64_t image_size() override { return image_.size(); }
  bool read_image(uint64_t offset, uint8_t* buffer, size_t length) override;
  bool spool_write(const uint8_t* bytes, size_t length) override;
  bool spool_read(uint64_t offset, uint8_t* buffer, size_t length) override;
  bool begin_file(uint32_t number) override;
  bool write(const uint8_t* bytes, size_t length) override;
  bool end_file() override { return true; }

  Files files;

 private:
  const std::vector<uint8_t>& image_;
  std::vector<uint8_t> spool_;
  uint32_t current_ = 0;
};

}  // namespace sm::test
