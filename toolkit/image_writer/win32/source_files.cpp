#include "image_writer/source_files.h"

#include <cstring>

#include "base/piece.h"
#include "base/utf.h"
#include "os/file.h"
#include "os/listing.h"
#include "image_writer/names.h"

namespace sm::image {
namespace {

std::string reason(ErrorCode error) {
  switch (error) {
    case kErrorFileNotFound: return "not found";
    case kErrorPathNotFound: return "path not found";
    case kErrorAccessDenied: return "access denied";
    case kErrorSharingViolation: return "in use by another program";
    default: return "Windows error " + std::to_string(error);
  }
}

// UTF-8 of a name; a lone surrogate (which UTF-8 cannot carry) becomes the
// invalid byte 0xFF so that the name check refuses the name.
std::string narrow(const char16_t* text, size_t length) {
  std::string out;
  for (size_t pos = 0; pos < length;) {
    uint32_t const code_point = Utf16Decode(text, length, pos);
    if (code_point == INVALID_CODE_POINT) {
      out.push_back('\xFF');
      continue;
    }
    char bytes[4];
    size_t used = 0;
    Utf8Encode(bytes, sizeof bytes, used, code_point);
    out.append(bytes, used);
  }
  return out;
}

SourceObject object_of(const FileInfo& info) {
  SourceObject object;
  if (info.link_target_unreachable) {
    object.type = ObjectType::kBrokenLink;
    return object;
  }
  object.type = info.is_folder ? ObjectType::kFolder : ObjectType::kFile;
  object.size = info.size;
  object.modified = info.last_write_time;
  object.created = info.creation_time;
  object.identity[0] = info.volume_serial;
  memcpy(&object.identity[1], info.file_id, 16);
  return object;
}

class WindowsFile final : public SourceFile {
 public:
  explicit WindowsFile(FileHandle handle) : handle_(handle) {}
  ~WindowsFile() override { handle_close(handle_); }

  bool size(uint64_t* size, std::string* why) override {
    ErrorCode const error = file_get_size(handle_, size);
    if (error != kOk) *why = reason(error);
    return error == kOk;
  }

  bool read(uint64_t offset, uint8_t* buffer, size_t length, size_t* got, std::string* why) override {
    *got = 0;
    while (*got < length) {
      uint32_t const piece = next_piece(length - *got);
      uint32_t done = 0;
      ErrorCode const error = file_read_at(handle_, offset + *got, buffer + *got, piece, &done);
      if (error != kOk) {
        *why = reason(error);
        return false;
      }
      *got += done;
      if (done < piece) break;
    }
    return true;
  }

  bool hole(uint64_t, uint64_t) override { return false; }

 private:
  FileHandle handle_;
};

}  // namespace

const char kPathSeparator = '\\';

bool describe_source(const std::string& path, SourceObject* object, std::string* why) {
  FileInfo info{};
  ErrorCode const error = path_get_info(to_utf16(path).c_str(), true, &info);
  if (error != kOk) {
    *why = reason(error);
    return false;
  }
  *object = object_of(info);
  return true;
}

bool list_source(const std::string& folder, const std::function<void(std::string_view, const SourceObject&)>& each,
                 std::string* why) {
  Listing* listing = nullptr;
  ErrorCode error = listing_open(&listing, to_utf16(folder).c_str(), 0);
  while (error == kOk) {
    const char16_t* path = nullptr;
    size_t name_offset = 0;
    const FileInfo* info = nullptr;
    error = listing_next(listing, &path, &name_offset, &info);
    if (error != kOk || info == nullptr) continue;
    const char16_t* name = path + name_offset;
    each(narrow(name, std::char_traits<char16_t>::length(name)), object_of(*info));
  }
  listing_release(listing);
  if (error == kErrorNoMoreFiles) return true;
  *why = reason(error);
  return false;
}

std::unique_ptr<SourceFile> open_source_file(const std::string& path, std::string* why) {
  FileHandle handle = kInvalidFileHandle;
  ErrorCode const error = file_open(&handle, to_utf16(path).c_str(), OPEN_READ);
  if (error != kOk) {
    *why = reason(error);
    return nullptr;
  }
  return std::make_unique<WindowsFile>(handle);
}

}  // namespace sm::image
