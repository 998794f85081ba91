// Trees that describe themselves without end: folders naming an ancestor's
// directory (ISO 9660 extents, UDF ICBs) and folders that fan out to more
// entries than the image can hold. Each is refused with 11 at the folder that
// revisits, while shared file data stays legal.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "media/media_test_util.h"
#include "support/iso_builder.h"
#include "support/media_walk.h"
#include "support/reason.h"
#include "support/udf_image_builder.h"

namespace sm::test {
namespace {

// Lists every folder below the root, depth first, until an error; counts the
// entries seen.
ErrorCode ListAll(MediaVolume* volume, const MediaPath& path, size_t* seen) {
  std::vector<MediaChild> children;
  ErrorCode error = ListMedia(volume, path, &children);
  for (size_t i = 0; error == kOk && i < children.size(); ++i) {
    ++*seen;
    if (children[i].entry.kind != kMediaKindFolder) continue;
    MediaPath below = path;
    below.push_back(children[i].name);
    error = ListAll(volume, below, seen);
  }
  return error;
}

TEST(HostileTree, FoldersNamingAnAncestorAreRefused) {
  struct Case {
    const char* what;
    std::vector<IsoRecord> extra;
    std::vector<IsoRecord> inner;
    MediaPath looping;
    const char* reason;
  };
  std::vector<Case> const cases = {
      {"a folder pointing at its parent",
       {},
       {IsoFolder("UP", 21)},
       {"DIR", "UP"},
       "folder \"UP\" lists the directory at sector 21 again, a folder above it: a loop"},
      {"two folders pointing at the root",
       {IsoFolder("L1", 20), IsoFolder("L2", 20)},
       {},
       {"L1"},
       "folder \"L1\" lists the directory at sector 20 again, a folder above it: a loop"},
      {"a folder pointing at the root two levels up",
       {},
       {IsoFolder("TOP", 20)},
       {"DIR", "TOP"},
       "folder \"TOP\" lists the directory at sector 20 again, a folder above it: a loop"},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    VolumePtr volume = MountBytes(IsoTreeWithDir(c.extra, c.inner));
    ASSERT_TRUE(volume);
    std::vector<MediaChild> children;
    EXPECT_EQ(ListMedia(volume.get(), c.looping, &children), kErrorBadFormat);
    EXPECT_EQ(last_reason(), c.reason);
    MediaPath below = c.looping;
    below.push_back("A.TXT");
    ErrorCode error = kOk;
    ReadMedia(volume.get(), below, &error);
    EXPECT_EQ(error, kErrorBadFormat);
    size_t seen = 0;
    EXPECT_EQ(ListAll(volume.get(), {}, &seen), kErrorBadFormat);
    // The rest of the tree is untouched.
    EXPECT_EQ(ReadMedia(volume.get(), {"DIR", "A.TXT"}), std::vector<uint8_t>({'h', 'e', 'l', 'l', 'o'}));
  }
}

TEST(HostileTree, SharedFileDataAndSharedSiblingFoldersStayLegal) {
  // SAME.TXT and DIR/A.TXT share sector 30; COPY names DIR's directory again
  // beside it, which is sharing, not a loop.
  VolumePtr volume = MountBytes(IsoTreeWithDir({IsoFile("SAME.TXT;1", 30, 5), IsoFolder("COPY", 21)}, {}));
  ASSERT_TRUE(volume);
  size_t seen = 0;
  EXPECT_EQ(ListAll(volume.get(), {}, &seen), kOk);
  EXPECT_EQ(seen, 5u);  // DIR, A.TXT, SAME.TXT, COPY, A.TXT
  std::vector<uint8_t> const hello = {'h', 'e', 'l', 'l', 'o'};
  EXPECT_EQ(ReadMedia(volume.get(), {"SAME.TXT"}), hello);
  EXPECT_EQ(ReadMedia(volume.get(), {"COPY", "A.TXT"}), hello);
}

TEST(HostileTree, FanOutBeyondWhatTheImageHoldsStops) {
  // Twenty levels, each naming the next level's directory twice: no folder
  // names an ancestor, yet the tree would have 2^20 folders.
  constexpr uint32_t kLevels = 20;
  IsoImage image(20 + kLevels + 1);
  IsoVolume volume;
  volume.root_location = 20;
  image.volume(16, volume);
  image.terminator(17);
  for (uint32_t level = 0; level < kLevels; ++level) {
    std::vector<IsoRecord> records = IsoImage::Dots(20 + level, 2048);
    records.push_back(IsoFolder("A", 21 + level));
    records.push_back(IsoFolder("B", 21 + level));
    image.directory(20 + level, records);
  }
  uint64_t const image_bytes = image.bytes.size();
  VolumePtr mounted = MountBytes(std::move(image.bytes));
  ASSERT_TRUE(mounted);
  size_t seen = 0;
  EXPECT_EQ(ListAll(mounted.get(), {}, &seen), kErrorBadFormat);
  EXPECT_LE(seen, image_bytes / 34);
  // Once stopped, the volume loads no further folder.
  std::vector<MediaChild> children;
  EXPECT_EQ(ListMedia(mounted.get(), {"B", "B"}, &children), kErrorBadFormat);
}

TEST(HostileTree, UdfFolderNamingAnAncestorsIcbIsRefused) {
  UdfImageBuilder builder;
  int const dir = builder.add_folder(builder.root(), "dir");
  builder.add_file(dir, "a.txt", "hello");
  int const loop = builder.add_folder(dir, "loop");
  builder.entry(loop).icb_of = builder.root();
  VolumePtr volume = MountBytes(builder.build());
  ASSERT_TRUE(volume);
  std::vector<MediaChild> children;
  EXPECT_EQ(ListMedia(volume.get(), {"dir", "loop"}, &children), kErrorBadFormat);
  EXPECT_EQ(last_reason(), "folder \"loop\" lists the directory at sector 259 again, a folder above it: a loop");
  ErrorCode error = kOk;
  ReadMedia(volume.get(), {"dir", "loop", "dir", "a.txt"}, &error);
  EXPECT_EQ(error, kErrorBadFormat);
  EXPECT_EQ(ReadMedia(volume.get(), {"dir", "a.txt"}), std::vector<uint8_t>({'h', 'e', 'l', 'l', 'o'}));
}

}  // namespace
}  // namespace sm::test
