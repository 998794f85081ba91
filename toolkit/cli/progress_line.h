// The one progress line of the tools, on standard error. On a terminal it
// is redrawn in place: only for work that lasts more than a second, at most
// four times a second, ended by a new line. Into a pipe or a log it writes
// nothing, or, when the user asked for progress, a plain line now and then
// and the last one. As a ProgressSink it serves verification and extraction.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

#include "media/media_volume.h"

namespace sm::cli {

enum class ProgressMode : uint8_t {
  kOff,       // nothing at all (--quiet)
  kTerminal,  // only on a terminal
  kAsked,     // also into a pipe or a log, as plain lines
};

class ProgressLine final : public ProgressSink {
 public:
  ProgressLine(std::string what, ProgressMode mode);
  // Draws into `out`, taken for a terminal or not as `terminal` says.
  ProgressLine(std::string what, ProgressMode mode, FILE* out, bool terminal);
  ~ProgressLine();
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  // "<program>: <what> NN% (D.D of T.T MiB)" for bytes done of the total.
  void percent(uint64_t done, uint64_t total);
  // "<program>: <what> N <unit>".
  void count(uint64_t done, const char* unit);
  // Ends the line if one was drawn.
  void end();

  uint8_t report_progress(uint64_t done, uint64_t total) override {
    percent(done, total);
    return 0;
  }
  void finish_progress() override { end(); }

 private:
  bool due(bool last);
  void draw(const std::string& text);

  std::string what_;
  ProgressMode mode_;
  FILE* out_;
  bool terminal_;
  bool shown_ = false;  // a line is on the terminal, not yet ended
  size_t drawn_ = 0;    // the length of that line
  bool drawn_any_ = false;
  std::string last_text_;  // not drawn twice
  std::chrono::steady_clock::time_point start_, last_;
};

}  // namespace sm::cli
