/*
 * Checks the user-text table from the outside: registering English defaults, replacing entries
 * case-insensitively, expanding %n arguments and %(id) references, test-mode labels chosen by an
 * environment variable, loading texts and output commands from data, and splitting text into lines
 * for a TextStream. The UserText fixture frees the table and unsets test mode around every test.
 * Each pooled result lives in pool_ until TearDown releases it. RecordingStream keeps every Write,
 * so tests can compare both the pieces and their newline flags in call order.
 */
#include "usertext/usertext.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "base/pool.h"
#include "usertext/example_data.h"
#include "usertext/platform.h"
#include "usertext/test_env.h"

namespace sm {
namespace {

// Keeps each UTF-16 unit below 0x80 as one char and turns any other unit into '?', so texts with
// non-ASCII letters are compared as u16string instead; a null pointer gives an empty string.
std::string narrow(const char16_t* s) {
  std::string r;
  for (; s && *s; ++s) r += *s < 0x80 ? static_cast<char>(*s) : '?';
  return r;
}

// Records every Write as (text, newline).
class RecordingStream final : public TextStream {
 public:
  // Copies exactly `length` units instead of reading to a NUL, so the recorded piece is precisely
  // what the printer passed for that line.
  void Write(const char16_t* text, size_t length, bool newline) override {
    writes.emplace_back(std::u16string(text, length), newline);
  }
  // Each pair is (text, newline) in call order; tests compare the whole vector, so an extra or
  // missing Write fails just as wrong text does.
  std::vector<std::pair<std::u16string, bool>> writes;
};

// Every test starts from an empty table without test mode.
class UserText : public testing::Test {
 protected:
  // Unsetting test mode and freeing the table first means that entries and a mode left by an
  // earlier test, or by the process environment, cannot change this test's results.
  void SetUp() override {
    test::set_environment("DRAVIK_USERTEXTTESTMODE", nullptr);
    UserTextTableFree();
  }
  void TearDown() override {
    // Pooled results are released before the table is cleared, and the same reset as SetUp runs
    // again, so a failing test leaves nothing behind for the next one.
    pool_.ReleaseAll();
    test::set_environment("DRAVIK_USERTEXTTESTMODE", nullptr);
    UserTextTableFree();
  }
  ScratchPool pool_;
};

TEST_F(UserText, RegisterAndGet) {
  // Register hands back an identifier whose text equals the one given; the lookup below goes
  // through that returned pointer.
  static const char16_t* const id = UserTextRegister(u"error_corrupt_title", "Media Corrupt or Incomplete");
  EXPECT_EQ(std::u16string(id), u"error_corrupt_title");
  const char16_t* text = UserTextGet(&pool_, id);
  EXPECT_EQ(narrow(text), "Media Corrupt or Incomplete");
  // Without a '%' the stored text itself is the result.
  EXPECT_EQ(UserTextGet(&pool_, u"ERROR_CORRUPT_TITLE"), text);
  // An unknown identifier stands for itself.
  const char16_t* unknown = u"no_such_id";
  // The pointers are compared, not their text: an unknown identifier comes back as the caller's
  // own pointer.
  EXPECT_EQ(UserTextGet(&pool_, unknown), unknown);
  // Long UTF-8 defaults convert whole.
  std::string long_default = "caf\xC3\xA9 " + std::string(80, 'x');
  // The default is 86 bytes and holds one two-byte UTF-8 sequence, so the expected result is 85
  // units; a conversion that stopped early would fail the comparison.
  UserTextRegister(u"long", long_default.c_str());
  std::u16string expected = u"caf\u00E9 " + std::u16string(80, u'x');
  EXPECT_EQ(std::u16string(UserTextGet(&pool_, u"long")), expected);
}

TEST_F(UserText, ReplacingKeepsOneEntryWithTheNewSpelling) {
  UserTextRegister(u"error_corrupt_title", "old");
  UserTextRegister(u"another", "x");
  // A differently cased identifier replaces the registered entry instead of adding one, and the
  // stored identifier takes this new spelling, as UserTextStoredId shows.
  UserTextSet(u"ERROR_Corrupt_TITLE", u"new");
  EXPECT_EQ(UserTextEntryCount(), 2u);
  EXPECT_EQ(std::u16string(UserTextStoredId(u"error_corrupt_title")), u"ERROR_Corrupt_TITLE");
  EXPECT_EQ(narrow(UserTextGet(&pool_, u"error_corrupt_title")), "new");
  // Order stays consistent after many replacements.
  for (int i = 0; i < 50; ++i) UserTextSet(i % 2 ? u"A" : u"a", i % 2 ? u"odd" : u"even");
  EXPECT_EQ(UserTextEntryCount(), 3u);
  EXPECT_EQ(narrow(UserTextGet(&pool_, u"a")), "odd");
}

TEST_F(UserText, Expansion) {
  // This text uses %1 and %2, but its case below passes only one argument, so %2 is filled with
  // the text of the missing_arg entry.
  UserTextRegister(u"error_extracting_media",
                   "Unable to extract contents of \"%1\" to \"%2\".\nCheck permissions and available free space.\n");
  // As the expected result shows, "%0", "%x" and "%%" each keep only their second character, and a
  // trailing '%' vanishes.
  UserTextSet(u"digits", u"%0 %x 100%% end%");
  UserTextSet(u"self", u"%(self)");
  UserTextSet(u"ref_unknown", u"[%(unknown_id)]");
  // With no closing parenthesis, the reference runs to the end of the text, so "inner" is expanded
  // with the caller's argument and the result is "[<a>".
  UserTextSet(u"unclosed", u"[%(inner");
  UserTextSet(u"inner", u"<%1>");
  // References match without regard to case and pass the caller's arguments on, so both give
  // "<q>".
  UserTextSet(u"outer", u"x%(INNER)y%(inner)");
  UserTextSet(u"args", u"%2-%1-%3");
  UserTextSet(u"percent_only", u"%");
  // Builds chain1 to chain8, each a reference to the next, with chain8 holding "end". Starting at
  // chain3, chain8 is the sixth level and its "end" comes through; starting at chain1, chain7 is
  // the seventh level and shows its stored "%(chain8)".
  for (int i = 1; i <= 8; ++i) {
    std::u16string id = u"chain" + std::u16string(1, static_cast<char16_t>(u'0' + i));
    std::u16string next = u"%(chain" + std::u16string(1, static_cast<char16_t>(u'1' + i)) + u")";
    UserTextSet(id.c_str(), i == 8 ? u"end" : next.c_str());
  }
  // Each case passes its arguments as a count and a pointer array; a null pointer in the array
  // counts as a missing argument.
  struct Case {
    const char16_t* id;
    std::vector<const char16_t*> args;
    const char* expected;
  } cases[] = {
      {u"error_extracting_media",
       {u"C:\\a.exe"},
       "Unable to extract contents of \"C:\\a.exe\" to \"missing_arg\".\nCheck permissions and available free "
       "space.\n"},
      {u"digits", {}, "0 x 100% end"},
      {u"self", {}, "%(self)"},
      {u"ref_unknown", {}, "[unknown_id]"},
      {u"unclosed", {u"a"}, "[<a>"},
      {u"outer", {u"q"}, "x<q>y<q>"},
      {u"args", {u"one", nullptr}, "missing_arg-one-missing_arg"},
      // Six levels are expanded; the seventh shows its stored text.
      {u"chain1", {}, "%(chain8)"},
      {u"chain3", {}, "end"},
  };
  for (const Case& c : cases) {
    // SCOPED_TRACE puts the identifier in any failure message, since all cases share one EXPECT.
    SCOPED_TRACE(narrow(c.id));
    EXPECT_EQ(narrow(UserTextFormat(&pool_, c.id, c.args.size(), c.args.data())), c.expected);
  }
  // The variadic form gives the same expansion; with two arguments only %3 is missing.
  EXPECT_EQ(narrow(UserTextFormat(&pool_, u"args", u"1", u"2")), "2-1-missing_arg");
  EXPECT_EQ(narrow(UserTextFormat(&pool_, u"inner", u"only")), "<only>");
  // An empty result is a static empty text, not a pool block.
  const char16_t* empty = UserTextGet(&pool_, u"percent_only");
  // Two calls return the same pointer, which a fresh pool block for each call would not.
  EXPECT_EQ(empty, UserTextGet(&pool_, u"percent_only"));
  EXPECT_EQ(empty[0], 0);
  // missing_arg is itself an entry that data may translate.
  UserTextSet(u"missing_arg", u"?");
  // The same call as above now gives "2-1-?", so the missing-argument text is looked up at each
  // expansion rather than fixed once.
  EXPECT_EQ(narrow(UserTextFormat(&pool_, u"args", u"1", u"2")), "2-1-?");
}

TEST_F(UserText, ResultsAroundTheLocalBufferSize) {
  // The sizes lie just below, at and just above 100 units, plus one far past it, so the result is
  // checked on both sides of that size.
  for (size_t units : {98u, 99u, 100u, 101u, 250u}) {
    // "x%%aaa..." expands to "x%aaa...": units long, never the stored text.
    std::u16string tmpl(units + 1, u'a');
    // Replacing three units with three keeps the template at units + 1. "%%" shrinks to one '%',
    // so for units = 98 a 99-unit template yields a 98-unit result.
    tmpl.replace(0, 3, u"x%%");
    UserTextSet(u"sized", tmpl.c_str());
    const char16_t* text = UserTextGet(&pool_, u"sized");
    std::u16string expected(units, u'a');
    expected.replace(0, 2, u"x%");
    EXPECT_EQ(std::u16string(text), expected) << units;
  }
  // A reference that makes the result long is expanded into the pool block.
  UserTextSet(u"long", std::u16string(150, u'b').c_str());
  UserTextSet(u"wrap", u"[%(long)]");
  // 150 'b' lie between '[' and ']', 152 units in all, filled from the 150-unit entry that the
  // reference names.
  std::u16string wrapped(152, u'b');
  wrapped.front() = u'[';
  wrapped.back() = u']';
  EXPECT_EQ(std::u16string(UserTextGet(&pool_, u"wrap")), wrapped);
}

TEST_F(UserText, TestModeFromTheEnvironment) {
  // The left column turns test mode on, case-insensitively as "TRUE" shows; an unset variable, the
  // off words and anything unrecognized leave it off.
  struct Case {
    const char* value;
    bool on;
  } cases[] = {{"1", true},      {"yes", true}, {"TRUE", true}, {"on", true},   {"enable", true},
               {nullptr, false}, {"0", false},  {"no", false},  {"off", false}, {"junk", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "(unset)");
    test::set_environment("DRAVIK_USERTEXTTESTMODE", c.value);
    // Each case frees the table after changing the variable, so the entry is registered into a
    // table made after the change.
    UserTextTableFree();
    UserTextRegister(u"error_corrupt_title", "Media Corrupt or Incomplete");
    EXPECT_EQ(narrow(UserTextGet(&pool_, u"error_corrupt_title")),
              c.on ? "(error_corrupt_title) Media Corrupt or Incomplete" : "Media Corrupt or Incomplete");
  }
  // Test mode labels loaded data too, and lookups stay plain.
  test::set_environment("DRAVIK_USERTEXTTESTMODE", "1");
  UserTextTableFree();
  const char data[] = "text greeting Hallo";
  // This data reports 0 and needs no stream; in test mode a loaded text gets the same "(id) "
  // label as a registered default.
  EXPECT_EQ(UserTextAddData(nullptr, u"DEU", data, sizeof(data) - 1), 0u);
  EXPECT_EQ(narrow(UserTextGet(&pool_, u"greeting")), "(greeting) Hallo");
  // Unknown identifiers still come back bare, without a label.
  EXPECT_EQ(narrow(UserTextGet(&pool_, u"unknown")), "unknown");
}

TEST_F(UserText, LoadingData) {
  // Registered before loading; the data never names "kept", so its default must survive the load.
  UserTextRegister(u"kept", "default");
  const char data[] =
      "# user text data\n"
      "text a {A text}\n"
      "text b a b   c\n"
      "text e\n"
      "text lang $langid\n"
      "text u h\xC3\xA9\n"
      "if ${= 1 1} {text c yes}\n"
      "out hello\n"
      "err oops$(\n"
      "out {two\r\nlines\n}\n"
      "text\n"
      "text never reached\n";
  RecordingStream stream;
  // "DEU" is what $langid expands to below. The run stops at the bare "text" command, which writes
  // the error line, so "text never reached" is never run.
  EXPECT_EQ(UserTextAddData(&stream, u"DEU", data, sizeof(data) - 1), 2u);
  EXPECT_EQ(narrow(UserTextGet(&pool_, u"a")), "A text");
  // Unbraced words are rejoined with single spaces, so "a b   c" becomes "a b c", while braces
  // keep "A text" as one argument.
  EXPECT_EQ(narrow(UserTextGet(&pool_, u"b")), "a b c");
  // "text e" with no value stores an empty text instead of failing.
  EXPECT_EQ(narrow(UserTextGet(&pool_, u"e")), "");
  EXPECT_EQ(narrow(UserTextGet(&pool_, u"lang")), "DEU");
  EXPECT_EQ(std::u16string(UserTextGet(&pool_, u"u")), u"h\u00E9");
  // The braced body of "if" runs because ${= 1 1} holds.
  EXPECT_EQ(narrow(UserTextGet(&pool_, u"c")), "yes");
  EXPECT_EQ(narrow(UserTextGet(&pool_, u"kept")), "default");
  // "never" was not loaded, so it stands for itself.
  EXPECT_EQ(narrow(UserTextGet(&pool_, u"never")), "never");
  // "out" and "err" write their text without a newline flag. Braced text with line breaks is split
  // into lines, with "\r\n" counting as one break. The error message for the bare "text" command
  // ends with a newline.
  std::vector<std::pair<std::u16string, bool>> expected = {
      {u"hello", false},
      {u"oops{", false},
      {u"two", true},
      {u"lines", true},
      {u"ERROR SCF: Too few arguments specified for text command.", true},
  };
  EXPECT_EQ(stream.writes, expected);

  // The data ends at its length or at its first NUL; a null stream writes
  // nothing and still counts.
  const char cut[] = "text x 1\0text y 2";
  EXPECT_EQ(UserTextAddData(nullptr, u"ENU", cut, sizeof(cut) - 1), 0u);
  // Only the command before the NUL runs, so "x" is set and "y" is unknown.
  EXPECT_EQ(narrow(UserTextGet(&pool_, u"x")), "1");
  EXPECT_EQ(narrow(UserTextGet(&pool_, u"y")), "y");
  // The length 8 cuts the data to "text z 1".
  EXPECT_EQ(UserTextAddData(nullptr, u"ENU", "text z 12345", 8), 0u);
  EXPECT_EQ(narrow(UserTextGet(&pool_, u"z")), "1");
  // The 16 bytes are the whole string. The unknown command makes the count 1, and the text command
  // after it does not run.
  EXPECT_EQ(UserTextAddData(nullptr, u"ENU", "nosuch; text w 1", 16), 1u);
  EXPECT_EQ(narrow(UserTextGet(&pool_, u"w")), "w");
  // Empty data counts nothing.
  EXPECT_EQ(UserTextAddData(nullptr, u"ENU", "", 0), 0u);
}

// The launcher's identifiers and their English defaults.
struct LauncherText {
  const char16_t* id;
  const char* english;
};
// Seventeen identifiers with English defaults; GermanExampleData expects the table to hold exactly
// these after the German data is loaded.
const LauncherText kLauncherTexts[] = {
    {u"error_administrator_required", "This program must be run by an administrator.\n"},
    {u"error_corrupt_or_incomplete_media",
     "The file \"%1\" is incomplete, corrupt, or missing additional part files.\n"},
    {u"error_corrupt_title", "Media Corrupt or Incomplete"},
    {u"error_extracting_media",
     "Unable to extract contents of \"%1\" to \"%2\".\nCheck permissions and available free space.\n"},
    {u"error_extracting_title", "Extraction Failed"},
    {u"error_embedded_command_failed", "ERROR: %2 Unable to execute command \"%1\"."},
    {u"verify_title", "Verifying Media"},
    {u"verify_skip_button", "Skip"},
    {u"verify_elapsed_time", "Elapsed time:"},
    {u"extract_title", "Extracting Media"},
    {u"extract_text", "Copying the files of the media to a temporary folder."},
    {u"progress_cancel_button", "Cancel"},
    {u"locale_decimal", "."},
    {u"locale_neg_format", "-%1"},
    {u"locale_thous_grouping", "3;0"},
    {u"locale_thous_sep", ","},
    {u"locale_time_sep", ":"},
};

TEST_F(UserText, GermanExampleData) {
  // All seventeen defaults are registered before any data is loaded.
  for (const LauncherText& t : kLauncherTexts) UserTextRegister(t.id, t.english);
  // Other languages keep the English texts.
  EXPECT_EQ(UserTextAddData(nullptr, u"ENU", kGermanUserTextData, sizeof(kGermanUserTextData) - 1), 0u);
  EXPECT_EQ(narrow(UserTextGet(&pool_, u"error_corrupt_title")), "Media Corrupt or Incomplete");

  RecordingStream stream;
  // Loaded for "DES", the data writes nothing and reports 0, and the entry count stays 17, so it
  // only replaces existing texts.
  EXPECT_EQ(UserTextAddData(&stream, u"DES", kGermanUserTextData, sizeof(kGermanUserTextData) - 1), 0u);
  EXPECT_TRUE(stream.writes.empty());
  EXPECT_EQ(UserTextEntryCount(), sizeof(kLauncherTexts) / sizeof(kLauncherTexts[0]));
  // These three may keep text equal to the English default, so the inequality check below skips
  // them.
  const char16_t* translated_alike[] = {u"locale_neg_format", u"locale_thous_grouping", u"locale_time_sep"};
  for (const LauncherText& t : kLauncherTexts) {
    bool alike = false;
    for (const char16_t* id : translated_alike) alike = alike || std::u16string(id) == t.id;
    if (!alike) {
      EXPECT_NE(narrow(UserTextGet(&pool_, t.id)), t.english) << narrow(t.id);
    }
  }
  // The translated text still uses %1 and %2, so both arguments land in place; the comparison is
  // done in UTF-16 because the text is not ASCII.
  EXPECT_EQ(std::u16string(UserTextFormat(&pool_, u"error_extracting_media", u"a.exe", u"C:\\t")),
            u"Der Inhalt von \"a.exe\" kann nicht nach \"C:\\t\" entpackt werden.\n"
            u"Bitte pr\u00FCfen Sie die Berechtigungen und den freien Speicherplatz.\n");
  EXPECT_EQ(narrow(UserTextGet(&pool_, u"locale_thous_grouping")), "3;0");
  // The thousands separator is one of the texts that the data changes.
  EXPECT_EQ(narrow(UserTextGet(&pool_, u"locale_thous_sep")), ".");
}

// Each line break ends a Write with newline true. "\r\n" counts as one break, while a lone '\r'
// stays in the text. An empty input still makes one empty Write, and a trailing break adds no
// empty piece after it.
TEST(TextStreamPrint, SplitsLines) {
  struct Case {
    const char16_t* text;
    std::vector<std::pair<std::u16string, bool>> writes;
  } cases[] = {
      {u"", {{u"", false}}},
      {u"abc", {{u"abc", false}}},
      {u"line\r\n", {{u"line", true}}},
      {u"a\nb", {{u"a", true}, {u"b", false}}},
      {u"a\n\nb\n", {{u"a", true}, {u"", true}, {u"b", true}}},
      {u"a\r\r\nb\rc", {{u"a\r", true}, {u"b\rc", false}}},
      {u"\n", {{u"", true}}},
  };
  for (const Case& c : cases) {
    RecordingStream stream;
    TextStreamPrint(&stream, c.text);
    EXPECT_EQ(stream.writes, c.writes) << narrow(c.text);
  }
  RecordingStream stream;
  // A null text still gives exactly one Write; with a null stream or NullStream() the calls only
  // need to return.
  TextStreamPrint(&stream, nullptr);
  EXPECT_EQ(stream.writes.size(), 1u);
  TextStreamPrint(nullptr, u"nothing happens");
  TextStreamPrint(NullStream(), u"discarded\n");
}

TEST(TextStreamPrint, StandardOutputInTheSystemCodePage) {
  // Through StdOutStream, both "\n" and "\r\n" become "\r\n", and each character becomes one byte
  // in the system code page, as the expected bytes show.
  std::string bytes = test::capture_stdout([] { TextStreamPrint(StdOutStream(), u"caf\u00E9\nx\r\n\u4E00"); });
  EXPECT_EQ(bytes, "caf\xE9\r\nx\r\n\x7F");
  // Lines around the 200-byte local buffer are written whole.
  for (size_t n : {196u, 197u, 198u, 199u, 200u, 1000u}) {
    std::u16string line(n, u'y');
    bytes = test::capture_stdout([&] {
      StdOutStream()->Write(line.c_str(), line.size(), true);
      StdOutStream()->Write(line.c_str(), line.size(), false);
    });
    EXPECT_EQ(bytes, std::string(n, 'y') + "\r\n" + std::string(n, 'y')) << n;
  }
}

}  // namespace
}  // namespace sm
