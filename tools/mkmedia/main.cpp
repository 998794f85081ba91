// mkmedia: packs a disc image into the packed image format, standalone, in
// part files, or attached to a PE stub (the launcher), and configures stubs.
//
//   mkmedia pack IMAGE|DIR -o OUT [options] [stub settings] [folder settings]
//   mkmedia image DIR -o OUT.iso [folder settings]
//   mkmedia configure STUB -o OUT [stub settings]
//
// Exit codes are the tools' own (cli/exit_codes.h): bad input gets one
// message and exit code 2; work that could not be completed (a failure
// while reading or writing) gets 3. Output is written under temporary names
// and renamed at the end,
// so an interrupted run never leaves a half-written file under a final name,
// and a signal removes the temporary files. Only regular files other than the
// inputs are ever replaced.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "cli/exit_codes.h"
#include "cli/errors.h"
#include "cli/file_guard.h"
#include "cli/options.h"
#include "cli/program.h"
#include "cli/progress_line.h"
#include "configure.h"
#include "image_command.h"
#include "installed_launcher.h"
#include "packer/packed_writer.h"
#include "stub_check.h"

namespace {

using sm::cli::file_size;
using sm::cli::kExitIncomplete;
using sm::cli::kExitSuccess;
using sm::cli::kExitUsage;
using sm::cli::open_file;
using sm::cli::PathInfo;
using sm::cli::PathKind;
using sm::cli::read_whole;
using sm::cli::remove_file;
using sm::cli::rename_file;
using sm::cli::seek;
using sm::cli::temporary_name;
using sm::packer::Options;

const char kUsage[] =
    "usage: mkmedia pack IMAGE|DIR -o OUT [options] [stub settings] [folder settings]\n"
    "       mkmedia image DIR -o OUT.iso [--quiet] [folder settings]\n"
    "       mkmedia configure STUB -o OUT [stub settings]\n"
    "       mkmedia --version\n"
    "A folder is made into a UDF 2.01 + ISO 9660 image as it is packed or written.\n"
    "  --block-size N          block size, a multiple of 2048 up to 4M (default 4M)\n"
    "  --compression M         none, deflate or lzma (default lzma)\n"
    "  --lzma-lc N, --lzma-lp N, --lzma-pb N   LZMA properties (default 3, 0, 2)\n"
    "  --level N               compression level 0-9 (default: lzma 5, deflate 6)\n"
    "  --digest D              none, crc32 or sha256 (default sha256)\n"
    "  --stub EXE              attach the image to this PE executable\n"
    "  --launcher              attach it to the launcher.exe installed with mkmedia\n"
    "  --part-size N           continue in part files OUT.001, OUT.002, ... of at most N bytes\n"
    "  --plain-parts           with --stub, write part files without a cabinet stub\n"
    "                          (such media no longer loads once the executable is signed)\n"
    "  --patch POS:FILE        read the image bytes at POS as the contents of FILE\n"
    "  --image-id HEX, --set-id HEX   32 hex digits (default random)\n"
    "  --threads N             compression threads (default: all cores)\n"
    "  --quiet                 no progress\n"
    "Sizes take the suffixes K, M and G (powers of 1024).\n"
    "Stub settings (configure, or pack with --stub or --launcher):\n";

void print_usage(FILE* to) {
  fputs(kUsage, to);
  fputs(sm::packer::kStubSettingsUsage, to);
  fputs(sm::packer::kFolderSettingsUsage, to);
  fputs(sm::cli::kExitCodesHelp, to);
}

// Bad input: one message, exit code 2.
int fail_input(const std::string& message) { return sm::cli::print_problem(message, kExitUsage); }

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

// A number from low to high into *out; false with the reason.
template <typename Number>
bool take_number(const std::string& option, const std::string& value, uint64_t low, uint64_t high, Number* out,
                 std::string* why) {
  uint64_t n = 0;
  if (!parse_size(value, &n) || n < low || n > high) {
    *why = "option " + option + " needs a number from " + std::to_string(low) + " to " + std::to_string(high) +
           ", not \"" + value + "\"";
    return false;
  }
  *out = Number(n);
  return true;
}

// The files of one run: the image, a spool for the stored blocks and the
// output files under temporary names until everything is written.
class FileIo : public sm::packer::Io {
 public:
  FileIo(sm::packer::ImageInput& image, std::string output, PathInfo input, bool quiet)
      : image_(image),
        output_(std::move(output)),
        input_(input),
        progress_("packing", quiet ? sm::cli::ProgressMode::kOff : sm::cli::ProgressMode::kTerminal) {}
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
    sm::cli::remove_on_interrupt(name);
    current_ = sm::cli::create_temporary_file(name, false);
    if (current_ == nullptr) {
      failed(name, true);
      sm::cli::forget_on_interrupt(name);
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
        reason_ = sm::cli::system_reason();
        failure_ = f.first + " to " + f.second + ": " + reason_;
        return false;
      }
      sm::cli::forget_on_interrupt(f.first);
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
      if (!sm::cli::examine_path(name, false, &info, &why) || info.kind != PathKind::kRegular ||
          sm::cli::same_file(info, input_)) {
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
    sm::cli::remove_on_interrupt(spool_name_);
    spool_ = sm::cli::create_temporary_file(spool_name_, true);
    if (spool_ != nullptr) return true;
    reason_ = sm::cli::system_reason();
    sm::cli::forget_on_interrupt(spool_name_);
    return false;
  }
  // Records what failed; with_reason: errno (GetLastError) tells why.
  bool failed(const std::string& what, bool with_reason) {
    if (with_reason) reason_ = sm::cli::system_reason();
    failure_ = what + ": " + (reason_.empty() ? "short read" : reason_);
    return false;
  }
  void forget(const std::string& name) {
    remove_file(name);
    sm::cli::forget_on_interrupt(name);
  }

