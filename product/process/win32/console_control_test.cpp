#include "process/console_control.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "base/signal.h"
#include "base/win32/wide.h"
#include "os/process_facts.h"
#include "support/temp_folder.h"

namespace sm {
namespace {

TEST(ConsoleControl, HandlerAnswersItsEventTypesAndRaisesTheInterrupt) {
  // Set-up and tear-down run in the child processes below; the handler
  // needs neither.
  SignalEvent* interrupt = process_signal(kSignalInterrupt);
  const struct {
    uint32_t type;
    int handled;
  } cases[] = {{0, 1}, {1, 1}, {2, 1}, {5, 1}, {6, 1}, {3, 0}, {4, 0}, {7, 0}, {0x8000, 0}};
  for (const auto& c : cases) {
    interrupt->reset();
    EXPECT_EQ(console_control_handler(c.type), c.handled) << c.type;
    EXPECT_EQ(interrupt->is_raised() != 0, c.handled == 1) << c.type;
  }
  interrupt->reset();
}

bool under_wine() {
  HMODULE ntdll = GetModuleHandleW(L"ntdll");
  return ntdll && GetProcAddress(ntdll, "wine_get_version");
}

// Runs the console control child in a mode and reports how it ended.
//
// Wine, without an X display, has no display driver for the signal window's
// thread: its creation fails (after the creation message), so under Wine the
// child can only show that it makes no usable window and still ends through
// the exit routine. Wine also refuses GenerateConsoleCtrlEvent for a console
// without a display. Both checks hold in full on Windows.
class ConsoleControlChild : public testing::Test {
 protected:
  // Child exit codes (failure bits) that only mean Wine could not show it.
  static constexpr DWORD kNoWindow = 1;
  static constexpr DWORD kEventNotGenerated = 128;

  // On Wine's default desktop the failed window creation first waits ten
  // seconds for a display; a desktop of our own, served by Wine's explorer
  // with its null driver, fails it at once.
  static void SetUpTestSuite() {
    output_folder_ = new test::TempFolder;
    if (!under_wine()) return;
    wchar_t command[] = L"explorer.exe /desktop=selfmount-console-test,200x200,null";
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info = {};
    ASSERT_TRUE(CreateProcessW(nullptr, command, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info));
    CloseHandle(info.hThread);
    desktop_server_ = info.hProcess;
    Sleep(500);  // the desktop exists once its server is up
  }

  static void TearDownTestSuite() {
    delete output_folder_;
    output_folder_ = nullptr;
    if (!desktop_server_) return;
    TerminateProcess(desktop_server_, 0);
    CloseHandle(desktop_server_);
    desktop_server_ = nullptr;
  }

  static DWORD allowed_under_wine(DWORD code, DWORD wine_only) { return under_wine() && code == wine_only ? 0 : code; }

  struct Run {
    bool ended;
    DWORD exit_code;
  };

  static Run run(const wchar_t* mode, DWORD creation_flags) {
    std::wstring command = L"\"" + std::wstring(wide(module_folder())) + L"\\console_control_child.exe\" " + mode;
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    wchar_t desktop[] = L"selfmount-console-test";
    if (desktop_server_) startup.lpDesktop = desktop;
    // A file of its own as every standard handle: whatever the child starts
    // (Wine starts a desktop server for its window thread, which outlives
    // it) must not hold on to the test's own output.
    SECURITY_ATTRIBUTES inheritable = {sizeof inheritable, nullptr, TRUE};
    const std::wstring output = (output_folder_->path() / "child-output.txt").wstring();
    HANDLE output_file = CreateFileW(output.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                     &inheritable, CREATE_ALWAYS, 0, nullptr);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = startup.hStdOutput = startup.hStdError = output_file;
    PROCESS_INFORMATION info = {};
    const BOOL started = CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, creation_flags, nullptr,
                                        nullptr, &startup, &info);
    CloseHandle(output_file);
    if (!started) {
      ADD_FAILURE() << "CreateProcessW: " << GetLastError();
      return {false, 0};
    }
    CloseHandle(info.hThread);
    Run result = {WaitForSingleObject(info.hProcess, 20000) == WAIT_OBJECT_0, 0};
    if (!result.ended) TerminateProcess(info.hProcess, 1);
    GetExitCodeProcess(info.hProcess, &result.exit_code);
    CloseHandle(info.hProcess);
    return result;
  }

  static HANDLE desktop_server_;
  static test::TempFolder* output_folder_;
};

HANDLE ConsoleControlChild::desktop_server_ = nullptr;
test::TempFolder* ConsoleControlChild::output_folder_ = nullptr;

TEST_F(ConsoleControlChild, WithoutConsoleTheHiddenWindowRaisesTheInterruptAndTheProcessEnds) {
  for (const wchar_t* mode : {L"close", L"endsession", L"exit"}) {
    const Run run_result = run(mode, DETACHED_PROCESS);
    EXPECT_TRUE(run_result.ended) << mode;
    EXPECT_EQ(allowed_under_wine(run_result.exit_code, kNoWindow), 0u) << mode;
  }
}

TEST_F(ConsoleControlChild, WithConsoleEventsRaiseTheInterruptAndNoWindowIsMade) {
  const Run run_result = run(L"console", CREATE_NEW_CONSOLE);
  EXPECT_TRUE(run_result.ended);
  EXPECT_EQ(allowed_under_wine(run_result.exit_code, kEventNotGenerated), 0u);
}

}  // namespace
}  // namespace sm
