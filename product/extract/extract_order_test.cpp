// The writing pass follows the data: over an image whose files are listed in
// another order than their data lies, the extractor writes the same tree
// while the device is read front to back, each packed block loaded once;
// past the plan's budget it walks the listing, which sweeps the image twice.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "container/registry.h"
#include "extract/extract.h"
#include "extract/extract_plan.h"
#include "media/media_test_util.h"
#include "support/disk_tree.h"
#include "support/files.h"
#include "support/iso_builder.h"
#include "support/packed_images.h"
#include "support/temp_folder.h"

namespace sm::test {
namespace {

namespace fs = std::filesystem;

constexpr uint32_t kSector = 2048;
constexpr uint32_t kBlockSectors = 4;  // packed with 8 KiB blocks
constexpr uint32_t kDataSector = 24;   // the first block of file data
constexpr uint32_t kPairs = 8;         // more blocks than the device caches

std::string FileBytes(uint32_t size, uint32_t seed) {
  std::string bytes(size, '\0');
  for (uint32_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + seed * 13) % 251);
  return bytes;
}

// Folders A and B list A0..A7 and B0..B7, but each block of data holds Ai
// followed by Bi: the listing visits the data blocks twice over, the data
// order once. B also holds an empty file, which has no place at all.
struct Interleaved {
  std::vector<uint8_t> image;
  DiskTree tree;
};

Interleaved MakeInterleaved() {
  uint32_t const sectors = kDataSector + kPairs * kBlockSectors;
  IsoImage image(sectors);
  IsoVolume volume;
  volume.root_location = 20;
  volume.space_size = sectors;
  image.volume(16, volume);
  image.terminator(17);
  std::vector<IsoRecord> root = IsoImage::Dots(20, kSector);
  root.push_back(IsoFolder("A", 21));
  root.push_back(IsoFolder("B", 22));
  image.directory(20, root);
  Interleaved made;
  made.tree = {{"A/", ""}, {"B/", ""}, {"B/EMPTY", ""}};
  std::vector<IsoRecord> folders[2] = {IsoImage::Dots(21, kSector), IsoImage::Dots(22, kSector)};
  for (uint32_t i = 0; i < kPairs; ++i) {
    for (uint32_t half = 0; half < 2; ++half) {
      std::string const name = std::string(1, static_cast<char>('A' + half)) + std::to_string(i);
      uint32_t const location = kDataSector + i * kBlockSectors + half * 2;
      std::string const bytes = FileBytes(kSector + 100 * i + half, i * 2 + half);
      folders[half].push_back(IsoFile(name + ";1", location, static_cast<uint32_t>(bytes.size())));
      memcpy(image.sector(location), bytes.data(), bytes.size());
      made.tree[name.substr(0, 1) + "/" + name] = bytes;
    }
  }
  folders[1].insert(folders[1].begin() + 2, IsoFile("EMPTY;1", 0, 0));
  image.directory(21, folders[0]);
  image.directory(22, folders[1]);
  made.image = std::move(image.bytes);
  return made;
}

// The offsets of the reads of file data, in the order they came.
std::vector<uint64_t> DataReads(const MemoryDevice& device) {
  std::vector<uint64_t> offsets;
  for (MemoryDevice::Read const& read : device.reads_) {
    if (read.offset >= uint64_t{kDataSector} * kSector) offsets.push_back(read.offset);
  }
  return offsets;
}

// The blocks of `block_bytes` that the reads touched.
size_t BlocksTouched(const MemoryDevice& device, uint32_t block_bytes) {
  std::set<uint64_t> blocks;
  for (MemoryDevice::Read const& read : device.reads_) {
    for (uint64_t at = read.offset / block_bytes; at <= (read.offset + read.length - 1) / block_bytes; ++at) {
      blocks.insert(at);
    }
  }
  return blocks.size();
}

// Blocks the packed device loaded to extract the image packed with LZMA,
// without decoding ahead (which would load ahead of the reader on its own).
uint64_t PackedLoads(const std::vector<uint8_t>& image, const TempFolder& temp, DiskTree* tree) {
  packer::Options options;
  options.block_size = kBlockSectors * kSector;
  fs::path const packed = temp.path() / "image.img";
  write_files(packed, pack(image, options));
  SectorDevice* device = nullptr;
  EXPECT_EQ(open_media_device(&device, packed.u16string().c_str(), kInvalidFileHandle, kInvalidFileHandle), kOk);
  if (device == nullptr) return 0;
  packed_image_set_decode_ahead(device, 0);
  MediaVolume* mounted = nullptr;
  EXPECT_EQ(mount_media_device(&mounted, device), kOk);
  VolumePtr volume(mounted);
  if (!volume) return 0;
  fs::path const out = temp.path() / "packed-out";
  EXPECT_EQ(extract(out.u16string().c_str(), volume.get()), kOk);
  *tree = ReadDiskTree(out);
  PackedImageSummary summary{};
  EXPECT_TRUE(packed_image_summary(device, &summary));
  return summary.blocks_loaded;
}

TEST(ExtractOrder, FilesAreWrittenAsTheirDataLies) {
  Interleaved const made = MakeInterleaved();
  uint32_t const block_bytes = kBlockSectors * kSector;
  for (bool const planned : {true, false}) {
    SCOPED_TRACE(planned ? "in data order" : "in listing order");
    // A budget nothing fits in makes the extractor walk the listing.
    extract_plan_set_budget(planned ? 0 : 1);
    MemoryDevice* device = nullptr;
    VolumePtr volume = MountBytes(made.image, &device);
    ASSERT_TRUE(volume);
    TempFolder temp;
    fs::path const out = temp.path() / "out";
    ASSERT_EQ(extract(out.u16string().c_str(), volume.get()), kOk);
    EXPECT_EQ(ReadDiskTree(out), made.tree);

    std::vector<uint64_t> const reads = DataReads(*device);
    ASSERT_EQ(reads.size(), 2u * kPairs);
    bool const rising = std::is_sorted(reads.begin(), reads.end());
    EXPECT_EQ(rising, planned);

    DiskTree packed_tree;
    uint64_t const loads = PackedLoads(made.image, temp, &packed_tree);
    EXPECT_EQ(packed_tree, made.tree);
    size_t const touched = BlocksTouched(*device, block_bytes);
    if (planned) {
      EXPECT_EQ(loads, touched);
    } else {
      EXPECT_GE(loads, touched + kPairs);
    }
  }
  extract_plan_set_budget(0);
}

}  // namespace
}  // namespace sm::test
