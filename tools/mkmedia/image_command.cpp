#include "image_command.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cli/errors.h"
#include "cli/exit_codes.h"
#include "cli/file_guard.h"
#include "cli/progress_line.h"
#include "image_writer/scan.h"

namespace sm::packer {
namespace {

using cli::kExitIncomplete;
using cli::kExitUsage;
constexpr int64_t kUnixEpoch = 116444736000000000;  // 1970-01-01 as a file time
constexpr size_t kChunkBytes = 4u << 20;

const char kImageUsage[] = "usage: mkmedia image DIR -o OUT.iso [--quiet] [folder settings]\n";

// Days from 1970-01-01 to a date of the proleptic Gregorian calendar.
int64_t days_from_civil(int64_t year, unsigned month, unsigned day) {
  year -= month <= 2 ? 1 : 0;
  int64_t const era = (year >= 0 ? year : year - 399) / 400;
  int64_t const of_era = year - era * 400;
  int64_t const of_year = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  int64_t const of_era_day = of_era * 365 + of_era / 4 - of_era / 100 + of_year;
  return era * 146097 + of_era_day - 719468;
}

// Seconds since 1970 as digits, or a UTC time as YYYY-MM-DDThh:mm:ssZ.
bool parse_timestamp(const std::string& text, int64_t* seconds) {
  char* end = nullptr;
  long long const value = strtoll(text.c_str(), &end, 10);
  if (!text.empty() && *end == 0 && value >= 0 && value < 253402300800) {  // before the year 10000
    *seconds = value;
    return true;
  }
  unsigned year, month, day, hour, minute, second;
  char tail = 0;
  if (sscanf(text.c_str(), "%4u-%2u-%2uT%2u:%2u:%2u%c", &year, &month, &day, &hour, &minute, &second, &tail) != 7 ||
      tail != 'Z' || text.size() != 20 || year < 1970 || month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 ||
      minute > 59 || second > 59) {
    return false;
  }
  *seconds = days_from_civil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
  return true;
}

// The time recorded for the volume, and whether it was fixed.
bool recording_time(const FolderSettings& settings, image::VolumeSettings* volume, std::string* why) {
  int64_t seconds = 0;
  const char* epoch = getenv("SOURCE_DATE_EPOCH");
  if (settings.timestamp_given) {
    seconds = settings.timestamp;
  } else if (epoch != nullptr && *epoch != 0) {
    if (!parse_timestamp(epoch, &seconds) || strchr(epoch, '-') != nullptr) {
      *why = std::string("SOURCE_DATE_EPOCH must be a number of seconds, not \"") + epoch + "\"";
      return false;
    }
  } else {
    auto const now = std::chrono::system_clock::now().time_since_epoch();
    volume->recorded = kUnixEpoch + std::chrono::duration_cast<std::chrono::microseconds>(now).count() * 10;
    return true;
  }
  volume->recorded = kUnixEpoch + seconds * 10000000;
  volume->fixed_times = true;
  return true;
}

// The folder's own name, the volume label by default.
std::string folder_name(const std::string& path) {
  std::string trimmed = path;
  while (trimmed.size() > 1 && (trimmed.back() == '/' || trimmed.back() == '\\')) trimmed.pop_back();
  size_t const slash = trimmed.find_last_of("/\\:");
  std::string const name = slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
  return name.empty() || name == "." || name == ".." ? "MEDIA" : name;
}

class FileImage final : public ImageInput {
 public:
  FileImage(FILE* file, std::string path, uint64_t size) : file_(file), path_(std::move(path)), size_(size) {}
  ~FileImage() override { fclose(file_); }
  uint64_t size() override { return size_; }
  bool read(uint64_t offset, uint8_t* buffer, size_t length, std::string* why) override {
    if (cli::seek(file_, offset) && fread(buffer, 1, length, file_) == length) return true;
    *why = path_ + ": " + (ferror(file_) != 0 ? cli::system_reason() : "short read");
    return false;
  }
  bool known_zero(uint64_t, uint64_t) override { return false; }
  bool finish(std::string*) override { return true; }
  void print_summary() override {}

 private:
  FILE* file_;
  std::string path_;
  uint64_t size_;
};

class FolderImage final : public ImageInput {
 public:
  uint64_t size() override { return source_->size(); }
  bool read(uint64_t offset, uint8_t* buffer, size_t length, std::string* why) override {
    return source_->read(offset, buffer, length, why);
  }
  bool known_zero(uint64_t offset, uint64_t length) override { return source_->known_zero(offset, length); }
  bool finish(std::string* why) override { return files_->finish(why); }
  void print_summary() override;

