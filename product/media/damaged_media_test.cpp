// Damaged media is reported as damaged: a read that fails while the mount
// looks for file systems fails the mount with the device's code, and one
// that fails while a folder is listed or an entry completed refuses that
// folder or entry, instead of showing a smaller tree. Reads past the end of
// a small image are no damage.
#include <gtest/gtest.h>

#include <vector>

#include "base/byte_order.h"
#include "container/packed_format.h"
#include "media/media_test_util.h"
#include "support/iso_builder.h"
#include "support/media_walk.h"
#include "support/packed_images.h"
#include "support/reason.h"
#include "support/temp_folder.h"
#include "support/udf_image_builder.h"

namespace sm::test {
namespace {

constexpr uint32_t kSector = 2048;
constexpr uint64_t kNone = ~uint64_t{0};

// The sector holding the n-th UDF descriptor (0 the first) with this tag
// identifier and a valid tag checksum.
uint64_t TagSector(const std::vector<uint8_t>& image, uint16_t id, int n = 0) {
  for (size_t at = 0; at + kSector <= image.size(); at += kSector) {
    const uint8_t* tag = image.data() + at;
    uint8_t sum = 0;
    for (int i = 0; i < 16; ++i) sum = static_cast<uint8_t>(sum + (i == 4 ? 0 : tag[i]));
    if (load_le16(tag) == id && sum == tag[4] && n-- == 0) return at / kSector;
  }
  ADD_FAILURE() << "no descriptor " << id;
  return kNone;
}

std::vector<uint8_t> PrimaryAndJoliet() {
  IsoImage image(40);
  IsoVolume primary;
  primary.root_location = 20;
  image.volume(16, primary);
  IsoVolume joliet = primary;
  joliet.type = 2;
  joliet.escapes = "%/E";
  image.volume(17, joliet);
  image.terminator(18);
  image.directory(20, IsoImage::Dots(20, 2048));
  return image.bytes;
}

std::vector<uint8_t> Udf(UdfImageBuilder::Options options = {}) {
  UdfImageBuilder udf(options);
  udf.add_file(udf.add_folder(udf.root(), "sub"), "a.txt", "data");
  return udf.build();
}

UdfImageBuilder::Options Only(bool anchor_at_256, bool metadata, bool bridge) {
  UdfImageBuilder::Options options;
  options.anchor_at_256 = anchor_at_256;
  options.metadata_partition = metadata;
  options.iso_bridge = bridge;
  return options;
}

struct Damage {
  const char* name;
  std::vector<uint8_t> (*image)();
  uint64_t (*sector)(const std::vector<uint8_t>&);  // whose reads fail; kNone: none
  ErrorCode error;                                  // what the device answers there
  ErrorCode mounted;
  MediaPath path;     // looked at when it mounts: listed when a folder, located when a file
  ErrorCode reached;  // what that gives
};

const Damage kDamage[] = {
    // The mount's own reads.
    {"IsoPrimaryDescriptor",
     [] { return IsoTreeWithDir({}, {}); },
     [](const auto&) { return uint64_t{16}; },
     11,
     11,
     {},
     kOk},
    {"IsoJolietDescriptorAfterAGoodPrimary",
     PrimaryAndJoliet,
     [](const auto&) { return uint64_t{17}; },
     11,
     11,
     {},
     kOk},
    {"DeviceErrorPassesThrough",
     [] { return IsoTreeWithDir({}, {}); },
     [](const auto&) { return uint64_t{16}; },
     1117,
     1117,
     {},
     kOk},
    {"UdfAnchorAt256", [] { return Udf(); }, [](const auto&) { return uint64_t{256}; }, 11, 11, {}, kOk},
    {"UdfAnchorAtTheEndOnly",
     [] { return Udf(Only(false, false, false)); },
     [](const auto& image) { return uint64_t{image.size() / kSector - 1}; },
     11,
     11,
     {},
     kOk},
    {"UdfLogicalVolumeDescriptor",
     [] { return Udf(); },
     [](const auto& image) { return TagSector(image, 6); },
     11,
     11,
     {},
     kOk},
    {"UdfFileSet", [] { return Udf(); }, [](const auto& image) { return TagSector(image, 256); }, 11, 11, {}, kOk},
    {"UdfRootEntry", [] { return Udf(); }, [](const auto& image) { return TagSector(image, 261, 0); }, 11, 11, {}, kOk},
    {"UdfMetadataFileEntry",
     [] { return Udf(Only(true, true, false)); },
     [](const auto& image) { return TagSector(image, 261, 0); },
     11,
     11,
     {},
     kOk},
    {"UdfFileSetBesideAnIsoRoot",
     [] { return Udf(Only(true, false, true)); },
     [](const auto& image) { return TagSector(image, 256); },
     11,
     11,
     {},
     kOk},
    {"UdfCutAfterItsAnchor",
     [] {
       std::vector<uint8_t> image = Udf();
       image.resize(258 * kSector);
       return image;
     },
     [](const auto&) { return kNone; },
     0,
     kErrorEndOfFile,
     {},
     kOk},
    // Small images end before the places the mount looks at.
    {"IsoOfSeventeenSectors",
     [] {
       IsoImage image(22);
       IsoVolume primary;
       primary.root_location = 20;
       image.volume(16, primary);
       image.directory(20, {IsoFile("A.TXT", 21, 1)});
       image.bytes.resize(17 * kSector);  // the root's sectors are gone as well
       return image.bytes;
     },
     [](const auto&) { return kNone; },
     0,
     kOk,
     {},
     kErrorEndOfFile},
    {"UdfOfFewerThan257Sectors",
     [] { return Udf(Only(false, false, false)); },
     [](const auto&) { return kNone; },
     0,
     kOk,
     {"sub", "a.txt"},
     kOk},
    // Reads after the mount refuse what they were for.
    {"IsoFolderSector",
     [] { return IsoTreeWithDir({}, {}); },
     [](const auto&) { return uint64_t{21}; },
     11,
     kOk,
     {"DIR"},
     11},
    {"UdfFolderIdentifiers",
     [] { return Udf(); },
     [](const auto& image) { return TagSector(image, 257, 1); },
     11,
     kOk,
     {"sub"},
     11},
    {"UdfFileEntryOfAFile",
     [] { return Udf(); },
     [](const auto& image) { return TagSector(image, 261, 2); },
     11,
     kOk,
     {"sub", "a.txt"},
     11},
};

// What looking at `path` gives: the listing of a folder, the place of a file's data.
ErrorCode Reach(MediaVolume* volume, const MediaPath& path) {
  MediaOpenResult opened{};
  ErrorCode result = OpenMedia(volume, path, &opened);
  if (result != kOk) return result;
  if (opened.entry.kind == kMediaKindFolder) {
    std::vector<MediaChild> children;
    result = ListMedia(volume, path, &children);
  } else {
    uint64_t start = 0;
    result = volume->locate_data(opened.handle, &start);
  }
  volume->close_handle(opened.handle, kMediaCloseAll);
  return result;
}

class DamagedMedia : public ::testing::TestWithParam<Damage> {};

TEST_P(DamagedMedia, IsReportedWithTheDevicesCode) {
  Damage const& c = GetParam();
  std::vector<uint8_t> image = c.image();
  uint64_t const sector = c.sector(image);
  auto* device = new MemoryDevice(std::move(image));
  if (sector != kNone) {
    device->fail_at_ = sector * kSector + 100;
    device->fail_error_ = c.error;
  }
  MediaVolume* raw = nullptr;
  EXPECT_EQ(mount_media_device(&raw, device), c.mounted);
  VolumePtr volume(raw);
  if (c.mounted != kOk) {
    EXPECT_EQ(raw, nullptr);
    return;
  }
  ASSERT_NE(raw, nullptr);
  EXPECT_EQ(Reach(volume.get(), c.path), c.reached);
}

INSTANTIATE_TEST_SUITE_P(Cases, DamagedMedia, ::testing::ValuesIn(kDamage),
                         [](const ::testing::TestParamInfo<Damage>& info) { return std::string(info.param.name); });

// Damaged bytes, not failing reads: what the user reads beside the code
// names the structure and where it lies.
struct BadBytes {
  const char* name;
  std::vector<uint8_t> (*image)();
  void (*damage)(std::vector<uint8_t>& image);
  ErrorCode mounted;
  MediaPath path;     // reached when it mounts
  ErrorCode reached;  // what that gives
  const char* reason;
};

std::vector<uint8_t> IsoTree() { return IsoTreeWithDir({}, {}); }
std::vector<uint8_t> UdfAlone() { return Udf(Only(true, false, false)); }
void flip_tag_checksum(std::vector<uint8_t>& image, uint64_t sector) { image[sector * kSector + 4] ^= 0x01; }

const BadBytes kBadBytes[] = {
    {"IsoPrimaryDescriptor",
     IsoTree,
     [](auto& image) { image[16 * kSector + 1] = 'X'; },
     kOk,
     {},
     kErrorFileNotFound,
     "no file system: the image has no ISO 9660 volume and no readable UDF file set"},
    {"UdfAnchorsChecksums",
     UdfAlone,
     [](auto& image) {
       flip_tag_checksum(image, 256);
       flip_tag_checksum(image, image.size() / kSector - 1);
     },
     kErrorBadFormat,
     {},
     kOk,
     "no UDF anchor at sector 256 or at the end of the image (265 sectors)"},
    {"UdfLogicalVolumeChecksum",
     UdfAlone,
     [](auto& image) { flip_tag_checksum(image, TagSector(image, 6)); },
     kErrorBadFormat,
     {},
     kOk,
     "UDF volume descriptor at sector 34: tag checksum mismatch"},
    {"UdfFileSetChecksum",
     UdfAlone,
     [](auto& image) { flip_tag_checksum(image, TagSector(image, 256)); },
     kErrorBadFormat,
     {},
     kOk,
     "UDF file set descriptor at sector 257: tag checksum mismatch"},
    {"UdfFileSetWithoutTag",
     UdfAlone,
     [](auto& image) { store_le16(&image[TagSector(image, 256) * kSector], 0); },
     kErrorBadFormat,
     {},
     kOk,
     "UDF file set descriptor at sector 257: no descriptor tag"},
};

class DamagedBytes : public ::testing::TestWithParam<BadBytes> {};

TEST_P(DamagedBytes, SayWhereAndWhat) {
  BadBytes const& c = GetParam();
  std::vector<uint8_t> image = c.image();
  c.damage(image);
  failure_reason_clear();
  MediaVolume* raw = nullptr;
  ErrorCode result = mount_media_device(&raw, new MemoryDevice(std::move(image)));
  VolumePtr volume(raw);
  EXPECT_EQ(result, c.mounted);
  if (result == kOk) {
    result = Reach(volume.get(), c.path);
    EXPECT_EQ(result, c.reached);
  }
  EXPECT_EQ(result != kOk ? last_reason() : "", c.reason);
}

INSTANTIATE_TEST_SUITE_P(Cases, DamagedBytes, ::testing::ValuesIn(kBadBytes),
                         [](const ::testing::TestParamInfo<BadBytes>& info) { return std::string(info.param.name); });

// The packed image checks each block's digest: one flipped bit in block 0,
// which holds the volume descriptors, fails the mount with 11 whatever the
// compression, without verification first.
TEST(DamagedMedia, FlippedBitInBlockZeroOfAPackedImage) {
  std::vector<uint8_t> const image = IsoTreeWithDir({}, {});
  for (uint8_t const compression : {kPackedCompressionNone, kPackedCompressionLzma, kPackedCompressionDeflate}) {
    SCOPED_TRACE(static_cast<int>(compression));
    packer::Options options;
    options.block_size = 65536;
    options.compression = compression;
    Files files = pack(image, options);
    ASSERT_EQ(files.size(), 1u);
    files[0][kPackedHeaderSize + 5] ^= 0x01;  // stored blocks follow the header
    TempFolder temp;
    write_files(temp.path() / "damaged.pak", files);
    DeviceHolder holder;
    ASSERT_EQ(open_image(temp.path() / "damaged.pak", holder), kOk);
    MediaVolume* raw = nullptr;
    EXPECT_EQ(mount_media_device(&raw, holder.device), kErrorBadFormat);
    holder.device = nullptr;  // the mount owns it, and released it
    EXPECT_EQ(raw, nullptr);
  }
}

}  // namespace
}  // namespace sm::test
