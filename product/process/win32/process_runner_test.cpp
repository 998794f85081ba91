/*
 * Tests the Windows process runner by starting report_child.exe from the test module's folder and
 * reading back the report file it writes. The child's behaviour is chosen through environment
 * variables set on the runner: REPORT_CHILD_FILE, _EXIT, _ECHO, _LEAK and _SLEEP. Report lines are
 * key=value; text values are hex-encoded per UTF-16 unit, and every other key records a fact about
 * the child's handles. Anonymous pipes show end of file only once every write end, including the
 * child's copies, is closed, which exposes inherited handles and the child's lifetime. The wait
 * test runs twice, with and without wait nodes.
 */
#include "process/process_runner.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "base/text.h"
#include "base/wait_state.h"
#include "os/process_facts.h"
#include "support/temp_folder.h"

namespace sm {
namespace {

std::u16string child_path() { return std::u16string(module_folder()) + u"\\report_child.exe"; }

// Reads four hex digits per UTF-16 unit: "00410042" gives u"AB". A trailing group shorter than
// four digits is ignored.
std::u16string from_hex(const std::string& hex) {
  std::u16string text;
  for (size_t i = 0; i + 4 <= hex.size(); i += 4) {
    text += static_cast<char16_t>(std::stoul(hex.substr(i, 4), nullptr, 16));
  }
  return text;
}

// What the child wrote about itself.
struct Report {
  std::u16string command_line;
  std::vector<std::u16string> arguments;
  std::map<std::string, std::string> handles;  // stdin, stdout, stderr, leak
  std::u16string folder;
  std::vector<std::u16string> environment;
};

Report read_report(const std::filesystem::path& path) {
  Report report;
  std::ifstream file(path);
  std::string line;
  while (std::getline(file, line)) {
    // A line without '=' gets npos here, so npos + 1 wraps to 0, and both key and value are the
    // whole line.
    const size_t equals = line.find('=');
    const std::string key = line.substr(0, equals);
    const std::string value = line.substr(equals + 1);
    if (key == "cmdline") {
      report.command_line = from_hex(value);
    } else if (key == "arg") {
      report.arguments.push_back(from_hex(value));
    } else if (key == "folder") {
      report.folder = from_hex(value);
    } else if (key == "env") {
      report.environment.push_back(from_hex(value));
    } else {
      // Every other key (stdin, stdout, stderr, leak) lands in handles.
      report.handles[key] = value;
    }
  }
  return report;
}

// An anonymous pipe; the ends are closed with the object.
struct Pipe {
  HANDLE read = nullptr;
  HANDLE write = nullptr;
  explicit Pipe(bool inheritable_write = false) {
    // The flag applies to both ends CreatePipe returns, so a true argument makes the read end
    // inheritable too.
    SECURITY_ATTRIBUTES attributes = {sizeof attributes, nullptr, inheritable_write ? TRUE : FALSE};
    EXPECT_TRUE(CreatePipe(&read, &write, &attributes, 0));
  }
  ~Pipe() {
    close_write();
    if (read) CloseHandle(read);
  }
  void close_write() {
    if (write) CloseHandle(write);
    write = nullptr;
  }
  std::string read_all() {
    std::string text;
    char buffer[256];
    DWORD done = 0;
    while (ReadFile(read, buffer, sizeof buffer, &done, nullptr) && done) text.append(buffer, done);
    return text;
  }
};

std::u16string hex_handle(HANDLE handle) {
  char text[24];
  // The handle value is written in hex so the child can find it in its environment and check
  // whether it is open there.
  std::snprintf(text, sizeof text, "%llx", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(handle)));
  return std::u16string(text, text + std::strlen(text));
}

std::u16string variable_name(int i) {
  std::u16string name(u"V");
  // i from 0 to 19 gives "Va" to "Vt".
  name.push_back(static_cast<char16_t>(u'a' + i));
  return name;
}

class ProcessRunnerTest : public testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(create_process_runner(&runner_), kOk); }
  void TearDown() override {
    if (runner_) runner_->release();
  }

  // Starts the child with these arguments after it, telling it to report.
  ErrorCode start_child(std::vector<const char16_t*> arguments = {}) {
    // This first set_variable makes the child's environment start from the test's own, unless
    // set_environment was called first.
    runner_->set_variable(u"REPORT_CHILD_FILE", report_path().c_str());
    // Kept in a member so the pointer put into arguments stays valid during start.
    child_ = child_path();
    arguments.insert(arguments.begin(), child_.c_str());
    arguments.push_back(nullptr);
    return runner_->start(arguments.data());
  }

  Report finish_child() {
    // Waits without limit; every child here is expected to exit with 0.
    EXPECT_EQ(runner_->wait_exit_code(), 0u);
    return read_report(report_path());
  }

  std::u16string report_path() const { return (folder_.path() / "report.txt").u16string(); }

  test::TempFolder folder_;
  ProcessRunner* runner_ = nullptr;
  std::u16string child_;
};

