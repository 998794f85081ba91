#include "launcher/progress.h"

namespace sm {

RunProgress::RunProgress(ProgressView* view, Clock clock, uint64_t delay_ms)
    : view_(view), clock_(clock), delay_ms_(delay_ms) {}

void RunProgress::begin(ProgressPhase phase) {
  phase_ = phase;
  if (!started_) {
    started_ = true;
    started_ms_ = clock_();
  }
  if (view_open_) view_->set_phase(phase);
}

uint8_t RunProgress::report_progress(uint64_t done, uint64_t total) {
  if (view_ == nullptr) return 0;
  uint64_t const elapsed_ms = clock_() - started_ms_;
  if (!view_open_ && !view_refused_ && elapsed_ms >= delay_ms_) {
    view_open_ = view_->open(phase_, elapsed_ms);
    view_refused_ = !view_open_;
  }
  if (!view_open_) return 0;
  view_->set_progress(done, total);
  if (view_->cancel_pressed()) cancelled_ = true;
  bool const skipped = phase_ == ProgressPhase::kVerify && view_->skip_pressed();
  return cancelled_ || skipped ? 1 : 0;
}

void RunProgress::close() {
  if (view_open_) view_->close();
  view_open_ = false;
}

}  // namespace sm
