// mediatool: inspects any image the launcher can open (a raw ISO 9660/UDF
// image, a packed image, a media .exe) without running anything.
//
// The commands are listed in kCommands; options may come before or after
// the operands, and `--` ends the options.
#include <cstdio>
#include <string>
#include <vector>

#include "base/file_time.h"
#include "cli/errors.h"
#include "cli/exit_codes.h"
#include "cli/options.h"
#include "cli/paths.h"
#include "cli/program.h"
#include "cli/progress_line.h"
#include "container/packed_format.h"
#include "container/registry.h"
#include "container/sector_device.h"
#include "extract/extract.h"
#include "extract_command.h"
#include "image_command.h"
#include "media/media_volume.h"
#include "media/media_walk.h"
#include "os/handle.h"
#include "stub_info.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

namespace sm {
namespace {

using cli::kExitSuccess;
using cli::kExitUsage;

int Fail(ErrorCode error, const char* what, const std::string& subject) {
  return cli::print_failure(std::string(what) + " " + subject, error);
}

// "YYYY-MM-DD hh:mm:ss" in UTC, or "-" when the time was not recorded.
std::string FormatTime(uint64_t file_time) {
  if (file_time == 0) return "-";
  CalendarTime const t = SplitFileTime(file_time);
  char text[48];
  snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u", t.year, t.month, t.day, t.hour, t.minute, t.second);
  return text;
}

std::vector<std::string> SplitPath(const std::string& path) {
  std::vector<std::string> names;
  std::string name;
  for (char c : path) {
    if (c == '/' || c == '\\') {
      if (!name.empty()) names.push_back(name);
      name.clear();
    } else {
      name.push_back(c);
    }
  }
  if (!name.empty()) names.push_back(name);
  return names;
}

std::string JoinPath(const std::vector<std::string>& names) {
  std::string path;
  for (std::string const& name : names) path += (path.empty() ? "" : "/") + name;
  return path;
}

std::vector<NameSlot> Slots(const std::vector<std::string>& names) {
  std::vector<NameSlot> slots;
  for (std::string const& name : names) {
    slots.push_back({nullptr, 0, name.data(), static_cast<uint32_t>(name.size())});
  }
  return slots;
}

void PrintEntry(const MediaEntry& entry, const char* path) {
  printf("%c %12llu %-19s %-19s %s\n", entry.kind == kMediaKindFolder ? 'd' : 'f',
         static_cast<unsigned long long>(entry.size), FormatTime(entry.creation_time).c_str(),
         FormatTime(entry.last_write_time).c_str(), path);
}

// Prints a listing as it is walked; a folder that cannot be listed is
// reported by its own path, and the walk goes on with its siblings.
class ListingPrinter final : public MediaWalkVisitor {
 public:
  void on_entry(const MediaEntry& entry, const char* path, uint32_t) override { PrintEntry(entry, path); }
  void on_folder_error(const char* path, ErrorCode error) override {
    Fail(error, "cannot list", *path == '\0' ? "/" : path);
  }
};

struct Child {
  std::string name;
  MediaEntry entry;
};

// Collects the children of one folder.
class ChildCollector final : public MediaWalkVisitor {
 public:
  explicit ChildCollector(std::vector<Child>* children) : children_(children) {}
  void on_entry(const MediaEntry& entry, const char* path, uint32_t) override { children_->push_back({path, entry}); }
  void on_folder_error(const char*, ErrorCode) override {}

 private:
  std::vector<Child>* children_;
};

class Tool {
 public:
  Tool(MediaVolume* volume, SectorDevice* device) : volume_(volume), device_(device) {}
  MediaVolume* volume() const { return volume_; }
  ~Tool() { volume_->release(); }