  // Reads and lays out the tree; false after printing why (*exit_code).
  bool open(const std::string& root, const FolderSettings& settings, bool quiet, int* exit_code);

 private:
  bool quiet_ = false;
  std::unique_ptr<image::Tree> tree_;
  image::Layout layout_;
  image::VolumeSettings volume_;
  std::unique_ptr<image::DiskFiles> files_;
  std::unique_ptr<image::ImageSource> source_;
};

bool FolderImage::open(const std::string& root, const FolderSettings& settings, bool quiet, int* exit_code) {
  quiet_ = quiet;
  *exit_code = kExitUsage;
  std::string why;
  if (!recording_time(settings, &volume_, &why)) {
    cli::print_problem(why, kExitUsage);
    return false;
  }
  volume_.label = settings.label.empty() ? folder_name(root) : settings.label;
  std::vector<std::string> problems;
  {
    cli::ProgressLine progress("reading the tree:", quiet ? cli::ProgressMode::kOff : cli::ProgressMode::kTerminal);
    image::scan_tree(root, &tree_, &problems, [&](uint64_t entries) { progress.count(entries, "entries"); });
  }
  for (const std::string& problem : problems) cli::print_problem("refused: " + problem, kExitUsage);
  if (!problems.empty()) return false;
  if (!layout_.build(*tree_, &why)) {
    cli::print_problem("refused: " + root + ": " + why, kExitUsage);
    return false;
  }
  files_ = std::make_unique<image::DiskFiles>(root, *tree_);
  source_ = std::make_unique<image::ImageSource>(*tree_, layout_, volume_, *files_);
  return true;
}

void FolderImage::print_summary() {
  if (quiet_) return;
  const image::LayoutCounts& counts = layout_.counts();
  fprintf(stderr,
          "mkmedia: image of %u files and %u folders, %llu bytes of data: UDF 2.01 holds every name in full; the "
          "ISO 9660 side, only for systems without UDF, has level-3 names (A-Z, 0-9, _), %u Joliet names shortened "
          "or mended to fit 64 characters and %u folders deeper than its 8 levels\n",
          counts.files, counts.folders - 1, static_cast<unsigned long long>(counts.data_bytes), counts.joliet_changed,
          counts.iso_too_deep);
}

std::unique_ptr<ImageInput> open_folder(const std::string& path, const FolderSettings& settings, bool quiet,
                                        int* exit_code) {
  auto folder = std::make_unique<FolderImage>();
  if (!folder->open(path, settings, quiet, exit_code)) return nullptr;
  return folder;
}

bool is_folder(const std::string& path) {
  image::SourceObject object;
  std::string why;
  return image::describe_source(path, &object, &why) && object.type == image::ObjectType::kFolder;
}

// Writes the whole image to `out`, leaving holes where it is known to be
// zeros; false with the reason.
bool write_image(ImageInput& image, FILE* out, const std::string& name, bool quiet, std::string* why) {
  std::vector<uint8_t> chunk(kChunkBytes);
  uint64_t const size = image.size();
  cli::ProgressLine progress("writing the image", quiet ? cli::ProgressMode::kOff : cli::ProgressMode::kTerminal);
  for (uint64_t at = 0; at < size; at += chunk.size()) {
    size_t const n = static_cast<size_t>(std::min<uint64_t>(chunk.size(), size - at));
    if (image.known_zero(at, n)) {
      if (!cli::seek(out, at + n)) {
        *why = name + ": " + cli::system_reason();
        return false;
      }
    } else {
      if (!image.read(at, chunk.data(), n, why)) return false;
      if (fwrite(chunk.data(), 1, n, out) != n) {
        *why = name + ": " + cli::system_reason();
        return false;
      }
    }
    progress.percent(at + n, size);
  }
  return image.finish(why);
}

struct ImageRequest {
  std::string folder, output;
  FolderSettings settings;
  bool quiet = false;
};

// The arguments after "image"; false with the reason.
bool read_image_arguments(const std::vector<std::string>& args, ImageRequest* r, std::string* why) {
  std::vector<cli::OptionForm> forms = folder_setting_forms();
  forms.push_back({"--output", "-o", true});
  forms.push_back({"--quiet", "-q", false});
  std::vector<cli::Argument> arguments;
  if (!cli::parse_arguments(args, 1, forms, &arguments, why)) return false;
  for (cli::Argument const& a : arguments) {
    SettingArg const setting = take_folder_setting(a, &r->settings, why);
    if (setting == SettingArg::kBad) return false;
    if (setting == SettingArg::kTaken) continue;
    if (a.is("--output")) {
      r->output = a.value;
    } else if (a.is("--quiet")) {
      r->quiet = true;
    } else if (r->folder.empty()) {
      r->folder = a.value;
    } else {
      *why = "more than one folder given: " + a.value;
      return false;
    }
  }
  if (r->folder.empty()) *why = "no folder given";
  if (r->output.empty()) *why = "no output given (-o OUT.iso)";
  return why->empty();
}

}  // namespace

const char kFolderSettingsUsage[] =
    "Folder settings (image, or pack of a folder):\n"
    "  --timestamp T           record T (seconds since 1970, or YYYY-MM-DDThh:mm:ssZ) as the time the\n"
    "                          image was made and creation times as modification times, so that the\n"
    "                          same tree gives the same bytes (SOURCE_DATE_EPOCH does the same)\n"
    "  --label TEXT            the volume label (default: the folder's name)\n";

std::vector<cli::OptionForm> folder_setting_forms() {
  return {{"--timestamp", nullptr, true}, {"--label", nullptr, true}};
}

SettingArg take_folder_setting(const cli::Argument& argument, FolderSettings* settings, std::string* why) {
  if (argument.is("--label")) {
    settings->label = argument.value;
    return SettingArg::kTaken;
  }
  if (!argument.is("--timestamp")) return SettingArg::kNotOne;
  if (!parse_timestamp(argument.value, &settings->timestamp)) {
    *why = "--timestamp needs seconds since 1970 or YYYY-MM-DDThh:mm:ssZ, not \"" + argument.value + "\"";
    return SettingArg::kBad;
  }
  settings->timestamp_given = true;
  return SettingArg::kTaken;
}

std::unique_ptr<ImageInput> open_pack_input(const std::string& path, const FolderSettings& settings, bool quiet,
                                            int* exit_code) {
  if (is_folder(path)) return open_folder(path, settings, quiet, exit_code);
  *exit_code = kExitUsage;
  if (settings.timestamp_given || !settings.label.empty()) {
    cli::print_problem("--timestamp and --label need a folder to make the image of", kExitUsage);
    return nullptr;
  }
  FILE* file = cli::open_file(path, "rb");
  uint64_t size = 0;
  if (file == nullptr || !cli::file_size(file, &size)) {
    cli::print_problem(
        std::string(file == nullptr ? "cannot open " : "cannot read ") + path + ": " + cli::system_reason(),
        kExitUsage);
    if (file != nullptr) fclose(file);
    return nullptr;
  }
  return std::make_unique<FileImage>(file, path, size);
}

int run_image(const std::vector<std::string>& args) {
  if (cli::asks_for_help(args, 1)) {
    printf("%s%s%s", kImageUsage, kFolderSettingsUsage, cli::kExitCodesHelp);
    return cli::kExitSuccess;
  }
  ImageRequest r;
  std::string why;
  if (!read_image_arguments(args, &r, &why)) {
    fprintf(stderr, "mkmedia: %s\n%s%s", why.c_str(), kImageUsage, kFolderSettingsUsage);
    return kExitUsage;
  }
  cli::PathInfo folder_info;
  if (!is_folder(r.folder) || !cli::examine_path(r.folder, true, &folder_info, &why)) {
    return cli::print_problem(r.folder + " is not a folder", kExitUsage);
  }
  if (!cli::output_allowed(r.output, "the output", {{r.folder, folder_info}}, &why)) {
    return cli::print_problem(why, kExitUsage);
  }
  int code = 0;
  std::unique_ptr<ImageInput> image = open_folder(r.folder, r.settings, r.quiet, &code);
  if (image == nullptr) return code;

  std::string const temporary = cli::temporary_name(r.output, "tmp");
  cli::remove_on_interrupt(temporary);
  FILE* out = cli::create_temporary_file(temporary, false);
  bool ok = out != nullptr;
  if (!ok) why = temporary + ": " + cli::system_reason();
  if (ok) ok = write_image(*image, out, temporary, r.quiet, &why);
  if (out != nullptr && fclose(out) != 0 && ok) {
    why = temporary + ": " + cli::system_reason();
    ok = false;
  }
  if (ok && !cli::rename_file(temporary, r.output)) {
    why = "cannot rename " + temporary + " to " + r.output + ": " + cli::system_reason();
    ok = false;
  }
  if (!ok) cli::remove_file(temporary);
  cli::forget_on_interrupt(temporary);
  if (!ok) return cli::print_problem(why, kExitIncomplete);
  image->print_summary();
  return cli::kExitSuccess;
}

}  // namespace sm::packer
