// Started by the console control tests. Sets up console control twice, then
// by its argument:
//   "console"     (with a console of its own) no signal window; Ctrl+C and
//                 Ctrl+Break raise the interrupt signal
//   "close"       (detached) one hidden signal window; WM_CLOSE raises the
//                 signal and destroys it
//   "endsession"  (detached) the end of the session raises the signal and
//                 blocks the window's thread for good
//   "exit"        (detached) the window is left to the exit routine
// The exit code holds the failed checks as bits; the parent also sees
// whether the process ends.
#include <windows.h>

#include <cwchar>
#include <initializer_list>

#include "base/signal.h"
#include "process/console_control.h"

namespace {

enum Failure : int {
  kNoWindow = 1,
  kNotOneHiddenWindow = 2,
  kRaisedEarly = 4,
  kNotRaised = 8,
  kWindowStayed = 16,
  kBadArgument = 32,
  kUnexpectedWindow = 64,
  kEventNotGenerated = 128,
};

// Ctrl+C, then Ctrl+Break, each delivered by the console to its handler.
int console_events(sm::SignalEvent* interrupt) {
  int failures = 0;
  for (DWORD event : {CTRL_C_EVENT, CTRL_BREAK_EVENT}) {
    interrupt->reset();
    if (!GenerateConsoleCtrlEvent(event, 0)) {
      failures |= kEventNotGenerated;
    } else if (!sm::pin_wait(interrupt, nullptr, 5000)) {
      failures |= kNotRaised;
    }
  }
  return failures;
}

// This process's top-level windows of the class, and whether any is visible.
int own_signal_windows(HWND* last, bool* visible) {
  int count = 0;
  *visible = false;
  for (HWND window = nullptr; (window = FindWindowExW(nullptr, window, L"SignalWindow", L"SignalWindow"));) {
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    if (owner != GetCurrentProcessId()) continue;
    ++count;
    *last = window;
    *visible = *visible || IsWindowVisible(window);
  }
  return count;
}

bool window_gone(HWND window) {
  for (int i = 0; i < 100 && IsWindow(window); ++i) Sleep(50);
  return !IsWindow(window);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  const wchar_t* mode = argc > 1 ? argv[1] : L"";
  sm::setup_console_control();
  sm::setup_console_control();

  int failures = 0;
  HWND window = nullptr;
  bool visible = false;
  const int count = own_signal_windows(&window, &visible);
  sm::SignalEvent* interrupt = sm::process_signal(sm::kSignalInterrupt);
  if (std::wcscmp(mode, L"console") == 0) {
    if (count) failures |= kUnexpectedWindow;
    return failures | console_events(interrupt);
  }
  if (count == 0) return kNoWindow;
  if (count != 1 || visible) failures |= kNotOneHiddenWindow;
  if (interrupt->is_raised()) failures |= kRaisedEarly;

  if (std::wcscmp(mode, L"close") == 0) {
    PostMessageW(window, WM_CLOSE, 0, 0);
    if (!sm::pin_wait(interrupt, nullptr, 5000)) failures |= kNotRaised;
    if (!window_gone(window)) failures |= kWindowStayed;
  } else if (std::wcscmp(mode, L"endsession") == 0) {
    // The window thread then blocks for good; the exit routine must not wait
    // for it.
    PostMessageW(window, WM_ENDSESSION, TRUE, 0);
    if (!sm::pin_wait(interrupt, nullptr, 5000)) failures |= kNotRaised;
  } else if (std::wcscmp(mode, L"exit") != 0) {
    failures |= kBadArgument;
  }
  return failures;
}
