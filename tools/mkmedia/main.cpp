// mkmedia: packs a disc image into the packed image format, standalone, in
// part files, or attached to a PE stub (the launcher), and configures stubs.
//
//   mkmedia pack IMAGE|DIR -o OUT [options] [stub settings] [folder settings]
//   mkmedia image DIR -o OUT.iso [folder settings]
//   mkmedia configure STUB -o OUT [stub settings]
//
// Bad input gets one message and exit code 2; a failure while writing gets
// exit code 1. Output is written under temporary names and renamed at the end,
// so an interrupted run never leaves a half-written file under a final name,
// and a signal removes the temporary files. Only regular files other than the
// inputs are ever replaced.
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "configure.h"
#include "file_guard.h"
#include "image_command.h"
#include "progress_line.h"
#include "stub_check.h"
#include "cli/out_of_memory.h"
#include "packer/packed_writer.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace {

using sm::packer::file_size;
using sm::packer::open_file;
using sm::packer::Options;
using sm::packer::PathInfo;
using sm::packer::PathKind;
using sm::packer::read_whole;
using sm::packer::remove_file;
using sm::packer::rename_file;
using sm::packer::seek;
using sm::packer::temporary_name;

const char kUsage[] =
    "usage: mkmedia pack IMAGE|DIR -o OUT [options] [stub settings] [folder settings]\n"
    "       mkmedia image DIR -o OUT.iso [--quiet] [folder settings]\n"
    "       mkmedia configure STUB -o OUT [stub settings]\n"
    "A folder is made into a UDF 2.01 + ISO 9660 image as it is packed or written.\n"
    "  --block-size N          block size, a multiple of 2048 up to 4M (default 4M)\n"
    "  --compression M         none, deflate or lzma (default lzma)\n"
    "  --lzma-lc N, --lzma-lp N, --lzma-pb N   LZMA properties (default 3, 0, 2)\n"
    "  --level N               compression level 0-9 (default: lzma 5, deflate 6)\n"
    "  --digest D              none, crc32 or sha256 (default sha256)\n"
    "  --stub EXE              attach the image to this PE executable\n"
    "  --part-size N           continue in part files OUT.001, OUT.002, ... of at most N bytes\n"
    "  --plain-parts           with --stub, write part files without a cabinet stub\n"
    "                          (such media no longer loads once the executable is signed)\n"
    "  --patch POS:FILE        read the image bytes at POS as the contents of FILE\n"
    "  --image-id HEX, --set-id HEX   32 hex digits (default random)\n"
    "  --threads N             compression threads (default: all cores)\n"
    "  --quiet                 no progress\n"
    "Sizes take the suffixes K, M and G (powers of 1024).\n"
    "Stub settings (configure, or pack with --stub):\n";

void print_usage(FILE* to) {
  fputs(kUsage, to);
  fputs(sm::packer::kStubSettingsUsage, to);
  fputs(sm::packer::kFolderSettingsUsage, to);
}

[[noreturn]] void fail_input(const std::string& message) {
  fprintf(stderr, "mkmedia: %s\n", message.c_str());
  exit(2);
}

bool parse_size(const std::string& text, uint64_t* out) {
  if (text.empty()) return false;
  char* end = nullptr;
  errno = 0;
  unsigned long long v = strtoull(text.c_str(), &end, 0);
  if (errno != 0 || end == text.c_str() || text[0] == '-') return false;
  uint64_t shift = 0;
  if (*end == 'K' || *end == 'k') shift = 10, ++end;
  else if (*end == 'M' || *end == 'm') shift = 20, ++end;
  else if (*end == 'G' || *end == 'g') shift = 30, ++end;
  if (*end != 0) return false;
  if (shift != 0 && v > (UINT64_MAX >> shift)) return false;
  *out = uint64_t(v) << shift;
  return true;
}