TEST_F(ProcessRunnerTest, ArgumentsRoundTripThroughTheRuntimesParser) {
  const std::vector<const char16_t*> awkward = {
      u"two words",
      u"tab\there",
      u"",
      u"say \"hi\"",
      u"\"",
      u"trailing\\",
      u"C:\\x y\\",
      u"back\\\\\"quote",
      u"\\\\server\\share\\",
      u"q \\\\",
      u"\u00fcn\u00ef c\u00f6d\u00e9 \u20ac",
      u"\u65e5\u672c",
      u"\t",
      u"",
  };
  ASSERT_EQ(start_child(awkward), kOk);
  Report report = finish_child();

  // Each awkward argument must come back unchanged after the child's runtime parses the command
  // line.
  ASSERT_EQ(report.arguments.size(), awkward.size());
  for (size_t i = 0; i < awkward.size(); ++i) EXPECT_EQ(report.arguments[i], awkward[i]) << i;
  std::vector<const char16_t*> expected = awkward;
  expected.insert(expected.begin(), child_.c_str());
  expected.push_back(nullptr);
  ScratchPool pool;
  // The child's command line must equal the one built from the same list with the resolved path
  // first.
  EXPECT_EQ(report.command_line, build_command_line(pool, expected.data()));
}

TEST_F(ProcessRunnerTest, ExitCodesPassThrough) {
  // The last code needs all 32 bits of the exit code.
  for (const char16_t* code : {u"0", u"3", u"255", u"3735928559"}) {
    ProcessRunner* runner = nullptr;
    ASSERT_EQ(create_process_runner(&runner), kOk);
    runner->set_variable(u"REPORT_CHILD_EXIT", code);
    const std::u16string path = child_path();
    const char16_t* arguments[] = {path.c_str(), nullptr};
    ASSERT_EQ(runner->start(arguments), kOk);
    EXPECT_NE(runner->process_id(), 0u);
    EXPECT_EQ(std::to_string(runner->wait_exit_code()), std::string(code, code + TextLen(code)));
    // A second wait on an ended process returns true at once, even with no time allowed.
    EXPECT_TRUE(runner->wait(nullptr, 0));
    runner->release();
  }
  // Never started: nothing to wait for, and no code.
  EXPECT_TRUE(runner_->wait(nullptr, 0));
  EXPECT_EQ(runner_->wait_exit_code(), 0u);
  EXPECT_EQ(runner_->process_id(), 0u);
}

TEST_F(ProcessRunnerTest, PipeAsStandardOutputAndNullDeviceForTheRest) {
  Pipe output;
  // Inheritable, so it would reach the child if the runner passed every inheritable handle.
  Pipe leak(true);
  runner_->set_stdout(output.write);
  runner_->set_variable(u"REPORT_CHILD_ECHO", u"through the pipe");
  runner_->set_variable(u"REPORT_CHILD_LEAK", hex_handle(leak.write).c_str());
  ASSERT_EQ(start_child(), kOk);
  // Until this end is closed, read_all would block even after the child ended.
  output.close_write();  // the runner's duplicates are closed already
  leak.close_write();
  EXPECT_EQ(output.read_all(), "through the pipe");
  Report report = finish_child();

  EXPECT_EQ(report.handles["stdout"], "pipe");
  EXPECT_EQ(report.handles["stdin"], "char");  // the null device
  EXPECT_EQ(report.handles["stderr"], "char");
  // Only the three standard handles are inherited.
  EXPECT_EQ(report.handles["leak"], "no");
  // Empty and returned, so no copy of the write end stayed open in the child.
  EXPECT_EQ(leak.read_all(), "");
}

