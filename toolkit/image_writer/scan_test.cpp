// Reading trees from disk: every refusal from one table of cases, with
// nothing taken from a refused tree; links taken as what they point to;
// sizes and times as the system keeps them; files that change or vanish
// while the image is made.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>

#include "support/files.h"
#include "support/temp_folder.h"
#include "image_writer/scan.h"

#ifndef _WIN32
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#endif

namespace sm::image {
namespace {

namespace fs = std::filesystem;

struct Scanned {
  bool ok = false;
  std::unique_ptr<Tree> tree;
  std::vector<std::string> problems;
};

Scanned scan(const fs::path& root) {
  Scanned s;
  s.ok = scan_tree(root.string(), &s.tree, &s.problems, [](uint64_t) {});
  return s;
}

void write(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  test::write_bytes(path, text);
}

#ifndef _WIN32
// One thing in an otherwise valid tree that must be refused, and the words
// the refusal says after its path.
struct Refusal {
  const char* what;
  std::string path;  // below the root
  const char* says;
  void (*make)(const fs::path& root, const fs::path& at);
};

void make_file(const fs::path&, const fs::path& at) { write(at, "x"); }

void make_deep(const fs::path&, const fs::path& at) { write(at, "too deep"); }

std::string deep_path() {
  std::string path;
  // Appended piece by piece: GCC 12 at -O3 takes "d" + a temporary string for
  // an overlapping copy (-Wrestrict).
  for (int level = 1; level < 50; ++level) {
    path += "d";
    path += std::to_string(level);
    path += "/";
  }
  return path + "file at level 50";
}

const Refusal kRefusals[] = {
    {"case", "sub/README.TXT", "and Readme.txt differ only by case",
     [](const fs::path& root, const fs::path& at) {
       write(root / "sub" / "Readme.txt", "a");
       write(at, "b");
     }},
    {"colon", "a:b", "has a character Windows does not allow", make_file},
    {"star", "sub/wild*", "has a character Windows does not allow", make_file},
    {"control", "sub/bell\x07", "has a character Windows does not allow", make_file},
    {"dot", "sub/name.", "ending in a dot or a space", make_file},
    {"space", "name ", "ending in a dot or a space", make_file},
    {"device", "sub/con.txt", "has the name of a Windows device", make_file},
    {"device folder", "LPT1", "has the name of a Windows device",
     [](const fs::path&, const fs::path& at) { fs::create_directories(at); }},
    {"too long", std::string(255, 'n'), "longer than UDF allows", make_file},
    {"not unicode", "bad\xFF", "not valid Unicode", make_file},
    {"too deep", deep_path(), "lies 50 levels deep; the launcher writes 49", make_deep},
    {"fifo", "sub/pipe", "is a special file",
     [](const fs::path&, const fs::path& at) {
       fs::create_directories(at.parent_path());
       ASSERT_EQ(mkfifo(at.c_str(), 0600), 0);
     }},
    {"socket", "sock", "is a special file",
     [](const fs::path&, const fs::path& at) {
       int const fd = socket(AF_UNIX, SOCK_STREAM, 0);
       sockaddr_un address{};
       address.sun_family = AF_UNIX;
       ASSERT_LT(at.string().size(), sizeof address.sun_path);
       strcpy(address.sun_path, at.c_str());
       ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
       close(fd);
     }},
    {"device file", "null", "is a special file",
     [](const fs::path&, const fs::path& at) { fs::create_symlink("/dev/null", at); }},
    {"broken link", "sub/gone", "is a link whose target cannot be reached",
     [](const fs::path& root, const fs::path& at) {
       write(root / "sub" / "x", "x");
       fs::create_symlink(root / "nowhere", at);
     }},
    {"link loop", "sub/inner/up", "is a link that loops back to",
     [](const fs::path& root, const fs::path& at) {
       fs::create_directories(at.parent_path());
       fs::create_directory_symlink(root / "sub", at);
     }},
    {"self link", "self", "is a link whose target cannot be reached",
     [](const fs::path&, const fs::path& at) { fs::create_symlink(at, at); }},
};

TEST(ImageScan, RefusesWhatWouldGoWrongOnWindows) {
  for (const Refusal& refusal : kRefusals) {
    test::TempFolder temp;
    fs::path const root = temp.path() / "tree";
    write(root / "fine.txt", "fine");
    refusal.make(root, root / refusal.path);
    Scanned const s = scan(root);
    EXPECT_FALSE(s.ok) << refusal.what;
    ASSERT_EQ(s.problems.size(), 1u) << refusal.what;
    std::string const& problem = s.problems[0];
    EXPECT_EQ(problem.rfind((root / refusal.path).string(), 0), 0u) << refusal.what << ": " << problem;
    EXPECT_NE(problem.find(refusal.says), std::string::npos) << refusal.what << ": " << problem;
  }
}

TEST(ImageScan, UnreadableFilesAndFoldersAreRefused) {
  if (geteuid() == 0) GTEST_SKIP() << "every file is readable to root";
  test::TempFolder temp;
  fs::path const root = temp.path() / "tree";
  write(root / "locked.txt", "x");
  fs::create_directories(root / "closed");
  chmod((root / "locked.txt").c_str(), 0);
  chmod((root / "closed").c_str(), 0);
  Scanned const s = scan(root);
  chmod((root / "closed").c_str(), 0700);
  ASSERT_EQ(s.problems.size(), 2u);
}

TEST(ImageScan, LinksAreTakenAsWhatTheyPointTo) {
  test::TempFolder temp;
  fs::path const root = temp.path() / "tree", outside = temp.path() / "outside";
  write(outside / "inner" / "data.bin", std::string(5000, 'd'));
  write(root / "real.txt", "twelve bytes");
  fs::create_symlink(root / "real.txt", root / "file link");
  fs::create_directory_symlink(outside, root / "folder link");
  Scanned const s = scan(root);
  ASSERT_TRUE(s.ok) << (s.problems.empty() ? "" : s.problems[0]);
  std::map<std::string, std::pair<uint8_t, uint64_t>> seen;
  for (uint32_t i = 1; i < s.tree->size(); ++i) seen[s.tree->path(i, '/')] = {(*s.tree)[i].kind, (*s.tree)[i].size};
  std::map<std::string, std::pair<uint8_t, uint64_t>> const expected = {{"file link", {kFile, 12}},
                                                                        {"folder link", {kFolder, 0}},
                                                                        {"folder link/inner", {kFolder, 0}},
                                                                        {"folder link/inner/data.bin", {kFile, 5000}},
                                                                        {"real.txt", {kFile, 12}}};
  EXPECT_EQ(seen, expected);
}
#endif

TEST(ImageScan, ReadsNamesSizesAndTimesInListingOrder) {
  test::TempFolder temp;
  fs::path const root = temp.path() / "tree";
  write(root / "b.txt", "bb");
  write(root / "A.txt", "a");
  write(root / "c" / "inner.txt", "inner");
  fs::create_directories(root / "empty");
  auto const stamp = fs::file_time_type::clock::now() - std::chrono::hours(24 * 400);
  fs::last_write_time(root / "b.txt", stamp);
  Scanned const s = scan(root);
  ASSERT_TRUE(s.ok) << (s.problems.empty() ? "" : s.problems[0]);
  ASSERT_EQ(s.tree->size(), 6u);
  std::vector<std::string> names;
  for (uint32_t i = 1; i < s.tree->size(); ++i) names.emplace_back(s.tree->path(i, '/'));
  EXPECT_EQ(names, (std::vector<std::string>{"A.txt", "b.txt", "c", "empty", "c/inner.txt"}));
  const Entry& b = (*s.tree)[2];
  EXPECT_EQ(b.size, 2u);
  const Entry& a = (*s.tree)[1];
  // About 400 days between the two modification times, in 100 ns units.
  EXPECT_NEAR(static_cast<double>(a.modified - b.modified) / (864e9 * 400), 1.0, 0.01);
}

// A layout and an image over the files of a scanned tree.
struct DiskImage {
  explicit DiskImage(const fs::path& root) : scanned(scan(root)) {
    EXPECT_TRUE(scanned.ok);
    std::string why;
    EXPECT_TRUE(layout.build(*scanned.tree, &why)) << why;
    files = std::make_unique<DiskFiles>(root.string(), *scanned.tree);
    source = std::make_unique<ImageSource>(*scanned.tree, layout, settings, *files);
  }
  // Reads the whole image; the failure's message, or empty.
  std::string read_all() {
    std::vector<uint8_t> bytes(source->size());
    std::string why;
    if (source->read(0, bytes.data(), bytes.size(), &why) && files->finish(&why)) return "";
    return why;
  }
  Scanned scanned;
  Layout layout;
  VolumeSettings settings;
  std::unique_ptr<DiskFiles> files;
  std::unique_ptr<ImageSource> source;
};

TEST(ImageScan, FilesThatChangeOrVanishWhileReadFailTheImage) {
  struct Change {
    const char* what;
    void (*apply)(const fs::path& file);
    const char* says;
  };
  const Change changes[] = {
      {"shorter", [](const fs::path& file) { write(file, "ten bytes!"); }, "changed size while the image was made"},
      {"longer", [](const fs::path& file) { write(file, std::string(9000, 'l')); },
       "changed size while the image was made"},
      {"gone", [](const fs::path& file) { fs::remove(file); }, "vanished or cannot be opened"},
  };
  for (const Change& change : changes) {
    test::TempFolder temp;
    fs::path const root = temp.path() / "tree";
    write(root / "one.txt", "first");
    fs::path const file = root / "two.bin";
    write(file, std::string(4000, 't'));
    DiskImage image(root);
    EXPECT_EQ(image.read_all(), "");
    change.apply(file);
    std::string const why = image.read_all();
    EXPECT_EQ(why.rfind(file.string(), 0), 0u) << change.what << ": " << why;
    EXPECT_NE(why.find(change.says), std::string::npos) << change.what << ": " << why;
  }
}

}  // namespace
}  // namespace sm::image
