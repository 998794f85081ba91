// The sweep on real files: which folders of earlier runs go, and which stay.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "launcher/run_lock.h"
#include "support/files.h"
#include "support/temp_folder.h"

namespace sm {
namespace {

namespace fs = std::filesystem;

class Sweep : public ::testing::Test {
 protected:
  std::u16string temp() const { return test::system_path(temp_.path()); }
  std::u16string folder(const char* name) const { return test::system_path(temp_.path() / name); }
  // A run's folder with a file in it, under its lock; the lock stays held.
  FileHandle start_run(const char* name) {
    ScratchPool pool;
    FileHandle lock = run_lock_take(pool, folder(name).c_str());
    fs::create_directories(temp_.path() / name / "sub");
    test::write_bytes(temp_.path() / name / "sub" / "file.bin", "data");
    return lock;
  }
  bool present(const std::string& name) const { return fs::exists(temp_.path() / name); }

  test::TempFolder temp_;
};

TEST_F(Sweep, RemovesTheFolderOfAKilledRunAndLeavesEveryOtherOne) {
  FileHandle killed = start_run("killed-1");
  ASSERT_NE(killed, kInvalidFileHandle);
  CloseHandle(killed);  // as the end of a killed process closes it
  FileHandle live = start_run("live-2");
  // The program's inherited copy holds the lock after the launcher is gone.
  FileHandle orphaned = start_run("orphaned-3");
  HANDLE program_copy = nullptr;
  ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), orphaned, GetCurrentProcess(), &program_copy, 0, FALSE,
                              DUPLICATE_SAME_ACCESS));
  CloseHandle(orphaned);
  fs::create_directories(temp_.path() / "unlocked-4");  // another program's, or an older launcher's
  fs::create_directories(temp_.path() / "foreign-5");
  test::write_bytes(temp_.path() / "foreign-5.lock", "not ours");

  sweep_stale_folders(temp().c_str());
  EXPECT_FALSE(present("killed-1"));
  EXPECT_FALSE(present("killed-1.lock"));
  EXPECT_FALSE(present("killed-1.stale"));
  for (const char* kept :
       {"live-2", "live-2.lock", "orphaned-3", "orphaned-3.lock", "unlocked-4", "foreign-5", "foreign-5.lock"}) {
    EXPECT_TRUE(present(kept)) << kept;
  }

  CloseHandle(program_copy);
  sweep_stale_folders(temp().c_str());
  EXPECT_FALSE(present("orphaned-3"));
  EXPECT_FALSE(present("orphaned-3.lock"));
  EXPECT_TRUE(present("live-2"));
  run_lock_release(live, folder("live-2").c_str());
  EXPECT_TRUE(present("live-2.lock")) << "a folder that stays keeps its lock";
}

TEST_F(Sweep, AFolderKeptBusyIsRemovedOnceNothingHoldsIt) {
  FileHandle lock = start_run("busy-1");
  // The program left a file open; the run's own delete failed.
  HANDLE open_file = CreateFileW(reinterpret_cast<const wchar_t*>(folder("busy-1\\sub\\file.bin").c_str()),
                                 GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(open_file, INVALID_HANDLE_VALUE);
  run_lock_release(lock, folder("busy-1").c_str());
  ASSERT_TRUE(present("busy-1.lock"));

  sweep_stale_folders(temp().c_str());
  EXPECT_TRUE(present("busy-1.lock"));
  EXPECT_TRUE(present("busy-1") || present("busy-1.stale"));

  CloseHandle(open_file);
  sweep_stale_folders(temp().c_str());
  for (const char* gone : {"busy-1", "busy-1.stale", "busy-1.lock"}) EXPECT_FALSE(present(gone)) << gone;
}

TEST_F(Sweep, ARunThatDeletedItsFolderTakesItsLockAlong) {
  FileHandle lock = start_run("done-1");
  fs::remove_all(temp_.path() / "done-1");
  run_lock_release(lock, folder("done-1").c_str());
  EXPECT_FALSE(present("done-1.lock"));
  // A second lock of the same folder cannot be taken while one exists.
  FileHandle first = start_run("twice-2");
  ScratchPool pool;
  EXPECT_EQ(run_lock_take(pool, folder("twice-2").c_str()), kInvalidFileHandle);
  run_lock_release(first, nullptr);
  EXPECT_TRUE(present("twice-2.lock"));
}

}  // namespace
}  // namespace sm
