// The progress window: a plain top-level window with a line of text, a
// progress bar and the buttons, on a thread of its own with its own message
// loop, so that the work never waits for painting and the window never
// waits for the work. The work hands it figures through atomics; a timer
// shows them. Laid out in 96-dpi units and scaled by the dpi of the monitor
// the window is on (the manifest makes the process per-monitor aware).
#include <windows.h>
#include <commctrl.h>

#include <atomic>

#include "base/format.h"
#include "base/pool.h"
#include "base/thread.h"
#include "launcher/launcher_text.h"
#include "launcher/progress.h"
#include "usertext/usertext.h"

namespace sm {
namespace {

constexpr wchar_t kClassName[] = L"selfmount.progress";
constexpr UINT kCloseMessage = WM_APP + 1;
constexpr UINT_PTR kRefreshTimer = 1;
constexpr UINT kRefreshMs = 100;
constexpr int kSkipButton = 100;
constexpr int kLineId = 101;
constexpr int kBarId = 102;
constexpr int kBarRange = 1000;
#ifndef WM_DPICHANGED
constexpr UINT WM_DPICHANGED = 0x02E0;
#endif

// Layout at 96 dpi.
constexpr int kMargin = 12;
constexpr int kClientWidth = 380;
constexpr int kLineHeight = 16;
constexpr int kBarTop = kMargin + kLineHeight + 8;
constexpr int kBarHeight = 18;
constexpr int kButtonTop = kBarTop + kBarHeight + 14;
constexpr int kButtonWidth = 88;
constexpr int kButtonHeight = 26;
constexpr int kButtonGap = 8;
constexpr int kClientHeight = kButtonTop + kButtonHeight + kMargin;
constexpr DWORD kStyle = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;

const wchar_t* wide(const char16_t* text) { return reinterpret_cast<const wchar_t*>(text); }

// Per-monitor dpi functions of newer Windows, looked up at run time; the
// older ones stand in for them (there the process is aware of the system's
// dpi only, which is then the window's).
using GetDpiForWindowFn = UINT(WINAPI*)(HWND);
using SystemParametersInfoForDpiFn = BOOL(WINAPI*)(UINT, UINT, PVOID, UINT, UINT);
using AdjustWindowRectExForDpiFn = BOOL(WINAPI*)(LPRECT, DWORD, BOOL, DWORD, UINT);

template <typename Fn>
Fn user32_function(const char* name) {
  HMODULE user32 = GetModuleHandleW(L"user32.dll");
  return user32 ? reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(user32, name))) : nullptr;
}

UINT window_dpi(HWND window) {
  static const auto get_dpi = user32_function<GetDpiForWindowFn>("GetDpiForWindow");
  if (get_dpi != nullptr) return get_dpi(window);
  HDC screen = GetDC(nullptr);
  int const dpi = screen != nullptr ? GetDeviceCaps(screen, LOGPIXELSY) : USER_DEFAULT_SCREEN_DPI;
  if (screen != nullptr) ReleaseDC(nullptr, screen);
  return dpi > 0 ? static_cast<UINT>(dpi) : USER_DEFAULT_SCREEN_DPI;
}

HFONT message_font(UINT dpi) {
  static const auto for_dpi = user32_function<SystemParametersInfoForDpiFn>("SystemParametersInfoForDpi");
  NONCLIENTMETRICSW metrics = {};
  metrics.cbSize = sizeof metrics;
  BOOL const got = for_dpi != nullptr ? for_dpi(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0, dpi)
                                      : SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0);
  return got ? CreateFontIndirectW(&metrics.lfMessageFont) : nullptr;
}

RECT window_rect_for_client(UINT dpi) {
  static const auto adjust_for_dpi = user32_function<AdjustWindowRectExForDpiFn>("AdjustWindowRectExForDpi");
  RECT rect = {0, 0, MulDiv(kClientWidth, dpi, USER_DEFAULT_SCREEN_DPI),
               MulDiv(kClientHeight, dpi, USER_DEFAULT_SCREEN_DPI)};
  if (adjust_for_dpi != nullptr) {
    adjust_for_dpi(&rect, kStyle, FALSE, 0, dpi);
  } else {
    AdjustWindowRectEx(&rect, kStyle, FALSE, 0);
  }
  return rect;
}

// A window station that is not visible (a service's) has no desktop a
// person could see.
bool desktop_visible() {
  USEROBJECTFLAGS flags = {};
  HWINSTA station = GetProcessWindowStation();
  if (station == nullptr || !GetUserObjectInformationW(station, UOI_FLAGS, &flags, sizeof flags, nullptr)) {
    return false;
  }
  return (flags.dwFlags & WSF_VISIBLE) != 0;
}

class ProgressWindow final : public ProgressView {
 public:
  bool open(ProgressPhase phase, uint64_t elapsed_ms) override;
  void set_phase(ProgressPhase phase) override { phase_.store(phase); }
  void set_progress(uint64_t done, uint64_t total) override {
    done_.store(done);
    total_.store(total);
  }
  bool skip_pressed() override { return skip_.load(); }
  bool cancel_pressed() override { return cancel_.load(); }
  void close() override;

