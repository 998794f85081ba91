#include "cli/progress_line.h"

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include "cli/program.h"

namespace sm::cli {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

bool is_terminal(FILE* file) {
#ifdef _WIN32
  return _isatty(_fileno(file)) != 0;
#else
  return isatty(fileno(file)) != 0;
#endif
}

}  // namespace

ProgressLine::ProgressLine(std::string what, ProgressMode mode)
    : ProgressLine(std::move(what), mode, stderr, is_terminal(stderr)) {}

ProgressLine::ProgressLine(std::string what, ProgressMode mode, FILE* out, bool terminal)
    : what_(std::move(what)), mode_(mode), out_(out), terminal_(terminal), start_(std::chrono::steady_clock::now()) {}

ProgressLine::~ProgressLine() { end(); }

bool ProgressLine::due(bool last) {
  if (mode_ == ProgressMode::kOff || (!terminal_ && mode_ != ProgressMode::kAsked)) return false;
  auto const now = std::chrono::steady_clock::now();
  if (!terminal_) {
    // A log gets the last line, and one every few seconds of a long run.
    if (!last && now - (drawn_any_ ? last_ : start_) < seconds(5)) return false;
  } else {
    bool const early = now - start_ < seconds(1) || now - last_ < milliseconds(250);
    if (early && !(last && shown_)) return false;
  }
  last_ = now;
  return true;
}

void ProgressLine::draw(const std::string& text) {
  if (text == last_text_) return;
  last_text_ = text;
  if (terminal_) {
    // Spaces cover what a longer line before left behind.
    fprintf(out_, "\r%s%*s", text.c_str(), int(drawn_ > text.size() ? drawn_ - text.size() : 0), "");
    drawn_ = text.size();
    shown_ = true;
  } else {
    fprintf(out_, "%s\n", text.c_str());
  }
  drawn_any_ = true;
  fflush(out_);
}

void ProgressLine::percent(uint64_t done, uint64_t total) {
  if (!due(done >= total)) return;
  char text[96];
  snprintf(text, sizeof text, "%3u%% (%.1f of %.1f MiB)", unsigned(total == 0 ? 100 : done * 100 / total),
           double(done) / 1048576.0, double(total) / 1048576.0);
  draw(std::string(program_name()) + ": " + what_ + " " + text);
  if (done >= total) end();
}

void ProgressLine::count(uint64_t done, const char* unit) {
  if (!due(false)) return;
  draw(std::string(program_name()) + ": " + what_ + " " + std::to_string(done) + " " + unit);
}

void ProgressLine::end() {
  if (!shown_) return;
  fputc('\n', out_);
  fflush(out_);
  shown_ = false;
  drawn_ = 0;
}

}  // namespace sm::cli
