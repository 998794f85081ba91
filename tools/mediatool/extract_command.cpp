#include "extract_command.h"

#include <cstdlib>

#include "cli/errors.h"
#include "cli/exit_codes.h"
#include "cli/paths.h"
#include "extract/extract.h"

namespace sm {

int ExtractTree(MediaVolume* volume, const std::string& image, const std::string& dir, const std::u16string& target,
                bool verify, cli::ProgressMode progress) {
  ErrorCode error = kOk;
  if (verify) {
    cli::ProgressLine line("verifying", progress);
    error = volume->verify(&line);
    if (error == kOk) {
      uint64_t size = 0;
      volume->image_size(&size);
      line.percent(size, size);  // verify tells the start of each step only
    }
    line.end();
    if (error != kOk)
      return cli::print_failure("image " + image + " is corrupt or incomplete", error, "; nothing extracted");
  }
  cli::ProgressLine line("extracting", progress);
  ExtractReport report;
  report.progress = &line;
  // DIR may hold an earlier extraction; its files are replaced, never written into.
  error = extract(target.c_str(), volume, OutputPlace::kExisting, &report);
  line.end();
  if (error == kOk) return cli::kExitSuccess;
  int const code = cli::print_failure("extracting to " + dir + " failed at " + cli::display_path(report.failed_path),
                                      error, "; what was written stays");
  free(report.failed_path);
  return code;
}

}  // namespace sm