TEST_F(ProcessRunnerTest, WithoutHandleListsOwnStandardHandlesStopBeingInheritable) {
  // Forces the path without a handle list, where the runner must clear the inherit flag on its own
  // standard handles.
  attribute_lists_unavailable_for_test(true);
  Pipe own_error(true);
  HANDLE saved = GetStdHandle(STD_ERROR_HANDLE);
  // The parent's standard error becomes an inheritable pipe, so the fallback has an inheritable
  // standard handle to act on.
  SetStdHandle(STD_ERROR_HANDLE, own_error.write);
  Pipe output;
  runner_->set_stdout(output.write);
  runner_->set_variable(u"REPORT_CHILD_ECHO", u"no list");
  runner_->set_variable(u"REPORT_CHILD_LEAK", hex_handle(own_error.write).c_str());
  const ErrorCode started = start_child();
  // Both are restored right after start, before any assertion can end the test early.
  SetStdHandle(STD_ERROR_HANDLE, saved);
  attribute_lists_unavailable_for_test(false);
  ASSERT_EQ(started, kOk);
  output.close_write();
  EXPECT_EQ(output.read_all(), "no list");
  Report report = finish_child();

  DWORD flags = 0;
  // Checks that the flag was left cleared on the parent's own handle after the start.
  ASSERT_TRUE(GetHandleInformation(own_error.write, &flags));
  EXPECT_EQ(flags & HANDLE_FLAG_INHERIT, 0u);
  EXPECT_EQ(report.handles["leak"], "no");
  EXPECT_EQ(report.handles["stdout"], "pipe");
  EXPECT_EQ(report.handles["stderr"], "char");
}

TEST_F(ProcessRunnerTest, TheInheritedHandleStaysOpenInTheChild) {
  for (bool standard_handles : {true, false}) {
    SCOPED_TRACE(standard_handles ? "with standard handles" : "without");
    ProcessRunner* runner = nullptr;
    ASSERT_EQ(create_process_runner(&runner), kOk);
    // Each round uses a fresh runner in runner_, so TearDown releases the last one.
    std::swap(runner, runner_);
    runner->release();
    Pipe held;  // not inheritable itself: the runner makes its own copy so
    Pipe output;
    // Without standard handles, setting the inherited handle alone still turns on inheritance, so
    // all three slots get the null device.
    if (standard_handles) runner_->set_stdout(output.write);
    runner_->set_inherited(held.write);
    runner_->set_variable(u"REPORT_CHILD_SLEEP", u"300");
    ASSERT_EQ(start_child(), kOk);
    held.close_write();
    // The pipe ends only when the child, its last writer, has ended.
    EXPECT_EQ(held.read_all(), "");
    EXPECT_TRUE(runner_->wait(nullptr, 0));
    finish_child();
  }
}

TEST_F(ProcessRunnerTest, NoStandardHandlesSetInheritsNothing) {
  Pipe leak(true);
  runner_->set_variable(u"REPORT_CHILD_LEAK", hex_handle(leak.write).c_str());
  ASSERT_EQ(start_child(), kOk);
  leak.close_write();
  Report report = finish_child();
  EXPECT_EQ(report.handles["leak"], "no");
  EXPECT_EQ(leak.read_all(), "");
}

