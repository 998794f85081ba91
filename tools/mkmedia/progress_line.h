// One line of progress on standard error, redrawn in place: only for work
// that lasts more than a second, at most four times a second, ended by a
// new line.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace sm::packer {

class ProgressLine {
 public:
  ProgressLine(std::string what, bool quiet);
  ~ProgressLine();
  // "mkmedia: <what> NN%".
  void percent(uint64_t done, uint64_t total);
  // "mkmedia: <what> N <unit>".
  void count(uint64_t done, const char* unit);
  // Ends the line if one was drawn.
  void end();

 private:
  bool due(bool last);

  std::string what_;
  bool quiet_;
  bool shown_ = false;
  std::chrono::steady_clock::time_point start_, last_;
};

}  // namespace sm::packer