bool parse_id(const std::string& text, uint8_t out[16]) {
  if (text.size() != 32) return false;
  for (size_t i = 0; i < 16; ++i) {
    unsigned v = 0;
    for (size_t j = 0; j < 2; ++j) {
      char c = text[2 * i + j];
      unsigned d;
      if (c >= '0' && c <= '9') d = unsigned(c - '0');
      else if (c >= 'a' && c <= 'f') d = unsigned(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F') d = unsigned(c - 'A' + 10);
      else return false;
      v = v * 16 + d;
    }
    out[i] = uint8_t(v);
  }
  return true;
}

void random_id(uint8_t out[16]) {
  std::random_device rd;
  for (size_t i = 0; i < 16; i += 4) {
    uint32_t v = rd();
    memcpy(out + i, &v, 4);
  }
}

uint64_t small_number(const std::string& option, const std::string& value, uint64_t low, uint64_t high) {
  uint64_t v;
  if (!parse_size(value, &v) || v < low || v > high) {
    fail_input("option " + option + " needs a number from " + std::to_string(low) + " to " + std::to_string(high) +
               ", not \"" + value + "\"");
  }
  return v;
}

// The files of one run: the image, a spool for the stored blocks and the
// output files under temporary names until everything is written.
class FileIo : public sm::packer::Io {
 public:
  FileIo(sm::packer::ImageInput& image, std::string output, PathInfo input, bool quiet)
      : image_(image), output_(std::move(output)), input_(input), progress_("packing", quiet) {}
  ~FileIo() override {
    if (spool_ != nullptr) fclose(spool_);
    if (current_ != nullptr) fclose(current_);
    if (!spool_name_.empty()) forget(spool_name_);
    if (!committed_) {
      for (auto& f : files_) forget(f.first);
    }
  }

  // The system's account of the last failed file operation, with its path.
  std::string& failure() { return failure_; }

  // Creates the spool beside the output before any work, so that a missing
  // or read-only folder is reported at once.
  bool prepare(std::string* why) {
    if (open_spool()) return true;
    size_t const slash = output_.find_last_of("/\\");
    std::string const folder = slash == std::string::npos ? "." : output_.substr(0, slash == 0 ? 1 : slash);
    *why = "cannot create files in the output folder " + folder + ": " + reason_;
    return false;
  }

  std::string final_name(uint32_t number) const { return sm::packer::part_file_name(output_, number); }

  uint64_t image_size() override { return image_.size(); }
  bool read_image(uint64_t offset, uint8_t* buffer, size_t length) override {
    return image_.read(offset, buffer, length, &failure_);
  }
  bool image_zero(uint64_t offset, uint64_t length) override { return image_.known_zero(offset, length); }
  bool spool_write(const uint8_t* bytes, size_t length) override {
    if (spool_ == nullptr && !open_spool()) return failed(spool_name_, false);
    spool_dirty_ = true;
    return fwrite(bytes, 1, length, spool_) == length || failed(spool_name_, true);
  }
  bool spool_read(uint64_t offset, uint8_t* buffer, size_t length) override {
    if (spool_ == nullptr) return false;
    if (spool_dirty_ && fflush(spool_) != 0) return failed(spool_name_, true);
    spool_dirty_ = false;
    return (seek(spool_, offset) && fread(buffer, 1, length, spool_) == length) ||
           failed(spool_name_, ferror(spool_) != 0);
  }
  bool begin_file(uint32_t number) override {
    std::string name = temporary_name(final_name(number), "tmp");
    sm::packer::remove_on_interrupt(name);
    current_ = sm::packer::create_temporary_file(name, false);
    if (current_ == nullptr) {
      failed(name, true);
      sm::packer::forget_on_interrupt(name);
      return false;
    }
    files_.emplace_back(name, final_name(number));
    return true;
  }
  bool write(const uint8_t* bytes, size_t length) override {
    return fwrite(bytes, 1, length, current_) == length || failed(files_.back().first, true);
  }
  bool end_file() override {
    bool ok = fclose(current_) == 0;
    current_ = nullptr;
    return ok || failed(files_.back().first, true);
  }
  void progress(uint64_t done, uint64_t total) override { progress_.percent(done, total); }

  bool commit() {
    for (auto& f : files_) {
      if (!rename_file(f.first, f.second)) {
        reason_ = sm::packer::system_reason();
        failure_ = f.first + " to " + f.second + ": " + reason_;
        return false;
      }
      sm::packer::forget_on_interrupt(f.first);
    }
    committed_ = true;
    remove_stale_parts(uint32_t(files_.size()));
    return true;
  }

  // Part files of an earlier, longer run under the same name would be taken
  // for parts of this image if they carry the same identifiers. Only regular
  // files are looked at (opening a FIFO would wait for a writer), and never
  // the input.
  void remove_stale_parts(uint32_t first) {
    for (uint32_t n = first; n <= sm::packer::kMaxParts; ++n) {
      std::string name = final_name(n);
      PathInfo info;
      std::string why;
      if (!sm::packer::examine_path(name, false, &info, &why) || info.kind != PathKind::kRegular ||
          sm::packer::same_file(info, input_)) {
        continue;
      }
      FILE* f = open_file(name, "rb");
      if (f == nullptr) continue;
      char head[4] = {};
      bool ours = fread(head, 1, 4, f) == 4 && (memcmp(head, "ci%p", 4) == 0 || memcmp(head, "MSCF", 4) == 0);
      fclose(f);
      if (ours) remove_file(name);
    }
  }

 private:
  bool open_spool() {
    spool_name_ = temporary_name(output_, "spool");
    sm::packer::remove_on_interrupt(spool_name_);
    spool_ = sm::packer::create_temporary_file(spool_name_, true);
    if (spool_ != nullptr) return true;
    reason_ = sm::packer::system_reason();
    sm::packer::forget_on_interrupt(spool_name_);
    return false;
  }
  // Records what failed; with_reason: errno (GetLastError) tells why.
  bool failed(const std::string& what, bool with_reason) {
    if (with_reason) reason_ = sm::packer::system_reason();
    failure_ = what + ": " + (reason_.empty() ? "short read" : reason_);
    return false;
  }
  void forget(const std::string& name) {
    remove_file(name);
    sm::packer::forget_on_interrupt(name);
  }

  sm::packer::ImageInput& image_;
  std::string output_;
  PathInfo input_;
  sm::packer::ProgressLine progress_;
  FILE* spool_ = nullptr;
  bool spool_dirty_ = false;
  std::string spool_name_;
  FILE* current_ = nullptr;
  std::vector<std::pair<std::string, std::string>> files_;
  bool committed_ = false;
  std::string reason_;
  std::string failure_;
};

// What a pack command line asks for.
struct PackRequest {
  Options options;
  sm::packer::StubSettings settings;
  sm::packer::FolderSettings folder;
  std::string image_path, output, stub_path;
  bool have_image_id = false, have_set_id = false, quiet = false, level_given = false;
  uint64_t level = 0;
};

using Inputs = std::vector<std::pair<std::string, PathInfo>>;

struct NamedMethod {
  const char* name;
  uint8_t method;
};
const NamedMethod kCompressions[] = {{"none", sm::kPackedCompressionNone},
                                     {"deflate", sm::kPackedCompressionDeflate},
                                     {"lzma", sm::kPackedCompressionLzma}};
const NamedMethod kDigests[] = {
    {"none", sm::kPackedDigestNone}, {"crc32", sm::kPackedDigestCrc32}, {"sha256", sm::kPackedDigestSha256}};

bool pick_method(const NamedMethod (&methods)[3], const std::string& name, uint8_t* method) {
  for (const NamedMethod& m : methods) {
    if (name == m.name) {
      *method = m.method;
      return true;
    }
  }
  return false;
}

void take_block_size(PackRequest& r, const std::string&, const std::string& value) {
  uint64_t n;
  if (!parse_size(value, &n) || n < sm::kPackedMinBlockSize || n > sm::kPackedMaxBlockSize || n % 2048 != 0) {
    fail_input("--block-size must be a multiple of 2048 from 2048 to 4M, not \"" + value + "\"");
  }
  r.options.block_size = uint32_t(n);
}

void take_compression(PackRequest& r, const std::string&, const std::string& value) {
  if (!pick_method(kCompressions, value, &r.options.compression)) {
    fail_input("--compression must be none, deflate or lzma, not \"" + value + "\"");
  }
}

void take_digest(PackRequest& r, const std::string&, const std::string& value) {
  if (!pick_method(kDigests, value, &r.options.digest)) {
    fail_input("--digest must be none, crc32 or sha256, not \"" + value + "\"");
  }
}

void take_part_size(PackRequest& r, const std::string&, const std::string& value) {
  if (!parse_size(value, &r.options.part_size) || r.options.part_size == 0) {
    fail_input("--part-size needs a size, not \"" + value + "\"");
  }
}

void take_patch(PackRequest& r, const std::string&, const std::string& value) {
  size_t colon = value.find(':');
  uint64_t pos;
  if (colon == std::string::npos || !parse_size(value.substr(0, colon), &pos)) {
    fail_input("--patch needs POS:FILE, not \"" + value + "\"");
  }
  sm::packer::Patch p;
  p.position = pos;
  std::string why;
  if (!read_whole(value.substr(colon + 1), &p.payload, &why)) fail_input(why);
  if (p.payload.empty()) fail_input("patch file " + value.substr(colon + 1) + " is empty");
  r.options.patches.push_back(std::move(p));
}

// One option of pack: its spellings, whether a value follows it, and what it
// does with the value (empty for an option without one).
struct PackOption {
  const char* name;
  const char* alias;
  bool with_value;
  void (*take)(PackRequest& r, const std::string& option, const std::string& value);
};

const PackOption kPackOptions[] = {
    {"-o", "--output", true, [](PackRequest& r, const std::string&, const std::string& value) { r.output = value; }},
    {"--block-size", nullptr, true, take_block_size},
    {"--compression", nullptr, true, take_compression},
    {"--digest", nullptr, true, take_digest},
    {"--lzma-lc", nullptr, true,
     [](PackRequest& r, const std::string& option, const std::string& value) {
       r.options.lzma_lc = uint8_t(small_number(option, value, 0, 8));
     }},
    {"--lzma-lp", nullptr, true,
     [](PackRequest& r, const std::string& option, const std::string& value) {
       r.options.lzma_lp = uint8_t(small_number(option, value, 0, 4));
     }},
    {"--lzma-pb", nullptr, true,
     [](PackRequest& r, const std::string& option, const std::string& value) {
       r.options.lzma_pb = uint8_t(small_number(option, value, 0, 4));
     }},
    {"--level", nullptr, true,
     [](PackRequest& r, const std::string& option, const std::string& value) {
       r.level = small_number(option, value, 0, 9);
       r.level_given = true;
     }},
    {"--threads", nullptr, true,
     [](PackRequest& r, const std::string& option, const std::string& value) {
       r.options.threads = unsigned(small_number(option, value, 1, 256));
     }},
    {"--stub", nullptr, true,
     [](PackRequest& r, const std::string&, const std::string& value) { r.stub_path = value; }},
    {"--part-size", nullptr, true, take_part_size},
    {"--plain-parts", nullptr, false,
     [](PackRequest& r, const std::string&, const std::string&) { r.options.carrier_parts = false; }},
    {"--patch", nullptr, true, take_patch},
    {"--image-id", nullptr, true,
     [](PackRequest& r, const std::string&, const std::string& value) {
       if (!parse_id(value, r.options.image_id)) fail_input("--image-id needs 32 hex digits");
       r.have_image_id = true;
     }},
    {"--set-id", nullptr, true,
     [](PackRequest& r, const std::string&, const std::string& value) {
       if (!parse_id(value, r.options.set_id)) fail_input("--set-id needs 32 hex digits");
       r.have_set_id = true;
     }},
    {"--quiet", "-q", false, [](PackRequest& r, const std::string&, const std::string&) { r.quiet = true; }},
};

const PackOption* find_pack_option(const std::string& arg) {
  for (const PackOption& option : kPackOptions) {
    if (arg == option.name || (option.alias != nullptr && arg == option.alias)) return &option;
  }
  return nullptr;
}

// Reads the arguments after "pack": stub settings, options and the image.
void read_pack_arguments(const std::vector<std::string>& args, PackRequest& r) {
  for (size_t i = 2; i < args.size(); ++i) {
    std::string why;
    sm::packer::SettingArg const setting = sm::packer::take_stub_setting(args, &i, &r.settings, &why);
    if (setting == sm::packer::SettingArg::kBad) fail_input(why);
    if (setting == sm::packer::SettingArg::kTaken) continue;
    sm::packer::SettingArg const folder = sm::packer::take_folder_setting(args, &i, &r.folder, &why);
    if (folder == sm::packer::SettingArg::kBad) fail_input(why);
    if (folder == sm::packer::SettingArg::kTaken) continue;
    const std::string& arg = args[i];
    if (const PackOption* option = find_pack_option(arg)) {
      if (option->with_value && i + 1 >= args.size()) fail_input("option " + arg + " needs a value");
      option->take(r, arg, option->with_value ? args[++i] : std::string());
    } else if (!arg.empty() && arg[0] == '-') {
      fail_input("unknown option " + arg);
    } else if (r.image_path.empty()) {
      r.image_path = arg;
    } else {
      fail_input("more than one image given: " + arg);
    }
  }
}

// The request as the command line leaves it, with what was not given.
PackRequest pack_request(const std::vector<std::string>& args) {
  PackRequest r;
  r.options.block_size = 4u << 20;
  unsigned hw = std::thread::hardware_concurrency();
  r.options.threads = hw == 0 ? 1 : hw;
  read_pack_arguments(args, r);
  if (r.image_path.empty()) fail_input("no image given");
  if (r.output.empty()) fail_input("no output given (-o OUT)");
  if (r.settings.any() && r.stub_path.empty()) fail_input("--option, --usertext, --icon and --version need --stub");
  if (r.level_given) {
    r.options.lzma_level = int(r.level);
    r.options.deflate_level = int(r.level);
  }
  if (!r.have_image_id) random_id(r.options.image_id);
  if (!r.have_set_id) random_id(r.options.set_id);
  return r;
}

// Refuses an output that the final rename must not replace.
void check_output(const std::string& path, const char* what, const Inputs& inputs) {
  std::string why;
  if (!sm::packer::output_allowed(path, what, inputs, &why)) fail_input(why);
}

// The files the run reads, the image first; none of them may be replaced
// by the output or its part files.
Inputs check_outputs(const PackRequest& r) {
  Inputs inputs;
  for (std::string const& input : {r.image_path, r.stub_path, r.settings.usertext_path, r.settings.icon_path}) {
    if (input.empty()) continue;
    PathInfo info;
    std::string why;
    if (!sm::packer::examine_path(input, true, &info, &why)) fail_input("cannot examine " + input + ": " + why);
    inputs.emplace_back(input, info);
  }
  check_output(r.output, "the output", inputs);
  if (r.options.part_size != 0) {
    for (uint32_t n = 1; n <= sm::packer::kMaxParts; ++n) {
      check_output(sm::packer::part_file_name(r.output, n), "the part file", inputs);
    }
  }
  return inputs;
}

// Reads the stub into the options: an unsigned PE, cut at the end of its
// sections and configured with the stub settings.
void load_stub(PackRequest& r) {
  Options& o = r.options;
  std::string why;
  if (!read_whole(r.stub_path, &o.stub, &why)) fail_input(why);
  sm::packer::CheckedStub checked;
  if (!sm::packer::check_stub(r.stub_path, o.stub, &checked, &why)) fail_input(why);
  // Whatever follows the last section (symbols, an old overlay) gives way to the image.
  o.stub.resize(size_t(checked.carrier_end));
  if (r.settings.any()) {
    std::vector<uint8_t> configured;
    if (!sm::packer::configure_stub(r.stub_path, o.stub, r.settings, &configured, &why)) fail_input(why);
    o.stub = std::move(configured);
  }
  if (o.part_size != 0 && o.carrier_parts && o.digest != sm::kPackedDigestSha256) {
    fail_input("a media executable in parts needs --digest sha256 to load once it is signed");
  }
}

// Writes the packed image under temporary names and renames it into place.
int write_and_commit(const PackRequest& r, sm::packer::ImageInput& image, const PathInfo& image_info) {
  FileIo io(image, r.output, image_info, r.quiet);
  std::string why;
  if (!io.prepare(&why)) fail_input(why);
  std::string message;
  if (!sm::packer::write_packed_image(r.options, io, &message) || !image.finish(&io.failure())) {
    fprintf(stderr, "mkmedia: %s%s%s\n", message.empty() ? "reading the image failed" : message.c_str(),
            io.failure().empty() ? "" : ": ", io.failure().c_str());
    return image.failure_exit_code();
  }
  if (!io.commit()) {
    fprintf(stderr, "mkmedia: cannot rename %s\n", io.failure().c_str());
    return image.failure_exit_code();
  }
  image.print_summary();
  return 0;
}

int pack(const PackRequest& r, const Inputs& inputs) {
  int code = 0;
  std::unique_ptr<sm::packer::ImageInput> image = sm::packer::open_pack_input(r.image_path, r.folder, r.quiet, &code);
  if (image == nullptr) return code;
  std::string message;
  if (!sm::packer::validate(r.options, image->size(), &message)) fail_input(r.image_path + ": " + message);
  return write_and_commit(r, *image, inputs[0].second);
}

bool asks_for_help(const std::vector<std::string>& args) {
  return args.size() >= 2 && (args[1] == "--help" || args[1] == "-h" ||
                              (args[1] == "pack" && args.size() >= 3 && (args[2] == "--help" || args[2] == "-h")));
}

int run(std::vector<std::string> args) {
  sm::packer::install_interrupt_cleanup();
  if (asks_for_help(args)) {
    print_usage(stdout);
    return 0;
  }
  if (args.size() >= 2 && args[1] == "configure") return sm::packer::run_configure(args);
  if (args.size() >= 2 && args[1] == "image") return sm::packer::run_image(args);
  if (args.size() < 2 || args[1] != "pack") {
    print_usage(stderr);
    return 2;
  }
  PackRequest r = pack_request(args);
  const Inputs inputs = check_outputs(r);
  if (!r.stub_path.empty()) load_stub(r);
  return pack(r, inputs);
}

}  // namespace

#ifdef _WIN32
int wmain(int argc, wchar_t** argv) {
  sm::tools::on_out_of_memory("mkmedia", sm::packer::remove_registered_files);
  std::vector<std::string> args;
  for (int i = 0; i < argc; ++i) {
    int n = WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, nullptr, 0, nullptr, nullptr);
    std::string s(size_t(n > 0 ? n : 1), '\0');
    WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, s.data(), n, nullptr, nullptr);
    s.resize(strlen(s.c_str()));
    args.push_back(s);
  }
  return run(args);
}
#else
int main(int argc, char** argv) {
  sm::tools::on_out_of_memory("mkmedia", sm::packer::remove_registered_files);
  return run(std::vector<std::string>(argv, argv + argc));
}
#endif
