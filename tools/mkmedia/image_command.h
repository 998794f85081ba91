// Disc images made straight from a folder: `mkmedia image DIR -o OUT.iso`
// writes one raw, and `mkmedia pack DIR ...` streams one into the packer,
// with no image file in between.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "configure.h"

namespace sm::packer {

// What an image made from a folder may be told.
struct FolderSettings {
  bool timestamp_given = false;
  int64_t timestamp = 0;  // seconds since 1970-01-01 UTC
  std::string label;      // empty: the folder's name
};

extern const char kFolderSettingsUsage[];

// The folder settings' options, and the taking of one into `settings` when
// it is one of them; on kBad, *why says what is wrong.
std::vector<cli::OptionForm> folder_setting_forms();
SettingArg take_folder_setting(const cli::Argument& argument, FolderSettings* settings, std::string* why);

// Where pack reads the disc image from: an image file, or a folder made
// into an image as it is read.
class ImageInput {
 public:
  virtual ~ImageInput() = default;
  virtual uint64_t size() = 0;
  // Image bytes within the size; false with the path and the reason.
  virtual bool read(uint64_t offset, uint8_t* buffer, size_t length, std::string* why) = 0;
  // True when the range is known to be zeros without reading it.
  virtual bool known_zero(uint64_t offset, uint64_t length) = 0;
  // After the last read: false with the reason when the input changed.
  virtual bool finish(std::string* why) = 0;
  // What the image holds, on standard error (images made from a folder).
  virtual void print_summary() = 0;
};

// Opens the input of pack: a folder (read and laid out; each refusal
// printed) or an image file (checked to be readable). Null with the exit
// code in *exit_code after printing why.
std::unique_ptr<ImageInput> open_pack_input(const std::string& path, const FolderSettings& settings, bool quiet,
                                            int* exit_code);

// The image command (args[0] is "image"); returns the exit code.
int run_image(const std::vector<std::string>& args);

}  // namespace sm::packer
