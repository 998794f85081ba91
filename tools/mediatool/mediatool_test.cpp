// The mediatool program on images built to break it: folders that loop back
// to an ancestor (ISO 9660 extents, UDF ICBs) must fail with 11 quickly, a
// tree that shares file data must still list, a deep tree lists as deep as
// extract writes, and commands take their options anywhere. It runs a Linux
// program, so it is host-only.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/iso_builder.h"
#include "support/temp_folder.h"
#include "support/udf_image_builder.h"

#include <sys/wait.h>

namespace sm::test {
namespace {

namespace fs = std::filesystem;

struct Outcome {
  int code = -1;
  std::string out;
  std::string err;
  double seconds = 0;
};

std::string Slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The path in single quotes for the shell, built by appending: GCC 12 at -O3
// takes "'" + a temporary string for an overlapping copy (-Wrestrict).
std::string quoted(const fs::path& path) {
  std::string text = "'";
  text += path.string();
  text += "'";
  return text;
}

class Mediatool : public testing::Test {
 protected:
  fs::path write(const char* name, const std::vector<uint8_t>& bytes) {
    fs::path const path = folder_.path() / name;
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return path;
  }
  // Runs mediatool with the arguments (quoted by the caller) under a time limit.
  Outcome run(const std::string& arguments) {
    fs::path const out = folder_.path() / "out.txt";
    fs::path const err = folder_.path() / "err.txt";
    std::string const command = "timeout 20 " + std::string(SELFMOUNT_MEDIATOOL) + " " + arguments + " >'" +
                                out.string() + "' 2>'" + err.string() + "'";
    auto const start = std::chrono::steady_clock::now();
    int const status = std::system(command.c_str());
    Outcome outcome;
    outcome.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    outcome.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    outcome.out = Slurp(out);
    outcome.err = Slurp(err);
    return outcome;
  }

