// The extractor over byte-built images and a volume that fails on request:
// what lands on disk, where the walk stops, what a failure leaves, and that
// every handle it opens is closed again.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "extract/allocation.h"
#include "extract/extract.h"
#include "media/media_test_util.h"
#include "os/file.h"
#include "os/file_info.h"
#include "os/listing.h"
#include "os/volume_space.h"
#include "support/disk_tree.h"
#include "support/iso_builder.h"
#include "support/media_walk.h"
#include "support/reason.h"
#include "support/temp_folder.h"
#include "support/udf_image_builder.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace sm::test {
namespace {

namespace fs = std::filesystem;
using Layout = UdfImageBuilder::Layout;

constexpr size_t kPiece = 0x40000;

std::string Bytes(size_t size, uint32_t seed) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + seed * 17 + i / 4099) % 251);
  return bytes;
}

// Every file and folder an extraction writes, and the handles it leaves.
struct Target {
  TempFolder temp;
  fs::path folder = temp.path() / "out" / "nested";  // the parents are missing too
  std::u16string path() const { return folder.u16string(); }
  DiskTree tree() const { return fs::exists(folder) ? ReadDiskTree(folder) : DiskTree{}; }
};

// A file the extractor still held open for writing could not be opened for
// writing again on Windows; on POSIX the descriptor count shows it.
void ExpectClosed(const fs::path& file) {
  FileHandle handle = kInvalidFileHandle;
  EXPECT_EQ(file_open(&handle, file.u16string().c_str(), OPEN_WRITE), kOk) << file;
  handle_close(handle);
}

// Windows keeps creation times; POSIX file systems, also under Wine, cannot
// be given one.
bool KeepsCreationTimes() {
#ifdef _WIN32
  return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") == nullptr;
#else
  return false;
#endif
}

TEST(Extract, WritesTheTreeWithItsTimesOverWhatIsThere) {
  UdfImageBuilder::Options options;
  options.extended_entries = true;  // creation times as well
  UdfImageBuilder udf(options);
  std::map<std::string, std::string> files = {
      {"empty.txt", ""},
      {"one.bin", "x"},
      {"piece.bin", Bytes(kPiece, 1)},
      {"piece and one.bin", Bytes(kPiece + 1, 2)},
      {"sub/three pieces.bin", Bytes(2 * kPiece + 1000, 3)},
      {"sub/deeper/embedded.txt", "inside the entry"},
      {"sub/deeper/chained.bin", Bytes(9000, 4)},
      {"\xC3\x9C"
       "ber/\xE6\x97\xA5\xE6\x9C\xAC.txt",
       "non-ASCII names"},
  };
  int const sub = udf.add_folder(udf.root(), "sub");
  int const deeper = udf.add_folder(sub, "deeper");
  int const uber = udf.add_folder(udf.root(),
                                  "\xC3\x9C"
                                  "ber");
  udf.add_folder(udf.root(), "empty folder");
  for (const char* name : {"empty.txt", "one.bin", "piece.bin", "piece and one.bin"}) {
    udf.add_file(udf.root(), name, files[name]);
  }
  udf.add_file(sub, "three pieces.bin", files["sub/three pieces.bin"], Layout::kLong);
  udf.add_file(deeper, "embedded.txt", files["sub/deeper/embedded.txt"], Layout::kEmbedded);
  udf.add_file(deeper, "chained.bin", files["sub/deeper/chained.bin"], Layout::kChained);
  udf.add_file(uber, "\xE6\x97\xA5\xE6\x9C\xAC.txt",
               files["\xC3\x9C"
                     "ber/\xE6\x97\xA5\xE6\x9C\xAC.txt"]);
  VolumePtr volume = MountBytes(udf.build());
  ASSERT_TRUE(volume);

  DiskTree expected = {{"empty folder/", ""},
                       {"sub/", ""},
                       {"sub/deeper/", ""},
                       {"\xC3\x9C"
                        "ber/",
                        ""}};
  for (auto const& [path, bytes] : files) expected[path] = bytes;

  Target target;
  // What an earlier run left: a longer file in the way, an extra file and
  // the folders themselves.
  fs::create_directories(target.folder / "sub");
  {
    std::ofstream(target.folder / "one.bin", std::ios::binary) << Bytes(5000, 9);
    std::ofstream(target.folder / "sub" / "stale.txt", std::ios::binary) << "stale";
  }
  expected["sub/stale.txt"] = "stale";

  int const descriptors = OpenDescriptorCount();
  ASSERT_EQ(extract(target.path().c_str(), volume.get(), OutputPlace::kExisting, nullptr), kOk);
  EXPECT_EQ(OpenDescriptorCount(), descriptors);
  EXPECT_EQ(target.tree(), expected);

  for (WalkedEntry const& entry : WalkMedia(volume.get())) {
    if (entry.entry.kind != kMediaKindFile) continue;
    fs::path const file = target.folder / fs::u8path(entry.path);
    ExpectClosed(file);
    FileInfo info{};
    ASSERT_EQ(path_get_info(file.u16string().c_str(), true, &info), kOk);
    ASSERT_NE(entry.entry.last_write_time, 0u);
    EXPECT_EQ(static_cast<uint64_t>(info.last_write_time), entry.entry.last_write_time) << entry.path;
    if (KeepsCreationTimes()) {
      EXPECT_EQ(static_cast<uint64_t>(info.creation_time), entry.entry.creation_time) << entry.path;
    }
  }
}