 private:
  static void thread_main(void* self);
  static LRESULT CALLBACK window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  LRESULT handle(UINT message, WPARAM wparam, LPARAM lparam);
  bool create_window();
  void create_controls();
  void lay_out(UINT dpi);
  void show_phase(ProgressPhase phase);
  void refresh();
  void press_cancel();

  std::atomic<uint64_t> done_{0};
  std::atomic<uint64_t> total_{0};
  std::atomic<ProgressPhase> phase_{ProgressPhase::kVerify};
  std::atomic<bool> skip_{false};
  std::atomic<bool> cancel_{false};
  std::atomic<bool> closing_{false};
  std::atomic<HWND> window_{nullptr};
  HANDLE finished_ = nullptr;  // set when the window thread is done with the window
  bool running_ = false;

  // The window thread's own.
  ScratchPool pool_;
  HWND line_ = nullptr;
  HWND bar_ = nullptr;
  HWND skip_button_ = nullptr;
  HWND cancel_button_ = nullptr;
  HFONT font_ = nullptr;
  ProgressPhase shown_phase_ = ProgressPhase::kVerify;
  DWORD started_ms_ = 0;  // when the work began, for the elapsed time
};

bool ProgressWindow::open(ProgressPhase phase, uint64_t elapsed_ms) {
  if (running_ || !desktop_visible()) return false;
  phase_.store(phase);
  started_ms_ = GetTickCount() - static_cast<DWORD>(elapsed_ms);
  finished_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (finished_ == nullptr) return false;
  running_ = create_thread(thread_main, this) != 0;
  if (!running_) {
    CloseHandle(finished_);
    finished_ = nullptr;
  }
  return running_;
}

void ProgressWindow::close() {
  if (!running_) return;
  closing_.store(true);
  HWND window = window_.load();
  if (window != nullptr) PostMessageW(window, kCloseMessage, 0, 0);
  WaitForSingleObject(finished_, INFINITE);
  CloseHandle(finished_);
  finished_ = nullptr;
  running_ = false;
}

void ProgressWindow::thread_main(void* argument) {
  auto* self = static_cast<ProgressWindow*>(argument);
  if (self->create_window()) {
    MSG message;
    HWND window = self->window_.load();
    // The close request may have come before the window could hear it.
    if (self->closing_.load()) DestroyWindow(window);
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
      if (IsDialogMessageW(window, &message)) continue;  // Tab, Enter, Esc
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
  }
  self->window_.store(nullptr);
  self->pool_.ReleaseAll();
  SetEvent(self->finished_);
}

bool ProgressWindow::create_window() {
  INITCOMMONCONTROLSEX controls = {sizeof controls, ICC_PROGRESS_CLASS | ICC_STANDARD_CLASSES};
  InitCommonControlsEx(&controls);
  WNDCLASSW window_class = {};
  window_class.lpfnWndProc = window_proc;
  window_class.hInstance = GetModuleHandleW(nullptr);
  window_class.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
  window_class.hbrBackground = GetSysColorBrush(COLOR_BTNFACE);
  window_class.lpszClassName = kClassName;
  RegisterClassW(&window_class);  // fails harmlessly when a second window registers it again
  HWND window = CreateWindowExW(WS_EX_DLGMODALFRAME, kClassName, L"", kStyle, CW_USEDEFAULT, CW_USEDEFAULT,
                                kClientWidth, kClientHeight, nullptr, nullptr, window_class.hInstance, this);
  if (window == nullptr) return false;
  window_.store(window);
  create_controls();
  UINT const dpi = window_dpi(window);
  lay_out(dpi);
  // Centred on the work area of the monitor the window starts on.
  RECT const outer = window_rect_for_client(dpi);
  MONITORINFO monitor = {};
  monitor.cbSize = sizeof monitor;
  GetMonitorInfoW(MonitorFromWindow(window, MONITOR_DEFAULTTOPRIMARY), &monitor);
  const RECT& area = monitor.rcWork;
  int const width = outer.right - outer.left;
  int const height = outer.bottom - outer.top;
  SetWindowPos(window, nullptr, area.left + (area.right - area.left - width) / 2,
               area.top + (area.bottom - area.top - height) / 2, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
  show_phase(phase_.load());
  refresh();
  SetTimer(window, kRefreshTimer, kRefreshMs, nullptr);
  ShowWindow(window, SW_SHOWNORMAL);
  return true;
}

void ProgressWindow::create_controls() {
  HWND window = window_.load();
  HINSTANCE instance = GetModuleHandleW(nullptr);
  auto child = [&](const wchar_t* control_class, DWORD style, int id) {
    return CreateWindowExW(0, control_class, L"", WS_CHILD | WS_VISIBLE | style, 0, 0, 0, 0, window,
                           reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), instance, nullptr);
  };
  line_ = child(L"STATIC", SS_LEFT | SS_NOPREFIX | SS_ENDELLIPSIS, kLineId);
  bar_ = child(PROGRESS_CLASSW, PBS_SMOOTH, kBarId);
  skip_button_ = child(L"BUTTON", BS_PUSHBUTTON | WS_TABSTOP, kSkipButton);
  cancel_button_ = child(L"BUTTON", BS_DEFPUSHBUTTON | WS_TABSTOP, IDCANCEL);
  SendMessageW(bar_, PBM_SETRANGE32, 0, kBarRange);
  SetWindowTextW(skip_button_, wide(UserTextGet(&pool_, verify_skip_button)));
  SetWindowTextW(cancel_button_, wide(UserTextGet(&pool_, progress_cancel_button)));
}