  TempFolder folder_;
};

TEST_F(Mediatool, LoopingTreesFailWith11AtOnce) {
  UdfImageBuilder udf;
  int const dir = udf.add_folder(udf.root(), "DIR");
  udf.add_file(dir, "A.TXT", "hello");
  int const loop = udf.add_folder(dir, "LOOP");
  udf.entry(loop).icb_of = udf.root();
  struct Case {
    const char* what;
    std::vector<uint8_t> image;
    const char* below_loop;
  };
  std::vector<Case> const cases = {
      {"a folder pointing at its parent", IsoTreeWithDir({}, {IsoFolder("LOOP", 21)}), "DIR/LOOP/A.TXT"},
      {"two folders pointing at the root", IsoTreeWithDir({IsoFolder("LOOP", 20), IsoFolder("TWO", 20)}, {}),
       "LOOP/DIR/A.TXT"},
      {"a UDF folder naming the root's ICB", udf.build(), "DIR/LOOP/DIR/A.TXT"},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    std::string const image = quoted(write("loop.img", c.image));
    for (std::string const& arguments : {"ls -r " + image, "cat " + image + " " + c.below_loop}) {
      Outcome const outcome = run(arguments);
      EXPECT_EQ(outcome.code, 1) << arguments;  // malformed media
      EXPECT_NE(outcome.err.find("error 11"), std::string::npos) << outcome.err;
      EXPECT_LT(outcome.seconds, 5.0);
      EXPECT_LT(outcome.out.size(), 4096u);
    }
    // What lies beside the loop still reads.
    Outcome const file = run("cat " + image + " DIR/A.TXT");
    EXPECT_EQ(file.code, 0);
    EXPECT_EQ(file.out, "hello");
  }
}

TEST_F(Mediatool, SharedFileDataListsAndReads) {
  std::string const image =
      quoted(write("shared.iso", IsoTreeWithDir({IsoFile("SAME.TXT;1", 30, 5), IsoFolder("COPY", 21)}, {})));
  Outcome const listing = run("ls " + image + " -r");
  EXPECT_EQ(listing.code, 0) << listing.err;
  for (const char* path : {" DIR/A.TXT\n", " SAME.TXT\n", " COPY/A.TXT\n"}) {
    EXPECT_NE(listing.out.find(path), std::string::npos) << listing.out;
  }
  Outcome const file = run("cat " + image + " COPY/A.TXT");
  EXPECT_EQ(file.out, "hello");
}

// The deepest level a path of `listing` reaches: its most '/' plus one.
size_t DeepestLevel(const std::string& listing) {
  size_t deepest = 0, level = 1;
  for (char c : listing) {
    if (c == '/') ++level;
    if (c == '\n') deepest = std::max(deepest, level), level = 1;
  }
  return deepest;
}

TEST_F(Mediatool, ListsAsDeepAsExtractWrites) {
  UdfImageBuilder udf;
  int folder = udf.root();
  for (int level = 1; level <= 55; ++level) folder = udf.add_folder(folder, "d");
  std::string const image = quoted(write("deep.udf", udf.build()));
  Outcome const listing = run("ls -r " + image);
  ASSERT_EQ(listing.code, 0) << listing.err;
  fs::path const out = folder_.path() / "out";
  ASSERT_EQ(run("extract " + image + " " + quoted(out)).code, 0);
  size_t written = 0;
  for (auto const& entry : fs::recursive_directory_iterator(out)) {
    fs::path const inside = entry.path().lexically_relative(out);
    written = std::max(written, size_t(std::distance(inside.begin(), inside.end())));
  }
  EXPECT_EQ(written, 49u);
  EXPECT_EQ(DeepestLevel(listing.out), written);
}

TEST_F(Mediatool, OptionsGoAnywhereAndUsageIsPerCommand) {
  std::string const image = quoted(write("plain.iso", IsoTreeWithDir({}, {})));
  std::string const before = run("ls -r " + image).out;
  EXPECT_NE(before.find("DIR/A.TXT"), std::string::npos) << before;
  EXPECT_EQ(run("ls " + image + " -r").out, before);
  EXPECT_EQ(run("ls --recursive " + image + " /").out, before);
  EXPECT_EQ(run("cat " + image + " -- DIR/A.TXT").out, "hello");

  for (const char* command : {"info", "ls", "cat", "verify"}) {
    Outcome const help = run(std::string(command) + " --help");
    EXPECT_EQ(help.code, 0) << command;
    EXPECT_EQ(help.out.rfind(std::string("usage: mediatool ") + command, 0), 0u) << help.out;
  }
  struct Case {
    std::string arguments;
    const char* usage;  // the one usage line expected
  };
  std::vector<Case> const cases = {
      {"cat " + image, "usage: mediatool cat IMAGE PATH\n"},
      {"ls " + image + " -x", "usage: mediatool ls IMAGE [PATH] [-r]\n"},
      {"verify " + image + " -r", "usage: mediatool verify IMAGE\n"},
      {"info " + image + " extra", "usage: mediatool info IMAGE\n"},
      {"image " + image, "usage: mediatool image MEDIA -o OUT.iso\n"},
      {"frobnicate " + image,
       "usage: mediatool info IMAGE | ls IMAGE [PATH] [-r] | cat IMAGE PATH | verify IMAGE | extract IMAGE DIR "
       "[--verify] [--progress] | image MEDIA -o OUT.iso\n"},
  };
  for (Case const& c : cases) {
    Outcome const outcome = run(c.arguments);
    EXPECT_EQ(outcome.code, 2) << c.arguments;
    size_t const at = outcome.err.find("usage: ");
    ASSERT_NE(at, std::string::npos) << outcome.err;
    EXPECT_EQ(outcome.err.substr(at), c.usage) << c.arguments;
  }
}

TEST_F(Mediatool, HelpStatesTheExitCodesAndVersionStandsAlone) {
  Outcome const help = run("--help");
  EXPECT_EQ(help.code, 0);
  EXPECT_NE(help.out.find("Exit codes: 0 success; 1 the media is damaged"), std::string::npos) << help.out;
  Outcome const version = run("--version");
  EXPECT_EQ(version.code, 0);
  EXPECT_EQ(version.out.rfind("mediatool ", 0), 0u) << version.out;
  EXPECT_EQ(run("info --version").code, 2);
}

}  // namespace
}  // namespace sm::test
