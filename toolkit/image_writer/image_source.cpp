#include "image_writer/image_source.h"

#include <algorithm>
#include <cstring>

namespace sm::image {

ImageSource::ImageSource(const Tree& tree, const Layout& layout, const VolumeSettings& volume, FileData& files)
    : plan_{tree, layout, volume}, files_(files) {}

const Piece* ImageSource::piece_at(uint64_t sector) const {
  const std::vector<Piece>& pieces = plan_.layout.pieces();
  auto it = std::upper_bound(pieces.begin(), pieces.end(), sector,
                             [](uint64_t s, const Piece& piece) { return s < piece.first; });
  if (it != pieces.begin() && sector < uint64_t{(it - 1)->first} + (it - 1)->count) return &*(it - 1);
  return it == pieces.end() ? nullptr : &*it;
}

const std::vector<uint8_t>& ImageSource::made(const Piece& piece) {
  if (made_piece_ == &piece) return made_bytes_;
  made_piece_ = &piece;
  made_bytes_.assign(size_t{piece.count} * kSectorBytes, 0);
  uint8_t* const out = made_bytes_.data();
  switch (piece.kind) {
    case PieceKind::kDescriptor: {
      auto const which = static_cast<Descriptor>(piece.index);
      bool const iso =
          which == Descriptor::kIsoPrimary || which == Descriptor::kIsoJoliet || which == Descriptor::kIsoTerminator;
      if (iso) {
        iso_descriptor(plan_, which, out);
      } else {
        udf_descriptor(plan_, which, piece.first, out);
      }
      break;
    }
    case PieceKind::kPathTable: iso_path_table(plan_, piece.index, out); break;
    case PieceKind::kIsoDirectory: iso_directory(plan_, piece.index, false, out); break;
    case PieceKind::kJolietDirectory: iso_directory(plan_, piece.index, true, out); break;
    case PieceKind::kUdfDirectory: udf_directory(plan_, piece.index, out); break;
    case PieceKind::kFileEntry: udf_file_entry(plan_, piece.index, out); break;
    case PieceKind::kAllocationExtents: udf_allocation_extents(plan_, piece.index, out); break;
    case PieceKind::kFileData: break;  // read from the file, never made
  }
  return made_bytes_;
}

bool ImageSource::read(uint64_t offset, uint8_t* buffer, size_t length, std::string* why) {
  while (length > 0) {
    const Piece* piece = piece_at(offset / kSectorBytes);
    uint64_t const start = piece != nullptr ? uint64_t{piece->first} * kSectorBytes : size();
    size_t n;
    if (offset < start) {  // a gap between the structures
      n = static_cast<size_t>(std::min<uint64_t>(length, start - offset));
      memset(buffer, 0, n);
    } else {
      uint64_t const end = (uint64_t{piece->first} + piece->count) * kSectorBytes;
      uint64_t const within = offset - start;
      n = static_cast<size_t>(std::min<uint64_t>(length, end - offset));
      if (piece->kind == PieceKind::kFileData) {
        uint64_t const size = plan_.tree[piece->index].size;
        size_t const held = within < size ? static_cast<size_t>(std::min<uint64_t>(n, size - within)) : 0;
        if (held != 0 && !files_.read(piece->index, within, buffer, held, why)) return false;
        memset(buffer + held, 0, n - held);  // the rest of the last sector
      } else {
        memcpy(buffer, made(*piece).data() + within, n);
      }
    }
    offset += n;
    buffer += n;
    length -= n;
  }
  return true;
}

bool ImageSource::known_zero(uint64_t offset, uint64_t length) {
  while (length > 0) {
    const Piece* piece = piece_at(offset / kSectorBytes);
    uint64_t const start = piece != nullptr ? uint64_t{piece->first} * kSectorBytes : size();
    uint64_t n;
    if (offset < start) {
      n = std::min(length, start - offset);
    } else {
      if (piece->kind != PieceKind::kFileData) return false;
      uint64_t const end = (uint64_t{piece->first} + piece->count) * kSectorBytes;
      uint64_t const within = offset - start;
      uint64_t const size = plan_.tree[piece->index].size;
      n = std::min(length, end - offset);
      uint64_t const held = within < size ? std::min(n, size - within) : 0;
      if (held != 0 && !files_.known_zero(piece->index, within, held)) return false;
    }
    offset += n;
    length -= n;
  }
  return true;
}

}  // namespace sm::image