// Paths beyond MAX_PATH (260), for the target and inside the image, are
// written and deleted again through the native interface.
TEST(Extract, LongPathsExtractAndDelete) {
  std::string const long_name(90, 'n');
  UdfImageBuilder udf;
  int folder = udf.root();
  for (char level = 'a'; level <= 'c'; ++level) folder = udf.add_folder(folder, level + long_name);
  udf.add_file(folder, "deepest " + long_name + ".txt", "far down");
  VolumePtr volume = MountBytes(udf.build());
  ASSERT_TRUE(volume);

  TempFolder temp;
  std::u16string target = temp.path().u16string();
  // Appended piece by piece: GCC 12 warns wrongly about u"\\" + text at -O3.
  for (char16_t level = u'x'; level <= u'z'; ++level) target.append(u"\\").append(1, level).append(90, u't');
  std::u16string file = target;
  for (char16_t level = u'a'; level <= u'c'; ++level) file.append(u"\\").append(1, level).append(90, u'n');
  file += u"\\deepest " + std::u16string(90, u'n') + u".txt";
  ASSERT_GT(target.size(), 300u);
  ASSERT_GT(file.size(), 600u);

  ASSERT_EQ(extract(target.c_str(), volume.get()), kOk);
  FileHandle handle = kInvalidFileHandle;
  ASSERT_EQ(file_open(&handle, file.c_str(), OPEN_QUERY | OPEN_READ), kOk);
  char bytes[16] = {};
  uint32_t got = 0;
  EXPECT_EQ(file_read(handle, bytes, sizeof bytes, &got), kOk);
  handle_close(handle);
  EXPECT_EQ(std::string(bytes, got), "far down");

  std::u16string const first = temp.path().u16string() + u"\\x" + std::u16string(90, u't');
  EXPECT_EQ(folder_delete_tree(first.c_str()), kOk);
  EXPECT_NE(path_query(first.c_str(), nullptr), kOk);
}

// A chain of folders "d" below the root, each holding "a.txt" (listed
// before "d"), which holds its depth.
std::vector<uint8_t> DeepChain(int levels) {
  UdfImageBuilder udf;
  int folder = udf.root();
  for (int depth = 1; depth <= levels; ++depth) {
    udf.add_file(folder, "a.txt", std::to_string(depth));
    folder = udf.add_folder(folder, "d");
  }
  return udf.build();
}