TEST_F(ProcessRunnerTest, EnvironmentSortedCaseFoldedAndFolder) {
  const std::u16string report_entry = u"REPORT_CHILD_FILE=" + report_path();
  // The lowercase report_child_exit is replaced by the later REPORT_CHILD_EXIT, since names
  // compare without case.
  const char16_t* entries[] = {u"zeta=1", u"Alpha=2", u"report_child_exit=7", report_entry.c_str(), nullptr};
  runner_->set_environment(entries);
  runner_->set_variable(u"REPORT_CHILD_EXIT", u"0");  // replaces report_child_exit
  runner_->set_variable(u"=C:=C:\\odd", nullptr);     // a name holding '=' is the whole entry
  for (int i = 0; i < 20; ++i) {                      // the list grows several times
    runner_->set_variable(variable_name(i).c_str(), u"x");
  }
  runner_->set_directory(folder_.path().u16string().c_str());
  child_ = child_path();
  const char16_t* arguments[] = {child_.c_str(), nullptr};
  ASSERT_EQ(runner_->start(arguments), kOk);
  Report report = finish_child();

  // Sorted without case: '=' comes before letters, EXIT before FILE, and the V names before zeta.
  // Each replaced entry keeps the spelling of the later call.
  std::vector<std::u16string> expected = {u"=C:=C:\\odd", u"Alpha=2", u"REPORT_CHILD_EXIT=0", report_entry};
  for (int i = 0; i < 20; ++i) expected.push_back(variable_name(i).append(u"=x"));
  expected.push_back(u"zeta=1");
  // Wine appends variables of its own to every block.
  ASSERT_GE(report.environment.size(), expected.size());
  report.environment.resize(expected.size());
  EXPECT_EQ(report.environment, expected);
  // Compared without case because the folder's spelling may differ in case only.
  EXPECT_EQ(TextCompareFold(report.folder.c_str(), folder_.path().u16string().c_str()), 0);
}

TEST_F(ProcessRunnerTest, FirstVariableStartsFromOwnEnvironment) {
  // start_child sets only REPORT_CHILD_FILE, so the rest of the child's list comes from the test's
  // own environment.
  ASSERT_EQ(start_child(), kOk);
  Report report = finish_child();
  const std::u16string path = u"PATH=" + std::u16string(environment_value(u"PATH"));
  bool found = false;
  for (const std::u16string& entry : report.environment) {
    found = found || TextCompareFold(entry.c_str(), path.c_str()) == 0;
  }
  EXPECT_TRUE(found);
}

TEST_F(ProcessRunnerTest, ProgramNotFound) {
  const std::u16string folder = folder_.path().u16string();
  const std::u16string missing = folder + u"\\missing.exe";
  const std::u16string child = child_path();
  struct Case {
    std::vector<const char16_t*> arguments;
  } cases[] = {
      {{nullptr}},
      {{u"", child.c_str(), nullptr}},
      {{folder.c_str(), nullptr}},  // a folder that exists
      {{missing.c_str(), nullptr}},
      {{u"report_child", nullptr}},  // no extension is added
  };
  // Each case needs a fresh runner, because the not-found error stays sticky.
  for (const Case& c : cases) {
    ProcessRunner* runner = nullptr;
    ASSERT_EQ(create_process_runner(&runner), kOk);
    EXPECT_EQ(runner->start(c.arguments.data()), kErrorFileNotFound);
    EXPECT_EQ(runner->process_id(), 0u);
    runner->release();
  }
  // The name alone is found in the launcher's own folder.
  const char16_t* by_name[] = {u"report_child.exe", nullptr};
  // A bare name is found in the launcher's folder even though no folder is given.
  EXPECT_EQ(runner_->start(by_name), kOk);
  EXPECT_EQ(runner_->wait_exit_code(), 0u);
}

