#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "cli/errors.h"
#include "cli/exit_codes.h"
#include "cli/file_guard.h"
#include "cli/options.h"
#include "cli/paths.h"
#include "cli/program.h"
#include "cli/progress_line.h"
#include "os/output_tree.h"
#include "support/folder_link.h"
#include "support/temp_folder.h"

namespace sm::cli {
namespace {

const std::vector<OptionForm> kForms = {{"--output", "-o", true}, {"--recursive", "-r", false}};

// The arguments as "option=value" and "operand" words, or the problem.
std::string parsed(const std::vector<std::string>& args) {
  std::vector<Argument> out;
  std::string problem;
  if (!parse_arguments(args, 0, kForms, &out, &problem)) return "problem: " + problem;
  std::string words;
  for (Argument const& a : out) words += (words.empty() ? "" : " ") + (a.option ? a.option + ("=" + a.value) : a.value);
  return words;
}

TEST(Options, OptionsStandAnywhereUntilDoubleDash) {
  struct Case {
    std::vector<std::string> args;
    std::string expected;
  } const cases[] = {
      {{"a", "-r", "b"}, "a --recursive= b"},
      {{"-o", "x", "a", "--recursive"}, "--output=x a --recursive="},
      {{"a", "--output", "-r"}, "a --output=-r"},  // a value may look like an option
      {{"--", "-r", "-o"}, "-r -o"},
      {{"-", "a"}, "- a"},
      {{"a", "-x"}, "problem: unknown option -x"},
      {{"--recursive=1"}, "problem: unknown option --recursive=1"},
      {{"a", "-o"}, "problem: option -o needs a value"},
  };
  for (Case const& c : cases) EXPECT_EQ(parsed(c.args), c.expected) << c.expected;
  EXPECT_TRUE(asks_for_help({"pack", "x", "-h"}, 1));
  EXPECT_FALSE(asks_for_help({"pack", "--", "--help"}, 1));
  EXPECT_TRUE(asks_for_version({"--version"}));
  EXPECT_FALSE(asks_for_version({"pack", "--version"}));
}

TEST(ExitCodes, EachFailureHasItsKind) {
  struct Case {
    ErrorCode code;
    int exit_code;
  } const cases[] = {
      {kOk, kExitSuccess},
      {kErrorBadFormat, kExitDamaged},
      {kErrorEndOfFile, kExitDamaged},
      {kErrorUnknownRevision, kExitDamaged},
      {kErrorInvalidName, kExitDamaged},
      {kErrorAlreadyExists, kExitDamaged},
      {kErrorFileNotFound, kExitUsage},
      {kErrorAccessDenied, kExitUsage},
      {kErrorInvalidParameter, kExitUsage},
      {kErrorLinkInTheWay, kExitUsage},
      {kErrorOutOfMemory, kExitIncomplete},
      {kErrorDiskFull, kExitIncomplete},
      {kErrorBrokenPipe, kExitIncomplete},
  };
  for (Case const& c : cases) EXPECT_EQ(exit_code_for(c.code), c.exit_code) << c.code;
}

TEST(Errors, OneLineNamesTheProgramTheCodeAndItsText) {
  start_program("tool");
  testing::internal::CaptureStderr();
  EXPECT_EQ(print_failure("cannot open x.iso", kErrorFileNotFound, "; nothing written"), kExitUsage);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "tool: cannot open x.iso: error 2 (file not found); nothing written\n");
}

TEST(Paths, MessagesShowThePlatformsOwnForm) {
#ifdef _WIN32
  EXPECT_EQ(display_path(u"C:\\tmp\\x"), "C:\\tmp\\x");
  EXPECT_EQ(file_layer_path("C:\\tmp\\x"), u"C:\\tmp\\x");
#else
  EXPECT_EQ(display_path(u"\\tmp\\x"), "/tmp/x");
  EXPECT_EQ(file_layer_path("/tmp/x"), u"\\tmp\\x");
  EXPECT_EQ(file_layer_path("x").back(), u'x');
  EXPECT_EQ(file_layer_path("x")[0], u'\\');
#endif
  EXPECT_EQ(display_path(u"a\x1b[2Jb"), "a\\x1B[2Jb");
  EXPECT_EQ(display_path(nullptr), "(unknown)");
  std::u16string wide;
  EXPECT_TRUE(utf16("\xc3\xa9t\xc3\xa9", &wide));
  EXPECT_EQ(wide, u"\u00e9t\u00e9");
  EXPECT_EQ(utf8(wide), "\xc3\xa9t\xc3\xa9");
  EXPECT_FALSE(utf16("\xc3", &wide));
}

// What a progress line writes into a file it takes for a terminal or not.
std::string drawn(ProgressMode mode, bool terminal, uint64_t total) {
  FILE* out = tmpfile();
  {
    ProgressLine line("verifying", mode, out, terminal);
    for (uint64_t done = 0; done <= total; done += total / 4) line.report_progress(done, total);
    line.report_progress(total, total);
    line.finish_progress();
  }
  std::string text(size_t(ftell(out)), '\0');
  rewind(out);
  text.resize(fread(text.data(), 1, text.size(), out));
  fclose(out);
  return text;
}

TEST(ProgressLine, IntoALogOnlyWhenAskedAndThenPlainLines) {
  start_program("tool");
  uint64_t const total = 4u << 20;
  EXPECT_EQ(drawn(ProgressMode::kTerminal, false, total), "");
  EXPECT_EQ(drawn(ProgressMode::kOff, false, total), "");
  EXPECT_EQ(drawn(ProgressMode::kOff, true, total), "");
  EXPECT_EQ(drawn(ProgressMode::kAsked, false, total), "tool: verifying 100% (4.0 of 4.0 MiB)\n");
  // On a terminal, work done within the first second draws nothing.
  EXPECT_EQ(drawn(ProgressMode::kTerminal, true, total), "");
}

// An output inside the folder being packed would be read back into its own
// tree; it is refused however the path reaches it, and allowed beside it.
TEST(OutputAllowed, NeverInsideAnInputFolder) {
  sm::test::TempFolder temp;
  std::filesystem::path const root = temp.path() / "layout";
  std::filesystem::create_directories(root / "sub");
  std::filesystem::create_directories(temp.path() / "elsewhere");
  std::string why;
  PathInfo folder;
  ASSERT_TRUE(examine_path(root.string(), true, &folder, &why)) << why;
  std::vector<std::pair<std::string, PathInfo>> const inputs = {{root.string(), folder}};
  struct Case {
    std::string output;
    bool allowed;
  } const cases[] = {
      {(root / "setup.exe").string(), false},
      {(root / "sub" / "setup.exe").string(), false},
      {(root / "sub" / ".." / "setup.exe").string(), false},
      {(temp.path() / "elsewhere" / ".." / "layout" / "setup.exe").string(), false},
      {(temp.path() / "setup.exe").string(), true},
      {(temp.path() / "elsewhere" / "setup.exe").string(), true},
      {(temp.path() / "layout-2" / "setup.exe").string(), true},
  };
  for (Case const& c : cases) {
    why.clear();
    EXPECT_EQ(output_allowed(c.output, "the output", inputs, &why), c.allowed) << c.output;
    if (!c.allowed) {
      EXPECT_NE(why.find("would pack itself"), std::string::npos) << why;
    }
  }
  // A link to the folder is the folder.
  std::filesystem::path const link = temp.path() / "link";
  if (sm::test::make_folder_link(root, link).empty()) {
    EXPECT_FALSE(output_allowed((link / "setup.exe").string(), "the output", inputs, &why));
  }
}

}  // namespace
}  // namespace sm::cli
