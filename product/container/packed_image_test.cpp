/*
 * Tests reading packed disc images end to end. Each test builds bytes with sample_image, packs
 * them with test::pack under options from options(), writes the parts to a TempFolder, and opens
 * the first file with open_image or test::probe_image. It then checks the returned ErrorCode, the
 * text from test::last_reason and the bytes read back. Round trips cover the listed compression
 * methods, digest methods and layouts. Further groups cover signed executables, finding and
 * damaging parts, headers, trailers and tables edited and resealed through Editable, tail records,
 * per-block failures and patches.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>

#include "container/registry.h"
#include "support/packed_images.h"
#include "support/pe_builder.h"
#include "support/reason.h"
#include "support/temp_folder.h"

namespace sm {
namespace {

using test::DeviceHolder;
using test::Files;
using test::TempFolder;

using test::open_image;

// Runs only the probe step on a path, with a DeviceHolder that is dropped on return, so callers
// see just the probe's code.
ErrorCode probe_only(const std::filesystem::path& path) {
  DeviceHolder holder;
  return test::probe_image(path, holder);
}

// A disc image with every kind of block: text-like (compresses), random (stays
// raw), zeros (stored as nothing), and a short last block.
std::vector<uint8_t> sample_image(uint32_t sectors = 45) {
  // With the default 45 sectors the image is 92160 bytes. In 16 KiB blocks that is six blocks, and
  // the last holds 92160 - 5 * 16384 = 10240 bytes. Sectors 8 to 15 are exactly block 1 and
  // sectors 16 to 23 are exactly block 2.
  std::vector<uint8_t> image(size_t(sectors) * 2048);
  // A fixed seed makes the random block the same on every run, so reasons that quote sizes and
  // offsets stay stable.
  std::mt19937 rng(7);
  for (size_t i = 0; i < image.size(); ++i) {
    size_t sector = i / 2048;
    if (sector >= 8 && sector < 16) image[i] = 0;                     // one zero block at 16 KiB blocks
    else if (sector >= 16 && sector < 24) image[i] = uint8_t(rng());  // incompressible
    else image[i] = uint8_t("selfmount packed image "[i % 23] + (i / 4096) % 3);
  }
  return image;
}

// Fixed identifiers and settings make two packs of the same image byte-identical. Tests change
// image_id to make a file belong to another image.
packer::Options options(uint8_t compression, uint8_t digest, uint32_t block_size = 16384) {
  packer::Options o;
  o.block_size = block_size;
  o.compression = compression;
  o.digest = digest;
  o.lzma_level = 1;
  // The image_id bytes are 0x10..0x1F and the set_id bytes are 0x80..0x8F. The trailer's image_id
  // must match the header's for the trailer to be accepted.
  for (int i = 0; i < 16; ++i) {
    o.image_id[i] = uint8_t(0x10 + i);
    o.set_id[i] = uint8_t(0x80 + i);
  }
  o.threads = 2;
  return o;
}

// Shared check that a device opened from a packed image returns exactly the image, past-end zeros,
// and correct data after its files are closed.
void expect_reads_back(SectorDevice* d, const std::vector<uint8_t>& image) {
  ASSERT_EQ(d->total_size(), image.size());
  EXPECT_EQ(d->sector_size(), 2048u);
  EXPECT_EQ(d->session_count(), 0u);
  // Odd-sized reads straddle blocks and parts.
  std::vector<uint8_t> back(image.size());
  // 5000 is a multiple of neither 2048 nor 16384, so reads start mid-sector and cross block and
  // part boundaries. With 92160 bytes the last read is 2160 bytes.
  for (size_t at = 0; at < image.size(); at += 5000) {
    uint32_t n = uint32_t(std::min<size_t>(5000, image.size() - at));
    ASSERT_EQ(d->read(at, back.data() + at, n), kOk) << "at " << at;
  }
  EXPECT_TRUE(back == image);
  // The verification pass reads with no buffer; a read after it decodes.
  EXPECT_EQ(d->read(0, nullptr, uint32_t(image.size())), kOk);
  std::vector<uint8_t> again(image.size());
  EXPECT_EQ(d->read(0, again.data(), uint32_t(image.size())), kOk);
  EXPECT_TRUE(again == image);
  // Past the end: zeros and success.
  std::vector<uint8_t> tail(4096, 0xEE);
  // This read starts on the last sector and runs 2048 bytes past the end. The first half must
  // match the image and the second half must come back zero.
  EXPECT_EQ(d->read(image.size() - 2048, tail.data(), 4096), kOk);
  EXPECT_TRUE(std::equal(tail.begin(), tail.begin() + 2048, image.end() - 2048));
  EXPECT_TRUE(std::all_of(tail.begin() + 2048, tail.end(), [](uint8_t b) { return b == 0; }));
  std::fill(tail.begin(), tail.end(), 0xEE);
  // A read wholly beyond the end still succeeds and overwrites the 0xEE fill with zeros.
  EXPECT_EQ(d->read(image.size() + 100000, tail.data(), 4096), kOk);
  EXPECT_TRUE(std::all_of(tail.begin(), tail.end(), [](uint8_t b) { return b == 0; }));
  // close_files between reads: the next read reopens the parts.
  d->close_files();
  std::vector<uint8_t> some(3000);
  EXPECT_EQ(d->read(40000, some.data(), 3000), kOk);
  EXPECT_TRUE(std::equal(some.begin(), some.end(), image.begin() + 40000));
}

// Part size that splits a data stream into three parts.
uint64_t three_part_size(const std::vector<uint8_t>& image, packer::Options o) {
  // o is a copy, so clearing part_size here leaves the caller's options untouched. The single-file
  // pack only measures the stream.
  o.part_size = 0;
  Files single = test::pack(image, o);
  // The stream is the single file minus the header, the trailer and the stub rounded up to 32
  // bytes.
  uint64_t stream = single[0].size() - kPackedHeaderSize - kPackedTrailerSize -
                    (o.stub.empty() ? 0 : packed_round_up(o.stub.size(), 32));
  // A first part that carries a stub starts with at least kCabinetStubSize bytes, or the rounded
  // stub if that is larger.
  uint64_t prefix = o.stub.empty() ? 0 : std::max<uint64_t>(kCabinetStubSize, packed_round_up(o.stub.size(), 32));
  // Each part gets a third of the stream plus 64 bytes of slack, on top of the fixed header,
  // trailer and stub overheads. The stream then needs three parts, which the callers assert.
  return stream / 3 + 64 + prefix + kPackedHeaderSize + kPackedTrailerSize;
}

// Stub layouts put a PE executable built by test::build_pe in front of the data. ThreeParts
// layouts split the data with three_part_size.
enum class Layout { kStandalone, kStub, kThreeParts, kStubThreeParts };

// One parameter set: a compression constant, a digest constant and a Layout.
struct RoundTripCase {
  uint8_t compression;
  uint8_t digest;
  Layout layout;
};

class PackedRoundTrip : public testing::TestWithParam<RoundTripCase> {};

// Packs the sample image under one case, writes it, opens it and requires a byte-for-byte read
// back.
TEST_P(PackedRoundTrip, ReadsBackByteForByte) {
  const RoundTripCase c = GetParam();
  std::vector<uint8_t> image = sample_image();
  packer::Options o = options(c.compression, c.digest);
  // The stub only affects the first file, which is then named .exe.
  if (c.layout == Layout::kStub || c.layout == Layout::kStubThreeParts) o.stub = test::build_pe();
  // three_part_size is computed after the stub is set, so the stub's prefix is counted in the part
  // size.
  if (c.layout == Layout::kThreeParts || c.layout == Layout::kStubThreeParts) o.part_size = three_part_size(image, o);
  Files files = test::pack(image, o);
  if (o.part_size != 0) {
    ASSERT_EQ(files.size(), 3u);
  }
  TempFolder folder;
  // test::write_files names the other parts after this first path.
  auto first = folder.path() / (o.stub.empty() ? "media.img" : "media.exe");
  test::write_files(first, files);
  DeviceHolder d;
  ASSERT_EQ(open_image(first, d), kOk);
  expect_reads_back(d.device, image);
}

// 3 compressions x 3 digests x 4 layouts gives 36 cases.
std::vector<RoundTripCase> all_round_trips() {
  std::vector<RoundTripCase> cases;
  for (uint8_t c : {kPackedCompressionNone, kPackedCompressionDeflate, kPackedCompressionLzma}) {
    for (uint8_t g : {kPackedDigestNone, kPackedDigestCrc32, kPackedDigestSha256}) {
      for (Layout l : {Layout::kStandalone, Layout::kStub, Layout::kThreeParts, Layout::kStubThreeParts}) {
        cases.push_back({c, g, l});
      }
    }
  }
  return cases;
}
INSTANTIATE_TEST_SUITE_P(All, PackedRoundTrip, testing::ValuesIn(all_round_trips()));

// ---- signed executables ------------------------------------------------------------

class PackedSigned : public testing::Test {
 protected:
  // A media .exe in three parts whose executable then gets a certificate table.
  ErrorCode open_signed(uint8_t digest, bool carrier_parts, DeviceHolder& d) {
    // LZMA with a stub, split into three parts. carrier_parts chooses how the parts are packed
    // when they sit beside the executable.
    packer::Options o = options(kPackedCompressionLzma, digest);
    o.stub = test::build_pe();
    o.carrier_parts = carrier_parts;
    o.part_size = three_part_size(image_, o);
    Files files = test::pack(image_, o);
    EXPECT_EQ(files.size(), 3u);
    // Records the executable's size before the certificate table is appended.
    exe_size_ = files[0].size();
    // Appends a certificate table to files[0], the executable, directly after its trailer.
    test::append_certificate(files[0]);
    first_ = folder_.path() / "media.exe";
    test::write_files(first_, files);
    return open_image(first_, d);
  }
  std::vector<uint8_t> image_ = sample_image();
  TempFolder folder_;
  std::filesystem::path first_;
  size_t exe_size_ = 0;
};

// With SHA-256 block digests a split, signed executable opens and reads back whole.
TEST_F(PackedSigned, SplitAndSignedWithSha256LoadsAndReadsBack) {
  DeviceHolder d;
  ASSERT_EQ(open_signed(kPackedDigestSha256, true, d), kOk);
  expect_reads_back(d.device, image_);
}

// The same layout with CRC-32 digests is refused at open with kErrorBadFormat.
TEST_F(PackedSigned, SplitAndSignedWithCrc32IsRefused) {
  DeviceHolder d;
  EXPECT_EQ(open_signed(kPackedDigestCrc32, true, d), kErrorBadFormat);
}

// Without carrier parts the open succeeds, but the first read finds no part 0.
TEST_F(PackedSigned, PlainPartFilesArePassedOverBesideASignedExecutable) {
  DeviceHolder d;
  ASSERT_EQ(open_signed(kPackedDigestSha256, false, d), kOk);
  std::vector<uint8_t> buffer(2048);
  // The missing part surfaces as kErrorEndOfFile on the read, not at the open.
  EXPECT_EQ(d->read(0, buffer.data(), 2048), kErrorEndOfFile);
  // The executable is the last part; the part files before it count from .001.
  EXPECT_EQ(test::last_reason(), "part 0 (media.exe.001) missing");
}

TEST_F(PackedSigned, SignedExecutableWithoutTrailerIsRefused) {
  // The signature must follow the trailer directly; a gap hides the trailer.
  packer::Options o = options(kPackedCompressionLzma, kPackedDigestSha256);
  o.stub = test::build_pe();
  Files files = test::pack(image_, o);
  // Pads 64 zero bytes between the trailer and the certificate. The reader then does not find the
  // trailer, and the open fails with kErrorBadFormat.
  files[0].resize(files[0].size() + 64, 0);
  test::append_certificate(files[0]);
  first_ = folder_.path() / "media.exe";
  test::write_files(first_, files);
  DeviceHolder d;
  EXPECT_EQ(open_image(first_, d), kErrorBadFormat);
}

// ---- part search -------------------------------------------------------------------

class PackedParts : public testing::Test {
 protected:
  // No compression and no digest, so each part's payload is a plain slice of the image. Three
  // parts are required before any test runs.
  void SetUp() override {
    o_ = options(kPackedCompressionNone, kPackedDigestNone);
    o_.part_size = three_part_size(image_, o_);
    files_ = test::pack(image_, o_);
    ASSERT_EQ(files_.size(), 3u);
    first_ = folder_.path() / "disc.img";
  }
  // Image bytes held by part k (no compression: the data stream is the image).
  std::pair<uint64_t, uint64_t> range(uint32_t k) {
    // Sums the payloads of the parts before k, each being the file size minus one header. The
    // tests use this only for part 1, the middle part.
    uint64_t start = 0;
    for (uint32_t i = 0; i < k; ++i) start += files_[i].size() - kPackedHeaderSize;
    return {start, start + files_[k].size() - kPackedHeaderSize};
  }
  std::vector<uint8_t> image_ = sample_image();
  packer::Options o_;
  Files files_;
  TempFolder folder_;
  std::filesystem::path first_;
};

// Part order must come from each header's part index, not from file names.
TEST_F(PackedParts, OrderComesFromThePartIndexNotTheName) {
  test::write_bytes(first_, files_[0]);
  // Named so that sorting by name would put part 2 (.AAA) before part 1 (.zzz).
  test::write_bytes(first_.string() + ".AAA", files_[2]);
  test::write_bytes(first_.string() + ".zzz", files_[1]);
  // Strays that match the pattern: another image, and no image at all.
  packer::Options other = o_;
  // Flipping one bit of image_id makes the .bak file a valid packed image that belongs to another
  // image.
  other.image_id[0] ^= 1;
  other.part_size = 0;
  test::write_bytes(first_.string() + ".bak", test::pack(image_, other)[0]);
  test::write_bytes(first_.string() + ".txt", std::vector<uint8_t>(4096, 'x'));
  // A directory matching the name pattern must also be passed over.
  std::filesystem::create_directory(first_.string() + ".dir");
  DeviceHolder d;
  ASSERT_EQ(open_image(first_, d), kOk);
  expect_reads_back(d.device, image_);
}

// The missing middle part is named .002 on disk, so no file holds part 1. Only reads that touch
// part 1's range may fail.
TEST_F(PackedParts, MissingMiddlePartFailsOnlyReadsInsideIt) {
  test::write_bytes(first_, files_[0]);
  test::write_bytes(first_.string() + ".002", files_[2]);
  DeviceHolder d;
  ASSERT_EQ(open_image(first_, d), kOk);
  auto [start, end] = range(1);
  std::vector<uint8_t> b(2048);
  // The last sector before part 1 comes from part 0 and must succeed.
  EXPECT_EQ(d->read(start - 2048, b.data(), 2048), kOk);
  EXPECT_TRUE(std::equal(b.begin(), b.end(), image_.begin() + start - 2048));
  EXPECT_EQ(d->read(start, b.data(), 2048), kErrorEndOfFile);
  // This read starts 1024 bytes before part 1 ends and runs 1024 bytes into part 2. It touches
  // part 1, so it fails.
  EXPECT_EQ(d->read(end - 1024, b.data(), 2048), kErrorEndOfFile);
  // The first bytes of part 2 read correctly even though part 1 is absent.
  EXPECT_EQ(d->read(end, b.data(), 2048), kOk);
  EXPECT_TRUE(std::equal(b.begin(), b.end(), image_.begin() + end));
}

// Parts missing, cut short or mislabelled: the failure names the part and
// its file, at the open or at the first read that needs the part.
struct PartDamage {
  // Used as the test name suffix.
  const char* name;
  void (*damage)(Files& files);
  // Expected code from open_image.
  ErrorCode opened;
  ErrorCode read_part_1;  // reading the first bytes part 1 holds, when it opened
  // Expected test::last_reason text when the open or the read fails. It is compared with an empty
  // string only when both succeed.
  const char* reason;
};

// Drops the given number of bytes from the end of a part.
void cut(std::vector<uint8_t>& part, size_t bytes) { part.resize(part.size() - bytes); }

// A lost or short part before the last is caught at open or at a read. A lost or short last part
// is caught at open, because it holds the trailer.
const PartDamage kPartDamage[] = {
    {"MiddlePartMissing", [](Files& f) { f.erase(1); }, kOk, kErrorEndOfFile, "part 1 (disc.img.001) missing"},
    {"LastPartMissing", [](Files& f) { f.erase(2); }, kErrorEndOfFile, kOk,
     "no image trailer: the last part is missing or cut short"},
    {"FirstPartShort", [](Files& f) { cut(f[0], 64); }, kErrorBadFormat, kOk, "part 0 (disc.img) is 64 bytes short"},
    {"MiddlePartShort", [](Files& f) { cut(f[1], 32); }, kErrorBadFormat, kOk,
     "part 1 (disc.img.001) is 32 bytes short"},
    {"LastPartShort", [](Files& f) { cut(f[2], 96); }, kErrorEndOfFile, kOk,
     "no image trailer: the last part is missing or cut short"},
    {"PartStartsTooLate",
     [](Files& f) {
       // Moves part 1's logical_start 32 bytes later and re-encodes the header. The gap is
       // reported against part 0 as 32 bytes short.
       PackedHeader h;
       packed_header_decode(f[1].data(), &h);
       h.logical_start += 32;
       packed_header_encode(h, f[1].data());
     },
     kErrorBadFormat, kOk, "part 0 (disc.img) is 32 bytes short"},
};

// Reuses the three-part fixture with a PartDamage parameter.
class PackedPartDamage : public PackedParts, public testing::WithParamInterface<PartDamage> {};

TEST_P(PackedPartDamage, NamesThePart) {
  const PartDamage& c = GetParam();
  // Damages a copy, so the fixture's files_ stay intact.
  Files files = files_;
  c.damage(files);
  test::write_files(first_, files);
  DeviceHolder d;
  // Clears any earlier reason so that only this open or read can set the one compared below.
  failure_reason_clear();
  ErrorCode result = open_image(first_, d);
  EXPECT_EQ(result, c.opened);
  if (result == kOk) {
    std::vector<uint8_t> b(2048);
    // Reads the first sector of part 1, only when the open succeeded.
    result = d->read(range(1).first, b.data(), 2048);
    EXPECT_EQ(result, c.read_part_1);
  }
  EXPECT_EQ(result != kOk ? test::last_reason() : "", c.reason);
}
INSTANTIATE_TEST_SUITE_P(All, PackedPartDamage, testing::ValuesIn(kPartDamage),
                         [](const testing::TestParamInfo<PartDamage>& i) { return std::string(i.param.name); });

// ---- malformed images ----------------------------------------------------------------

// One standalone image opened as bytes, changed, and sealed again so that only
// the intended rule breaks.
struct Editable {
  // Bytes of one standalone packed file. The helpers locate its areas from the end: metadata sits
  // right before the trailer, and the digest table and stored-size index sit before the metadata.
  std::vector<uint8_t> bytes;
  // The trailer occupies the last kPackedTrailerSize bytes.
  size_t trailer_at() const { return bytes.size() - kPackedTrailerSize; }
  PackedTrailer trailer() const {
    PackedTrailer t;
    packed_trailer_decode(bytes.data() + trailer_at(), &t);
    return t;
  }
  // Example: 6 blocks with CRC-32 and compression gives metadata_size + round_up(24, 32) +
  // round_up(24, 32) = metadata_size + 64.
  uint64_t tables_size(const PackedTrailer& t) const {
    uint64_t s = t.metadata_size;
    if (t.digest_method == kPackedDigestCrc32) s += packed_round_up(t.block_count * 4, 32);
    if (t.digest_method == kPackedDigestSha256) s += packed_round_up(t.block_count * 32, 32);
    if (t.compression_method != 0) s += packed_round_up(t.block_count * 4, 32);
    return s;
  }
  // Start of the digest table, the first of the tables.
  size_t tables_at(const PackedTrailer& t) const { return size_t(trailer_at() - tables_size(t)); }
  // The stored-size index follows the CRC-32 table. The malformed cases use it with the default
  // CRC-32 digest.
  size_t index_at(const PackedTrailer& t) const {
    return tables_at(t) + size_t(t.digest_method == kPackedDigestCrc32 ? packed_round_up(t.block_count * 4, 32) : 0);
  }
  // Writes the trailer with a fresh CRC-32 image digest over the tables.
  void seal(PackedTrailer t, size_t tables_length) {
    // Encodes the edited trailer first. When the digest is CRC-32, it then recomputes the image
    // digest and encodes the trailer again.
    uint8_t* tb = bytes.data() + trailer_at();
    packed_trailer_encode(t, tb);
    if (t.digest_method == kPackedDigestCrc32) {
      // The digest covers the given tables_length bytes before the trailer, followed by trailer
      // bytes 8 to 128.
      std::vector<uint8_t> covered(bytes.begin() + (trailer_at() - tables_length), bytes.begin() + trailer_at());
      covered.insert(covered.end(), tb + 8, tb + 128);
      // The CRC is stored little-endian in the first four bytes of image_digest, and the remaining
      // bytes are zero.
      memset(t.image_digest, 0, sizeof t.image_digest);
      store_le32(t.image_digest, crc32_update(0, covered.data(), covered.size()));
      packed_trailer_encode(t, tb);
    }
  }
  // Covers the tables as sized by this trailer. Use it when the table sizes did not change.
  void seal(const PackedTrailer& t) { seal(t, size_t(tables_size(t))); }
};

// Default: Deflate with CRC-32 digests, optionally with patches stored as metadata records.
Editable editable(uint8_t compression = kPackedCompressionDeflate, uint8_t digest = kPackedDigestCrc32,
                  std::vector<packer::Patch> patches = {}) {
  packer::Options o = options(compression, digest);
  o.patches = std::move(patches);
  // part_size stays at 0, so pack gives one standalone file.
  return Editable{test::pack(sample_image(), o)[0]};
}

struct MalformedCase {
  const char* name;
  void (*edit)(Editable&);
  ErrorCode expected;
  const char* reason;  // what the user reads beside the code
};

// Decodes, changes and re-encodes the header. Re-encoding keeps the header valid, so those cases
// report the changed field rather than the CRC mismatch that HeaderCrc gets.
void set_header(Editable& e, void (*change)(PackedHeader&)) {
  PackedHeader h;
  packed_header_decode(e.bytes.data(), &h);
  change(h);
  packed_header_encode(h, e.bytes.data());
}

// Measures the tables before the change. Edits to block_count or metadata_size would otherwise
// move the range the digest covers, and the digest check would trip instead of the intended rule.
void change_trailer(Editable& e, void (*change)(PackedTrailer&)) {
  PackedTrailer t = e.trailer();
  size_t tables = size_t(e.tables_size(t));
  change(t);
  e.seal(t, tables);
}

// Each entry breaks one rule. Header faults give kErrorBadFormat. Trailer identity faults look
// like a missing trailer (kErrorEndOfFile). Unknown methods and counts give kErrorUnknownRevision,
// and bad sizes give kErrorBadFormat.
const MalformedCase kMalformed[] = {
    {"HeaderTag", [](Editable& e) { e.bytes[0] = 'X'; }, kErrorBadFormat, ""},
    {"HeaderCrc", [](Editable& e) { e.bytes[20] ^= 1; }, kErrorBadFormat,
     "packed image header at byte 0: CRC-32 mismatch"},
    {"HeaderVersion0", [](Editable& e) { set_header(e, [](PackedHeader& h) { h.version = 0; }); }, kErrorBadFormat,
     "packed image header at byte 0: version 0"},
    {"HeaderMinReader2", [](Editable& e) { set_header(e, [](PackedHeader& h) { h.min_reader_version = 2; }); },
     kErrorBadFormat, "packed image header at byte 0: needs a reader of version 2"},
    {"HeaderTypeIsoUpperCase",
     [](Editable& e) { set_header(e, [](PackedHeader& h) { memcpy(h.image_type, "ISO\0\0", 5); }); }, kOk, ""},
    {"HeaderTypeIsoPlus", [](Editable& e) { set_header(e, [](PackedHeader& h) { memcpy(h.image_type, "isoxx", 5); }); },
     kErrorBadFormat, "packed image header at byte 0: its image type is not iso"},
    {"HeaderPartIndex1", [](Editable& e) { set_header(e, [](PackedHeader& h) { h.part_index = 1; }); }, kErrorBadFormat,
     "bad.img is part 1 of a packed image, not its first file"},
    {"HeaderVersionHigherIsFine", [](Editable& e) { set_header(e, [](PackedHeader& h) { h.version = 9; }); }, kOk, ""},
    {"SizeNotMultipleOf32", [](Editable& e) { e.bytes.push_back(0); }, kErrorEndOfFile,
     "no image trailer: the last part is missing or cut short"},
    {"TrailerCrc", [](Editable& e) { e.bytes[e.trailer_at() + 70] ^= 1; }, kErrorEndOfFile,
     "image trailer at byte 17056 of part 0: CRC-32 mismatch"},
    {"TrailerImageId", [](Editable& e) { change_trailer(e, [](PackedTrailer& t) { t.image_id[3] ^= 1; }); },
     kErrorEndOfFile, "image trailer at byte 17056 of part 0: belongs to another image"},
    {"TrailerVersion0", [](Editable& e) { change_trailer(e, [](PackedTrailer& t) { t.version = 0; }); },
     kErrorEndOfFile, "image trailer at byte 17056 of part 0: needs a newer reader"},
    {"TrailerTypeOther",
     [](Editable& e) { change_trailer(e, [](PackedTrailer& t) { memcpy(t.image_type, "udf", 3); }); }, kErrorEndOfFile,
     "image trailer at byte 17056 of part 0: its image type is not iso"},
    {"DigestMethod3", [](Editable& e) { change_trailer(e, [](PackedTrailer& t) { t.digest_method = 3; }); },
     kErrorUnknownRevision, "image trailer: digest method 3 unknown"},
    {"CipherMethod1", [](Editable& e) { change_trailer(e, [](PackedTrailer& t) { t.cipher_method = 1; }); },
     kErrorUnknownRevision, "image trailer: cipher method 1, no cipher is known here"},
    {"CompressionMethod2", [](Editable& e) { change_trailer(e, [](PackedTrailer& t) { t.compression_method = 2; }); },
     kErrorUnknownRevision, "image trailer: compression method 2 unknown"},
    {"BlockCountMax", [](Editable& e) { change_trailer(e, [](PackedTrailer& t) { t.block_count = 0xFFFFFFFFu; }); },
     kErrorUnknownRevision, "image trailer: 4294967295 blocks, more than this reader counts"},
    {"BlockCount0", [](Editable& e) { change_trailer(e, [](PackedTrailer& t) { t.block_count = 0; }); },
     kErrorBadFormat, "image trailer: no blocks"},
    {"BlockSizeSmall", [](Editable& e) { change_trailer(e, [](PackedTrailer& t) { t.block_size = 1024; }); },
     kErrorBadFormat, "image trailer: block size 1024 is not a multiple of 32 from 2048 to 4194304"},
    {"BlockSizeOdd", [](Editable& e) { change_trailer(e, [](PackedTrailer& t) { t.block_size = 16384 + 16; }); },
     kErrorBadFormat, "image trailer: block size 16400 is not a multiple of 32 from 2048 to 4194304"},
    {"BlockSizeLarge", [](Editable& e) { change_trailer(e, [](PackedTrailer& t) { t.block_size = 8u << 20; }); },
     kErrorBadFormat, "image trailer: block size 8388608 is not a multiple of 32 from 2048 to 4194304"},
    {"LastBlockBytes0", [](Editable& e) { change_trailer(e, [](PackedTrailer& t) { t.last_block_bytes = 0; }); },
     kErrorBadFormat, "image trailer: the last block holds 0 bytes of 16384"},
    {"LastBlockBytesAboveBlock",
     [](Editable& e) { change_trailer(e, [](PackedTrailer& t) { t.last_block_bytes = t.block_size + 1; }); },
     kErrorBadFormat, "image trailer: the last block holds 16385 bytes of 16384"},
    {"MetadataSizeOdd", [](Editable& e) { change_trailer(e, [](PackedTrailer& t) { t.metadata_size = 16; }); },
     kErrorBadFormat, "image trailer: metadata size 16 is not a multiple of 32"},
    {"ImageDigest", [](Editable& e) { e.bytes[e.tables_at(e.trailer()) + 1] ^= 1; }, kErrorBadFormat,
     "tables and trailer: CRC-32 image digest mismatch"},
    {"StoredSizesShort",
     [](Editable& e) {
       // Takes 32 bytes off block 0's stored size. The block sizes then no longer add up to the
       // space the parts hold.
       PackedTrailer t = e.trailer();
       size_t at = e.index_at(t);
       // Stored sizes are 32-bit little-endian entries, one per block, starting at index_at.
       store_le32(&e.bytes[at], load_le32(&e.bytes[at]) - 32);
       e.seal(t);
     },
     kErrorBadFormat, "block index: the blocks take 16864 bytes, the parts hold 16896 for them"},
    {"StoredSizesLong",
     [](Editable& e) {
       // Adds 32 bytes to block 0's stored size, so the blocks claim more than the parts hold.
       PackedTrailer t = e.trailer();
       size_t at = e.index_at(t);
       store_le32(&e.bytes[at], load_le32(&e.bytes[at]) + 32);
       e.seal(t);
     },
     kErrorBadFormat, "block index: the blocks take 16928 bytes, the parts hold 16896 for them"},
    {"StoredSizeNotMultipleOf32",
     [](Editable& e) {
       // Moves 16 bytes from block 1 to block 0. The total is unchanged, so the sum check passes
       // and the per-block multiple-of-32 rule fires.
       PackedTrailer t = e.trailer();
       size_t at = e.index_at(t);
       store_le32(&e.bytes[at], load_le32(&e.bytes[at]) - 16);
       store_le32(&e.bytes[at + 4], load_le32(&e.bytes[at + 4]) + 16);
       e.seal(t);
     },
     kErrorBadFormat, "block index: block 0 stored in 112 bytes, not a multiple of 32 up to the block size"},
    {"StoredSizeAboveBlock",
     [](Editable& e) {
       // The total is kept here too, so the failure comes from block 2 exceeding the block size.
       PackedTrailer t = e.trailer();
       size_t at = e.index_at(t);
       // Block 2 is raw (block size); move 32 bytes of block 3 to it.
       store_le32(&e.bytes[at + 8], t.block_size + 32);
       store_le32(&e.bytes[at + 12], load_le32(&e.bytes[at + 12]) - 32);
       e.seal(t);
     },
     kErrorBadFormat, "block index: block 2 stored in 16416 bytes, not a multiple of 32 up to the block size"},
    {"TablesLargerThanTheStream",
     [](Editable& e) { change_trailer(e, [](PackedTrailer& t) { t.metadata_size = 0x7FFFFFE0; }); }, kErrorBadFormat,
     "the tables take 2147483680 bytes, the parts hold 16960"},
};

// One malformed standalone image per case, written as bad.img.
class PackedMalformed : public testing::TestWithParam<MalformedCase> {};

TEST_P(PackedMalformed, IsRefusedWithItsCodeAndReason) {
  // A fresh Deflate/CRC-32 image each time, so edits never accumulate between cases.
  Editable e = editable();
  GetParam().edit(e);
  TempFolder folder;
  auto path = folder.path() / "bad.img";
  test::write_bytes(path, e.bytes);
  DeviceHolder d;
  // Cleared so that HeaderTag's empty expected reason cannot match stale text.
  failure_reason_clear();
  EXPECT_EQ(open_image(path, d), GetParam().expected);
  EXPECT_EQ(test::last_reason(), GetParam().reason);
}
INSTANTIATE_TEST_SUITE_P(All, PackedMalformed, testing::ValuesIn(kMalformed),
                         [](const testing::TestParamInfo<MalformedCase>& i) { return std::string(i.param.name); });

// The header faults that open_image reports as kErrorBadFormat come back from the probe as
// kErrorUnknownRevision. A non-first part index gives kErrorEndOfFile.
TEST(PackedProbe, VersionAndTypeRulesGive1305AndPartIndexGives38) {
  // Each case rewrites the header of a fresh image and probes it under the same name.
  struct Case {
    void (*change)(PackedHeader&);
    ErrorCode expected;
  } cases[] = {{[](PackedHeader& h) { h.version = 0; }, kErrorUnknownRevision},
               {[](PackedHeader& h) { h.min_reader_version = 2; }, kErrorUnknownRevision},
               {[](PackedHeader& h) { memcpy(h.image_type, "iso9\0", 5); }, kErrorUnknownRevision},
               {[](PackedHeader& h) { h.part_index = 2; }, kErrorEndOfFile}};
  TempFolder folder;
  for (const Case& c : cases) {
    // Rebuilt per case, so only one header field differs from a valid image.
    Editable e = editable();
    set_header(e, c.change);
    test::write_bytes(folder.path() / "x.img", e.bytes);
    EXPECT_EQ(probe_only(folder.path() / "x.img"), c.expected);
  }
}

// Metadata records and tail records beyond their areas.
TEST(PackedMetadata, RecordOutsideTheAreaIs11) {
  // One patch of 40 bytes at position 100 is stored as a metadata record.
  std::vector<packer::Patch> patches(1);
  patches[0].position = 100;
  patches[0].payload.assign(40, 0xAB);
  Editable e = editable(kPackedCompressionDeflate, kPackedDigestCrc32, patches);
  PackedTrailer t = e.trailer();
  // Metadata sits directly before the trailer, so its start is trailer_at minus metadata_size.
  size_t meta = e.trailer_at() - t.metadata_size;
  // Sets the record's length field, at offset 4, to the whole area's size. The payload then runs
  // past the area, and after resealing only that rule breaks.
  store_le32(&e.bytes[meta + 4], t.metadata_size);  // payload runs past the area
  e.seal(t);
  TempFolder folder;
  test::write_bytes(folder.path() / "m.img", e.bytes);
  DeviceHolder d;
  EXPECT_EQ(open_image(folder.path() / "m.img", d), kErrorBadFormat);
}

TEST(PackedMetadata, PositionPlusLengthOverflowIs11) {
  std::vector<packer::Patch> patches(1);
  patches[0].position = 100;
  patches[0].payload.assign(40, 0xAB);
  Editable e = editable(kPackedCompressionDeflate, kPackedDigestCrc32, patches);
  PackedTrailer t = e.trailer();
  size_t meta = e.trailer_at() - t.metadata_size;
  // Sets the 64-bit position at offset 8 so that position plus the 40-byte length wraps past 2^64.
  store_le64(&e.bytes[meta + 8], UINT64_MAX - 10);
  e.seal(t);
  TempFolder folder;
  test::write_bytes(folder.path() / "m.img", e.bytes);
  DeviceHolder d;
  EXPECT_EQ(open_image(folder.path() / "m.img", d), kErrorBadFormat);
}

// Tail records after the trailer, reached through a locator record.
std::vector<uint8_t> with_tail(std::vector<uint8_t> bytes, const std::vector<std::vector<uint8_t>>& records,
                               const uint8_t image_id[16]) {
  // Appends the records after the trailer, then a locator that carries the image id and the tail
  // length including the locator itself. The reader walks back from the locator to find the
  // trailer.
  uint64_t tail = 0;
  for (const auto& r : records) {
    bytes.insert(bytes.end(), r.begin(), r.end());
    tail += r.size();
  }
  uint8_t locator[kPackedLocatorSize];
  // Example: one 64-byte record gives a stored length of 64 + kPackedLocatorSize.
  packed_locator_encode(image_id, tail + kPackedLocatorSize, locator);
  bytes.insert(bytes.end(), locator, locator + sizeof locator);
  return bytes;
}

// A record of the given length and type filled with 0x5A, sealed by packed_tail_record_seal.
std::vector<uint8_t> tail_record(uint32_t length, uint8_t type) {
  std::vector<uint8_t> r(length, 0x5A);
  packed_tail_record_seal(r.data(), length, type);
  return r;
}

// Valid tails (none, a key record, or an unknown type followed by a key record) must still open
// and read back. Broken records fail with kErrorBadFormat and a reason giving their offset.
TEST(PackedTail, LocatorFindsTheTrailerBeforeKeyRecords) {
  std::vector<uint8_t> image = sample_image();
  packer::Options o = options(kPackedCompressionLzma, kPackedDigestSha256);
  Files files = test::pack(image, o);
  TempFolder folder;
  struct Case {
    std::vector<std::vector<uint8_t>> records;
    ErrorCode expected;
    const char* reason;
  } cases[] = {
      {{}, kOk, ""},
      {{tail_record(96, kPackedTailKey)}, kOk, ""},
      {{tail_record(64, 7), tail_record(32, kPackedTailKey)}, kOk, ""},
      {{[] {
         // Breaks the first tag byte after sealing.
         auto r = tail_record(64, 2);
         r[0] = 'X';
         return r;
       }()},
       kErrorBadFormat,
       "tail record at byte 17536 of the last part: no tag"},
      {{[] {
         auto r = tail_record(64, 2);
         // Shrinks the length field at offset 8 below the record's real 64 bytes.
         store_le32(r.data() + 8, 48);
         return r;
       }()},
       kErrorBadFormat,
       "tail record at byte 17536 of the last part: length 48 does not fit"},
      {{[] {
         auto r = tail_record(64, 2);
         // Makes the length field larger than the bytes available before the locator.
         store_le32(r.data() + 8, 160);
         return r;
       }()},
       kErrorBadFormat,
       "tail record at byte 17536 of the last part: length 160 does not fit"},
  };
  // Each case rewrites t.img, and a fresh DeviceHolder opens it.
  for (const Case& c : cases) {
    test::write_bytes(folder.path() / "t.img", with_tail(files[0], c.records, o.image_id));
    DeviceHolder d;
    failure_reason_clear();
    ASSERT_EQ(open_image(folder.path() / "t.img", d), c.expected);
    EXPECT_EQ(test::last_reason(), c.reason);
    if (c.expected == kOk) expect_reads_back(d.device, image);
  }
}

TEST(PackedTail, LocatorWithWrongIdentifierLeavesNoTrailer) {
  packer::Options o = options(kPackedCompressionLzma, kPackedDigestSha256);
  Files files = test::pack(sample_image(), o);
  // Differs from o.image_id, so the locator belongs to another image and no trailer is found.
  uint8_t other[16] = {1};
  TempFolder folder;
  test::write_bytes(folder.path() / "t.img", with_tail(files[0], {tail_record(64, 2)}, other));
  DeviceHolder d;
  EXPECT_EQ(open_image(folder.path() / "t.img", d), kErrorEndOfFile);
}

// ---- block reads -------------------------------------------------------------------

TEST(PackedBlocks, BadBlockDigestIsCachedForTheBlock) {
  // Uncompressed blocks lie back to back after the header, so block 2's bytes are easy to find.
  packer::Options o = options(kPackedCompressionNone, kPackedDigestSha256);
  std::vector<uint8_t> image = sample_image();
  Files files = test::pack(image, o);
  // Flips one byte 100 bytes into block 2, after the header and two 16384-byte blocks.
  files[0][kPackedHeaderSize + 16384 + 16384 + 100] ^= 1;
  TempFolder folder;
  auto path = folder.path() / "b.img";
  test::write_bytes(path, files[0]);
  DeviceHolder d;
  ASSERT_EQ(open_image(path, d), kOk);
  std::vector<uint8_t> b(2048);
  // Block 0 decodes and is kept for later reads.
  EXPECT_EQ(d->read(0, b.data(), 2048), kOk);
  EXPECT_EQ(d->read(2 * 16384, b.data(), 2048), kErrorBadFormat);
  EXPECT_EQ(test::last_reason(), "block 2 of 6: SHA-256 mismatch");
  // A check-only read of the damaged block fails the same way.
  EXPECT_EQ(d->read(2 * 16384, nullptr, 2048), kErrorBadFormat);
  // With the file gone, cached answers need no file: block 0 and the error,
  // with its reason.
  d->close_files();
  std::filesystem::rename(path, folder.path() / "moved.img");
  failure_reason_clear();
  // A different sector of block 2 gets the cached failure and its reason back without the file.
  EXPECT_EQ(d->read(2 * 16384 + 4096, b.data(), 2048), kErrorBadFormat);
  EXPECT_EQ(test::last_reason(), "block 2 of 6: SHA-256 mismatch");
  EXPECT_EQ(d->read(0, b.data(), 2048), kOk);
  EXPECT_TRUE(std::equal(b.begin(), b.end(), image.begin()));
  // Block 3 was never read, so it needs the file and fails with kErrorFileNotFound.
  EXPECT_EQ(d->read(16384 * 3, b.data(), 2048), kErrorFileNotFound);
}

TEST(PackedBlocks, CorruptCompressedBlockGivesTheDecoderError) {
  packer::Options o = options(kPackedCompressionDeflate, kPackedDigestNone);
  Files files = test::pack(sample_image(), o);
  // Block 0 is compressed: garble its stream.
  for (size_t i = 0; i < 64; ++i) files[0][kPackedHeaderSize + i] ^= 0x55;
  TempFolder folder;
  test::write_bytes(folder.path() / "c.img", files[0]);
  DeviceHolder d;
  ASSERT_EQ(open_image(folder.path() / "c.img", d), kOk);
  std::vector<uint8_t> b(2048);
  // Only the code being non-kOk is required. The reason must name Deflate and the block.
  EXPECT_NE(d->read(0, b.data(), 2048), kOk);
  EXPECT_EQ(test::last_reason(), "block 0 of 6: deflate data corrupt");
}

TEST(PackedBlocks, PatchesOverlayEveryReadWithABuffer) {
  std::vector<uint8_t> image = sample_image();
  std::vector<packer::Patch> patches(3);
  // The first patch covers 34824..34997 and the second covers 34900..34949.
  patches[0].position = 34824;
  patches[0].payload.assign(174, 0x11);
  patches[1].position = 34900;  // overlaps the first; the later one wins
  patches[1].payload.assign(50, 0x22);
  // The third patch starts 10 bytes before the end and runs 10 bytes past it. Reads past the end
  // must show those bytes.
  patches[2].position = image.size() - 10;  // runs past the image end
  patches[2].payload.assign(20, 0x33);
  std::vector<uint8_t> expected = image;
  // Patches are applied in order onto the image extended with zeros, so later patches win and
  // past-end bytes are zero except where patched.
  expected.resize(image.size() + 4096, 0);
  for (const auto& p : patches) std::copy(p.payload.begin(), p.payload.end(), expected.begin() + p.position);
  for (uint8_t compression : {kPackedCompressionNone, kPackedCompressionLzma}) {
    // Both an uncompressed and an LZMA image are checked. LZMA also carries CRC-32 digests.
    packer::Options o =
        options(compression, compression == kPackedCompressionNone ? kPackedDigestNone : kPackedDigestCrc32);
    o.patches = patches;
    TempFolder folder;
    test::write_bytes(folder.path() / "p.img", test::pack(image, o)[0]);
    DeviceHolder d;
    ASSERT_EQ(open_image(folder.path() / "p.img", d), kOk);
    // Round 0 decodes from the file. Round 1 must apply the patches to cached blocks as well.
    for (int round = 0; round < 2; ++round) {  // from the file, then from the cache
      std::vector<uint8_t> b(100);
      // Covers 34800..34899: 24 original bytes, then 76 bytes of the first patch.
      ASSERT_EQ(d->read(34800, b.data(), 100), kOk);  // partial overlap of the first patch
      EXPECT_TRUE(std::equal(b.begin(), b.end(), expected.begin() + 34800));
      std::vector<uint8_t> end(4096);
      // The last 2048 image bytes, then 2048 past-end bytes that include the patch's overflow.
      ASSERT_EQ(d->read(image.size() - 2048, end.data(), 4096), kOk);
      EXPECT_TRUE(std::equal(end.begin(), end.end(), expected.begin() + image.size() - 2048));
    }
    // A check-only read over a patched range also succeeds.
    EXPECT_EQ(d->read(34800, nullptr, 100), kOk);
  }
}

}  // namespace
}  // namespace sm
