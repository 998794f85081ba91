#include "extract/close_queue.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/work_pool.h"
#include "extract/extract.h"
#include "media/media_test_util.h"
#include "os/file.h"
#include "support/disk_tree.h"
#include "support/temp_folder.h"
#include "support/udf_image_builder.h"

namespace sm::test {
namespace {

namespace fs = std::filesystem;

// "f" and the number, built by appending: GCC 12 warns wrongly about
// "f" + std::to_string(i) at -O3.
std::string FileName(int i) {
  std::string name = "f";
  name += std::to_string(i);
  return name;
}

std::vector<std::u16string> WriteFiles(const fs::path& folder, int count) {
  std::vector<std::u16string> paths;
  for (int i = 0; i < count; ++i) paths.push_back((folder / FileName(i)).u16string());
  return paths;
}

// Every path was handed over with an open handle; after the drain each can
// be opened for writing again (Windows refuses that while our handle, which
// shares no write access, is open) and no descriptor is left over.
void EnqueueAndDrain(CloseQueue& queue, const std::vector<std::u16string>& paths) {
  int const descriptors = OpenDescriptorCount();
  for (std::u16string const& path : paths) {
    FileHandle handle = kInvalidFileHandle;
    ASSERT_EQ(file_open(&handle, path.c_str(), 0x018C), kOk);
    ASSERT_EQ(file_write(handle, "data", 4, nullptr), kOk);
    ASSERT_EQ(queue.enqueue(path.c_str(), handle), kOk);
  }
  queue.drain();
  EXPECT_EQ(OpenDescriptorCount(), descriptors);
  for (std::u16string const& path : paths) {
    FileHandle handle = kInvalidFileHandle;
    ASSERT_EQ(file_open(&handle, path.c_str(), OPEN_WRITE), kOk);
    handle_close(handle);
  }
}

TEST(CloseQueue, ManySmallFilesUseAtMostFourWorkers) {
  TempFolder folder;
  CloseQueue queue(start_work);
  EnqueueAndDrain(queue, WriteFiles(folder.path(), 2000));
  EXPECT_GE(queue.peak_workers(), 1u);
  EXPECT_LE(queue.peak_workers(), 4u);
}

// Without a worker the caller runs the loop itself, so the drain still ends.
TEST(CloseQueue, WorkerThatCannotStartRunsOnTheCaller) {
  TempFolder folder;
  CloseQueue queue([](ThreadFunction, void*) { return 0; });
  EnqueueAndDrain(queue, WriteFiles(folder.path(), 20));
}

TEST(CloseQueue, ExtractOfManySmallFilesClosesEveryOne) {
  UdfImageBuilder udf;
  int const folder = udf.add_folder(udf.root(), "many");
  for (int i = 0; i < 2000; ++i) udf.add_file(folder, FileName(i), std::to_string(i));
  VolumePtr volume = MountBytes(udf.build());
  ASSERT_TRUE(volume);
  TempFolder temp;
  std::filesystem::path const target = temp.path() / "out";
  int const descriptors = OpenDescriptorCount();
  ASSERT_EQ(extract(target.u16string().c_str(), volume.get()), kOk);
  EXPECT_EQ(OpenDescriptorCount(), descriptors);
  DiskTree const tree = ReadDiskTree(target);
  EXPECT_EQ(tree.size(), 2001u);
  EXPECT_EQ(tree.at("many/f1999"), "1999");
}

}  // namespace
}  // namespace sm::test