TEST(Extract, StopsAtDepth49) {
  VolumePtr volume = MountBytes(DeepChain(60));
  ASSERT_TRUE(volume);
  Target target;
  ASSERT_EQ(extract(target.path().c_str(), volume.get()), kOk);
  DiskTree const tree = target.tree();
  std::string path;
  for (int depth = 1; depth <= 49; ++depth) {
    EXPECT_EQ(tree.at(path + "a.txt"), std::to_string(depth));
    path += "d/";
  }
  // The folder at depth 49 is made but stays empty.
  EXPECT_EQ(tree.count(path), 1u);
  EXPECT_EQ(tree.size(), 49u * 2);
}

// Forwards to a mounted volume, remembers each handle's depth and whether it
// is open, and fails (or shortens) one operation at one depth.
class FaultyVolume final : public MediaVolume {
 public:
  enum class Fault { kNone, kOpenFile, kEnumerate, kRead, kShortRead };
  FaultyVolume(MediaVolume* inner, Fault fault, uint32_t depth, ErrorCode error)
      : inner_(inner), fault_(fault), depth_(depth), error_(error) {}

  void release() override {}
  ErrorCode verify(ProgressSink* sink) override { return inner_->verify(sink); }
  void free_buffer(void* buffer) override { inner_->free_buffer(buffer); }
  ErrorCode open_path(const NameSlot* names, uint32_t count, uint64_t new_handle, MediaOpenResult* result,
                      char16_t** name_buffer) override {
    ErrorCode error = inner_->open_path(names, count, new_handle, result, name_buffer);
    if (error != kOk) return error;
    if (fault_ == Fault::kOpenFile && count == depth_ && result->entry.kind == kMediaKindFile) {
      inner_->close_handle(result->handle, kMediaCloseAll);
      return error_;
    }
    ++opens;
    open_depth_[result->handle] = count;
    return kOk;
  }
  ErrorCode close_handle(uint64_t handle, uint64_t seen) override {
    if (seen == kMediaCloseAll && open_depth_.erase(handle) == 1) ++closes;
    return inner_->close_handle(handle, seen);
  }
  ErrorCode enumerate(uint64_t handle, uint64_t listing_id, EntrySink* sink) override {
    if (fault_ == Fault::kEnumerate && open_depth_[handle] == depth_) return error_;
    return inner_->enumerate(handle, listing_id, sink);
  }
  ErrorCode end_enumeration(uint64_t handle, uint64_t listing_id) override {
    return inner_->end_enumeration(handle, listing_id);
  }
  ErrorCode read(uint64_t handle, uint64_t offset, void* buffer, uint32_t length, uint32_t* bytes_read) override {
    bool const here = open_depth_[handle] == depth_;
    if (fault_ == Fault::kRead && here) return error_;
    ErrorCode const error = inner_->read(handle, offset, buffer, length, bytes_read);
    if (fault_ == Fault::kShortRead && here && *bytes_read > 3) *bytes_read = 3;
    return error;
  }
  ErrorCode image_size(uint64_t* size) override { return inner_->image_size(size); }
  ErrorCode close_files() override { return inner_->close_files(); }
  ErrorCode volume_info(uint64_t handle, uint64_t* time, char16_t** label) override {
    return inner_->volume_info(handle, time, label);
  }
  ErrorCode reopen_handle(uint64_t handle, MediaOpenResult* result) override {
    return inner_->reopen_handle(handle, result);
  }
  ErrorCode locate_data(uint64_t handle, uint64_t* start) override { return inner_->locate_data(handle, start); }

  size_t still_open() const { return open_depth_.size(); }
  int opens = 0;
  int closes = 0;

 private:
  MediaVolume* inner_;
  Fault fault_;
  uint32_t depth_;
  ErrorCode error_;
  std::map<uint64_t, uint32_t> open_depth_;
};

