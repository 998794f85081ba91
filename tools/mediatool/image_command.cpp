#include "image_command.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "base/failure_reason.h"
#include "base/utf.h"
#include "error_text.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace sm {
namespace {

constexpr int kExitOk = 0;
constexpr int kExitDamaged = 1;
constexpr int kExitIncomplete = 3;
constexpr uint32_t kPieceBytes = 4u << 20;

#ifdef _WIN32
std::wstring Wide(const std::string& utf8) {
  std::u16string wide(utf8.size() + 1, u'\0');
  wide.resize(Utf8ToWide(wide.data(), wide.size(), utf8.c_str(), utf8.size()));
  return std::wstring(wide.begin(), wide.end());
}
#endif

FILE* CreateOutput(const std::string& path) {
#ifdef _WIN32
  return _wfopen(Wide(path).c_str(), L"wb");
#else
  return fopen(path.c_str(), "wb");
#endif
}

bool RenameOutput(const std::string& from, const std::string& to) {
#ifdef _WIN32
  return MoveFileExW(Wide(from).c_str(), Wide(to).c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
#else
  return rename(from.c_str(), to.c_str()) == 0;
#endif
}

void RemoveOutput(const std::string& path) {
#ifdef _WIN32
  _wremove(Wide(path).c_str());
#else
  remove(path.c_str());
#endif
}

int WriteFailed(const std::string& path, const std::string& temporary) {
  fprintf(stderr, "mediatool: cannot write %s: %s\n", path.c_str(), strerror(errno));
  RemoveOutput(temporary);
  return kExitIncomplete;
}

}  // namespace

int WriteImage(MediaVolume* volume, const std::string& media, const std::string& output) {
  std::vector<NameSlot> slots;
  for (const char* name : {".$media", "image.iso"})
    slots.push_back({nullptr, 0, name, static_cast<uint32_t>(strlen(name))});
  MediaOpenResult opened{};
  ErrorCode error = volume->open_path(slots.data(), 2, 1, &opened, nullptr);
  if (error != kOk) {
    fprintf(stderr, "mediatool: cannot open the image of %s: error %u (%s)%s\n", media.c_str(),
            static_cast<unsigned>(error), ErrorText(error), ReasonText().c_str());
    return kExitDamaged;
  }
  // Written under another name and renamed when complete: a damaged medium
  // leaves nothing behind under the name asked for.
  std::string const temporary = output + ".partial";
  FILE* out = CreateOutput(temporary);
  if (out == nullptr) return WriteFailed(temporary, temporary);
  std::vector<uint8_t> buffer(kPieceBytes);
  uint64_t const size = opened.entry.size;
  for (uint64_t at = 0; at < size && error == kOk;) {
    uint32_t const want = size - at < kPieceBytes ? static_cast<uint32_t>(size - at) : kPieceBytes;
    uint32_t got = 0;
    error = volume->read(opened.handle, at, buffer.data(), want, &got);
    if (error == kOk && got < want) error = fail(kErrorEndOfFile, "the image is %1 bytes short", size - at - got);
    if (error == kOk && fwrite(buffer.data(), 1, got, out) != got) {
      fclose(out);
      return WriteFailed(temporary, temporary);
    }
    at += got;
  }
  volume->close_handle(opened.handle, kMediaCloseAll);
  if (error != kOk) {
    fclose(out);
    RemoveOutput(temporary);
    fprintf(stderr, "mediatool: %s is damaged or incomplete: error %u (%s)%s; nothing written\n", media.c_str(),
            static_cast<unsigned>(error), ErrorText(error), ReasonText().c_str());
    return kExitDamaged;
  }
  if (fclose(out) != 0) return WriteFailed(temporary, temporary);
  if (!RenameOutput(temporary, output)) return WriteFailed(output, temporary);
  printf("image written: %llu bytes to %s\n", static_cast<unsigned long long>(size), output.c_str());
  return kExitOk;
}

}  // namespace sm