  sm::packer::ImageInput& image_;
  std::string output_;
  PathInfo input_;
  sm::cli::ProgressLine progress_;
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
  bool have_image_id = false, have_set_id = false, quiet = false, level_given = false, launcher = false;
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

bool take_block_size(PackRequest& r, const std::string&, const std::string& value, std::string* why) {
  uint64_t n;
  if (!parse_size(value, &n) || n < sm::kPackedMinBlockSize || n > sm::kPackedMaxBlockSize || n % 2048 != 0) {
    *why = "--block-size must be a multiple of 2048 from 2048 to 4M, not \"" + value + "\"";
    return false;
  }
  r.options.block_size = uint32_t(n);
  return true;
}

bool take_compression(PackRequest& r, const std::string&, const std::string& value, std::string* why) {
  if (pick_method(kCompressions, value, &r.options.compression)) return true;
  *why = "--compression must be none, deflate or lzma, not \"" + value + "\"";
  return false;
}

bool take_digest(PackRequest& r, const std::string&, const std::string& value, std::string* why) {
  if (pick_method(kDigests, value, &r.options.digest)) return true;
  *why = "--digest must be none, crc32 or sha256, not \"" + value + "\"";
  return false;
}

bool take_part_size(PackRequest& r, const std::string&, const std::string& value, std::string* why) {
  if (parse_size(value, &r.options.part_size) && r.options.part_size != 0) return true;
  *why = "--part-size needs a size, not \"" + value + "\"";
  return false;
}

bool take_patch(PackRequest& r, const std::string&, const std::string& value, std::string* why) {
  size_t colon = value.find(':');
  sm::packer::Patch p;
  if (colon == std::string::npos || !parse_size(value.substr(0, colon), &p.position)) {
    *why = "--patch needs POS:FILE, not \"" + value + "\"";
    return false;
  }
  if (!read_whole(value.substr(colon + 1), &p.payload, why)) return false;
  if (p.payload.empty()) {
    *why = "patch file " + value.substr(colon + 1) + " is empty";
    return false;
  }
  r.options.patches.push_back(std::move(p));
  return true;
}

bool take_id(const std::string& option, const std::string& value, uint8_t id[16], bool* given, std::string* why) {
  *given = parse_id(value, id);
  if (!*given) *why = option + " needs 32 hex digits";
  return *given;
}

// One option of pack: its spellings, whether a value follows it, and what it
// does with the value (empty for an option without one); false with the
// reason for a value it cannot take.
struct PackOption {
  sm::cli::OptionForm form;
  bool (*take)(PackRequest& r, const std::string& option, const std::string& value, std::string* why);
};

const PackOption kPackOptions[] = {
    {{"--output", "-o", true},
     [](PackRequest& r, const std::string&, const std::string& value, std::string*) {
       r.output = value;
       return true;
     }},
    {{"--block-size", nullptr, true}, take_block_size},
    {{"--compression", nullptr, true}, take_compression},
    {{"--digest", nullptr, true}, take_digest},
    {{"--lzma-lc", nullptr, true},
     [](PackRequest& r, const std::string& option, const std::string& value, std::string* why) {
       return take_number(option, value, 0, 8, &r.options.lzma_lc, why);
     }},
    {{"--lzma-lp", nullptr, true},
     [](PackRequest& r, const std::string& option, const std::string& value, std::string* why) {
       return take_number(option, value, 0, 4, &r.options.lzma_lp, why);
     }},
    {{"--lzma-pb", nullptr, true},
     [](PackRequest& r, const std::string& option, const std::string& value, std::string* why) {
       return take_number(option, value, 0, 4, &r.options.lzma_pb, why);
     }},
    {{"--level", nullptr, true},
     [](PackRequest& r, const std::string& option, const std::string& value, std::string* why) {
       r.level_given = take_number(option, value, 0, 9, &r.level, why);
       return r.level_given;
     }},
    {{"--threads", nullptr, true},
     [](PackRequest& r, const std::string& option, const std::string& value, std::string* why) {
       return take_number(option, value, 1, 256, &r.options.threads, why);
     }},
    {{"--stub", nullptr, true},
     [](PackRequest& r, const std::string&, const std::string& value, std::string*) {
       r.stub_path = value;
       return true;
     }},
    {{"--launcher", nullptr, false},
     [](PackRequest& r, const std::string&, const std::string&, std::string*) {
       r.launcher = true;
       return true;
     }},
    {{"--part-size", nullptr, true}, take_part_size},
    {{"--plain-parts", nullptr, false},
     [](PackRequest& r, const std::string&, const std::string&, std::string*) {
       r.options.carrier_parts = false;
       return true;
     }},
    {{"--patch", nullptr, true}, take_patch},
    {{"--image-id", nullptr, true},
     [](PackRequest& r, const std::string& option, const std::string& value, std::string* why) {
       return take_id(option, value, r.options.image_id, &r.have_image_id, why);
     }},
    {{"--set-id", nullptr, true},
     [](PackRequest& r, const std::string& option, const std::string& value, std::string* why) {
       return take_id(option, value, r.options.set_id, &r.have_set_id, why);
     }},
    {{"--quiet", "-q", false},
     [](PackRequest& r, const std::string&, const std::string&, std::string*) {
       r.quiet = true;
       return true;
     }},
};

// Reads the arguments after "pack": stub settings, folder settings, options
// and the image; false with the reason.
bool read_pack_arguments(const std::vector<std::string>& args, PackRequest& r, std::string* why) {
  std::vector<sm::cli::OptionForm> forms = sm::packer::stub_setting_forms();
  for (const sm::cli::OptionForm& form : sm::packer::folder_setting_forms()) forms.push_back(form);
  for (const PackOption& option : kPackOptions) forms.push_back(option.form);
  std::vector<sm::cli::Argument> arguments;
  if (!sm::cli::parse_arguments(args, 1, forms, &arguments, why)) return false;
  for (const sm::cli::Argument& a : arguments) {
    if (a.option == nullptr) {
      if (!r.image_path.empty()) {
        *why = "more than one image given: " + a.value;
        return false;
      }
      r.image_path = a.value;
      continue;
    }
    sm::packer::SettingArg const setting = sm::packer::take_stub_setting(a, &r.settings, why);
    if (setting == sm::packer::SettingArg::kBad) return false;
    if (setting == sm::packer::SettingArg::kTaken) continue;
    sm::packer::SettingArg const folder = sm::packer::take_folder_setting(a, &r.folder, why);
    if (folder == sm::packer::SettingArg::kBad) return false;
    if (folder == sm::packer::SettingArg::kTaken) continue;
    for (const PackOption& option : kPackOptions) {
      if (a.is(option.form.name) && !option.take(r, a.option, a.value, why)) return false;
    }
  }
  return true;
}

// The request as the command line leaves it, with what was not given; false
// with the reason.
bool pack_request(const std::vector<std::string>& args, PackRequest* request, std::string* why) {
  PackRequest& r = *request;
  r.options.block_size = 4u << 20;
  unsigned hw = std::thread::hardware_concurrency();
  r.options.threads = hw == 0 ? 1 : hw;
  if (!read_pack_arguments(args, r, why)) return false;
  if (r.image_path.empty()) *why = "no image given";
  else if (r.output.empty()) *why = "no output given (-o OUT)";
  else if (r.launcher && !r.stub_path.empty()) *why = "give --stub EXE or --launcher, not both";
  else if (r.settings.any() && r.stub_path.empty() && !r.launcher)
    *why = "--option, --usertext, --icon and --version-info need --stub or --launcher";
  if (!why->empty()) return false;
  if (r.launcher && !sm::packer::find_installed_launcher(&r.stub_path, why)) return false;
  if (r.level_given) {
    r.options.lzma_level = int(r.level);
    r.options.deflate_level = int(r.level);
  }
  if (!r.have_image_id) random_id(r.options.image_id);
  if (!r.have_set_id) random_id(r.options.set_id);
  return true;
}

// The files the run reads, the image first, into *inputs; none of them may
// be replaced by the output or its part files. False with the reason.
bool check_outputs(const PackRequest& r, Inputs* inputs, std::string* why) {
  for (std::string const& input : {r.image_path, r.stub_path, r.settings.usertext_path, r.settings.icon_path}) {
    if (input.empty()) continue;
    PathInfo info;
    if (!sm::cli::examine_path(input, true, &info, why)) {
      *why = "cannot examine " + input + ": " + *why;
      return false;
    }
    inputs->emplace_back(input, info);
  }
  if (!sm::cli::output_allowed(r.output, "the output", *inputs, why)) return false;
  for (uint32_t n = 1; r.options.part_size != 0 && n <= sm::packer::kMaxParts; ++n) {
    if (!sm::cli::output_allowed(sm::packer::part_file_name(r.output, n), "the part file", *inputs, why)) return false;
  }
  return true;
}

// Reads the stub into the options: an unsigned PE, cut at the end of its
// sections and configured with the stub settings. False with the reason.
bool load_stub(PackRequest& r, std::string* why) {
  Options& o = r.options;
  sm::packer::CheckedStub checked;
  if (!read_whole(r.stub_path, &o.stub, why) || !sm::packer::check_stub(r.stub_path, o.stub, &checked, why)) {
    return false;
  }
  // Whatever follows the last section (symbols, an old overlay) gives way to the image.
  o.stub.resize(size_t(checked.carrier_end));
  if (r.settings.any()) {
    std::vector<uint8_t> configured;
    if (!sm::packer::configure_stub(r.stub_path, o.stub, r.settings, &configured, why)) return false;
    o.stub = std::move(configured);
  }
  if (o.part_size != 0 && o.carrier_parts && o.digest != sm::kPackedDigestSha256) {
    *why = "a media executable in parts needs --digest sha256 to load once it is signed";
    return false;
  }
  return true;
}

// Writes the packed image under temporary names and renames it into place.
int write_and_commit(const PackRequest& r, sm::packer::ImageInput& image, const PathInfo& image_info) {
  FileIo io(image, r.output, image_info, r.quiet);
  std::string why;
  if (!io.prepare(&why)) return fail_input(why);
  std::string message;
  if (!sm::packer::write_packed_image(r.options, io, &message) || !image.finish(&io.failure())) {
    return sm::cli::print_problem(std::string(message.empty() ? "reading the image failed" : message) +
                                      (io.failure().empty() ? "" : ": ") + io.failure(),
                                  kExitIncomplete);
  }
  if (!io.commit()) return sm::cli::print_problem("cannot rename " + io.failure(), kExitIncomplete);
  image.print_summary();
  return kExitSuccess;
}

int pack(const PackRequest& r, const Inputs& inputs) {
  int code = 0;
  std::unique_ptr<sm::packer::ImageInput> image = sm::packer::open_pack_input(r.image_path, r.folder, r.quiet, &code);
  if (image == nullptr) return code;
  std::string message;
  if (!sm::packer::validate(r.options, image->size(), &message)) return fail_input(r.image_path + ": " + message);
  return write_and_commit(r, *image, inputs[0].second);
}

int run(const std::vector<std::string>& args) {
  sm::cli::install_interrupt_cleanup();
  if (sm::cli::asks_for_version(args)) {
    sm::cli::print_version();
    return kExitSuccess;
  }
  bool const packing = !args.empty() && args[0] == "pack";
  if ((!args.empty() && sm::cli::is_help(args[0])) || (packing && sm::cli::asks_for_help(args, 1))) {
    print_usage(stdout);
    return kExitSuccess;
  }
  if (!args.empty() && args[0] == "configure") return sm::packer::run_configure(args);
  if (!args.empty() && args[0] == "image") return sm::packer::run_image(args);
  if (!packing) {
    print_usage(stderr);
    return kExitUsage;
  }
  PackRequest r;
  Inputs inputs;
  std::string why;
  if (!pack_request(args, &r, &why) || !check_outputs(r, &inputs, &why) ||
      (!r.stub_path.empty() && !load_stub(r, &why))) {
    return fail_input(why);
  }
  return pack(r, inputs);
}

}  // namespace

#ifdef _WIN32
int wmain(int argc, wchar_t** argv) {
  sm::cli::start_program("mkmedia", sm::cli::remove_registered_files);
  return run(sm::cli::utf8_arguments(argc, argv));
}
#else
int main(int argc, char** argv) {
  sm::cli::start_program("mkmedia", sm::cli::remove_registered_files);
  return run(sm::cli::utf8_arguments(argc, argv));
}
#endif
