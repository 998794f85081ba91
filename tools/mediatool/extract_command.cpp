#include "extract_command.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/text.h"
#include "extract/extract.h"
#include "media/media_volume.h"
#include "cli/out_of_memory.h"
#include "error_text.h"

namespace sm {
namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitDamaged = 2;

// UTF-8 for a message line, with the platform's separators; control
// characters shown as \xNN so that a hostile name cannot rewrite the
// terminal.
std::string Printable(const char16_t* text) {
  if (text == nullptr) return "(unknown)";
  size_t const length = TextLen(text);
  std::string utf8(length * 3 + 1, '\0');
  utf8.resize(WideToUtf8(utf8.data(), utf8.size(), text, length));
  std::string out;
  for (char c : utf8) {
#ifndef _WIN32
    if (c == '\\') c = '/';  // the file layer's separator
#endif
    if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F) {
      out += c;
      continue;
    }
    char escaped[8];
    snprintf(escaped, sizeof escaped, "\\x%02X", static_cast<unsigned>(static_cast<unsigned char>(c)));
    out += escaped;
  }
  return out;
}

// "extracting: 12.3 of 45.6 MiB (27%)" on one line, redrawn at most four
// times a second.
class StderrProgress final : public ProgressSink {
 public:
  explicit StderrProgress(const char* what) : what_(what) {}
  uint8_t report_progress(uint64_t done, uint64_t total) override {
    auto const now = std::chrono::steady_clock::now();
    if (shown_ && now - last_ < std::chrono::milliseconds(250) && done < total) return 0;
    last_ = now;
    shown_ = true;
    unsigned const percent = static_cast<unsigned>(total == 0 ? 100 : done * 100 / total);
    fprintf(stderr, "\r%s: %.1f of %.1f MiB (%u%%)  ", what_, done / 1048576.0, total / 1048576.0, percent);
    return 0;
  }
  void finish_progress() override {
    if (shown_) fputc('\n', stderr);
    shown_ = false;
  }

 private:
  const char* what_;
  bool shown_ = false;
  std::chrono::steady_clock::time_point last_;
};

}  // namespace

int ExtractTree(MediaVolume* volume, const std::string& image, const std::string& dir, const std::u16string& target,
                bool verify, bool progress_wanted) {
  ErrorCode error = kOk;
  if (verify) {
    StderrProgress progress("verifying");
    error = volume->verify(progress_wanted ? &progress : nullptr);
    if (error == kOk && progress_wanted) {
      uint64_t size = 0;
      volume->image_size(&size);
      progress.report_progress(size, size);  // verify tells the start of each step only
    }
    progress.finish_progress();
    if (error != kOk) {
      fprintf(stderr, "mediatool: image %s is corrupt or incomplete: error %u (%s)%s; nothing extracted\n",
              image.c_str(), static_cast<unsigned>(error), ErrorText(error), ReasonText().c_str());
      return kExitDamaged;
    }
  }
  StderrProgress progress("extracting");
  ExtractReport report;
  report.progress = progress_wanted ? &progress : nullptr;
  // DIR may hold an earlier extraction; its files are replaced, never written into.
  error = extract(target.c_str(), volume, OutputPlace::kExisting, &report);
  progress.finish_progress();
  if (error != kOk) {
    fprintf(stderr, "mediatool: extracting to %s failed at %s: error %u (%s)%s; what was written stays\n", dir.c_str(),
            Printable(report.failed_path).c_str(), static_cast<unsigned>(error), ErrorText(error),
            ReasonText().c_str());
    free(report.failed_path);
    return error == kErrorOutOfMemory ? tools::kExitOutOfMemory : kExitFailed;
  }
  return kExitOk;
}

}  // namespace sm
