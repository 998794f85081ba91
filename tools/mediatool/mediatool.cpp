// mediatool: inspects any image the launcher can open (a raw ISO 9660/UDF
// image, a packed image, a media .exe) without running anything.
//
// The commands are listed in kCommands; options may come before or after
// the operands, and `--` ends the options.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/file_time.h"
#include "base/text.h"
#include "container/packed_format.h"
#include "container/registry.h"
#include "container/sector_device.h"
#include "media/media_volume.h"
#include "media/media_walk.h"
#include "os/handle.h"
#include "cli/out_of_memory.h"
#include "error_text.h"
#include "extract_command.h"
#include "image_command.h"
#include "stub_info.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#else
#include <unistd.h>
#endif

namespace sm {
namespace {

constexpr int kExitOk = 0;
constexpr int kExitCorrupt = 1;  // verify: the image is damaged or incomplete
constexpr int kExitError = 2;

// The extractor stops at 50 levels; so does a listing, counted from the root.
constexpr uint32_t kListDepthCap = 50;

int Fail(ErrorCode error, const char* what, const std::string& subject) {
  fprintf(stderr, "mediatool: %s %s: error %u (%s)%s\n", what, subject.c_str(), static_cast<unsigned>(error),
          ErrorText(error), ReasonText().c_str());
  return error == kErrorOutOfMemory ? tools::kExitOutOfMemory : kExitError;
}

std::string ToUtf8(const char16_t* text) {
  if (text == nullptr) return {};
  size_t const length = TextLen(text);
  std::string out(length * 3 + 1, '\0');
  WideToUtf8(out.data(), out.size(), text, length);
  out.resize(strlen(out.c_str()));
  return out;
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

ErrorCode Tool::list_tree(const std::vector<std::string>& names, bool recursive) {
  uint32_t const below = names.size() < kListDepthCap ? kListDepthCap - static_cast<uint32_t>(names.size()) : 0;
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
    return kExitOk;
  }
  return list_tree(names, recursive) == kOk ? kExitOk : kExitError;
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
  return fflush(stdout) == 0 ? kExitOk : Fail(kErrorDiskFull, "cannot write", "standard output");
}

class StderrProgress final : public ProgressSink {
 public:
  uint8_t report_progress(uint64_t done, uint64_t total) override {
    unsigned const percent = static_cast<unsigned>(done * 100 / (total == 0 ? 1 : total));
    if (percent != last_) fprintf(stderr, "\rverifying: %3u%%", percent);
    last_ = percent;
    return 0;
  }
  void finish_progress() override {
    if (last_ != ~0u) fputc('\n', stderr);
  }
  void complete() {
    if (last_ != ~0u) fprintf(stderr, "\rverifying: 100%%");
  }

