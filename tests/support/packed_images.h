// Packed images for tests: pack in memory with the container's writer, write
// the files into a folder, open them as a device the way the media volume does.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

#include "container/packed_format.h"
#include "packer/packed_writer.h"
#include "container/sector_device.h"
#include "support/files.h"
#include "support/memory_io.h"

namespace sm::test {

// The files of a packed image; a failed pack is a test failure.
Files pack(const std::vector<uint8_t>& image, const packer::Options& options);

// "<first>.nnn" for part n; the first file itself for 0.
std::filesystem::path part_name(const std::filesystem::path& first, uint32_t number);
void write_files(const std::filesystem::path& first, const Files& files);

// A device that is released when the holder goes.
struct DeviceHolder {
  SectorDevice* device = nullptr;
  ~DeviceHolder() {
    if (device != nullptr) device->release();
  }
  SectorDevice* operator->() const { return device; }
};

// The packed image probe alone, over the file's first bytes.
ErrorCode probe_image(const std::filesystem::path& path, DeviceHolder& holder);
// Opens an image the way the media volume does: the packed image probe, then load.
ErrorCode open_image(const std::filesystem::path& path, DeviceHolder& holder);

}  // namespace sm::test
