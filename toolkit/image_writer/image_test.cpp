// Images of trees built in memory, mounted with the product's own reader:
// the UDF side as the root with full names, sizes and times, both ISO 9660
// sides with every file at its size, files over 4 GiB in several extents,
// the data where the extractor reads it, and the same bytes every time.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>

#include "container/sector_device.h"
#include "extract/extract.h"
#include "media/media_volume.h"
#include "support/disk_tree.h"
#include "support/files.h"
#include "support/media_walk.h"
#include "support/temp_folder.h"
#include "image_writer/image_source.h"
#include "image_writer/names.h"

namespace sm::image {
namespace {

namespace fs = std::filesystem;
using test::MediaPath;

constexpr int64_t kSecond = 10000000;
constexpr int64_t k2020 = 132223104000000000;  // 2020-01-01 00:00:00 UTC
constexpr uint64_t kGiB = uint64_t{1} << 30;

// The byte at `offset` of file `entry`: different in every file and at
// every position, so that a misplaced extent shows.
uint8_t pattern(uint32_t entry, uint64_t offset) {
  return static_cast<uint8_t>(entry * 37 + offset * 13 + (offset >> 11) * 7 + (offset >> 30));
}

class PatternFiles final : public FileData {
 public:
  bool read(uint32_t entry, uint64_t offset, uint8_t* buffer, size_t length, std::string* why) override {
    if (entry == failing) {
      *why = "cannot read file " + std::to_string(entry);
      return false;
    }
    for (size_t i = 0; i < length; ++i) buffer[i] = pattern(entry, offset + i);
    return true;
  }
  uint32_t failing = ~0u;
};

// A device over an image made on demand, recording where it was read.
class SourceDevice final : public SectorDevice {
 public:
  explicit SourceDevice(ImageSource& source) : source_(source) {}
  void release() override { delete this; }
  ErrorCode load(PasswordProvider*) override { return kOk; }
  uint32_t sector_size() override { return kSectorSize; }
  uint64_t total_size() override { return source_.size(); }
  uint32_t session_count() override { return 0; }
  uint64_t session_offset(uint32_t) override { return 0; }
  ErrorCode read(uint64_t offset, void* buffer, uint32_t length) override {
    reads->push_back(offset);
    if (offset > source_.size() || length > source_.size() - offset) return kErrorEndOfFile;
    std::vector<uint8_t> scratch(buffer == nullptr ? length : 0);
    uint8_t* out = buffer == nullptr ? scratch.data() : static_cast<uint8_t*>(buffer);
    std::string why;
    return source_.read(offset, out, length, &why) ? kOk : kErrorBadFormat;
  }
  void close_files() override {}
  std::vector<uint64_t>* reads = nullptr;

 private:
  ~SourceDevice() override = default;
  ImageSource& source_;
};

// A tree, its image and the product's reader on it.
struct Mounted {
  explicit Mounted(Tree built, VolumeSettings settings = {}) : tree(std::move(built)), volume_settings(settings) {
    EXPECT_TRUE(tree.finish().empty());
    std::string why;
    EXPECT_TRUE(layout.build(tree, &why)) << why;
    source = std::make_unique<ImageSource>(tree, layout, volume_settings, files);
    auto* device = new SourceDevice(*source);
    device->reads = &reads;
    EXPECT_EQ(mount_media_device(&volume, device), kOk);
  }
  ~Mounted() {
    if (volume != nullptr) volume->release();
  }
  std::vector<uint8_t> bytes(uint64_t offset, size_t length) {
    std::vector<uint8_t> out(length);
    std::string why;
    EXPECT_TRUE(source->read(offset, out.data(), length, &why)) << why;
    return out;
  }

