// The bytes of an image at any offset, made on demand: the structures from
// the tree and its layout (the one piece last asked for is kept), the file
// data from the files themselves. Nothing of the image is ever kept whole,
// in memory or on disk.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "image_writer/image_plan.h"

namespace sm::image {

// Where the files' bytes come from.
class FileData {
 public:
  virtual ~FileData() = default;
  // Reads `length` bytes of file `entry` from `offset`, all of which lie
  // within its size; false with the reason in *why.
  virtual bool read(uint32_t entry, uint64_t offset, uint8_t* buffer, size_t length, std::string* why) = 0;
  // True when those bytes are known to be zeros without reading them.
  virtual bool known_zero(uint32_t entry, uint64_t offset, uint64_t length) {
    (void)entry, (void)offset, (void)length;
    return false;
  }
};

class ImageSource {
 public:
  ImageSource(const Tree& tree, const Layout& layout, const VolumeSettings& volume, FileData& files);

  uint64_t size() const { return uint64_t{plan_.layout.sector_count()} * kSectorBytes; }
  // Image bytes [offset, offset + length), which lie within the size; false
  // with the reason when a file cannot be read as it was found.
  bool read(uint64_t offset, uint8_t* buffer, size_t length, std::string* why);
  // True when the range is known to hold only zeros (gaps between the
  // structures, holes of sparse files) without reading it.
  bool known_zero(uint64_t offset, uint64_t length);

 private:
  // The piece that covers `sector`, or else the first one after it (null
  // when none follows).
  const Piece* piece_at(uint64_t sector) const;
  const std::vector<uint8_t>& made(const Piece& piece);

  ImagePlan plan_;
  FileData& files_;
  const Piece* made_piece_ = nullptr;
  std::vector<uint8_t> made_bytes_;
};

}  // namespace sm::image
