// Hostile targets and images, each made at test time: links and other
// objects in the way of an extraction, names that clash on Windows, and file
// data the image does not hold. Whatever happens, nothing outside the target
// changes, and a refusal of the first pass leaves nothing written at all.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "base/text.h"
#include "extract/extract.h"
#include "media/media_test_util.h"
#include "os/output_tree.h"
#include "support/disk_tree.h"
#include "support/folder_link.h"
#include "support/iso_builder.h"
#include "support/media_walk.h"
#include "support/reason.h"
#include "support/temp_folder.h"
#include "support/udf_image_builder.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#endif

namespace sm::test {
namespace {

namespace fs = std::filesystem;
using Layout = UdfImageBuilder::Layout;

void WriteFile(const fs::path& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A path the extractor reported, relative to `root`, with '/' between names.
std::u16string Relative(const fs::path& root, const char16_t* path) {
  if (path == nullptr) return u"(none)";
  std::u16string text = path;
#ifndef _WIN32
  for (char16_t& c : text) c = c == u'\\' ? u'/' : c;  // the file layer's separator
#endif
  return fs::path(text).lexically_relative(root).generic_u16string();
}

// One case's ground: the target folder, and a folder beside it that the
// links of a case point into.
struct Scene {
  TempFolder temp;
  fs::path root = temp.path();
  fs::path outside = root / "outside";
  fs::path target = root / "target";
  Scene() {
    fs::create_directories(outside / "dir");
    WriteFile(outside / "victim.txt", "outside data");
  }
};

struct Outcome {
  ErrorCode result;
  std::u16string failed_at;  // relative to the scene's root
};

Outcome Extract(const Scene& scene, const fs::path& target, MediaVolume* volume, OutputPlace place) {
  ExtractReport report;
  ErrorCode const result = extract(target.u16string().c_str(), volume, place, &report);
  Outcome outcome{result, Relative(scene.root, report.failed_path)};
  free(report.failed_path);
  return outcome;
}

// ---- links and other objects in the way ----------------------------------------

std::vector<uint8_t> NestedImage() {
  UdfImageBuilder udf;
  udf.add_file(udf.root(), "a.txt", "image a");
  int const sub = udf.add_folder(udf.root(), "sub");
  udf.add_file(sub, "b.txt", "image b");
  udf.add_file(udf.add_folder(sub, "deep"), "c.txt", "image c");
  return udf.build();
}

const DiskTree& NestedTree() {
  static const DiskTree tree = {
      {"a.txt", "image a"}, {"sub/", ""}, {"sub/b.txt", "image b"}, {"sub/deep/", ""}, {"sub/deep/c.txt", "image c"}};
  return tree;
}

std::string MakeFifo(const fs::path& path) {
#ifdef _WIN32
  (void)path;
  return "no FIFOs on Windows";
#else
  return mkfifo(path.c_str(), 0600) == 0 ? std::string() : "mkfifo failed";
#endif
}

struct InTheWay {
  const char* name;
  OutputPlace place;
  // Puts the object in the way; a text says why the system cannot.
  std::string (*prepare)(const Scene& s);
  const char* target;  // the folder extracted to, below the scene's root
  ErrorCode expected;
  const char16_t* failed_at;  // below the scene's root, for a failure
};

std::string Folders(const Scene& s, const char* below) {
  fs::create_directories(s.target / below);
  return {};
}

const InTheWay kInTheWay[] = {
    {"FileLinkToAFileOutside", OutputPlace::kExisting,
     [](const Scene& s) {
       Folders(s, "");
       return make_file_link(s.outside / "victim.txt", s.target / "a.txt");
     },
     "target", kErrorLinkInTheWay, u"target/a.txt"},
    {"DanglingFileLink", OutputPlace::kExisting,
     [](const Scene& s) {
       Folders(s, "");
       return make_file_link(s.outside / "new.txt", s.target / "a.txt");
     },
     "target", kErrorLinkInTheWay, u"target/a.txt"},
    {"FolderLink", OutputPlace::kExisting,
     [](const Scene& s) {
       Folders(s, "");
       return make_folder_link(s.outside / "dir", s.target / "sub");
     },
     "target", kErrorLinkInTheWay, u"target/sub"},
    {"DanglingFolderLink", OutputPlace::kExisting,
     [](const Scene& s) {
       Folders(s, "");
       return make_folder_link(s.outside / "gone", s.target / "sub");
     },
     "target", kErrorLinkInTheWay, u"target/sub"},
    {"FolderLinkAtDepth", OutputPlace::kExisting,
     [](const Scene& s) {
       Folders(s, "sub");
       return make_folder_link(s.outside / "dir", s.target / "sub" / "deep");
     },
     "target", kErrorLinkInTheWay, u"target/sub/deep"},
    {"FileLinkAtDepth", OutputPlace::kExisting,
     [](const Scene& s) {
       Folders(s, "sub/deep");
       return make_file_link(s.outside / "victim.txt", s.target / "sub" / "deep" / "c.txt");
     },
     "target", kErrorLinkInTheWay, u"target/sub/deep/c.txt"},
    {"TargetIsALink", OutputPlace::kExisting,
     [](const Scene& s) { return make_folder_link(s.outside / "dir", s.target); }, "target", kErrorLinkInTheWay,
     u"target"},
    {"TargetsParentIsALink", OutputPlace::kExisting,
     [](const Scene& s) { return make_folder_link(s.outside / "dir", s.root / "parent"); }, "parent/target",
     kErrorLinkInTheWay, u"parent"},
    {"HardLinkToAFileOutside", OutputPlace::kExisting,
     [](const Scene& s) {
       Folders(s, "");
       return make_hard_link(s.outside / "victim.txt", s.target / "a.txt");
     },
     "target", kOk, nullptr},
    {"HardLinkAtDepth", OutputPlace::kExisting,
     [](const Scene& s) {
       Folders(s, "sub/deep");
       return make_hard_link(s.outside / "victim.txt", s.target / "sub" / "deep" / "c.txt");
     },
     "target", kOk, nullptr},
    {"ReadOnlyFile", OutputPlace::kExisting,
     [](const Scene& s) {
       Folders(s, "");
       WriteFile(s.target / "a.txt", "left by an earlier run");
       fs::permissions(s.target / "a.txt", fs::perms::owner_read);
       return std::string();
     },
     "target", kOk, nullptr},
    {"FifoWhereAFileGoes", OutputPlace::kExisting,
     [](const Scene& s) {
       Folders(s, "");
       return MakeFifo(s.target / "a.txt");
     },
     "target", kOk, nullptr},
    {"FolderWhereAFileGoes", OutputPlace::kExisting, [](const Scene& s) { return Folders(s, "a.txt"); }, "target",
     kErrorAlreadyExists, u"target/a.txt"},
    {"FileWhereAFolderGoes", OutputPlace::kExisting,
     [](const Scene& s) {
       Folders(s, "");
       WriteFile(s.target / "sub", "a file");
       return std::string();
     },
     "target", kErrorFileExists, u"target/sub"},
    // The launcher's folder is new: whatever is found there is not its own.
    {"FreshTargetExists", OutputPlace::kFresh, [](const Scene& s) { return Folders(s, ""); }, "target",
     kErrorAlreadyExists, u"target"},
    {"FreshTargetIsALink", OutputPlace::kFresh,
     [](const Scene& s) { return make_folder_link(s.outside / "dir", s.target); }, "target", kErrorAlreadyExists,
     u"target"},
    {"FreshTargetWithMissingParents", OutputPlace::kFresh, [](const Scene&) { return std::string(); },
     "new/parents/target", kOk, nullptr},
};

class ExtractInTheWay : public ::testing::TestWithParam<InTheWay> {};

TEST_P(ExtractInTheWay, NothingIsWrittenThroughIt) {
  InTheWay const& c = GetParam();
  VolumePtr volume = MountBytes(NestedImage());
  ASSERT_TRUE(volume);
  Scene scene;
  std::string const why_not = c.prepare(scene);
  if (!why_not.empty()) GTEST_SKIP() << why_not;
  DiskTree const outside_before = ReadDiskTree(scene.outside);

  Outcome const outcome = Extract(scene, scene.root / c.target, volume.get(), c.place);

  EXPECT_EQ(outcome.result, c.expected);
  EXPECT_EQ(ReadDiskTree(scene.outside), outside_before) << "nothing outside the target changes";
  EXPECT_FALSE(fs::exists(scene.outside / "new.txt"));
  if (c.expected == kOk) {
    EXPECT_EQ(ReadDiskTree(scene.root / c.target), NestedTree());
  } else {
    EXPECT_EQ(outcome.failed_at, c.failed_at);
  }
  if (c.expected == kErrorLinkInTheWay) {
    EXPECT_TRUE(last_reason().ends_with("\" is a link, which is never followed")) << last_reason();
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, ExtractInTheWay, ::testing::ValuesIn(kInTheWay),
                         [](const ::testing::TestParamInfo<InTheWay>& info) { return std::string(info.param.name); });

// On a file system with short names, a name that is another file's short
// name reaches that file: in the launcher's fresh folder it is a clash, and
// the first file keeps its data.
TEST(ExtractInTheWay, ShortNameAliasInAFreshFolderIsAClash) {
#ifndef _WIN32
  GTEST_SKIP() << "no short names here";
#else
  TempFolder probe;
  fs::path const long_name = probe.path() / "longfilename.txt";
  WriteFile(long_name, "x");
  wchar_t alias[MAX_PATH] = {};
  DWORD const length = GetShortPathNameW(long_name.wstring().c_str(), alias, MAX_PATH);
  std::string const short_name = fs::path(alias).filename().string();
  if (length == 0 || length >= MAX_PATH || short_name == "longfilename.txt") {
    GTEST_SKIP() << "this file system keeps no short names";
  }
  UdfImageBuilder udf;
  udf.add_file(udf.root(), "longfilename.txt", "the long name's data");
  udf.add_file(udf.root(), short_name, "the alias's data");
  VolumePtr volume = MountBytes(udf.build());
  ASSERT_TRUE(volume);
  Scene scene;
  Outcome const outcome = Extract(scene, scene.target, volume.get(), OutputPlace::kFresh);
  EXPECT_EQ(outcome.result, kErrorAlreadyExists);
  EXPECT_EQ(outcome.failed_at, u"target/" + fs::path(short_name).u16string());
  EXPECT_EQ(ReadFile(scene.target / "longfilename.txt"), "the long name's data");
#endif
}

// ---- names that Windows takes for one ---------------------------------------------

enum class NameSystem { kUdf, kIsoPrimary, kJoliet, kEnhanced };

struct Clash {
  const char* name;
  NameSystem system;
  const char* folder;              // holding the names; "" for the root (UDF only)
  std::vector<std::string> names;  // in recorded order; a trailing '/' makes a folder (UDF only)
  const char* second;              // UTF-8 path of the name refused, below the root; null: no clash
};

std::vector<uint8_t> UdfImage(const Clash& c) {
  UdfImageBuilder udf;
  int parent = udf.root();
  if (c.folder[0] != 0) parent = udf.add_folder(parent, c.folder);
  for (std::string const& name : c.names) {
    if (name.back() == '/') {
      udf.add_file(udf.add_folder(parent, name.substr(0, name.size() - 1)), "inner.txt", "inner");
    } else {
      udf.add_file(parent, name, "data of " + name);
    }
  }
  return udf.build();
}

// The root of an ISO 9660 volume lists the names in this order: Joliet
// spells them in UCS-2, an enhanced volume takes the bytes as UTF-8.
std::vector<uint8_t> ClashImage(const Clash& c) {
  if (c.system == NameSystem::kUdf) return UdfImage(c);
  std::vector<IsoRecord> records;
  uint32_t sector = 30;
  for (std::string const& name : c.names) {
    std::u16string const wide(name.begin(), name.end());
    records.push_back(IsoFile(c.system == NameSystem::kJoliet ? Ucs2BigEndian(wide) : name, sector++, 1));
  }
  if (c.system == NameSystem::kIsoPrimary) return IsoOneDirectory(records);
  if (c.system == NameSystem::kJoliet) return IsoOneDirectory(records, 2, 1, "%/E");
  return IsoOneDirectory(records, 2, 2);
}

const Clash kClashes[] = {
    {"UdfFilesXAndX", NameSystem::kUdf, "", {"x", "X"}, "X"},
    {"UdfFolderAndFile", NameSystem::kUdf, "", {"ab/", "AB"}, "AB"},
    {"UdfAccentedLetters",
     NameSystem::kUdf,
     "",
     {"\xC3\xA9t\xC3\xA9.txt", "\xC3\x89T\xC3\x89.TXT"},
     "\xC3\x89T\xC3\x89.TXT"},
    {"UdfGreekFinalSigma", NameSystem::kUdf, "", {"\xCF\x82", "\xCE\xA3"}, "\xCE\xA3"},
    {"UdfCyrillicInAFolder",
     NameSystem::kUdf,
     "sub",
     {"\xD1\x84\xD0\xB0\xD0\xB9\xD0\xBB", "\xD0\xA4\xD0\x90\xD0\x99\xD0\x9B"},
     "sub/\xD0\xA4\xD0\x90\xD0\x99\xD0\x9B"},
    {"JolietReadme", NameSystem::kJoliet, "", {"readme.txt", "README.TXT"}, "README.TXT"},
    {"IsoPrimaryAbAndAB", NameSystem::kIsoPrimary, "", {"AB", "ab"}, "ab"},
    {"IsoSameNameTwiceApart", NameSystem::kIsoPrimary, "", {"A", "B", "A"}, "A"},
    // Two UTF-8 spellings of one name on disk: an overlong "A", and U+1F600
    // spelled as its two surrogates.
    {"IsoEnhancedOverlongLetter", NameSystem::kEnhanced, "", {"a", "\xC1\x81"}, "\xC1\x81"},
    {"IsoEnhancedSurrogatesSpelledApart",
     NameSystem::kEnhanced,
     "",
     {"\xED\xA0\xBD\xED\xB8\x80", "\xF0\x9F\x98\x80"},
     "\xF0\x9F\x98\x80"},
    {"UdfPrefixIsNoClash", NameSystem::kUdf, "", {"ab", "AB.txt", "abc"}, nullptr},
    {"UdfAccentIsNoClash", NameSystem::kUdf, "", {"a", "\xC3\xA0"}, nullptr},
};

class ExtractClash : public ::testing::TestWithParam<Clash> {};

// The first pass refuses the folder before anything is written, naming the
// second name; listings still show both.
TEST_P(ExtractClash, IsRefusedBeforeAnythingIsWritten) {
  Clash const& c = GetParam();
  VolumePtr volume = MountBytes(ClashImage(c));
  ASSERT_TRUE(volume);
  std::vector<WalkedEntry> const listed = WalkMedia(volume.get());
  Scene scene;
  Outcome const outcome = Extract(scene, scene.target, volume.get(), OutputPlace::kFresh);
  if (c.second == nullptr) {
    EXPECT_EQ(outcome.result, kOk);
    EXPECT_EQ(ReadDiskTree(scene.target).size(), listed.size());
    return;
  }
  EXPECT_EQ(outcome.result, kErrorAlreadyExists);
  EXPECT_TRUE(last_reason().ends_with("\" and the name before it differ only in case: Windows takes them for one"))
      << last_reason();
  char16_t* second = HeapDupUtf8(c.second, std::strlen(c.second));  // as it reaches the disk
  EXPECT_EQ(outcome.failed_at, u"target/" + std::u16string(second));
  free(second);
  EXPECT_FALSE(fs::exists(scene.target)) << "nothing is written";
  bool second_listed = false;
  for (WalkedEntry const& entry : listed) second_listed = second_listed || entry.path == c.second;
  EXPECT_TRUE(second_listed);
}

INSTANTIATE_TEST_SUITE_P(Cases, ExtractClash, ::testing::ValuesIn(kClashes),
                         [](const ::testing::TestParamInfo<Clash>& info) { return std::string(info.param.name); });

// ---- file data the image does not hold --------------------------------------------

constexpr uint32_t kFar = 0x100000;  // a block far past the end of these small images

// Root extras of IsoTreeWithDir, whose 32 sectors end at byte 65536.
std::vector<uint8_t> IsoTree(std::vector<IsoRecord> root, std::vector<IsoRecord> dir = {}) {
  return IsoTreeWithDir(root, dir);
}

// A UDF file "f.bin" whose last extent is recorded as given.
std::vector<uint8_t> UdfExtent(Layout layout, std::string data, uint32_t type, uint32_t length, uint32_t block,
                               bool metadata = false) {
  UdfImageBuilder::Options options;
  options.metadata_partition = metadata;
  UdfImageBuilder udf(options);
  int const file = udf.add_file(udf.root(), "f.bin", data, layout);
  udf.entry(file).last_extent = {true, type, length, block};
  return udf.build();
}

struct DataCase {
  const char* name;
  std::vector<uint8_t> (*image)();
  const char* file;   // the path in the image
  ErrorCode located;  // what locate_data answers
  uint64_t start;     // where it says the data starts, when known (not 0)
  uint64_t zeros;     // a file extracted as this many zero bytes
};

const DataCase kDataCases[] = {
    {"IsoFileStartsPastTheEnd", [] { return IsoTree({IsoFile("FAR.BIN", 1000, 10)}); }, "FAR.BIN", kErrorEndOfFile, 0,
     0},
    {"IsoFileClaims4GiB", [] { return IsoTree({IsoFile("BIG.BIN", 31, 0xFFFFFFFF)}); }, "BIG.BIN", kErrorEndOfFile, 0,
     0},
    {"IsoFileAtSectorZeroClaims4GiB", [] { return IsoTree({IsoFile("ZERO.BIN", 0, 0xFFFFFFFF)}); }, "ZERO.BIN",
     kErrorEndOfFile, 0, 0},
    {"IsoSecondExtentPastTheEnd",
     [] {
       return IsoTree({IsoFile("MULTI.BIN", 31, 2048), IsoFile("MULTI.BIN", 5000, 100)});
     },
     "MULTI.BIN", kErrorEndOfFile, 0, 0},
    {"IsoFileOneBytePastTheEnd", [] { return IsoTree({IsoFile("OVER.BIN", 31, 2049)}); }, "OVER.BIN", kErrorEndOfFile,
     0, 0},
    {"IsoFileInAFolderPastTheEnd", [] { return IsoTree({}, {IsoFile("DEEP.BIN", 900, 1)}); }, "DIR/DEEP.BIN",
     kErrorEndOfFile, 0, 0},
    {"IsoFileEndsAtTheEnd", [] { return IsoTree({IsoFile("EDGE.BIN", 31, 2048)}); }, "EDGE.BIN", kOk, 31 * 2048, 0},
    {"IsoSmallFileAtSectorZero", [] { return IsoTree({IsoFile("ZERO.BIN", 0, 100)}); }, "ZERO.BIN", kOk, 0, 100},
    {"UdfShortExtentPastTheEnd", [] { return UdfExtent(Layout::kShort, "abc", 0, 4096, kFar); }, "f.bin",
     kErrorEndOfFile, 0, 0},
    {"UdfLongExtentClaims1GiB", [] { return UdfExtent(Layout::kLong, "abc", 0, 0x3FFFF800, 2); }, "f.bin",
     kErrorEndOfFile, 0, 0},
    {"UdfChainedLastExtentPastTheEnd", [] { return UdfExtent(Layout::kChained, std::string(5000, 'c'), 0, 904, kFar); },
     "f.bin", kErrorEndOfFile, 0, 0},
    {"UdfMetadataPartitionExtentPastTheEnd", [] { return UdfExtent(Layout::kShort, "abc", 0, 4096, kFar, true); },
     "f.bin", kErrorEndOfFile, 0, 0},
    {"UdfNotRecordedExtentReadsAsZeros", [] { return UdfExtent(Layout::kShort, "", 1, 65536, kFar); }, "f.bin", kOk, 0,
     65536},
    {"UdfNotAllocatedExtentReadsAsZeros", [] { return UdfExtent(Layout::kLong, "", 2, 5000, kFar); }, "f.bin", kOk, 0,
     5000},
};

std::vector<std::string> Split(const std::string& path) {
  std::vector<std::string> names;
  for (size_t start = 0; start <= path.size();) {
    size_t const end = std::min(path.find('/', start), path.size());
    names.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return names;
}

class ExtractData : public ::testing::TestWithParam<DataCase> {};

TEST_P(ExtractData, OutsideTheImageIsRefusedBeforeAnythingIsWritten) {
  DataCase const& c = GetParam();
  VolumePtr volume = MountBytes(c.image());
  ASSERT_TRUE(volume);
  MediaOpenResult opened{};
  ASSERT_EQ(OpenMedia(volume.get(), Split(c.file), &opened), kOk);
  uint64_t start = 0;
  EXPECT_EQ(volume->locate_data(opened.handle, &start), c.located);
  if (c.start != 0) {
    EXPECT_EQ(start, c.start);
  }
  volume->close_handle(opened.handle, kMediaCloseAll);

  Scene scene;
  Outcome const outcome = Extract(scene, scene.target, volume.get(), OutputPlace::kFresh);
  EXPECT_EQ(outcome.result, c.located);
  if (c.located != kOk) {
    EXPECT_EQ(outcome.failed_at, u"target/" + fs::u8path(c.file).u16string());
    EXPECT_FALSE(fs::exists(scene.target)) << "nothing is written";
  } else if (c.zeros != 0) {
    EXPECT_EQ(ReadFile(scene.target / fs::u8path(c.file)), std::string(c.zeros, '\0'));
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, ExtractData, ::testing::ValuesIn(kDataCases),
                         [](const ::testing::TestParamInfo<DataCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace sm::test
