#include "process/console_control.h"

#include <windows.h>

#include <atomic>

#include "base/exit.h"
#include "base/lock.h"
#include "base/signal.h"

namespace sm {
namespace {

// Asks the signal window to destroy itself (from any thread).
constexpr UINT kMessageDestroySelf = WM_USER + 100;
constexpr DWORD kSignalWindowStyle = WS_CLIPSIBLINGS | WS_CAPTION | WS_SYSMENU;
constexpr DWORD kPollMs = 50;

// Guarded by `lock`, except the window handle's first store (in its creation
// message) and the message loop's reads of it.
struct ConsoleControl {
  Lock lock;
  bool set_up;
  bool shutting_down;
  uint32_t handler_calls;
  std::atomic<HWND> window;
  HANDLE window_thread;
  // Let go of by the close-window callback: closed at exit, never waited for.
  HANDLE released_thread;
  bool system_ending;
  SignalSubscription subscription;
};

ConsoleControl g_console;

void raise_interrupt() { process_signal(kSignalInterrupt)->raise(); }

BOOL WINAPI ConsoleHandler(DWORD event_type) { return console_control_handler(event_type) ? TRUE : FALSE; }

LRESULT CALLBACK SignalWindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_CREATE: g_console.window.store(window); break;
    case WM_DESTROY:
      lock(&g_console.lock);
      g_console.window.store(nullptr);
      unlock(&g_console.lock);
      break;
    case WM_CLOSE:
      raise_interrupt();
      DestroyWindow(window);
      return 0;
    case kMessageDestroySelf: DestroyWindow(window); return 0;
    case WM_ENDSESSION:
      if (!wparam) return 0;  // logoff or shutdown was called off
      lock(&g_console.lock);
      g_console.window.store(nullptr);
      g_console.system_ending = true;
      unlock(&g_console.lock);
      raise_interrupt();
      // The system ends the process while this thread waits.
      for (;;) SleepEx(INFINITE, FALSE);
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

DWORD WINAPI SignalWindowThread(void* ready) {
  WNDCLASSW window_class = {};
  window_class.lpfnWndProc = SignalWindowProc;
  window_class.lpszClassName = L"SignalWindow";
  RegisterClassW(&window_class);
  HWND window = CreateWindowExW(0, L"SignalWindow", L"SignalWindow", kSignalWindowStyle, 100, 100, 200, 200, nullptr,
                                nullptr, nullptr, nullptr);
  if (!window) {
    // A creation that failed after its creation message leaves a handle
    // behind that no message loop would ever clear.
    lock(&g_console.lock);
    g_console.window.store(nullptr);
    unlock(&g_console.lock);
  }
  SetEvent(static_cast<HANDLE>(ready));
  if (window) {
    ShowWindow(window, SW_HIDE);
    ShowWindow(window, SW_HIDE);
  }
  // Only the cleared window handle ends the loop.
  while (g_console.window.load()) {
    MSG message = {};
    if (GetMessageW(&message, nullptr, 0, 0) > 0) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
  }
  return 0;
}

// Runs when the interrupt signal is raised: the window closes itself and the
// exit routine need not wait for its thread.
void CloseWindowCallback(SignalSubscription*) {
  lock(&g_console.lock);
  g_console.released_thread = g_console.window_thread;
  g_console.window_thread = nullptr;
  if (HWND window = g_console.window.load()) PostMessageW(window, kMessageDestroySelf, 0, 0);
  unlock(&g_console.lock);
}

bool has_console() {
  HANDLE input = CreateFileW(L"CONIN$", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, 0, nullptr);
  if (input == INVALID_HANDLE_VALUE) return false;
  CloseHandle(input);
  return true;
}

// Without an event or a thread the process gets no window, and no notices.
void start_signal_window() {
  HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (!ready) return;
  HANDLE thread = CreateThread(nullptr, 0, SignalWindowThread, ready, 0, nullptr);
  lock(&g_console.lock);
  g_console.window_thread = thread;
  unlock(&g_console.lock);
  if (thread) {
    WaitForSingleObject(ready, INFINITE);
    // Sees the window handle the thread stored.
    lock(&g_console.lock);
    unlock(&g_console.lock);
  }
  CloseHandle(ready);
}

void wait_for_handler_calls() {
  lock(&g_console.lock);
  while (g_console.handler_calls > 0) {
    unlock(&g_console.lock);
    SleepEx(kPollMs, FALSE);
    lock(&g_console.lock);
  }
  unlock(&g_console.lock);
}

void close_signal_window() {
  lock(&g_console.lock);
  if (HWND window = g_console.window.load()) PostMessageW(window, kMessageDestroySelf, 0, 0);
  while (g_console.window.load()) {
    HANDLE thread = g_console.window_thread;
    unlock(&g_console.lock);
    bool ended = false;
    if (thread) {
      ended = WaitForSingleObject(thread, kPollMs) == WAIT_OBJECT_0;
    } else {
      SleepEx(kPollMs, FALSE);
    }
    lock(&g_console.lock);
    if (ended) g_console.window.store(nullptr);
  }
  HANDLE thread = g_console.window_thread;
  HANDLE released = g_console.released_thread;
  g_console.window_thread = g_console.released_thread = nullptr;
  const bool system_ending = g_console.system_ending;
  unlock(&g_console.lock);
  if (thread) {
    // After logoff or shutdown began the thread blocks for good.
    if (!system_ending) WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
  }
  if (released) CloseHandle(released);
}

void ConsoleControlExit(void*) {
  lock(&g_console.lock);
  const bool before = g_console.shutting_down;
  g_console.shutting_down = true;
  unlock(&g_console.lock);
  if (before) return;
  SetConsoleCtrlHandler(ConsoleHandler, FALSE);
  wait_for_handler_calls();
  close_signal_window();
  process_signal(kSignalInterrupt)->unsubscribe(&g_console.subscription);
}

}  // namespace

void setup_console_control() {
  lock(&g_console.lock);
  const bool before = g_console.set_up;
  g_console.set_up = true;
  unlock(&g_console.lock);
  if (before) return;

  SignalEvent* interrupt = process_signal(kSignalInterrupt);
  SetConsoleCtrlHandler(ConsoleHandler, TRUE);
  g_console.subscription = {};
  interrupt->subscribe(CloseWindowCallback, &g_console.subscription);
  if (!has_console()) start_signal_window();
  register_exit_routine(ConsoleControlExit, nullptr);
}

int console_control_handler(uint32_t event_type) {
  lock(&g_console.lock);
  const bool counts = !g_console.shutting_down;
  if (counts) ++g_console.handler_calls;
  unlock(&g_console.lock);

  int handled = 0;
  switch (event_type) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      handled = 1;
      if (counts) raise_interrupt();
      break;
    default: break;
  }

  if (counts) {
    lock(&g_console.lock);
    --g_console.handler_calls;
    unlock(&g_console.lock);
  }
  return handled;
}

}  // namespace sm