 private:
  unsigned last_ = ~0u;
};

int Tool::verify(bool has_digests) {
  StderrProgress progress;
  ErrorCode const error = volume_->verify(&progress);
  if (error == kOk) progress.complete();
  progress.finish_progress();
  uint64_t size = 0;
  volume_->image_size(&size);
  uint64_t const recorded = volume_->recorded_size();
  uint64_t const held = device_->total_size();
  if (error == kErrorEndOfFile && recorded > held) {
    fprintf(stderr,
            "mediatool: image is incomplete: its file system records %llu bytes, the file holds %llu: error %u (%s)\n",
            static_cast<unsigned long long>(recorded), static_cast<unsigned long long>(held),
            static_cast<unsigned>(error), ErrorText(error));
    return kExitCorrupt;
  }
  if (error != kOk) {
    fprintf(stderr, "mediatool: image is corrupt or incomplete: error %u (%s)%s\n", static_cast<unsigned>(error),
            ErrorText(error), ReasonText().c_str());
    return kExitCorrupt;
  }
  // Only digests make a clean read mean the bytes are the ones packed.
  if (has_digests) {
    printf("image intact: %llu bytes verified\n", static_cast<unsigned long long>(size));
  } else {
    printf("image readable, no digests to check: %llu bytes read\n", static_cast<unsigned long long>(size));
  }
  return kExitOk;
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
    printf("  part %u: %s\n", i, part != nullptr ? ToUtf8(part).c_str() : "(missing)");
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
    printf("  %-20s label \"%s\", recorded %s, modified %s%s\n", child.name.c_str(), ToUtf8(label).c_str(),
           FormatTime(time).c_str(), FormatTime(opened.entry.last_write_time).c_str(),
           has_root && opened.handle == root.handle ? " (root)" : "");
    volume_->free_buffer(label);
  }
  if (!has_root) printf("root: none (no file system found)\n");
  return kExitOk;
}

// The file layer takes full paths in the Windows form: on POSIX, /tmp/x is \\tmp\\x.
std::u16string ImagePath(const std::string& utf8) {
  std::string path = utf8;
#ifndef _WIN32
  if (path.empty() || path[0] != '/') {
    char* cwd = getcwd(nullptr, 0);
    path = std::string(cwd != nullptr ? cwd : "") + "/" + path;
    free(cwd);
  }
#endif
  std::u16string wide(path.size() + 1, u'\0');
  wide.resize(Utf8ToWide(wide.data(), wide.size(), path.c_str(), path.size()));
#ifndef _WIN32
  for (char16_t& c : wide) {
    if (c == u'/') c = u'\\';
  }
#endif
  return wide;
}

// What one command line asks for, its options taken out.
struct Invocation {
  std::string image;
  std::u16string image_path;
  std::vector<std::string> paths;  // operands after the image
  bool recursive = false;
  bool verify = false;    // extract: verify the image first
  bool progress = false;  // extract: show progress (on by default on a terminal)
  std::string output;     // image: -o OUT
};

// What a launcher executable's resources configure, after `heading`: exit
// code 0 when shown, 2 when its resources are refused, kExitNotPe (nothing
// printed) when the file is no PE.
constexpr int kExitNotPe = -1;
int ShowStubSettings(const Invocation& call, const std::string& heading) {
  std::string why;
  switch (print_stub_settings(call.image_path, &why, heading)) {
    case StubSettings::kNotPe: return kExitNotPe;
    case StubSettings::kShown: return kExitOk;
    case StubSettings::kUnreadable: break;
  }
  fprintf(stderr, "mediatool: %s %s\n", call.image.c_str(), why.c_str());
  return kExitError;
}

struct Command {
  const char* name;
  const char* usage;  // after "mediatool "
  const char* summary;
  bool takes_recursive;
  bool takes_extract_options;  // --verify and --progress
  bool reports_damage;         // a damaged or incomplete image is its answer (exit 1), not an error
  bool shows_stub;             // also tells what a launcher executable's resources configure
  size_t min_paths;
  size_t max_paths;
  int (*run)(Tool& tool, const Invocation& call);
};

int RunImage(Tool& tool, const Invocation& call) {
  if (call.output.empty()) {
    fprintf(stderr, "mediatool: no output given (-o OUT.iso); usage: mediatool image MEDIA -o OUT.iso\n");
    return kExitError;
  }
  return WriteImage(tool.volume(), call.image, call.output);
}

const Command kCommands[] = {
    {"info", "info IMAGE", "container, image size, volumes and root; a launcher's options, user text and version",
     false, false, false, true, 0, 0,
     [](Tool& tool, const Invocation& call) {
       int const code = tool.info(call.image);
       int const settings = ShowStubSettings(call, "");
       return code != kExitOk || settings == kExitNotPe ? code : settings;
     }},
    {"ls", "ls IMAGE [PATH] [-r]", "kind, size, times and name of entries; -r: the whole tree below", true, false,
     false, false, 0, 1,
     [](Tool& tool, const Invocation& call) {
       return tool.ls(SplitPath(call.paths.empty() ? std::string() : call.paths[0]), call.recursive);
     }},
    {"cat", "cat IMAGE PATH", "a file's bytes on standard output", false, false, false, false, 1, 1,
     [](Tool& tool, const Invocation& call) { return tool.cat(SplitPath(call.paths[0])); }},
    {"verify", "verify IMAGE", "reads the whole image, checking its digests where it has them", false, false, true,
     false, 0, 0, [](Tool& tool, const Invocation&) { return tool.verify(tool.has_digests()); }},
    {"extract", "extract IMAGE DIR [--verify] [--progress]",
     "copies the whole tree into DIR as the launcher does; --verify: check the image first", false, true, false, false,
     1, 1,
     [](Tool& tool, const Invocation& call) {
       return ExtractTree(tool.volume(), call.image, call.paths[0], ImagePath(call.paths[0]), call.verify,
                          call.progress);
     }},
    {"image", "image MEDIA -o OUT.iso",
     "writes out the raw disc image the media carries, checking every block on the way", false, false, true, false, 0,
     0, RunImage},
};

const Command* FindCommand(const std::string& name) {
  for (Command const& command : kCommands) {
    if (name == command.name) return &command;
  }
  return nullptr;
}

// The usage of one command (or of each) and what it does.
void PrintHelp(const Command* only) {
  for (Command const& command : kCommands) {
    if (only != nullptr && only != &command) continue;
    printf("usage: mediatool %s\n  %s\n", command.usage, command.summary);
  }
}

// One line: the problem and the usage of the command, or of every command.
int Usage(const Command* command, const std::string& problem) {
  std::string usage;
  for (Command const& each : kCommands) {
    if (command != nullptr && command != &each) continue;
    usage += (usage.empty() ? "mediatool " : " | ") + std::string(each.usage);
  }
  fprintf(stderr, "mediatool: %s; usage: %s\n", problem.c_str(), usage.c_str());
  return kExitError;
}

bool IsHelp(const std::string& arg) { return arg == "--help" || arg == "-h"; }

bool StderrIsTerminal() {
#ifdef _WIN32
  return _isatty(_fileno(stderr)) != 0;
#else
  return isatty(fileno(stderr)) != 0;
#endif
}

int Run(const std::vector<std::string>& args) {
  if (args.empty()) return Usage(nullptr, "no command");
  if (IsHelp(args[0])) {
    PrintHelp(nullptr);
    return kExitOk;
  }
  const Command* command = FindCommand(args[0]);
  if (command == nullptr) return Usage(nullptr, "unknown command " + args[0]);

  Invocation call;
  call.progress = StderrIsTerminal();
  std::vector<std::string> operands;
  bool options_ended = false;
  for (size_t i = 1; i < args.size(); ++i) {
    std::string const& arg = args[i];
    if (options_ended || arg.size() < 2 || arg[0] != '-') {
      operands.push_back(arg);
    } else if (arg == "--") {
      options_ended = true;
    } else if (IsHelp(arg)) {
      PrintHelp(command);
      return kExitOk;
    } else if (command->takes_recursive && (arg == "-r" || arg == "--recursive")) {
      call.recursive = true;
    } else if (command->takes_extract_options && arg == "--verify") {
      call.verify = true;
    } else if (command->takes_extract_options && arg == "--progress") {
      call.progress = true;
    } else if (command->run == RunImage && (arg == "-o" || arg == "--output") && i + 1 < args.size()) {
      call.output = args[++i];
    } else {
      return Usage(command, "unknown option " + arg);
    }
  }
  if (operands.empty()) return Usage(command, "no image");
  call.image = operands[0];
  call.paths.assign(operands.begin() + 1, operands.end());
  if (call.paths.size() < command->min_paths) return Usage(command, "too few arguments");
  if (call.paths.size() > command->max_paths) return Usage(command, "too many arguments");
  call.image_path = ImagePath(call.image);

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
  if (error != kOk) {
    int const code = Fail(error, "cannot mount", call.image);
    // A damaged or incomplete image is what verify reports as such.
    bool const corrupt = error == kErrorBadFormat || error == kErrorEndOfFile || error == kErrorUnknownRevision;
    return command->reports_damage && corrupt ? kExitCorrupt : code;
  }
  Tool tool(volume, device);
  return command->run(tool, call);
}

}  // namespace
}  // namespace sm

#ifdef _WIN32
int wmain(int argc, wchar_t** argv) {
  static_assert(sizeof(wchar_t) == 2, "wide text is UTF-16");
  sm::tools::on_out_of_memory("mediatool");
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.push_back(sm::ToUtf8(reinterpret_cast<const char16_t*>(argv[i])));
  return sm::Run(args);
}
#else
int main(int argc, char** argv) {
  sm::tools::on_out_of_memory("mediatool");
  return sm::Run(std::vector<std::string>(argv + 1, argv + argc));
}
#endif