  Tree tree;
  VolumeSettings volume_settings;
  PatternFiles files;
  Layout layout;
  std::unique_ptr<ImageSource> source;
  std::vector<uint64_t> reads;
  MediaVolume* volume = nullptr;
};

std::string repeat(std::string_view piece, size_t times) {
  std::string out;
  for (size_t i = 0; i < times; ++i) out += piece;
  return out;
}

// Names at the limits and in several scripts, empty files and folders, and
// files with their own times.
Tree named_tree() {
  Tree tree(k2020, k2020);
  uint32_t const scripts = tree.add(0, "scripts", kFolder, 0, k2020 + 5 * kSecond, k2020 + kSecond);
  tree.add(scripts, "\xCE\xB1\xCE\xB2\xCE\xB3.txt", kFile, 10, k2020 + 7 * kSecond + 1234560, k2020 + 3 * kSecond);
  tree.add(scripts, "\xD0\xBF\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82.doc", kFile, 3000, k2020, 0);
  tree.add(scripts, "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D", kFile, 1, k2020, 0);
  tree.add(scripts, "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E", kFolder, 0, k2020, 0);
  tree.add(scripts, "\xF0\x9F\x93\xA6 box", kFile, 4096, k2020, 0);
  tree.add(0, repeat("a", 250) + ".txt", kFile, 100, k2020, 0);                                        // 254 Latin-1
  tree.add(0, repeat("\xC3\xA9", 254), kFile, 5, k2020, 0);                                            // 254 Latin-1
  tree.add(0, repeat("\xE4\xB8\xAD", 123) + ".bin", kFile, 2049, k2020, 0);                            // 127 units
  tree.add(0, repeat("\xE4\xB8\xAD", 60) + "\xF0\x9F\x93\xA6" + repeat("x", 65), kFile, 7, k2020, 0);  // 127 units
  tree.add(0, "empty", kFile, 0, k2020, 0);
  tree.add(0, "empty folder", kFolder, 0, k2020, 0);
  tree.add(0, "Readme", kFile, 20000, k2020, 0);
  return tree;
}

// Every entry of a tree by its path, as the walk of a mounted volume gives it.
std::map<std::string, uint32_t> paths_of(const Tree& tree) {
  std::map<std::string, uint32_t> paths;
  for (uint32_t i = 1; i < tree.size(); ++i) paths[tree.path(i, '/')] = i;
  return paths;
}

TEST(ImageWriter, UdfIsTheRootWithFullNamesSizesAndTimes) {
  Mounted m(named_tree());
  std::vector<test::MediaChild> media;
  ASSERT_EQ(test::ListMedia(m.volume, {".$media"}, &media), kOk);
  std::set<std::string> volumes;
  for (const auto& child : media) volumes.insert(child.name);
  EXPECT_EQ(volumes, (std::set<std::string>{"image.iso", "volume01", "volume02", "udf"}));

  std::map<std::string, uint32_t> expected = paths_of(m.tree);
  std::vector<test::WalkedEntry> const walked = test::WalkMedia(m.volume);
  ASSERT_EQ(walked.size(), expected.size());
  for (const test::WalkedEntry& seen : walked) {
    ASSERT_TRUE(expected.count(seen.path)) << seen.path;
    const Entry& e = m.tree[expected[seen.path]];
    EXPECT_EQ(seen.entry.kind, e.kind) << seen.path;
    if (e.kind == kFile) {
      EXPECT_EQ(seen.entry.size, e.size) << seen.path;
    }
    // Times to the millisecond, as the reader keeps them.
    EXPECT_EQ(seen.entry.last_write_time, static_cast<uint64_t>(e.modified / 10000 * 10000)) << seen.path;
    int64_t const created = e.created != 0 ? e.created : e.modified;
    EXPECT_EQ(seen.entry.creation_time, static_cast<uint64_t>(created / 10000 * 10000)) << seen.path;
  }
  for (const auto& [path, index] : expected) {
    if (m.tree[index].kind != kFile) continue;
    MediaPath names;
    for (size_t start = 0, slash; start <= path.size(); start = slash + 1) {
      slash = std::min(path.find('/', start), path.size());
      names.push_back(path.substr(start, slash - start));
    }
    std::vector<uint8_t> const data = test::ReadMedia(m.volume, names);
    ASSERT_EQ(data.size(), m.tree[index].size) << path;
    for (size_t i = 0; i < data.size(); ++i) ASSERT_EQ(data[i], pattern(index, i)) << path << " at " << i;
  }
}

TEST(ImageWriter, BothIsoSidesListEveryFileAtItsSize) {
  Mounted m(named_tree());
  for (const char* side : {"volume01", "volume02"}) {
    std::vector<test::WalkedEntry> const walked = test::WalkMedia(m.volume, {".$media", side});
    ASSERT_EQ(walked.size(), m.tree.size() - 1) << side;
    std::multiset<uint64_t> sizes, expected;
    for (const auto& seen : walked) {
      if (seen.entry.kind == kFile) sizes.insert(seen.entry.size);
      std::string_view const name = std::string_view(seen.path).substr(seen.path.rfind('/') + 1);
      if (std::string(side) == "volume01") {
        EXPECT_LE(name.size(), 31u) << seen.path;
        EXPECT_EQ(name.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_."), std::string::npos) << seen.path;
      } else {
        EXPECT_LE(to_utf16(name).size(), kJolietMaxUnits) << seen.path;
      }
    }
    for (uint32_t i = 1; i < m.tree.size(); ++i) {
      if (m.tree[i].kind == kFile) expected.insert(m.tree[i].size);
    }
    EXPECT_EQ(sizes, expected) << side;
  }
  // Joliet keeps the names that fit as they are.
  test::MediaPath const kept{".$media", "volume02", "scripts", "\xCE\xB1\xCE\xB2\xCE\xB3.txt"};
  EXPECT_EQ(test::ReadMedia(m.volume, kept).size(), 10u);
}

// Reads `length` bytes at `offset` of a file through the reader and
// compares them with the pattern.
void expect_pattern(MediaVolume* volume, const MediaPath& path, uint32_t entry, uint64_t offset, uint32_t length) {
  MediaOpenResult opened{};
  ASSERT_EQ(test::OpenMedia(volume, path, &opened), kOk);
  std::vector<uint8_t> data(length);
  uint32_t got = 0;
  ASSERT_EQ(volume->read(opened.handle, offset, data.data(), length, &got), kOk);
  volume->close_handle(opened.handle, kMediaCloseAll);
  ASSERT_EQ(got, length) << "at " << offset;
  for (uint32_t i = 0; i < length; ++i) ASSERT_EQ(data[i], pattern(entry, offset + i)) << "at " << offset + i;
}

TEST(ImageWriter, FilesOverFourGiBTakeSeveralExtentsOnBothSides) {
  Tree tree(k2020, 0);
  uint64_t const five = 5 * kGiB + 12345;
  // Past 229 extents of 1 GiB the descriptors continue in allocation
  // extent descriptors, and past 481 in a second one.
  uint64_t const huge = 500 * kGiB + 777;
  tree.add(0, "five.bin", kFile, five, k2020, 0);
  tree.add(0, "huge.bin", kFile, huge, k2020, 0);
  tree.add(0, "small.txt", kFile, 3, k2020, 0);
  Mounted m(std::move(tree));
  ASSERT_EQ(allocation_extent_sectors(udf_extents(huge)), 2u);
  uint32_t const five_entry = 1, huge_entry = 2;
  ASSERT_EQ(m.tree.name(five_entry), "five.bin");
  for (const MediaPath& dir : {MediaPath{}, MediaPath{".$media", "volume01"}, MediaPath{".$media", "volume02"}}) {
    std::vector<test::MediaChild> children;
    ASSERT_EQ(test::ListMedia(m.volume, dir, &children), kOk);
    std::multiset<uint64_t> sizes;
    for (const auto& child : children) sizes.insert(child.entry.size);
    EXPECT_EQ(sizes, (std::multiset<uint64_t>{3, five, huge})) << dir.size();
  }
  for (uint64_t at : {uint64_t{0}, kUdfExtentBytes - 5, 4 * kUdfExtentBytes - 1, kIsoSectionBytes - 3, five - 100}) {
    expect_pattern(m.volume, {"five.bin"}, five_entry, at, 100);
    expect_pattern(m.volume, {".$media", "volume01", "FIVE.BIN"}, five_entry, at, 100);
  }
  for (uint64_t at : {228 * kUdfExtentBytes - 50, 480 * kUdfExtentBytes - 50, huge - 77}) {
    expect_pattern(m.volume, {"huge.bin"}, huge_entry, at, 77);
  }
  expect_pattern(m.volume, {".$media", "volume02", "huge.bin"}, huge_entry, 120 * kIsoSectionBytes - 10, 20);
}

TEST(ImageWriter, FortyLevelsOfFoldersOnEverySide) {
  Tree tree(k2020, 0);
  uint32_t parent = 0;
  MediaPath udf, iso;
  for (int level = 0; level < 40; ++level) {
    std::string const name = "level " + std::to_string(level);
    parent = tree.add(parent, name, kFolder, 0, k2020, 0);
    udf.push_back(name);
    iso.push_back("LEVEL_" + std::to_string(level));
  }
  tree.add(parent, "deep.txt", kFile, 9, k2020, 0);
  Mounted m(std::move(tree));
  EXPECT_EQ(m.layout.counts().iso_too_deep, 33u);  // levels 9 to 41 of ISO 9660, the root being 1
  udf.push_back("deep.txt");
  iso.push_back("DEEP.TXT");
  MediaPath joliet = udf;
  joliet.insert(joliet.begin(), {".$media", "volume02"});
  iso.insert(iso.begin(), {".$media", "volume01"});
  for (const MediaPath& path : {udf, iso, joliet}) EXPECT_EQ(test::ReadMedia(m.volume, path).size(), 9u);
}

// Extraction reads the image forward, once: the listing pass reads the
// metadata, the copying pass the data behind it.
TEST(ImageWriter, ExtractionReadsTheImageForward) {
  Tree tree(k2020, 0);
  std::vector<std::string> names = {"b", "A", "c", "D"};
  for (const std::string& top : names) {
    uint32_t const folder = tree.add(0, "dir " + top, kFolder, 0, k2020, 0);
    for (const std::string& leaf : names) tree.add(folder, leaf + ".dat", kFile, 5000, k2020, 0);
    uint32_t const sub = tree.add(folder, "sub", kFolder, 0, k2020, 0);
    tree.add(sub, "x", kFile, 3000, k2020, 0);
    tree.add(0, top + ".top", kFile, 7000, k2020, 0);
  }
  Mounted m(std::move(tree));
  m.reads.clear();
  test::TempFolder temp;
  ASSERT_EQ(extract(test::system_path(temp.path() / "out").c_str(), m.volume), kOk);
  uint32_t first_file = 0;
  walk_tree(
      m.tree, [](uint32_t) {}, [&](uint32_t file) { first_file = first_file == 0 ? file : first_file; });
  uint64_t const data_start = uint64_t{m.layout.place(first_file).data_sector} * kSectorBytes;
  EXPECT_TRUE(std::is_sorted(m.reads.begin(), m.reads.end()));
  EXPECT_EQ(*std::lower_bound(m.reads.begin(), m.reads.end(), data_start), data_start);
  test::DiskTree const disk = test::ReadDiskTree(temp.path() / "out");
  EXPECT_EQ(disk.size(), m.tree.size() - 1);
  EXPECT_EQ(disk.at("dir A/sub/x").size(), 3000u);
}

TEST(ImageWriter, SameTreeAndSettingsGiveTheSameBytes) {
  VolumeSettings settings{k2020 + 99 * kSecond, true, "Same"};
  Mounted a(named_tree(), settings), b(named_tree(), settings);
  ASSERT_EQ(a.source->size(), b.source->size());
  EXPECT_EQ(a.bytes(0, a.source->size()), b.bytes(0, b.source->size()));
  // Fixed times record creation as modification.
  std::vector<test::MediaChild> children;
  ASSERT_EQ(test::ListMedia(a.volume, {"scripts"}, &children), kOk);
  for (const auto& child : children) EXPECT_EQ(child.entry.creation_time, child.entry.last_write_time) << child.name;
}

TEST(ImageWriter, AFileThatCannotBeReadFailsTheRead) {
  Mounted m(named_tree());
  m.files.failing = m.tree.size() - 1;
  std::vector<uint8_t> out(m.source->size());
  std::string why;
  EXPECT_FALSE(m.source->read(0, out.data(), out.size(), &why));
  EXPECT_EQ(why, "cannot read file " + std::to_string(m.files.failing));
}

}  // namespace
}  // namespace sm::image