struct FaultCase {
  const char* name;
  FaultyVolume::Fault fault;
  ErrorCode error;     // what the volume answers
  ErrorCode expected;  // what extract returns
  bool wrote_files;    // the failure comes after files were written
};

class ExtractFaults : public ::testing::TestWithParam<FaultCase> {};

// The media's own codes come through unchanged; a failure deep down ends
// the walk after every open handle (media and disk) has been closed, and
// leaves what was written.
TEST_P(ExtractFaults, CloseEverythingTheyOpened) {
  FaultCase const& c = GetParam();
  VolumePtr volume = MountBytes(DeepChain(12));
  ASSERT_TRUE(volume);
  FaultyVolume faulty(volume.get(), c.fault, 10, c.error);
  Target target;
  int const descriptors = OpenDescriptorCount();
  ExtractReport report;
  EXPECT_EQ(extract(target.path().c_str(), &faulty, OutputPlace::kFresh, &report), c.expected);
  EXPECT_EQ(OpenDescriptorCount(), descriptors);
  if (c.expected != kOk) {
    // The failing entry: the file at depth 10, or the folder at depth 10.
    std::u16string const where = c.fault == FaultyVolume::Fault::kEnumerate ? u"d" : u"a.txt";
    std::u16string expected = target.path();
    for (int depth = 1; depth < 10; ++depth) expected += u"\\d";
    ASSERT_NE(report.failed_path, nullptr);
    EXPECT_EQ(std::u16string(report.failed_path), expected + u"\\" + where);
    free(report.failed_path);
  }
  EXPECT_GT(faulty.opens, 10);
  EXPECT_EQ(faulty.opens, faulty.closes);
  EXPECT_EQ(faulty.still_open(), 0u);
  DiskTree const tree = target.tree();
  EXPECT_EQ(tree.count("d/d/d/d/d/d/d/d/a.txt"), c.wrote_files ? 1u : 0u);  // depth 9
  std::string const tenth = "d/d/d/d/d/d/d/d/d/a.txt";
  if (c.fault == FaultyVolume::Fault::kShortRead) {
    EXPECT_EQ(tree.at(tenth), std::string("10"));  // shorter than 3 bytes: all there
    EXPECT_EQ(tree.count("d/d/d/d/d/d/d/d/d/d/d/a.txt"), 1u);
  }
  if (c.fault == FaultyVolume::Fault::kRead) {
    EXPECT_EQ(tree.at(tenth), "");  // created, then the read failed
    ExpectClosed(target.folder / fs::u8path(tenth));
  }
}

INSTANTIATE_TEST_SUITE_P(Faults, ExtractFaults,
                         ::testing::Values(FaultCase{"Read", FaultyVolume::Fault::kRead, 1117, 1117, true},
                                           FaultCase{"ReadOutOfMemory", FaultyVolume::Fault::kRead, kErrorOutOfMemory,
                                                     kErrorOutOfMemory, true},
                                           // Listings and files are checked before anything is written.
                                           FaultCase{"OpenFile", FaultyVolume::Fault::kOpenFile, kErrorFileNotFound,
                                                     kErrorFileNotFound, false},
                                           FaultCase{"Enumerate", FaultyVolume::Fault::kEnumerate, kErrorBadFormat,
                                                     kErrorBadFormat, false},
                                           FaultCase{"ShortRead", FaultyVolume::Fault::kShortRead, kOk, kOk, true}),
                         [](const ::testing::TestParamInfo<FaultCase>& info) { return std::string(info.param.name); });

TEST(Extract, ShortMediaDataBecomesZeros) {
  UdfImageBuilder udf;
  udf.add_file(udf.root(), "a.bin", Bytes(kPiece + 10, 5));
  VolumePtr volume = MountBytes(udf.build());
  ASSERT_TRUE(volume);
  FaultyVolume faulty(volume.get(), FaultyVolume::Fault::kShortRead, 1, kOk);
  Target target;
  ASSERT_EQ(extract(target.path().c_str(), &faulty), kOk);
  std::string expected = Bytes(kPiece + 10, 5);
  std::fill(expected.begin() + 3, expected.begin() + kPiece, '\0');
  std::fill(expected.begin() + kPiece + 3, expected.end(), '\0');
  EXPECT_EQ(target.tree().at("a.bin"), expected);
}

