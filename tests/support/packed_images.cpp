#include "support/packed_images.h"

#include <gtest/gtest.h>

#include <string>

#include "container/registry.h"
#include "os/file.h"

namespace sm::test {

Files pack(const std::vector<uint8_t>& image, const packer::Options& options) {
  MemoryIo io(image);
  std::string message;
  EXPECT_TRUE(packer::write_packed_image(options, io, &message)) << message;
  return io.files;
}

std::filesystem::path part_name(const std::filesystem::path& first, uint32_t number) {
  return packer::part_file_name(first.string(), number);
}

void write_files(const std::filesystem::path& first, const Files& files) {
  for (const auto& f : files) write_bytes(part_name(first, f.first), f.second);
}

ErrorCode probe_image(const std::filesystem::path& path, DeviceHolder& holder) {
  std::u16string p = system_path(path);
  FileHandle h = kInvalidFileHandle;
  ErrorCode e = file_open(&h, p.c_str(), OPEN_QUERY | OPEN_READ);
  if (e != kOk) return e;
  std::vector<uint8_t> header(0x22000);
  uint32_t got = 0;
  file_read_at(h, 0, header.data(), uint32_t(header.size()), &got);
  e = packed_image_probe(&holder.device, p.c_str(), h, header.data(), got);
  handle_close(h);
  return e;
}

ErrorCode open_image(const std::filesystem::path& path, DeviceHolder& holder) {
  ErrorCode e = probe_image(path, holder);
  if (e != kOk) return e == kErrorEndOfFile || e == kErrorUnknownRevision ? kErrorBadFormat : e;
  return holder->load(nullptr);
}

}  // namespace sm::test
