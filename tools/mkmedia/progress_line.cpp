#include "progress_line.h"

#include <cstdio>

namespace sm::packer {

ProgressLine::ProgressLine(std::string what, bool quiet)
    : what_(std::move(what)), quiet_(quiet), start_(std::chrono::steady_clock::now()) {}

ProgressLine::~ProgressLine() { end(); }

bool ProgressLine::due(bool last) {
  if (quiet_) return false;
  auto const now = std::chrono::steady_clock::now();
  bool const early = now - start_ < std::chrono::seconds(1) || now - last_ < std::chrono::milliseconds(250);
  if (early && !(last && shown_)) return false;
  last_ = now;
  shown_ = true;
  return true;
}

void ProgressLine::percent(uint64_t done, uint64_t total) {
  if (!due(done == total)) return;
  fprintf(stderr, "\rmkmedia: %s %3u%%", what_.c_str(), unsigned(total == 0 ? 100 : done * 100 / total));
  if (done == total) end();
  fflush(stderr);
}

void ProgressLine::count(uint64_t done, const char* unit) {
  if (!due(false)) return;
  fprintf(stderr, "\rmkmedia: %s %llu %s", what_.c_str(), static_cast<unsigned long long>(done), unit);
  fflush(stderr);
}

void ProgressLine::end() {
  if (!shown_) return;
  fprintf(stderr, "\n");
  shown_ = false;
}

}  // namespace sm::packer
