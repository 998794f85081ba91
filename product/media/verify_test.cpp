#include "media/verify.h"

#include <gtest/gtest.h>

#include <vector>

#include "support/packed_images.h"
#include "media/media_test_util.h"
#include "support/iso_builder.h"
#include "support/temp_folder.h"
#include "support/udf_image_builder.h"

namespace sm::test {
namespace {

class RecordingSink final : public ProgressSink {
 public:
  uint8_t report_progress(uint64_t done, uint64_t total) override {
    calls.push_back({done, total});
    return calls.size() == stop_at ? 1 : 0;
  }
  void finish_progress() override { ++finished; }

  std::vector<std::pair<uint64_t, uint64_t>> calls;
  size_t stop_at = 0;  // 1-based call that answers stop; 0: never
  int finished = 0;
};

std::vector<uint64_t> ReadOffsets(const MemoryDevice* device, size_t from) {
  std::vector<uint64_t> offsets;
  for (size_t i = from; i < device->reads_.size(); ++i) {
    EXPECT_TRUE(device->reads_[i].checked_only);
    EXPECT_EQ(device->reads_[i].length, kVerifyStep);
    offsets.push_back(device->reads_[i].offset);
  }
  return offsets;
}

// Steps of 256 KiB over the whole sectors, each reported before it is read.
struct VerifyCase {
  const char* what;
  size_t image_bytes;
  uint64_t fail_at;  // a read covering this byte fails with fail_error
  ErrorCode fail_error;
  size_t stop_at;  // 1-based report that answers stop; 0: never
  ErrorCode result;
  std::vector<uint64_t> steps;
};

TEST(Verify, StepsOverTheWholeSectorsUntilAnErrorOrAStop) {
  const uint64_t kNever = ~uint64_t{0};
  const std::vector<VerifyCase> cases = {
      {"whole image", 1000000, kNever, kOk, 0, kOk, {0, 262144, 524288, 786432}},
      {"first error ends at its step", 1000000, 600000, kErrorBadFormat, 0, kErrorBadFormat, {0, 262144, 524288}},
      {"stop ends after the step", 1000000, kNever, kOk, 1, kOk, {0}},
      {"stop after a failed step", 1000000, 10, kErrorEndOfFile, 1, kErrorEndOfFile, {0}},
      {"less than a sector reads nothing", 2047, kNever, kOk, 0, kOk, {}},
  };
  for (const VerifyCase& c : cases) {
    SCOPED_TRACE(c.what);
    MemoryDevice* device = nullptr;
    VolumePtr volume = MountBytes(std::vector<uint8_t>(c.image_bytes), &device);
    ASSERT_TRUE(volume);
    size_t const mount_reads = device->reads_.size();
    device->fail_at_ = c.fail_at;
    device->fail_error_ = c.fail_error;
    RecordingSink sink;
    sink.stop_at = c.stop_at;
    EXPECT_EQ(volume->verify(&sink), c.result);
    std::vector<std::pair<uint64_t, uint64_t>> expected_calls;
    for (uint64_t step : c.steps) expected_calls.push_back({step, c.image_bytes / 2048 * 2048});
    EXPECT_EQ(sink.calls, expected_calls);
    EXPECT_EQ(sink.finished, 0);
    EXPECT_EQ(ReadOffsets(device, mount_reads), c.steps);
  }
}

TEST(Verify, WithoutASinkTheSameStepsAreRead) {
  MemoryDevice* device = nullptr;
  VolumePtr volume = MountBytes(std::vector<uint8_t>(1000000), &device);
  ASSERT_TRUE(volume);
  size_t const mount_reads = device->reads_.size();
  EXPECT_EQ(volume->verify(nullptr), kOk);
  EXPECT_EQ(ReadOffsets(device, mount_reads), (std::vector<uint64_t>{0, 262144, 524288, 786432}));
}

// An image cut short reads cleanly as far as it goes; what its file system
// records tells verification that data is missing.
TEST(Verify, ImageShorterThanItsFileSystemRecordsIsIncomplete) {
  std::vector<uint8_t> const iso = IsoTreeWithDir({}, {});
  std::vector<uint8_t> const udf = UdfImageBuilder().build();
  struct Case {
    const char* what;
    std::vector<uint8_t> image;
    size_t cut_to;  // 0: whole
    ErrorCode expected;
  };
  std::vector<Case> const cases = {
      {"whole ISO 9660", iso, 0, kOk},
      {"ISO 9660 cut to 24 of 32 sectors", iso, 24 * 2048, kErrorEndOfFile},
      {"ISO 9660 one byte short", iso, iso.size() - 1, kErrorEndOfFile},
      {"whole UDF", udf, 0, kOk},
      // Cut behind the structures the mount reads (a cut through them fails
      // the mount): the partition's recorded end lies beyond.
      {"UDF without its last two sectors", udf, udf.size() - 2 * 2048, kErrorEndOfFile},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> bytes = c.image;
    if (c.cut_to != 0) bytes.resize(c.cut_to);
    MemoryDevice* device = nullptr;
    VolumePtr mounted = MountBytes(bytes, &device);
    ASSERT_TRUE(mounted);
    size_t const mount_reads = device->reads_.size();
    EXPECT_EQ(mounted->verify(nullptr), c.expected);
    EXPECT_GE(mounted->recorded_size(), c.cut_to);
    if (c.expected != kOk) {
      EXPECT_EQ(device->reads_.size(), mount_reads);  // refused before reading
    }
  }
}

// A packed image whose stored block 9 (of 64 KiB blocks) has a damaged byte:
// verification stops with 11 at the step that covers it, without decoding.
TEST(Verify, DamagedPackedBlockFailsAtItsStep) {
  std::vector<uint8_t> image(999424);  // whole sectors, as the packer takes them
  for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 13 % 256);
  packer::Options options;
  options.block_size = 65536;
  options.compression = kPackedCompressionNone;
  Files files = pack(image, options);
  ASSERT_EQ(files.size(), 1u);
  files[0][kPackedHeaderSize + 9 * 65536 + 100] ^= 0xFF;  // stored blocks follow the header
  TempFolder temp;
  write_files(temp.path() / "damaged.pak", files);
  DeviceHolder holder;
  ASSERT_EQ(open_image(temp.path() / "damaged.pak", holder), kOk);
  MediaVolume* raw = nullptr;
  ASSERT_EQ(mount_media_device(&raw, holder.device), kOk);
  holder.device = nullptr;  // the volume owns it now
  VolumePtr volume(raw);
  RecordingSink sink;
  EXPECT_EQ(volume->verify(&sink), kErrorBadFormat);
  std::vector<std::pair<uint64_t, uint64_t>> const expected = {{0, 999424}, {262144, 999424}, {524288, 999424}};
  EXPECT_EQ(sink.calls, expected);
}

}  // namespace
}  // namespace sm::test
