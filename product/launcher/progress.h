// What a person sees of a long run: the progress of verification and
// extraction in a window, with Skip (verification only) and Cancel. The
// window appears only once the work has taken longer than a moment, so small
// media never flash one; the run closes it before it shows a message box or
// starts the program.
#pragma once

#include <cstdint>

#include "media/media_volume.h"

namespace sm {

enum class ProgressPhase : uint8_t { kVerify, kExtract };

// The window. Its calls come from the work's thread and never wait for the
// window's own thread, except close.
class ProgressView {
 public:
  // Shows the window for `phase`, the work having run `elapsed_ms` so far;
  // false when there is none to show (no desktop, no memory), and the run
  // goes on without one.
  virtual bool open(ProgressPhase phase, uint64_t elapsed_ms) = 0;
  virtual void set_phase(ProgressPhase phase) = 0;
  virtual void set_progress(uint64_t done, uint64_t total) = 0;
  // Whether the person pressed Skip, or Cancel (or closed the window).
  virtual bool skip_pressed() = 0;
  virtual bool cancel_pressed() = 0;
  // Returns once the window is gone.
  virtual void close() = 0;

 protected:
  ~ProgressView() = default;
};

// The run's ProgressSink: opens the view once the work has taken longer
// than `delay_ms` and answers "stop" when the person asked for it.
class RunProgress final : public ProgressSink {
 public:
  using Clock = uint64_t (*)();  // milliseconds, never going back
  static constexpr uint64_t kDefaultDelayMs = 1000;

  // `view` may be null: progress is then only counted.
  RunProgress(ProgressView* view, Clock clock, uint64_t delay_ms = kDefaultDelayMs);

  // The phase the next reports belong to. The delay counts from the first
  // phase's start: the work as a whole decides whether a window is worth it.
  void begin(ProgressPhase phase);
  // Verification stops after Skip (it then counts as passed) or Cancel;
  // extraction stops after Cancel.
  uint8_t report_progress(uint64_t done, uint64_t total) override;
  void finish_progress() override {}
  // Whether the person cancelled the run.
  bool cancelled() const { return cancelled_; }
  // Closes the window, if one is open.
  void close();

 private:
  ProgressView* view_;
  Clock clock_;
  uint64_t delay_ms_;
  uint64_t started_ms_ = 0;
  bool started_ = false;
  bool view_open_ = false;
  bool view_refused_ = false;
  bool cancelled_ = false;
  ProgressPhase phase_ = ProgressPhase::kVerify;
};

// The platform's progress window (null where there is none); it lives as
// long as the process.
ProgressView* platform_progress_view();

}  // namespace sm