// The n-th of the extractor's own allocations fails: per file the buffer,
// the queue node, the node's path. The step fails with 14, and a file that
// was opened is closed all the same.
TEST(Extract, AllocationFailuresEndWithOutOfMemoryAndCloseTheFile) {
  UdfImageBuilder udf;
  udf.add_file(udf.root(), "a.txt", "first");
  udf.add_file(udf.root(), "b.txt", "second");
  VolumePtr volume = MountBytes(udf.build());
  ASSERT_TRUE(volume);
  struct Case {
    uint32_t nth;
    const char* last_file;  // the file whose step failed
    bool created;
  };
  for (Case const c : {Case{1, "a.txt", false}, Case{2, "a.txt", true}, Case{3, "a.txt", true}, Case{4, "b.txt", false},
                       Case{6, "b.txt", true}}) {
    Target target;
    int const descriptors = OpenDescriptorCount();
    extract_fail_allocation(c.nth);
    EXPECT_EQ(extract(target.path().c_str(), volume.get()), kErrorOutOfMemory) << c.nth;
    extract_fail_allocation(0);
    EXPECT_EQ(OpenDescriptorCount(), descriptors) << c.nth;
    fs::path const file = target.folder / c.last_file;
    EXPECT_EQ(fs::exists(file), c.created) << c.nth;
    if (c.created) ExpectClosed(file);
  }
}

// Free space of the target volume, told by the test.
uint64_t g_free_bytes = 0;
ErrorCode TestFreeSpace(const char16_t*, uint64_t* free_bytes) {
  *free_bytes = g_free_bytes;
  return kOk;
}

TEST(Extract, RefusesATreeLargerThanTheFreeSpace) {
  UdfImageBuilder udf;
  int const sub = udf.add_folder(udf.root(), "sub");
  udf.add_file(udf.root(), "a.bin", Bytes(1000, 1));
  udf.add_file(sub, "b.bin", Bytes(kPiece + 1, 2));
  VolumePtr volume = MountBytes(udf.build());
  ASSERT_TRUE(volume);
  uint64_t const total = 1000 + kPiece + 1;
  volume_free_space_override(TestFreeSpace);
  for (uint64_t const free_bytes : {total - 1, uint64_t{0}}) {
    g_free_bytes = free_bytes;
    Target target;
    EXPECT_EQ(extract(target.path().c_str(), volume.get()), kErrorDiskFull);
    EXPECT_TRUE(fs::is_empty(target.temp.path())) << "nothing is created";
  }
  g_free_bytes = total;
  Target target;
  EXPECT_EQ(extract(target.path().c_str(), volume.get()), kOk);
  volume_free_space_override(nullptr);
  EXPECT_EQ(target.tree().size(), 3u);
}

class CountingProgress final : public ProgressSink {
 public:
  uint8_t report_progress(uint64_t done, uint64_t total) override {
    EXPECT_GT(done, last_done);
    EXPECT_LE(done, total);
    last_done = done;
    last_total = total;
    ++calls;
    return calls == stop_at ? 1 : 0;
  }
  void finish_progress() override {}
  uint64_t last_done = 0;
  uint64_t last_total = 0;
  int calls = 0;
  int stop_at = 0;
};

