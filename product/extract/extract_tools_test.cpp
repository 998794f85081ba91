// Images made by the real mastering tools (tests/support/make-extract-images,
// run natively before the tests), raw and packed as mkmedia packs them, come
// out as the tree that went in, with the times the image holds.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "support/packed_images.h"
#include "extract/extract.h"
#include "media/media_volume.h"
#include "os/file_info.h"
#include "os/listing.h"
#include "support/disk_tree.h"
#include "support/media_walk.h"
#include "support/pe_builder.h"
#include "support/temp_folder.h"

namespace sm::test {
namespace {

namespace fs = std::filesystem;

struct Packing {
  const char* label;
  uint8_t compression;
  bool three_parts;
  bool executable;      // behind a PE stub, as a media .exe
  bool for_big_images;  // udfclient needs a 40 MB image, which packs slowly
};

const Packing kPackings[] = {
    {"raw", 0, false, false, true},
    {"LZMA", kPackedCompressionLzma, false, false, false},
    {"deflate in three parts", kPackedCompressionDeflate, true, false, false},
    {"stored in an executable", kPackedCompressionNone, false, true, false},
    {"LZMA in three parts, an executable", kPackedCompressionLzma, true, true, true},
};

packer::Options Options(const Packing& packing) {
  packer::Options options;
  options.block_size = 64 * 1024;
  options.compression = packing.compression;
  options.lzma_level = 1;
  options.threads = 2;
  if (packing.executable) options.stub = build_pe();
  return options;
}

// Packs the image into `folder` and returns the path to open.
fs::path Pack(const fs::path& image, const Packing& packing, const fs::path& folder) {
  std::vector<uint8_t> const bytes = read_bytes(image);
  packer::Options options = Options(packing);
  if (packing.three_parts) {
    // A third of the packed image per part, plus room for headers and tables.
    options.part_size = pack(bytes, options)[0].size() / 3 + 8192;
  }
  Files const files = pack(bytes, options);
  EXPECT_EQ(files.size(), packing.three_parts ? 3u : 1u);
  fs::path const first = folder / (packing.executable ? "media.exe" : "media.img");
  write_files(first, files);
  return first;
}

struct Mounted {
  MediaVolume* volume = nullptr;
  ~Mounted() {
    if (volume != nullptr) volume->release();
  }
};

TEST(ExtractToolImages, GiveBackTheTreeWithItsTimes) {
  const char* images = getenv("SM_EXTRACT_IMAGES");
  if (images == nullptr) GTEST_SKIP() << "SM_EXTRACT_IMAGES is not set: run through ctest, whose fixture makes them";
  fs::path const source = fs::path(images) / "tree";
  DiskTree const expected = DiskTreeDigest(ReadDiskTree(source));
  ASSERT_EQ(expected.size(), 12u);  // 6 files and 6 folders

  for (const char* name : {"joliet.iso", "level1.iso", "bridge.iso", "udf201.udf"}) {
    for (Packing const& packing : kPackings) {
      if (fs::file_size(fs::path(images) / name) > (16u << 20) && !packing.for_big_images) continue;
      SCOPED_TRACE(std::string(name) + ", " + packing.label);
      TempFolder work;
      fs::path const image = packing.compression == 0 && !packing.executable && !packing.three_parts
                                 ? fs::path(images) / name
                                 : Pack(fs::path(images) / name, packing, work.path());
      Mounted mounted;
      ASSERT_EQ(mount_media_volume(&mounted.volume, system_path(image).c_str(), kInvalidFileHandle, kInvalidFileHandle),
                kOk);
      fs::path const target = work.path() / "out";
      ASSERT_EQ(extract(target.u16string().c_str(), mounted.volume), kOk);
      EXPECT_EQ(DiskTreeDigest(ReadDiskTree(target)), expected);

      bool const iso = fs::path(name).extension() == ".iso";
      for (WalkedEntry const& entry : WalkMedia(mounted.volume)) {
        if (entry.entry.kind != kMediaKindFile) continue;
        fs::path const file = target / fs::u8path(entry.path);
        FileInfo info{};
        ASSERT_EQ(path_get_info(file.u16string().c_str(), true, &info), kOk);
        EXPECT_EQ(static_cast<uint64_t>(info.last_write_time), entry.entry.last_write_time) << entry.path;
        // The ISO tools record the source's times (whole seconds here).
        if (iso) {
          EXPECT_EQ(fs::last_write_time(file), fs::last_write_time(source / entry.path)) << entry.path;
        }
      }
    }
  }
}

}  // namespace
}  // namespace sm::test
