// Where everything of a UDF 2.01 + ISO 9660 bridge image lies, in 2048-byte
// sectors. The fixed structures come first (volume descriptors, the UDF
// volume sequences, the integrity sequence, the anchor at sector 256); the
// UDF partition starts right after the anchor and holds the file set, the
// ISO 9660 and Joliet path tables and directories, then the UDF metadata
// and then the file data, both in the order the extractor walks the tree,
// so that it reads the image forward; a second anchor ends the image.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "image_writer/tree.h"

namespace sm::image {

inline constexpr uint32_t kSectorBytes = 2048;

// The fixed sectors.
inline constexpr uint32_t kIsoPrimarySector = 16;
inline constexpr uint32_t kIsoJolietSector = 17;
inline constexpr uint32_t kIsoTerminatorSector = 18;
inline constexpr uint32_t kBeginningSector = 19;  // BEA01, NSR03, TEA01 follow
inline constexpr uint32_t kMainSequenceSector = 32;
inline constexpr uint32_t kReserveSequenceSector = 48;
inline constexpr uint32_t kSequenceSectors = 16;
inline constexpr uint32_t kIntegritySector = 64;  // and its terminating descriptor
inline constexpr uint32_t kAnchorSector = 256;
inline constexpr uint32_t kPartitionStart = 257;  // the file set descriptor, then its terminator

// A file's data in one ISO 9660 record and one UDF extent at most.
inline constexpr uint64_t kIsoSectionBytes = 0xFFFFF800;  // 4 GiB - 2 KiB
inline constexpr uint64_t kUdfExtentBytes = 0x3FFFF800;   // 1 GiB - 2 KiB
// Short allocation descriptors that fit an extended file entry and an
// allocation extent descriptor.
inline constexpr uint32_t kEntryDescriptorSlots = (kSectorBytes - 216) / 8;
inline constexpr uint32_t kExtentDescriptorSlots = (kSectorBytes - 24) / 8;

// ISO 9660 allows eight levels of folders; deeper ones are kept.
inline constexpr uint32_t kIsoDeepestLevel = 8;

// One sector of the fixed structures.
enum class Descriptor : uint8_t {
  kIsoPrimary,
  kIsoJoliet,
  kIsoTerminator,
  kBeginning,
  kNsr,
  kEnd,
  kUdfPrimary,
  kImplementationUse,
  kPartition,
  kLogicalVolume,
  kUnallocatedSpace,
  kTerminating,
  kIntegrity,
  kAnchor,
  kFileSet,
  kFileSetTerminating,
};

enum class PieceKind : uint8_t {
  kDescriptor,         // index: a Descriptor
  kPathTable,          // index: 0 and 1 the ISO 9660 L and M tables, 2 and 3 Joliet's
  kIsoDirectory,       // index: a folder
  kJolietDirectory,    // index: a folder
  kUdfDirectory,       // index: a folder (its file identifier descriptors)
  kFileEntry,          // index: an entry
  kAllocationExtents,  // index: a file whose allocation descriptors do not fit its entry
  kFileData,           // index: a file
};

// A run of sectors with one content; sectors no piece covers are zeros.
struct Piece {
  uint32_t first;
  uint32_t count;
  uint32_t index;
  PieceKind kind;
};

struct EntryPlace {
  uint32_t entry_sector = 0;  // the UDF extended file entry
  uint32_t data_sector = 0;   // a file's data, a folder's UDF directory; 0 for no data
  uint32_t folder = 0;        // a folder's index among the folders
  uint32_t iso_name = 0;      // offsets into the name stores
  uint32_t joliet_name = 0;
  uint8_t iso_length = 0;
  uint8_t joliet_length = 0;  // 0: the name itself
};

struct FolderPlace {
  uint32_t entry = 0;
  uint32_t udf_bytes = 0;
  uint32_t iso_sector = 0;
  uint32_t iso_bytes = 0;
  uint32_t joliet_sector = 0;
  uint32_t joliet_bytes = 0;
};

// What the image holds, for the summary line.
struct LayoutCounts {
  uint32_t files = 0;
  uint32_t folders = 0;  // the root included
  uint32_t joliet_changed = 0;
  uint32_t iso_too_deep = 0;
  uint64_t data_bytes = 0;
};

class Layout {
 public:
  // Places a finished tree; false with the reason when it does not fit.
  bool build(const Tree& tree, std::string* why);

