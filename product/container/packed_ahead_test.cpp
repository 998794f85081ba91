// Decoding ahead on worker threads must not change a single result: the same
// reads through a device with it on and off give the same bytes and codes.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "container/registry.h"
#include "support/packed_images.h"
#include "support/reason.h"
#include "support/temp_folder.h"

namespace sm {
namespace {

using test::DeviceHolder;
using test::Files;
using test::TempFolder;

constexpr uint32_t kBlock = 16384;
constexpr uint32_t kBlocks = 40;

// Text-like blocks that compress, with a few random ones (kept raw) and zero
// ones (stored as nothing), and a short last block.
std::vector<uint8_t> sample_image() {
  std::vector<uint8_t> image(size_t(kBlocks) * kBlock - 6144);
  std::mt19937 rng(11);
  for (size_t i = 0; i < image.size(); ++i) {
    size_t block = i / kBlock;
    if (block % 9 == 4) image[i] = 0;
    else if (block % 7 == 5) image[i] = uint8_t(rng());
    else image[i] = uint8_t("decoded ahead of the reader "[i % 28] + (i / 3000) % 5);
  }
  return image;
}

packer::Options options(uint8_t compression, uint8_t digest) {
  packer::Options o;
  o.block_size = kBlock;
  o.compression = compression;
  o.digest = digest;
  o.lzma_level = 1;
  o.image_id[0] = 0x42;
  o.set_id[0] = 0x24;
  packer::Patch patch;
  patch.position = 5 * kBlock - 100;  // across a block boundary
  patch.payload.assign(300, 0x5A);
  o.patches.push_back(patch);
  return o;
}

// One step of a reader: a read (with or without a buffer) or close_files.
struct Step {
  uint64_t offset;
  uint32_t length;
  bool buffered;
  bool close;
};

struct Outcome {
  ErrorCode code;
  std::vector<uint8_t> bytes;
  std::string reason;  // a worker's failure tells the reader the same
  bool operator==(const Outcome&) const = default;
};

// With `settle`, every other read waits for the workers to finish the blocks
// ahead first, so that reads are served from their blocks whatever the
// timing; the rest race them.
std::vector<Outcome> run(SectorDevice* d, const std::vector<Step>& steps, bool settle) {
  std::vector<Outcome> out;
  for (const Step& s : steps) {
    if (settle && out.size() % 2 == 0) packed_image_wait_ahead(d);
    if (s.close) {
      d->close_files();
      continue;
    }
    Outcome o;
    if (s.buffered) o.bytes.assign(s.length, 0xCC);
    failure_reason_clear();
    o.code = d->read(s.offset, s.buffered ? o.bytes.data() : nullptr, s.length);
    if (o.code != kOk) o.reason = test::last_reason();
    out.push_back(std::move(o));
  }
  return out;
}

void forward(std::vector<Step>& steps, uint64_t from, uint64_t to, uint32_t length, bool buffered) {
  for (uint64_t at = from; at < to; at += length) steps.push_back({at, length, buffered, false});
}

// Forward in odd sizes that straddle blocks (with close_files on the way),
// the verification pass and a forward read after it, backward, random jumps,
// and forward runs broken by jumps; past the image end too.
std::vector<Step> reader_script(uint64_t size) {
  std::vector<Step> steps;
  forward(steps, 0, size / 2, 5000, true);
  steps.push_back({0, 0, false, true});
  forward(steps, size / 2, size + 7000, 5000, true);
  forward(steps, 0, size, 3 * kBlock, false);
  forward(steps, 0, size, 12000, true);
  for (uint64_t at = size; at >= 7000; at -= 7000) steps.push_back({at - 7000, 7000, true, false});
  std::mt19937 rng(5);
  for (int i = 0; i < 150; ++i) {
    uint64_t at = rng() % (size + kBlock);
    steps.push_back({at, uint32_t(1 + rng() % (3 * kBlock)), rng() % 4 != 0, false});
  }
  for (uint64_t start : {uint64_t(3000), size / 3, size / 5}) forward(steps, start, start + 8 * kBlock, 9000, true);
  return steps;
}

struct AheadCase {
  const char* name;
  uint8_t compression;
  uint8_t digest;
  bool damaged;
};

class PackedAhead : public testing::TestWithParam<AheadCase> {};

TEST_P(PackedAhead, SameBytesAndCodesWithDecodingAheadOnAndOff) {
  const AheadCase c = GetParam();
  std::vector<uint8_t> image = sample_image();
  Files files = test::pack(image, options(c.compression, c.digest));
  if (c.damaged) {
    // A byte in the middle of the stored blocks: one block fails its digest.
    files[0][kPackedHeaderSize + (files[0].size() - kPackedHeaderSize) / 3] ^= 0x10;
  }
  TempFolder folder;
  test::write_bytes(folder.path() / "a.img", files[0]);
  DeviceHolder off, on;
  ASSERT_EQ(test::open_image(folder.path() / "a.img", off), kOk);
  ASSERT_EQ(test::open_image(folder.path() / "a.img", on), kOk);
  packed_image_set_decode_ahead(off.device, 0);
  packed_image_set_decode_ahead(on.device, 2);
  EXPECT_EQ(packed_image_decode_ahead(on.device), 2u);

  const std::vector<Step> steps = reader_script(image.size());
  const std::vector<Outcome> without = run(off.device, steps, false);
  const std::vector<Outcome> with = run(on.device, steps, true);
  ASSERT_EQ(with.size(), without.size());
  size_t failures = 0;
  for (size_t i = 0; i < with.size(); ++i) {
    ASSERT_TRUE(with[i] == without[i]) << "read " << i << ": code " << with[i].code << " (" << with[i].reason
                                       << ") against " << without[i].code << " (" << without[i].reason << ")";
    failures += with[i].code != kOk;
    if (with[i].code != kOk) {
      EXPECT_NE(with[i].reason, "") << "read " << i;
    }
  }
  EXPECT_EQ(failures != 0, c.damaged);

  PackedImageSummary s;
  packed_image_summary(off.device, &s);
  EXPECT_EQ(s.blocks_decoded_ahead, 0u);
  packed_image_summary(on.device, &s);
  EXPECT_GT(s.blocks_decoded_ahead, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Methods, PackedAhead,
    testing::Values(AheadCase{"LzmaSha256", kPackedCompressionLzma, kPackedDigestSha256, false},
                    AheadCase{"LzmaSha256Damaged", kPackedCompressionLzma, kPackedDigestSha256, true},
                    AheadCase{"DeflateCrc32Damaged", kPackedCompressionDeflate, kPackedDigestCrc32, true},
                    AheadCase{"DeflateNoDigest", kPackedCompressionDeflate, kPackedDigestNone, false},
                    AheadCase{"StoredSha256Damaged", kPackedCompressionNone, kPackedDigestSha256, true}),
    [](const testing::TestParamInfo<AheadCase>& info) { return std::string(info.param.name); });

class PackedAheadFile : public testing::Test {
 protected:
  void SetUp() override {
    image_ = sample_image();
    test::write_bytes(path(), test::pack(image_, options(kPackedCompressionLzma, kPackedDigestSha256))[0]);
  }
  std::filesystem::path path() const { return folder_.path() / "f.img"; }
  TempFolder folder_;
  std::vector<uint8_t> image_;
};

uint64_t blocks_ahead(SectorDevice* d) {
  packed_image_wait_ahead(d);
  PackedImageSummary s;
  packed_image_summary(d, &s);
  return s.blocks_decoded_ahead;
}

// Scattered reads (one file's bytes here and there) never start the workers;
// a reader in order does after a few reads, neither reads a little behind it
// (files read out of order) nor small lookups far behind (the directory
// sectors between files) stop it, and a jump does.
TEST_F(PackedAheadFile, StartsAfterReadsInOrderAndStopsAtAJump) {
  DeviceHolder d;
  ASSERT_EQ(test::open_image(path(), d), kOk);
  packed_image_set_decode_ahead(d.device, 2);
  std::vector<uint8_t> b(6000);
  for (uint64_t block : {20, 3, 30, 11, 25}) {
    ASSERT_EQ(d->read(block * kBlock, b.data(), 6000), kOk);
    ASSERT_EQ(d->read(block * kBlock + 6000, b.data(), 6000), kOk);
  }
  EXPECT_EQ(blocks_ahead(d.device), 0u);

  for (uint64_t at = 0; at < 4 * kBlock; at += 8192) {
    ASSERT_EQ(d->read(at, b.data(), 6000), kOk);
    ASSERT_EQ(d->read(at < 5000 ? 0 : at - 5000, b.data(), 6000), kOk);  // files out of order
    ASSERT_EQ(d->read(2048, b.data(), 2048), kOk);
  }
  const uint64_t ahead = blocks_ahead(d.device);
  EXPECT_GT(ahead, 0u);

  ASSERT_EQ(d->read(kBlock, b.data(), 6000), kOk);
  ASSERT_EQ(d->read(kBlock + 6000, b.data(), 6000), kOk);
  EXPECT_EQ(blocks_ahead(d.device), ahead);
}

// A few files stored elsewhere, read between the files of one folder, take
// the reader away from its run and back: the window waits for it there and
// moves on as soon as it is back.
TEST_F(PackedAheadFile, KeepsGoingAfterAReadAwayFromItsRun) {
  DeviceHolder d;
  ASSERT_EQ(test::open_image(path(), d), kOk);
  packed_image_set_decode_ahead(d.device, 2);
  std::vector<uint8_t> b(6000);
  uint64_t at = 0;
  for (; at < 3 * kBlock; at += 6000) ASSERT_EQ(d->read(at, b.data(), 6000), kOk);
  const uint64_t before = blocks_ahead(d.device);
  ASSERT_GT(before, 0u);

  for (uint64_t away : {30 * kBlock, 30 * kBlock + 6000}) ASSERT_EQ(d->read(away, b.data(), 6000), kOk);
  EXPECT_EQ(blocks_ahead(d.device), before);
  // Two reads back are too few to start a run afresh.
  for (int i = 0; i < 2; ++i, at += 6000) ASSERT_EQ(d->read(at, b.data(), 6000), kOk);
  EXPECT_GT(blocks_ahead(d.device), before);
}

// Releasing the device (or turning decoding ahead off) while workers are in
// the middle of blocks waits for them; the sanitizers see no leak and no
// touch of freed memory.
TEST_F(PackedAheadFile, ReleaseInTheMiddleOfAForwardRead) {
  for (int round = 0; round < 8; ++round) {
    DeviceHolder d;
    ASSERT_EQ(test::open_image(path(), d), kOk);
    packed_image_set_decode_ahead(d.device, 3);
    std::vector<uint8_t> b(6000);
    for (uint64_t at = 0; at < uint64_t(round + 5) * 6000; at += 6000) {
      ASSERT_EQ(d->read(at, b.data(), 6000), kOk);
      ASSERT_EQ(memcmp(b.data(), image_.data() + at, 6000), 0);
    }
    if (round % 2 == 1) packed_image_set_decode_ahead(d.device, 0);
  }
}

}  // namespace
}  // namespace sm