  ErrorCode open(const std::vector<std::string>& names, MediaOpenResult* result) {
    std::vector<NameSlot> const slots = Slots(names);
    return volume_->open_path(slots.data(), static_cast<uint32_t>(slots.size()), ++next_handle_, result, nullptr);
  }
  void close(uint64_t handle) { volume_->close_handle(handle, kMediaCloseAll); }

  ErrorCode list(const std::vector<std::string>& names, std::vector<Child>* children) {
    std::vector<NameSlot> const slots = Slots(names);
    ChildCollector collector(children);
    return walk_media(volume_, slots.data(), static_cast<uint32_t>(slots.size()), 0, &next_handle_, &collector);
  }

  int info(const std::string& image);
  int ls(const std::vector<std::string>& names, bool recursive);
  int cat(const std::vector<std::string>& names);
  int verify(bool has_digests);
  bool has_digests();

 private:
  ErrorCode list_tree(const std::vector<std::string>& names, bool recursive);

  void print_container();

  MediaVolume* volume_;
  SectorDevice* device_;  // owned by the volume
  uint64_t next_handle_ = 0;
};

// A listing goes as deep as the extractor writes, counted from the root:
// entries down to kExtractDeepestLevel, whose folders are listed empty.
ErrorCode Tool::list_tree(const std::vector<std::string>& names, bool recursive) {
  uint32_t const level = static_cast<uint32_t>(names.size());
  uint32_t const below = level + 1 < kExtractDeepestLevel ? kExtractDeepestLevel - 1 - level : 0;
  std::vector<NameSlot> const slots = Slots(names);
  ListingPrinter printer;
  return walk_media(volume_, slots.data(), static_cast<uint32_t>(slots.size()), recursive ? below : 0, &next_handle_,
                    &printer);
}

int Tool::ls(const std::vector<std::string>& names, bool recursive) {
  MediaOpenResult opened{};
  ErrorCode error = open(names, &opened);
  if (error != kOk) return Fail(error, "cannot open", names.empty() ? "/" : JoinPath(names));
  close(opened.handle);
  if (opened.entry.kind != kMediaKindFolder) {
    PrintEntry(opened.entry, names.empty() ? "" : names.back().c_str());
    return kExitSuccess;
  }
  return cli::exit_code_for(list_tree(names, recursive));
}

int Tool::cat(const std::vector<std::string>& names) {
  MediaOpenResult opened{};
  ErrorCode error = open(names, &opened);
  if (error != kOk) return Fail(error, "cannot open", JoinPath(names));
  if (opened.entry.kind != kMediaKindFile) {
    close(opened.handle);
    return Fail(kErrorInvalidParameter, "cannot read folder", JoinPath(names));
  }
#ifdef _WIN32
  _setmode(_fileno(stdout), _O_BINARY);
#endif
  std::vector<uint8_t> buffer(262144);
  uint64_t offset = 0;
  while (offset < opened.entry.size) {
    uint32_t got = 0;
    error = volume_->read(opened.handle, offset, buffer.data(), static_cast<uint32_t>(buffer.size()), &got);
    if (got != 0 && fwrite(buffer.data(), 1, got, stdout) != got) {
      close(opened.handle);
      return Fail(kErrorDiskFull, "cannot write", "standard output");
    }
    offset += got;
    if (error != kOk || got == 0) break;
  }
  close(opened.handle);
  if (error != kOk) return Fail(error, "cannot read", JoinPath(names));
  if (offset < opened.entry.size) return Fail(kErrorEndOfFile, "cannot read", JoinPath(names));
  return fflush(stdout) == 0 ? kExitSuccess : Fail(kErrorDiskFull, "cannot write", "standard output");
}

int Tool::verify(bool has_digests) {
  cli::ProgressLine progress("verifying", cli::ProgressMode::kTerminal);
  ErrorCode const error = volume_->verify(&progress);
  uint64_t size = 0;
  volume_->image_size(&size);
  if (error == kOk) progress.percent(size, size);  // verify tells the start of each step only
  progress.end();
  uint64_t const recorded = volume_->recorded_size();
  uint64_t const held = device_->total_size();
  if (error == kErrorEndOfFile && recorded > held) {
    return cli::print_failure("image is incomplete: its file system records " + std::to_string(recorded) +
                                  " bytes, the file holds " + std::to_string(held),
                              error);
  }
  if (error != kOk) return cli::print_failure("image is corrupt or incomplete", error);
  // Only digests make a clean read mean the bytes are the ones packed.
  if (has_digests) {
    printf("image intact: %llu bytes verified\n", static_cast<unsigned long long>(size));
  } else {
    printf("image readable, no digests to check: %llu bytes read\n", static_cast<unsigned long long>(size));
  }
  return kExitSuccess;
}

const char* CompressionName(uint8_t method) {
  switch (method) {
    case kPackedCompressionNone: return "stored";
    case kPackedCompressionDeflate: return "deflate";
    case kPackedCompressionLzma: return "LZMA";
    default: return "unknown";
  }
}

const char* DigestName(uint8_t method) {
  switch (method) {
    case kPackedDigestNone: return "none";
    case kPackedDigestCrc32: return "CRC-32";
    case kPackedDigestSha256: return "SHA-256";
    default: return "unknown";
  }
}

void Tool::print_container() {
  PackedImageSummary summary{};
  if (!packed_image_summary(device_, &summary)) {
    printf("container: %s\n", device_->kind() == ContainerKind::kRaw ? "raw image" : "unknown");
    return;
  }
  printf("container: packed image\n");
  printf("blocks: %llu of %u bytes\n", static_cast<unsigned long long>(summary.block_count), summary.block_size);
  printf("compression: %s\n", CompressionName(summary.compression_method));
  printf("digest: %s\n", DigestName(summary.digest_method));
  printf("parts: %u%s\n", summary.part_count, summary.missing_parts != 0 ? " (some missing)" : "");
  for (uint32_t i = 0; i < summary.part_count; ++i) {
    const char16_t* part = packed_image_part_path(device_, i);
    printf("  part %u: %s\n", i, part != nullptr ? cli::display_path(part).c_str() : "(missing)");
  }
}

bool Tool::has_digests() {
  PackedImageSummary summary{};
  return packed_image_summary(device_, &summary) && summary.digest_method != kPackedDigestNone;
}

int Tool::info(const std::string& image) {
  uint64_t size = 0;
  volume_->image_size(&size);
  printf("image: %s\n", image.c_str());
  print_container();
  printf("image size: %llu bytes (%llu sectors)\n", static_cast<unsigned long long>(size),
         static_cast<unsigned long long>(size / 2048));
  MediaOpenResult root{};
  bool const has_root = open({}, &root) == kOk;
  std::vector<Child> children;
  ErrorCode const error = list({".$media"}, &children);
  if (error != kOk) return Fail(error, "cannot list", ".$media");
  printf("volumes:\n");
  for (Child const& child : children) {
    MediaOpenResult opened{};
    if (open({".$media", child.name}, &opened) != kOk) continue;
    if (child.entry.kind == kMediaKindFile) {
      printf("  %-20s file, %llu bytes\n", child.name.c_str(), static_cast<unsigned long long>(opened.entry.size));
      continue;
    }
    uint64_t time = 0;
    char16_t* label = nullptr;
    volume_->volume_info(opened.handle, &time, &label);
    printf("  %-20s label \"%s\", recorded %s, modified %s%s\n", child.name.c_str(), cli::utf8(label).c_str(),
           FormatTime(time).c_str(), FormatTime(opened.entry.last_write_time).c_str(),
           has_root && opened.handle == root.handle ? " (root)" : "");
    volume_->free_buffer(label);
  }
  if (!has_root) printf("root: none (no file system found)\n");
  return kExitSuccess;
}

// What one command line asks for, its options taken out.
struct Invocation {
  std::string image;
  std::u16string image_path;
  std::vector<std::string> paths;  // operands after the image
  bool recursive = false;
  bool verify = false;  // extract: verify the image first
  cli::ProgressMode progress = cli::ProgressMode::kTerminal;
  std::string output;  // image: -o OUT
};

// What a launcher executable's resources configure, after `heading`: exit
// code 0 when shown, 2 when its resources are refused, kExitNotPe (nothing
// printed) when the file is no PE.
constexpr int kExitNotPe = -1;
int ShowStubSettings(const Invocation& call, const std::string& heading) {
  std::string why;
  switch (print_stub_settings(call.image_path, &why, heading)) {
    case StubSettings::kNotPe: return kExitNotPe;
    case StubSettings::kShown: return kExitSuccess;
    case StubSettings::kUnreadable: break;
  }
  return cli::print_problem(call.image + " " + why, kExitUsage);
}

// The options each command takes besides --help.
const cli::OptionForm kHelp = {"--help", "-h", false};
const cli::OptionForm kRecursive = {"--recursive", "-r", false};
const cli::OptionForm kVerify = {"--verify", nullptr, false};
const cli::OptionForm kProgress = {"--progress", nullptr, false};
const cli::OptionForm kOutput = {"--output", "-o", true};

struct Command {
  const char* name;
  const char* usage;  // after "mediatool "
  const char* summary;
  std::vector<cli::OptionForm> options;
  bool shows_stub;  // also tells what a launcher executable's resources configure
  size_t min_paths;
  size_t max_paths;
  int (*run)(Tool& tool, const Invocation& call);
};

int RunImage(Tool& tool, const Invocation& call) {
  if (call.output.empty()) {
    return cli::print_problem("no output given (-o OUT.iso); usage: mediatool image MEDIA -o OUT.iso", kExitUsage);
  }
  return WriteImage(tool.volume(), call.image, call.output);
}

const Command kCommands[] = {
    {"info",
     "info IMAGE",
     "container, image size, volumes and root; a launcher's options, user text and version",
     {kHelp},
     true,
     0,
     0,
     [](Tool& tool, const Invocation& call) {
       int const code = tool.info(call.image);
       int const settings = ShowStubSettings(call, "");
       return code != kExitSuccess || settings == kExitNotPe ? code : settings;
     }},
    {"ls",
     "ls IMAGE [PATH] [-r]",
     "kind, size, times and name of entries; -r: the whole tree below, as deep as "
     "extract writes",
     {kHelp, kRecursive},
     false,
     0,
     1,
     [](Tool& tool, const Invocation& call) {
       return tool.ls(SplitPath(call.paths.empty() ? std::string() : call.paths[0]), call.recursive);
     }},
    {"cat",
     "cat IMAGE PATH",
     "a file's bytes on standard output",
     {kHelp},
     false,
     1,
     1,
     [](Tool& tool, const Invocation& call) { return tool.cat(SplitPath(call.paths[0])); }},
    {"verify",
     "verify IMAGE",
     "reads the whole image, checking its digests where it has them",
     {kHelp},
     false,
     0,
     0,
     [](Tool& tool, const Invocation&) { return tool.verify(tool.has_digests()); }},
    {"extract",
     "extract IMAGE DIR [--verify] [--progress]",
     "copies the whole tree into DIR as the launcher does; --verify: check the image first",
     {kHelp, kVerify, kProgress},
     false,
     1,
     1,
     [](Tool& tool, const Invocation& call) {
       return ExtractTree(tool.volume(), call.image, call.paths[0], cli::file_layer_path(call.paths[0]), call.verify,
                          call.progress);
     }},
    {"image",
     "image MEDIA -o OUT.iso",
     "writes out the raw disc image the media carries, checking every block on the way",
     {kHelp, kOutput},
     false,
     0,
     0,
     RunImage},
};

const Command* FindCommand(const std::string& name) {
  for (Command const& command : kCommands) {
    if (name == command.name) return &command;
  }
  return nullptr;
}

// The usage of one command (or of each) and what it does; the exit codes
// after all of them.
void PrintHelp(const Command* only) {
  for (Command const& command : kCommands) {
    if (only != nullptr && only != &command) continue;
    printf("usage: mediatool %s\n  %s\n", command.usage, command.summary);
  }
  if (only == nullptr) printf("       mediatool --version\n");
  fputs(cli::kExitCodesHelp, stdout);
}

// One line: the problem and the usage of the command, or of every command.
int Usage(const Command* command, const std::string& problem) {
  std::string usage;
  for (Command const& each : kCommands) {
    if (command != nullptr && command != &each) continue;
    usage += (usage.empty() ? "mediatool " : " | ") + std::string(each.usage);
  }
  return cli::print_problem(problem + "; usage: " + usage, kExitUsage);
}

// The command line after the command, into `call`; false with the problem.
bool ReadInvocation(const Command& command, const std::vector<std::string>& args, Invocation* call,
                    std::string* problem) {
  std::vector<cli::Argument> arguments;
  if (!cli::parse_arguments(args, 1, command.options, &arguments, problem)) return false;
  std::vector<std::string> operands;
  for (cli::Argument const& a : arguments) {
    if (a.option == nullptr) operands.push_back(a.value);
    if (a.is(kRecursive.name)) call->recursive = true;
    if (a.is(kVerify.name)) call->verify = true;
    if (a.is(kProgress.name)) call->progress = cli::ProgressMode::kAsked;
    if (a.is(kOutput.name)) call->output = a.value;
  }
  if (operands.empty()) *problem = "no image";
  if (operands.size() > 1 + command.max_paths) *problem = "too many arguments";
  if (!operands.empty() && operands.size() < 1 + command.min_paths) *problem = "too few arguments";
  if (!problem->empty()) return false;
  call->image = operands[0];
  call->paths.assign(operands.begin() + 1, operands.end());
  call->image_path = cli::file_layer_path(call->image);
  return true;
}

int Run(const std::vector<std::string>& args) {
  if (args.empty()) return Usage(nullptr, "no command");
  if (cli::asks_for_version(args)) {
    cli::print_version();
    return kExitSuccess;
  }
  if (cli::is_help(args[0])) {
    PrintHelp(nullptr);
    return kExitSuccess;
  }
  const Command* command = FindCommand(args[0]);
  if (command == nullptr) return Usage(nullptr, "unknown command " + args[0]);
  if (cli::asks_for_help(args, 1)) {
    PrintHelp(command);
    return kExitSuccess;
  }
  Invocation call;
  std::string problem;
  if (!ReadInvocation(*command, args, &call, &problem)) return Usage(command, problem);

  // Mounted in two steps, keeping the device for the container's details.
  SectorDevice* device = nullptr;
  MediaVolume* volume = nullptr;
  ErrorCode error = open_media_device(&device, call.image_path.c_str(), kInvalidFileHandle, kInvalidFileHandle);
  if (error == kOk) error = mount_media_device(&volume, device);
  if (error != kOk && command->shows_stub) {
    // A launcher stub without an image: its settings are what there is to tell.
    int const code = ShowStubSettings(call, "image: " + call.image + "\ncontainer: none\n");
    if (code != kExitNotPe) return code;
  }
  if (error != kOk) return Fail(error, "cannot mount", call.image);
  Tool tool(volume, device);
  return command->run(tool, call);
}

}  // namespace
}  // namespace sm

#ifdef _WIN32
int wmain(int argc, wchar_t** argv) {
  sm::cli::start_program("mediatool");
  return sm::Run(sm::cli::utf8_arguments(argc, argv));
}
#else
int main(int argc, char** argv) {
  sm::cli::start_program("mediatool");
  return sm::Run(sm::cli::utf8_arguments(argc, argv));
}
#endif