  uint32_t sector_count() const { return sector_count_; }
  uint32_t partition_sectors() const { return sector_count_ - 1 - kPartitionStart; }
  const std::vector<Piece>& pieces() const { return pieces_; }
  const EntryPlace& place(uint32_t entry) const { return places_[entry]; }
  const FolderPlace& folder(uint32_t folder) const { return folders_[folder]; }
  uint32_t path_table_sector(uint32_t table) const { return path_table_sectors_[table]; }
  uint32_t path_table_bytes(bool joliet) const { return path_table_bytes_[joliet ? 1 : 0]; }
  // The first allocation extent descriptor of a file that needs them.
  uint32_t extents_sector(uint32_t entry) const;
  const LayoutCounts& counts() const { return counts_; }

  std::string_view iso_name(uint32_t entry) const;
  std::u16string joliet_name(uint32_t entry) const;
  // The record identifier on either side: a file's name gets ";1".
  std::string iso_identifier(uint32_t entry) const;
  std::u16string joliet_identifier(uint32_t entry) const;
  // A folder's children in ISO 9660 order (by identifier, space-padded).
  std::vector<uint32_t> iso_order(uint32_t folder_entry, bool joliet) const;
  // The folders in path table order (by level, parent and identifier).
  std::vector<uint32_t> path_table_order(bool joliet) const;

 private:
  void name_children(uint32_t folder_entry);
  void sort_iso(std::vector<uint32_t>& entries, bool joliet) const;
  uint32_t directory_bytes(uint32_t folder_entry, bool joliet) const;
  uint32_t path_table_size(bool joliet) const;
  void add_piece(PieceKind kind, uint32_t index, uint64_t sectors);
  void place_udf_folder(uint32_t folder_entry);

  const Tree* tree_ = nullptr;
  std::vector<EntryPlace> places_;
  std::vector<FolderPlace> folders_;
  std::vector<Piece> pieces_;
  std::vector<std::pair<uint32_t, uint32_t>> extents_;  // entry, first sector
  std::string iso_names_;
  std::u16string joliet_names_;
  uint32_t path_table_sectors_[4] = {};
  uint32_t path_table_bytes_[2] = {};
  uint64_t cursor_ = 0;
  uint32_t sector_count_ = 0;
  LayoutCounts counts_;
};

// Sections a file takes on the ISO 9660 side, and extents on the UDF side.
uint64_t iso_sections(uint64_t size);
uint64_t udf_extents(uint64_t size);
// Allocation extent descriptors a file of that many extents needs.
uint32_t allocation_extent_sectors(uint64_t extents);

// Calls enter(folder) for each folder and file(entry) for each file in the
// order the extractor walks the tree: a folder's children in order, each
// folder's subtree before its next sibling.
template <typename Enter, typename File>
void walk_tree(const Tree& tree, Enter enter, File file) {
  std::vector<std::pair<uint32_t, uint32_t>> stack{{0, 0}};
  enter(0u);
  while (!stack.empty()) {
    uint32_t const folder = stack.back().first;
    uint32_t const k = stack.back().second;
    if (k == tree[folder].child_count) {
      stack.pop_back();
      continue;
    }
    ++stack.back().second;
    uint32_t const child = tree[folder].first_child + k;
    if (tree[child].kind == kFolder) {
      enter(child);
      stack.emplace_back(child, 0);
    } else {
      file(child);
    }
  }
}

}  // namespace sm::image