void ProgressWindow::lay_out(UINT dpi) {
  auto scaled = [dpi](int value) { return MulDiv(value, dpi, USER_DEFAULT_SCREEN_DPI); };
  HFONT const font = message_font(dpi);
  for (HWND control : {line_, bar_, skip_button_, cancel_button_}) {
    if (font != nullptr) SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
  }
  if (font_ != nullptr) DeleteObject(font_);
  font_ = font;
  int const inner = kClientWidth - 2 * kMargin;
  MoveWindow(line_, scaled(kMargin), scaled(kMargin), scaled(inner), scaled(kLineHeight), TRUE);
  MoveWindow(bar_, scaled(kMargin), scaled(kBarTop), scaled(inner), scaled(kBarHeight), TRUE);
  int const cancel_left = kClientWidth - kMargin - kButtonWidth;
  MoveWindow(cancel_button_, scaled(cancel_left), scaled(kButtonTop), scaled(kButtonWidth), scaled(kButtonHeight),
             TRUE);
  MoveWindow(skip_button_, scaled(cancel_left - kButtonGap - kButtonWidth), scaled(kButtonTop), scaled(kButtonWidth),
             scaled(kButtonHeight), TRUE);
}

void ProgressWindow::show_phase(ProgressPhase phase) {
  shown_phase_ = phase;
  bool const verifying = phase == ProgressPhase::kVerify;
  SetWindowTextW(window_.load(), wide(UserTextGet(&pool_, verifying ? verify_title : extract_title)));
  SetWindowTextW(line_, verifying ? L"" : wide(UserTextGet(&pool_, extract_text)));
  ShowWindow(skip_button_, verifying ? SW_SHOW : SW_HIDE);
  SendMessageW(bar_, PBM_SETPOS, 0, 0);
}

void ProgressWindow::refresh() {
  ProgressPhase const phase = phase_.load();
  if (phase != shown_phase_) show_phase(phase);
  uint64_t const total = total_.load();
  uint64_t const done = done_.load();
  WPARAM const position =
      total == 0 || done >= total ? (done != 0 ? kBarRange : 0) : static_cast<WPARAM>(done * kBarRange / total);
  SendMessageW(bar_, PBM_SETPOS, position, 0);
  if (phase == ProgressPhase::kVerify) {
    DWORD const seconds = (GetTickCount() - started_ms_) / 1000;
    const char16_t* line = PoolFormat(&pool_, u"%s %u%s%02u", UserTextGet(&pool_, verify_elapsed_time),
                                      static_cast<unsigned>(seconds / 60), UserTextGet(&pool_, locale_time_sep),
                                      static_cast<unsigned>(seconds % 60));
    if (line != nullptr) SetWindowTextW(line_, wide(line));
    pool_.ReleaseAll();
  }
}

void ProgressWindow::press_cancel() {
  cancel_.store(true);
  EnableWindow(skip_button_, FALSE);
  EnableWindow(cancel_button_, FALSE);
}

LRESULT CALLBACK ProgressWindow::window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* self = reinterpret_cast<ProgressWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (self == nullptr || self->window_.load() != window) return DefWindowProcW(window, message, wparam, lparam);
  return self->handle(message, wparam, lparam);
}

LRESULT ProgressWindow::handle(UINT message, WPARAM wparam, LPARAM lparam) {
  HWND window = window_.load();
  switch (message) {
    case WM_TIMER: refresh(); return 0;
    case WM_COMMAND:
      if (LOWORD(wparam) == kSkipButton) {
        skip_.store(true);
        EnableWindow(skip_button_, FALSE);
      } else if (LOWORD(wparam) == IDCANCEL) {
        press_cancel();
      }
      return 0;
    case WM_CLOSE:  // closing the window is Cancel; the run closes it
      press_cancel();
      return 0;
    case kCloseMessage: DestroyWindow(window); return 0;
    case WM_DPICHANGED: {
      lay_out(HIWORD(wparam));
      const RECT* suggested = reinterpret_cast<const RECT*>(lparam);
      SetWindowPos(window, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                   suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
      return 0;
    }
    case WM_DESTROY:
      KillTimer(window, kRefreshTimer);
      if (font_ != nullptr) DeleteObject(font_);
      font_ = nullptr;
      PostQuitMessage(0);
      return 0;
    default: return DefWindowProcW(window, message, wparam, lparam);
  }
}

}  // namespace

ProgressView* platform_progress_view() {
  static ProgressWindow window;
  return &window;
}

}  // namespace sm
