/*
 * Tests for the raw image device and for how open_container tries its probes. Helpers build files
 * with a 7-byte volume descriptor at sector 16. They open those files either through
 * open_container or by calling raw_image_probe directly, then compare device reads with the file's
 * bytes. One test registers two recording probes at priority -1000. These probes stay in the
 * registry for the rest of the process and share the global g_calls, so only that test should
 * clear or read it. One test needs the SM_CONTAINER_IMAGES environment variable and skips without
 * it.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "container/registry.h"
#include "os/file.h"
#include "support/files.h"
#include "support/reason.h"
#include "support/temp_folder.h"

namespace sm {
namespace {

using Bytes = std::vector<uint8_t>;
namespace fs = std::filesystem;
using test::read_bytes;
using test::system_path;
using test::write_bytes;

// A file of `size` bytes with `descriptor` at the start of sector 16.
Bytes image_with_descriptor(const Bytes& descriptor, size_t size = 40 * 2048) {
  Bytes image(size, 0);
  // Each byte gets a value from its position: byte 0 is 1, byte 1 is 8. Since 7 is odd, the values
  // repeat only every 256 bytes, so a read from the wrong nearby place shows up as different
  // bytes.
  for (size_t i = 0; i < size; ++i) image[i] = uint8_t(i * 7 + 1);
  // 32768 is 16 * 2048, the offset where the probe looks. The caller must pass a size of at least
  // 32768 plus the descriptor's length.
  std::copy(descriptor.begin(), descriptor.end(), image.begin() + 32768);
  return image;
}

// Type byte, five identifier characters, version byte. For example, descriptor(0x01, "CD001",
// 0x01) gives 01 'C' 'D' '0' '0' '1' 01, the ISO 9660 entry in the probe's table. The id must have
// at least five characters.
Bytes descriptor(uint8_t type, const char* id, uint8_t version) {
  Bytes d(7);
  d[0] = type;
  memcpy(&d[1], id, 5);
  d[6] = version;
  return d;
}

// Goes through release because the device's destructor is private.
struct DeviceDeleter {
  void operator()(SectorDevice* d) const { d->release(); }
};
using DevicePtr = std::unique_ptr<SectorDevice, DeviceDeleter>;

// Passes no handle and no header, so open_container has to open the file and read the header
// itself. A failed open must leave no device behind.
ErrorCode open(const fs::path& path, DevicePtr& device) {
  SectorDevice* raw = nullptr;
  std::u16string const p = system_path(path);
  ErrorCode const error = open_container(&raw, p.c_str(), kInvalidFileHandle, nullptr, 0);
  device.reset(raw);
  if (error != kOk) {
    EXPECT_EQ(raw, nullptr);
  }
  return error;
}

// Calls the raw probe on a file as open_container would.
ErrorCode probe_file(const fs::path& path) {
  std::u16string const p = system_path(path);
  FileHandle handle = kInvalidFileHandle;
  ErrorCode error = file_open(&handle, p.c_str(), OPEN_QUERY | OPEN_READ);
  if (error != kOk) return error;
  Bytes header = read_bytes(path);
  // The probe then sees at most kRawImageHeaderSize bytes, just as it would behind open_container.
  if (header.size() > kRawImageHeaderSize) header.resize(kRawImageHeaderSize);
  // A non-null sentinel: the check below proves that a refusing probe writes nullptr itself.
  SectorDevice* device = reinterpret_cast<SectorDevice*>(1);
  error = raw_image_probe(&device, p.c_str(), handle, header.data(), uint32_t(header.size()));
  // The handle is closed before the device is used or released, because the device reopens by its
  // stored full path.
  handle_close(handle);
  if (error == kOk) {
    device->release();
  } else {
    EXPECT_EQ(device, nullptr);
  }
  return error;
}

// A raw device has fixed answers: 2048-byte sectors, no sessions, and session offset 0 for any
// index. It reads sector 16 with the descriptor and an unaligned tail.
void expect_reads_like_file(SectorDevice* device, const Bytes& file) {
  EXPECT_EQ(device->load(nullptr), kOk);
  EXPECT_EQ(device->sector_size(), 2048u);
  EXPECT_EQ(device->total_size(), file.size());
  EXPECT_EQ(device->session_count(), 0u);
  EXPECT_EQ(device->session_offset(3), 0u);
  Bytes sector(2048);
  ASSERT_EQ(device->read(16 * 2048, sector.data(), 2048), kOk);
  EXPECT_TRUE(std::equal(sector.begin(), sector.end(), file.begin() + 16 * 2048));
  // An unaligned range that ends exactly at the end of the file.
  Bytes tail(1000);
  // Needs a file of at least 1000 bytes.
  ASSERT_EQ(device->read(file.size() - 1000, tail.data(), 1000), kOk);
  EXPECT_TRUE(std::equal(tail.begin(), tail.end(), file.end() - 1000));
}

fs::path tool_images() {
  const char* dir = getenv("SM_CONTAINER_IMAGES");
  return dir != nullptr ? fs::path(dir) : fs::path();
}

TEST(RawImage, OpensImagesMadeByDiscTools) {
  fs::path dir = tool_images();
  if (dir.empty()) {
    GTEST_SKIP() << "SM_CONTAINER_IMAGES is not set: run through ctest, whose fixture makes the images";
  }
  for (const char* name : {"xorriso.iso", "genisoimage.iso", "mkudffs.udf"}) {
    SCOPED_TRACE(name);
    Bytes const file = read_bytes(dir / name);
    // 32775 is 32768 + 7, the least that can hold a descriptor at sector 16.
    ASSERT_GT(file.size(), 32775u);
    DevicePtr device;
    ASSERT_EQ(open(dir / name, device), kOk);
    expect_reads_like_file(device.get(), file);
  }
}

// What the user reads when no format takes the file.
constexpr char kNoImage[] =
    "no disc image (no ISO 9660 primary volume descriptor or UDF volume recognition at sector 16) and no packed image";

// Each case goes into its own file. probe_file shows the raw probe's own result. open shows that,
// once every probe refuses, open_container reports kErrorBadFormat with kNoImage as the reason,
// and no reason on success.
TEST(RawImage, ProbeAcceptsTheFourVolumeDescriptorsExactly) {
  test::TempFolder folder;
  struct Case {
    Bytes descriptor;
    ErrorCode probe;
  } const cases[] = {
      {descriptor(0x01, "CD001", 0x01), kOk},
      {descriptor(0x00, "BEA01", 0x01), kOk},
      {descriptor(0x00, "NSR02", 0x01), kOk},
      {descriptor(0x00, "NSR03", 0x01), kOk},
      // Near misses: right identifier, wrong type or version byte, or case.
      {descriptor(0x02, "CD001", 0x01), kErrorBadFormat},
      {descriptor(0xFF, "CD001", 0x01), kErrorBadFormat},
      {descriptor(0x01, "CD001", 0x02), kErrorBadFormat},
      {descriptor(0x01, "BEA01", 0x01), kErrorBadFormat},
      {descriptor(0x00, "NSR03", 0x02), kErrorBadFormat},
      {descriptor(0x00, "NSR01", 0x01), kErrorBadFormat},
      {descriptor(0x00, "TEA01", 0x01), kErrorBadFormat},
      {descriptor(0x01, "cd001", 0x01), kErrorBadFormat},
  };
  int n = 0;
  for (const Case& c : cases) {
    fs::path const path = folder.path() / ("image" + std::to_string(n++));
    write_bytes(path, image_with_descriptor(c.descriptor));
    EXPECT_EQ(probe_file(path), c.probe) << path;
    DevicePtr device;
    EXPECT_EQ(open(path, device), c.probe == kOk ? kOk : kErrorBadFormat) << path;
    // An empty reason after success means a successful open leaves no stale reason behind.
    EXPECT_EQ(test::last_reason(), c.probe == kOk ? "" : kNoImage) << path;
  }
}

// The probe answers kErrorEndOfFile when the header is shorter than 32775 bytes. Through
// open_container the same files still come out as kErrorBadFormat.
TEST(RawImage, ShortFilesAreEndOfFileToTheProbeAndBadFormatToOpen) {
  test::TempFolder folder;
  Bytes const iso = descriptor(0x01, "CD001", 0x01);
  // Exactly long enough for the descriptor: accepted.
  write_bytes(folder.path() / "exact", image_with_descriptor(iso, 32775));
  EXPECT_EQ(probe_file(folder.path() / "exact"), kOk);
  DevicePtr device;
  ASSERT_EQ(open(folder.path() / "exact", device), kOk);
  EXPECT_EQ(device->total_size(), 32775u);

  // One byte short of the descriptor, or hardly anything at all.
  Bytes short_file = image_with_descriptor(iso, 32775);
  // 32774 bytes: one short of the length the probe requires.
  short_file.pop_back();
  write_bytes(folder.path() / "short", short_file);
  write_bytes(folder.path() / "tiny", Bytes(100, 0x01));
  write_bytes(folder.path() / "empty", Bytes());
  for (const char* name : {"short", "tiny", "empty"}) {
    EXPECT_EQ(probe_file(folder.path() / name), kErrorEndOfFile) << name;
    EXPECT_EQ(open(folder.path() / name, device), kErrorBadFormat) << name;
  }
}

TEST(RawImage, ReadsPastTheEndReopensAfterCloseFilesAndChecksWithoutBuffer) {
  test::TempFolder folder;
  // 20 * 2048 + 100 = 41060 bytes. This is not a whole number of sectors, so the tail read in
  // expect_reads_like_file is unaligned.
  Bytes const file = image_with_descriptor(descriptor(0x00, "BEA01", 0x01), 20 * 2048 + 100);
  write_bytes(folder.path() / "udf", file);
  DevicePtr device;
  ASSERT_EQ(open(folder.path() / "udf", device), kOk);
  expect_reads_like_file(device.get(), file);

  Bytes buffer(4096);
  // Starts 10 bytes before the end and asks for 11. file_read delivers 10, and done != length
  // gives kErrorEndOfFile.
  EXPECT_EQ(device->read(file.size() - 10, buffer.data(), 11), kErrorEndOfFile);
  // Starts past the end: nothing is delivered, which is again kErrorEndOfFile.
  EXPECT_EQ(device->read(file.size() + 2048, buffer.data(), 1), kErrorEndOfFile);
  // Zero length: done equals length at 0, so the read is kOk.
  EXPECT_EQ(device->read(5, buffer.data(), 0), kOk);

  // No buffer: nothing is written anywhere; a check may run over the end
  // (verification steps do) but may not start past it.
  EXPECT_EQ(device->read(0, nullptr, uint32_t(file.size())), kOk);
  // 262144 bytes run far past the end, but only the start offset is compared with the size.
  EXPECT_EQ(device->read(file.size() - 1, nullptr, 262144), kOk);
  // size + 1 fails, while an offset equal to the size would still pass the <= check.
  EXPECT_EQ(device->read(file.size() + 1, nullptr, 2), kErrorEndOfFile);
  EXPECT_EQ(device->read(~uint64_t{0}, nullptr, 2), kErrorEndOfFile);

  // Calling it twice closes kInvalidFileHandle the second time. The next read reopens the file by
  // path because the handle is invalid.
  device->close_files();
  device->close_files();
  ASSERT_EQ(device->read(100, buffer.data(), 4096), kOk);
  EXPECT_TRUE(std::equal(buffer.begin(), buffer.end(), file.begin() + 100));
  device->close_files();
  // release after close_files closes nothing twice (ASan and the handle
  // layer would notice).
}

// Through open_container, the raw device is given the caller's handle but keeps only its own full
// path.
TEST(RawImage, DeviceKeepsItsFullPathNotTheProbedHandle) {
  test::TempFolder folder;
  Bytes const file = image_with_descriptor(descriptor(0x01, "CD001", 0x01));
  write_bytes(folder.path() / "image.iso", file);
  std::u16string const p = system_path(folder.path() / "image.iso");
  FileHandle handle = kInvalidFileHandle;
  ASSERT_EQ(file_open(&handle, p.c_str(), OPEN_QUERY | OPEN_READ), kOk);
  SectorDevice* raw = nullptr;
  ASSERT_EQ(open_container(&raw, p.c_str(), handle, nullptr, 0), kOk);
  DevicePtr device(raw);
  // The caller's handle stays open and usable.
  uint8_t first = 0;
  uint32_t got = 0;
  // Seeking to byte 1 and reading it proves the device neither closed nor moved the caller's
  // handle.
  ASSERT_EQ(file_seek(handle, 1, 0), kOk);
  ASSERT_EQ(file_read(handle, &first, 1, &got), kOk);
  EXPECT_EQ(got, 1u);
  EXPECT_EQ(first, file[1]);
  // The caller's handle is closed before the device reads, so the read below must open the file on
  // its own.
  handle_close(handle);
  Bytes sector(2048);
  ASSERT_EQ(device->read(0, sector.data(), 2048), kOk);
  EXPECT_TRUE(std::equal(sector.begin(), sector.end(), file.begin()));
}

// Probes registered ahead of the built-in ones record what they are given
// and refuse, so every other test still reaches the real probes.
struct ProbeCall {
  // The template argument N of the probe that made the call.
  int probe;
  const uint8_t* header;
  uint32_t header_length;
};
std::vector<ProbeCall> g_calls;

// N tells the probes apart in g_calls. The handle check shows that open_container gives probes an
// open handle even when its caller passed none.
template <int N>
ErrorCode recording_probe(SectorDevice** device, const char16_t*, FileHandle handle, const uint8_t* header,
                          uint32_t header_length) {
  *device = nullptr;
  EXPECT_NE(handle, kInvalidFileHandle);
  g_calls.push_back({N, header, header_length});
  return kErrorBadFormat;
}

TEST(OpenContainer, ProbesInRegistryOrderWithTheFileHeader) {
  // Static and registered only once per process, so a repeated run of this test does not add the
  // same formats again.
  static ContainerFormat first, second;
  static bool registered = false;
  if (!registered) {
    register_container_format(&first, -1000, 0, recording_probe<1>);
    register_container_format(&second, -1000, 0, recording_probe<2>);
    registered = true;
  }
  // The built-in formats: raw image first, packed image second.
  ContainerFormat* f = container_formats();
  while (f != nullptr && f->priority < 0) f = f->next;
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->probe, raw_image_probe);
  ASSERT_NE(f->next, nullptr);
  EXPECT_EQ(f->next->probe, packed_image_probe);
  // 139264 is 68 * 2048 bytes.
  EXPECT_EQ(container_header_size(), 139264u);

  test::TempFolder folder;
  write_bytes(folder.path() / "small", Bytes(5000, 0x42));
  write_bytes(folder.path() / "large", image_with_descriptor(descriptor(0x01, "CD001", 0x01), 100 * 2048));

  g_calls.clear();
  DevicePtr device;
  EXPECT_EQ(open(folder.path() / "small", device), kErrorBadFormat);
  ASSERT_EQ(g_calls.size(), 2u);
  // At equal priority, the later registration comes first in the list.
  EXPECT_EQ(g_calls[0].probe, 2);  // registered later, tried first
  EXPECT_EQ(g_calls[1].probe, 1);
  EXPECT_EQ(g_calls[0].header_length, 5000u);  // never longer than the file

  g_calls.clear();
  ASSERT_EQ(open(folder.path() / "large", device), kOk);
  ASSERT_EQ(g_calls.size(), 2u);
  // The large file is 204800 bytes, so the header stops at container_header_size.
  EXPECT_EQ(g_calls[0].header_length, 139264u);

  // A caller's header that is long enough is passed on unchanged.
  std::u16string const p = system_path(folder.path() / "large");
  Bytes const header = image_with_descriptor(descriptor(0x01, "CD001", 0x01), 139264);
  g_calls.clear();
  SectorDevice* raw = nullptr;
  ASSERT_EQ(open_container(&raw, p.c_str(), kInvalidFileHandle, header.data(), uint32_t(header.size())), kOk);
  raw->release();
  ASSERT_EQ(g_calls.size(), 2u);
  // The same pointer arrives, so the caller's buffer is not copied.
  EXPECT_EQ(g_calls[0].header, header.data());

  // A path that cannot be opened: the open error, no device.
  EXPECT_EQ(open(folder.path() / "missing", device), kErrorFileNotFound);
}

}  // namespace
}  // namespace sm
