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

void clear_window() {
  LockGuard held(&g_console.lock);
  g_console.window.store(nullptr);
}

BOOL WINAPI console_handler(DWORD event_type) { return console_control_handler(event_type) ? TRUE : FALSE; }

LRESULT CALLBACK signal_window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_CREATE: g_console.window.store(window); break;
    case WM_DESTROY: clear_window(); break;
    case WM_CLOSE:
      raise_interrupt();
      DestroyWindow(window);
      return 0;
    case kMessageDestroySelf: DestroyWindow(window); return 0;
    case WM_ENDSESSION:
      if (!wparam) return 0;  // logoff or shutdown was called off
      {
        LockGuard held(&g_console.lock);
        g_console.window.store(nullptr);
        g_console.system_ending = true;
      }
      raise_interrupt();
      // The system ends the process while this thread waits.
      for (;;) SleepEx(INFINITE, FALSE);
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

DWORD WINAPI signal_window_thread(void* ready) {
  WNDCLASSW window_class = {};
  window_class.lpfnWndProc = signal_window_proc;
  window_class.lpszClassName = L"SignalWindow";
  RegisterClassW(&window_class);
  HWND window = CreateWindowExW(0, L"SignalWindow", L"SignalWindow", kSignalWindowStyle, 100, 100, 200, 200, nullptr,
                                nullptr, nullptr, nullptr);
  if (!window) {
    // A creation that failed after its creation message leaves a handle
    // behind that no message loop would ever clear.
    clear_window();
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
void close_window_callback(SignalSubscription*) {
  LockGuard held(&g_console.lock);
  g_console.released_thread = g_console.window_thread;
  g_console.window_thread = nullptr;
  if (HWND window = g_console.window.load()) PostMessageW(window, kMessageDestroySelf, 0, 0);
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
  HANDLE thread = CreateThread(nullptr, 0, signal_window_thread, ready, 0, nullptr);
  {
    LockGuard held(&g_console.lock);
    g_console.window_thread = thread;
  }
  if (thread) {
    WaitForSingleObject(ready, INFINITE);
    // Taking the lock once makes the window handle the thread stored seen here.
    LockGuard held(&g_console.lock);
  }
  CloseHandle(ready);
}

bool handler_calls_running() {
  LockGuard held(&g_console.lock);
  return g_console.handler_calls > 0;
}

void wait_for_handler_calls() {
  while (handler_calls_running()) SleepEx(kPollMs, FALSE);
}

// What is left of the signal window once it is closed.
struct ClosedWindow {
  HANDLE thread;
  HANDLE released;
  bool system_ending;
};

// Under one hold of the lock: while the window is open, false with the
// thread to wait for; once closed, true with its threads taken over.
bool take_closed_window(HANDLE* running_thread, ClosedWindow* closed) {
  LockGuard held(&g_console.lock);
  if (g_console.window.load()) {
    *running_thread = g_console.window_thread;
    return false;
  }
  *closed = {g_console.window_thread, g_console.released_thread, g_console.system_ending};
  g_console.window_thread = g_console.released_thread = nullptr;
  return true;
}

void close_signal_window() {
  {
    LockGuard held(&g_console.lock);
    if (HWND window = g_console.window.load()) PostMessageW(window, kMessageDestroySelf, 0, 0);
  }
  HANDLE running_thread = nullptr;
  ClosedWindow closed;
  while (!take_closed_window(&running_thread, &closed)) {
    if (!running_thread) {
      SleepEx(kPollMs, FALSE);
    } else if (WaitForSingleObject(running_thread, kPollMs) == WAIT_OBJECT_0) {
      clear_window();
    }
  }
  if (closed.thread) {
    // After logoff or shutdown began the thread blocks for good.
    if (!closed.system_ending) WaitForSingleObject(closed.thread, INFINITE);
    CloseHandle(closed.thread);
  }
  if (closed.released) CloseHandle(closed.released);
}

// Sets the flag; whether it was set before.
bool set_once(bool* flag) {
  LockGuard held(&g_console.lock);
  const bool before = *flag;
  *flag = true;
  return before;
}

void console_control_exit(void*) {
  if (set_once(&g_console.shutting_down)) return;
  SetConsoleCtrlHandler(console_handler, FALSE);
  wait_for_handler_calls();
  close_signal_window();
  process_signal(kSignalInterrupt)->unsubscribe(&g_console.subscription);
}

}  // namespace

void setup_console_control() {
  if (set_once(&g_console.set_up)) return;

  SignalEvent* interrupt = process_signal(kSignalInterrupt);
  SetConsoleCtrlHandler(console_handler, TRUE);
  interrupt->subscribe(close_window_callback, &g_console.subscription);
  if (!has_console()) start_signal_window();
  register_exit_routine(console_control_exit, nullptr);
}

int console_control_handler(uint32_t event_type) {
  bool counts = false;
  {
    LockGuard held(&g_console.lock);
    counts = !g_console.shutting_down;
    if (counts) ++g_console.handler_calls;
  }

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
    LockGuard held(&g_console.lock);
    --g_console.handler_calls;
  }
  return handled;
}

}  // namespace sm
