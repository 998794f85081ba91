#include "image_command.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "cli/errors.h"
#include "cli/exit_codes.h"
#include "cli/file_guard.h"

namespace sm {
namespace {

constexpr uint32_t kPieceBytes = 4u << 20;

int WriteFailed(const std::string& path, const std::string& temporary) {
  int const code = cli::print_problem("cannot write " + path + ": " + cli::system_reason(), cli::kExitIncomplete);
  cli::remove_file(temporary);
  return code;
}

}  // namespace

int WriteImage(MediaVolume* volume, const std::string& media, const std::string& output) {
  std::vector<NameSlot> slots;
  for (const char* name : {".$media", "image.iso"})
    slots.push_back({nullptr, 0, name, static_cast<uint32_t>(strlen(name))});
  MediaOpenResult opened{};
  ErrorCode error = volume->open_path(slots.data(), 2, 1, &opened, nullptr);
  if (error != kOk) return cli::print_failure("cannot open the image of " + media, error);
  // Written under another name and renamed when complete: a damaged medium
  // leaves nothing behind under the name asked for.
  std::string const temporary = output + ".partial";
  FILE* out = cli::open_file(temporary, "wb");
  if (out == nullptr) return WriteFailed(temporary, temporary);
  std::vector<uint8_t> buffer(kPieceBytes);
  uint64_t const size = opened.entry.size;
  for (uint64_t at = 0; at < size && error == kOk;) {
    uint32_t const want = size - at < kPieceBytes ? static_cast<uint32_t>(size - at) : kPieceBytes;
    uint32_t got = 0;
    error = volume->read(opened.handle, at, buffer.data(), want, &got);
    if (error == kOk && got < want) error = kErrorEndOfFile;
    if (error == kOk && fwrite(buffer.data(), 1, got, out) != got) {
      fclose(out);
      return WriteFailed(temporary, temporary);
    }
    at += got;
  }
  volume->close_handle(opened.handle, kMediaCloseAll);
  if (error != kOk) {
    fclose(out);
    cli::remove_file(temporary);
    return cli::print_failure(media + " is damaged or incomplete", error, "; nothing written");
  }
  if (fclose(out) != 0) return WriteFailed(temporary, temporary);
  if (!cli::rename_file(temporary, output)) return WriteFailed(output, temporary);
  printf("image written: %llu bytes to %s\n", static_cast<unsigned long long>(size), output.c_str());
  return cli::kExitSuccess;
}

}  // namespace sm