TEST(Extract, ReportsBytesOfTheTotalAndStopsWhenAsked) {
  UdfImageBuilder udf;
  udf.add_file(udf.root(), "a.bin", Bytes(2 * kPiece + 5, 1));
  udf.add_file(udf.root(), "b.bin", Bytes(7, 2));
  VolumePtr volume = MountBytes(udf.build());
  ASSERT_TRUE(volume);
  CountingProgress progress;
  ExtractReport report;
  report.progress = &progress;
  Target target;
  ASSERT_EQ(extract(target.path().c_str(), volume.get(), OutputPlace::kFresh, &report), kOk);
  EXPECT_EQ(report.failed_path, nullptr);
  EXPECT_EQ(progress.calls, 4);  // three pieces and one
  EXPECT_EQ(progress.last_done, 2 * kPiece + 12);
  EXPECT_EQ(progress.last_total, 2 * kPiece + 12);

  CountingProgress stopping;
  stopping.stop_at = 2;
  report.progress = &stopping;
  Target stopped;
  EXPECT_EQ(extract(stopped.path().c_str(), volume.get(), OutputPlace::kFresh, &report), kErrorCancelled);
  EXPECT_EQ(stopping.calls, 2);
  ASSERT_NE(report.failed_path, nullptr);
  EXPECT_EQ(std::u16string(report.failed_path), stopped.path() + u"\\a.bin");
  free(report.failed_path);
}

// Names an image may hold that must never reach the disk, in each of the
// three name systems, as a file and as a folder holding a file.
struct HostileName {
  const char* label;
  std::string utf8;
  std::string iso_id;  // the identifier bytes of an ISO 9660 record
};

const std::vector<HostileName>& HostileNames() {
  static const std::vector<HostileName> names = {
      {"DotDot", "..", ".."},
      {"Dot", ".", "."},
      {"ThreeDots", "...", "..."},
      {"Empty", "", ";1"},
      {"Backslash", "a\\b", "a\\b"},
      {"Slash", "a/b", "a/b"},
      {"Drive", "c:x", "c:x"},
      {"Stream", "x:stream", "x:stream"},
      {"Control",
       "a\x01"
       "b",
       "a\x01"
       "b"},
      {"Newline", "a\nb", "a\nb"},
  };
  return names;
}

enum class NameSystem { kIso, kJoliet, kUdf };