TEST_F(ProcessRunnerTest, StickyErrorStopsEveryLaterStart) {
  const std::u16string child = child_path();
  const char16_t* arguments[] = {child.c_str(), nullptr};
  struct Case {
    void (*fail)(ProcessRunner* runner);
    ErrorCode error;
  } cases[] = {
      {[](ProcessRunner* r) { r->set_logon(u"", u"secret"); }, kErrorInvalidParameter},
      {[](ProcessRunner* r) { r->set_directory(u"\\\\"); }, kErrorInvalidParameter},
      {[](ProcessRunner* r) { r->set_stdout(reinterpret_cast<FileHandle>(uintptr_t{0x7ff0})); }, kErrorInvalidHandle},
      {[](ProcessRunner* r) { r->set_variable(u"", u"x"); }, kErrorInvalidParameter},
      {[](ProcessRunner* r) {
         const char16_t* missing[] = {u"no_such_program.exe", nullptr};
         EXPECT_EQ(r->start(missing), kErrorFileNotFound);
       },
       kErrorFileNotFound},
  };
  for (const Case& c : cases) {
    ProcessRunner* runner = nullptr;
    ASSERT_EQ(create_process_runner(&runner), kOk);
    c.fail(runner);
    // Would clear the folder on a healthy runner; after a failure it is ignored.
    runner->set_directory(u"");  // later setters change nothing
    EXPECT_EQ(runner->start(arguments), c.error);
    // A second start returns the same error, so the error is kept.
    EXPECT_EQ(runner->start(arguments), c.error);
    EXPECT_EQ(runner->process_id(), 0u);
    runner->release();
  }
}

TEST_F(ProcessRunnerTest, OwnStandardHandleThatCannotBeDuplicatedIsDropped) {
  // Stands in for an old console's handle: our own standard output, made
  // unusable for duplication by replacing it with a value that is no handle.
  HANDLE own = GetStdHandle(STD_OUTPUT_HANDLE);
  const auto bogus = reinterpret_cast<HANDLE>(uintptr_t{0x7ff4});
  // Set before set_stdout, so the failing handle equals the parent's own standard output and is
  // dropped instead of becoming sticky.
  SetStdHandle(STD_OUTPUT_HANDLE, bogus);
  runner_->set_stdout(bogus);
  // Restored before start; the dropped slot then gets the null device.
  SetStdHandle(STD_OUTPUT_HANDLE, own);
  ASSERT_EQ(start_child(), kOk);
  finish_child();
}

struct WaitCase {
  const char* name;
  bool wait_node;
};

class ProcessWaitTest : public ProcessRunnerTest, public testing::WithParamInterface<WaitCase> {
 protected:
  void SetUp() override {
    ProcessRunnerTest::SetUp();
    // The Polling case turns wait nodes off, so the wait polls the signal in slices.
    event_nodes_unavailable_for_test(!GetParam().wait_node);
  }
  void TearDown() override {
    event_nodes_unavailable_for_test(false);
    ProcessRunnerTest::TearDown();
  }
};

TEST_P(ProcessWaitTest, SignalAndTimeLimitEndTheWaitEarly) {
  runner_->set_variable(u"REPORT_CHILD_SLEEP", u"20000");
  ASSERT_EQ(start_child(), kOk);

  auto begin = std::chrono::steady_clock::now();
  auto elapsed_ms = [&] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - begin).count();
  };
  // The child sleeps 20 s, so a 200 ms limit must end the wait with false. The 190 ms bound allows
  // for timer granularity.
  EXPECT_FALSE(runner_->wait(nullptr, 200));
  EXPECT_GE(elapsed_ms(), 190);

  SignalEvent signal;
  signal_init(&signal);
  begin = std::chrono::steady_clock::now();
  std::thread raiser([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    signal.raise();
  });
  // A raise from another thread after 150 ms must end an unlimited wait well before the child
  // ends.
  EXPECT_FALSE(runner_->wait(&signal, kNoTimeLimit));
  raiser.join();
  EXPECT_GE(elapsed_ms(), 140);
  EXPECT_LT(elapsed_ms(), 5000);
  EXPECT_FALSE(runner_->wait(&signal, kNoTimeLimit));  // raised already

  // Terminating gives exit code 0xFFFFFFFF, which the following wait then reads.
  runner_->terminate();
  EXPECT_TRUE(runner_->wait(nullptr, 5000));
  EXPECT_EQ(runner_->wait_exit_code(), 0xFFFFFFFFu);
}

// Names each instance after its case, WaitNode or Polling.
INSTANTIATE_TEST_SUITE_P(Waits, ProcessWaitTest,
                         testing::Values(WaitCase{"WaitNode", true}, WaitCase{"Polling", false}),
                         [](const testing::TestParamInfo<WaitCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace sm
