#include "media/media_walk.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "media/media_test_util.h"
#include "support/udf_image_builder.h"

namespace sm::test {
namespace {

// Each entry as "path@depth", each folder error as "!path=error", in order.
class Recorder final : public MediaWalkVisitor {
 public:
  void on_entry(const MediaEntry&, const char* path, uint32_t depth) override {
    seen.push_back(std::string(path) + "@" + std::to_string(depth));
  }
  void on_folder_error(const char* path, ErrorCode error) override {
    std::string failed(1, '!');
    failed.append(path).append("=").append(std::to_string(error));
    seen.push_back(failed);
  }
  std::vector<std::string> seen;
};

TEST(MediaWalk, DepthCapPathsAndFolderErrors) {
  // dir/loop names the root's ICB, so listing it fails; its siblings and
  // the folder beside dir are still walked.
  UdfImageBuilder udf;
  int const dir = udf.add_folder(udf.root(), "dir");
  udf.add_file(dir, "a.txt", "a");
  int const loop = udf.add_folder(dir, "loop");
  udf.entry(loop).icb_of = udf.root();
  int const sub = udf.add_folder(dir, "sub");
  udf.add_file(sub, "b.txt", "b");
  udf.add_folder(udf.root(), "zed");
  VolumePtr volume = MountBytes(udf.build());
  ASSERT_TRUE(volume);

  struct Case {
    std::vector<std::string> start;
    uint32_t max_depth;
    ErrorCode result;
    std::vector<std::string> seen;
  };
  std::vector<Case> const cases = {
      {{}, 0, kOk, {"dir@1", "zed@1"}},
      {{},
       64,
       kErrorBadFormat,
       {"dir@1", "dir/a.txt@2", "dir/loop@2", "!dir/loop=11", "dir/sub@2", "dir/sub/b.txt@3", "zed@1"}},
      {{}, 1, kOk, {"dir@1", "dir/a.txt@2", "dir/loop@2", "dir/sub@2", "zed@1"}},
      {{"dir"}, 1, kErrorBadFormat, {"a.txt@1", "loop@1", "!dir/loop=11", "sub@1", "sub/b.txt@2"}},
      {{"dir", "sub"}, 5, kOk, {"b.txt@1"}},
      {{"dir", "none"}, 5, kErrorFileNotFound, {"!dir/none=2"}},
  };
  for (Case const& c : cases) {
    std::vector<NameSlot> slots;
    for (std::string const& name : c.start) {
      slots.push_back({nullptr, 0, name.data(), static_cast<uint32_t>(name.size())});
    }
    uint64_t last_handle = 100;
    Recorder recorder;
    EXPECT_EQ(walk_media(volume.get(), slots.data(), static_cast<uint32_t>(slots.size()), c.max_depth, &last_handle,
                         &recorder),
              c.result);
    EXPECT_EQ(recorder.seen, c.seen) << c.start.size() << " names, depth " << c.max_depth;
    EXPECT_GT(last_handle, 100u);
    // Every folder the walk opened is closed again: a new open is the first.
    std::string const name = "dir";
    NameSlot const dir_slot{nullptr, 0, name.data(), static_cast<uint32_t>(name.size())};
    for (uint32_t count : {0u, 1u}) {
      MediaOpenResult opened{};
      ASSERT_EQ(volume->open_path(&dir_slot, count, 1 + count, &opened, nullptr), kOk);
      EXPECT_EQ(opened.open_count, 1u);
      volume->close_handle(opened.handle, kMediaCloseAll);
    }
  }
}

}  // namespace
}  // namespace sm::test
