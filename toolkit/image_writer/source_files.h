// The source folder as the platform shows it: listings with what each
// object is, and files opened for reading. POSIX calls on Linux (they tell
// FIFOs, sockets and devices apart and give birth times), the os module's
// listings and files on Windows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace sm::image {

enum class ObjectType : uint8_t {
  kFile,
  kFolder,
  kSpecial,     // a FIFO, socket or device
  kBrokenLink,  // a link whose target cannot be reached
};

struct SourceObject {
  ObjectType type = ObjectType::kFile;
  bool readable = true;  // files: may be opened for reading; folders: listed
  uint64_t size = 0;
  int64_t modified = 0;       // file times
  int64_t created = 0;        // 0 where the platform does not tell
  uint64_t identity[3] = {};  // volume and object: one folder reached again on one path is a loop
};

// The separator of the platform's paths.
extern const char kPathSeparator;

// The object at `path`, links followed; false with the reason.
bool describe_source(const std::string& path, SourceObject* object, std::string* why);

// Calls `each` with every name in the folder and the object it names (links
// followed); false with the reason when the folder cannot be listed. Names
// come as UTF-8; on Windows a name that is not valid UTF-16 comes with an
// invalid byte so that the name check refuses it.
bool list_source(const std::string& folder, const std::function<void(std::string_view, const SourceObject&)>& each,
                 std::string* why);

class SourceFile {
 public:
  virtual ~SourceFile() = default;
  virtual bool size(uint64_t* size, std::string* why) = 0;
  // Reads up to `length` bytes at `offset`; *got is short only at the end.
  virtual bool read(uint64_t offset, uint8_t* buffer, size_t length, size_t* got, std::string* why) = 0;
  // True when the range is a hole of a sparse file: zeros, never stored.
  virtual bool hole(uint64_t offset, uint64_t length) = 0;
};

// Opens a file for reading; null with the reason.
std::unique_ptr<SourceFile> open_source_file(const std::string& path, std::string* why);

}  // namespace sm::image