std::u16string Widen(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

// The root holds "good.txt" and the hostile entry (a folder holding "x.txt").
std::vector<uint8_t> ImageWithName(NameSystem system, const HostileName& name, bool folder) {
  if (system == NameSystem::kUdf) {
    UdfImageBuilder udf;
    udf.add_file(udf.root(), "good.txt", "good");
    if (folder) {
      udf.add_file(udf.add_folder(udf.root(), name.utf8), "x.txt", "escaped");
    } else {
      udf.add_file(udf.root(), name.utf8, "escaped");
    }
    return udf.build();
  }
  bool const joliet = system == NameSystem::kJoliet;
  auto id = [&](const std::string& text) { return joliet ? Ucs2BigEndian(Widen(text)) : text; };
  IsoImage image(40);
  IsoVolume volume;
  volume.type = joliet ? 2 : 1;
  volume.escapes = joliet ? "%/E" : "";
  volume.root_location = 20;
  image.volume(16, volume);
  image.terminator(17);
  std::vector<IsoRecord> root = IsoImage::Dots(20, 2048);
  root.push_back(IsoFile(id("good.txt"), 30, 4));
  root.push_back(folder ? IsoFolder(id(name.iso_id), 21) : IsoFile(id(name.iso_id), 31, 7));
  image.directory(20, root);
  std::vector<IsoRecord> inner = IsoImage::Dots(21, 2048);
  inner.push_back(IsoFile(id("x.txt"), 31, 7));
  image.directory(21, inner);
  memcpy(image.sector(30), "good", 4);
  memcpy(image.sector(31), "escaped", 7);
  return image.bytes;
}

TEST(Extract, RefusesNamesThatWouldLeaveTheFolder) {
  for (NameSystem const system : {NameSystem::kIso, NameSystem::kJoliet, NameSystem::kUdf}) {
    for (HostileName const& name : HostileNames()) {
      for (bool const folder : {false, true}) {
        // ";1" names a file; UDF readers drop an empty name themselves.
        if (name.utf8.empty() && (folder || system == NameSystem::kUdf)) continue;
        SCOPED_TRACE(std::string(name.label) + (folder ? " folder" : " file") + " in " +
                     (system == NameSystem::kIso      ? "ISO"
                      : system == NameSystem::kJoliet ? "Joliet"
                                                      : "UDF"));
        VolumePtr volume = MountBytes(ImageWithName(system, name, folder));
        ASSERT_TRUE(volume);
        // The entry is in the tree the volume shows, as the image holds it.
        std::vector<WalkedEntry> const walked = WalkMedia(volume.get());
        ASSERT_GE(walked.size(), 2u);
        Target target;
        ExtractReport report;
        EXPECT_EQ(extract(target.path().c_str(), volume.get(), OutputPlace::kFresh, &report), kErrorInvalidName);
        std::string const reason = last_reason();
        EXPECT_EQ(reason.rfind("name \"", 0), 0u) << reason;
        EXPECT_TRUE(reason.ends_with("\" refused: empty, only dots, or with \\ / : or a control character")) << reason;
        EXPECT_TRUE(fs::is_empty(target.temp.path())) << "nothing is written at all";
        ASSERT_NE(report.failed_path, nullptr);
        std::u16string const failed = report.failed_path;
        free(report.failed_path);
        EXPECT_EQ(failed.substr(0, target.path().size() + 1), target.path() + u"\\");
      }
    }
  }
}

// Trees whose folders name an ancestor's directory would write without end;
// the media layer refuses them, and so the extraction fails with 11 before it
// writes anything.
TEST(Extract, LoopingTreesFailWithNothingWritten) {
  UdfImageBuilder udf;
  int const dir = udf.add_folder(udf.root(), "dir");
  udf.add_file(dir, "a.txt", "hello");
  udf.entry(udf.add_folder(dir, "loop")).icb_of = udf.root();
  struct Case {
    const char* what;
    std::vector<uint8_t> image;
  };
  std::vector<Case> cases;
  cases.push_back({"a folder pointing at its parent", IsoTreeWithDir({}, {IsoFolder("UP", 21)})});
  cases.push_back({"two folders pointing at the root", IsoTreeWithDir({IsoFolder("L1", 20), IsoFolder("L2", 20)}, {})});
  cases.push_back({"a UDF folder naming the root's ICB", udf.build()});
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    VolumePtr volume = MountBytes(std::move(c.image));
    ASSERT_TRUE(volume);
    Target target;
    EXPECT_EQ(extract(target.path().c_str(), volume.get()), kErrorBadFormat);
    EXPECT_TRUE(last_reason().ends_with(" again, a folder above it: a loop")) << last_reason();
    EXPECT_TRUE(fs::is_empty(target.temp.path())) << "nothing is written at all";
  }
}

// A symbolic link in an image (UDF file type 12) is written as a plain file
// holding its recorded path components; nothing is created where it points.
TEST(Extract, SymbolicLinksBecomePlainFiles) {
  // Path components (ECMA-167 4/14.16): parent, parent, then "outside".
  std::string const target_path = std::string("\x03\0\0\0\x03\0\0\0\x05\x08\0\0", 12) + "\x08outside";
  UdfImageBuilder udf;
  int const link = udf.add_file(udf.root(), "link", target_path);
  udf.entry(link).file_type = 12;
  VolumePtr volume = MountBytes(udf.build());
  ASSERT_TRUE(volume);
  Target target;
  ASSERT_EQ(extract(target.path().c_str(), volume.get()), kOk);
  EXPECT_EQ(target.tree(), (DiskTree{{"link", target_path}}));
  EXPECT_FALSE(fs::is_symlink(target.folder / "link"));
  EXPECT_EQ(ReadDiskTree(target.temp.path()).size(), 3u);  // out/, out/nested/, the file
}

}  // namespace
}  // namespace sm::test
