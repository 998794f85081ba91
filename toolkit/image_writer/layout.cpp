#include "image_writer/layout.h"

#include <algorithm>

#include "image_writer/iso_format.h"
#include "image_writer/names.h"
#include "image_writer/udf_format.h"

namespace sm::image {
namespace {

constexpr uint32_t kMaxPathTableFolders = 0xFFFF;  // a path table's parent numbers are 16-bit
constexpr uint32_t kDotRecordBytes = 34;           // the records of the folder itself and its parent

uint64_t sectors_for(uint64_t bytes) { return (bytes + kSectorBytes - 1) / kSectorBytes; }

// Identifiers compare as ISO 9660 orders directory records: the parts
// before and after the first dot each padded with spaces.
template <typename Char>
int compare_padded(std::basic_string_view<Char> a, std::basic_string_view<Char> b) {
  for (size_t i = 0; i < std::max(a.size(), b.size()); ++i) {
    uint32_t const x = i < a.size() ? static_cast<uint32_t>(a[i]) : 0x20;
    uint32_t const y = i < b.size() ? static_cast<uint32_t>(b[i]) : 0x20;
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

template <typename Char>
bool iso_less(std::basic_string_view<Char> a, std::basic_string_view<Char> b) {
  size_t const da = std::min(a.find(Char('.')), a.size()), db = std::min(b.find(Char('.')), b.size());
  int const names = compare_padded(a.substr(0, da), b.substr(0, db));
  if (names != 0) return names < 0;
  return compare_padded(a.substr(da), b.substr(db)) < 0;
}

}  // namespace

uint64_t iso_sections(uint64_t size) { return size == 0 ? 1 : (size + kIsoSectionBytes - 1) / kIsoSectionBytes; }

uint64_t udf_extents(uint64_t size) { return (size + kUdfExtentBytes - 1) / kUdfExtentBytes; }

uint32_t allocation_extent_sectors(uint64_t extents) {
  if (extents <= kEntryDescriptorSlots) return 0;
  // The entry keeps one slot for the pointer to the first extent, each full
  // extent one for the pointer to the next.
  uint64_t rest = extents - (kEntryDescriptorSlots - 1);
  uint32_t sectors = 1;
  for (; rest > kExtentDescriptorSlots; rest -= kExtentDescriptorSlots - 1) ++sectors;
  return sectors;
}

std::string_view Layout::iso_name(uint32_t entry) const {
  const EntryPlace& place = places_[entry];
  return std::string_view(iso_names_).substr(place.iso_name, place.iso_length);
}

std::u16string Layout::joliet_name(uint32_t entry) const {
  const EntryPlace& place = places_[entry];
  if (place.joliet_length == 0) return to_utf16(tree_->name(entry));
  return joliet_names_.substr(place.joliet_name, place.joliet_length);
}

std::string Layout::iso_identifier(uint32_t entry) const {
  std::string identifier(iso_name(entry));
  if ((*tree_)[entry].kind == kFile) identifier += ";1";
  return identifier;
}

std::u16string Layout::joliet_identifier(uint32_t entry) const {
  std::u16string identifier = joliet_name(entry);
  if ((*tree_)[entry].kind == kFile) identifier += u";1";
  return identifier;
}

std::vector<uint32_t> Layout::iso_order(uint32_t folder_entry, bool joliet) const {
  const Entry& folder = (*tree_)[folder_entry];
  std::vector<uint32_t> order(folder.child_count);
  for (uint32_t k = 0; k < folder.child_count; ++k) order[k] = folder.first_child + k;
  sort_iso(order, joliet);
  return order;
}

void Layout::sort_iso(std::vector<uint32_t>& entries, bool joliet) const {
  if (!joliet) {
    std::sort(entries.begin(), entries.end(),
              [&](uint32_t a, uint32_t b) { return iso_less(iso_name(a), iso_name(b)); });
    return;
  }
  std::vector<std::pair<std::u16string, uint32_t>> named;
  for (uint32_t entry : entries) named.emplace_back(joliet_name(entry), entry);
  std::sort(named.begin(), named.end(), [](const auto& a, const auto& b) {
    return iso_less(std::u16string_view(a.first), std::u16string_view(b.first));
  });
  for (size_t k = 0; k < named.size(); ++k) entries[k] = named[k].second;
}

std::vector<uint32_t> Layout::path_table_order(bool joliet) const {
  // Breadth first, each folder's subfolders in identifier order: by level,
  // then by parent number, then by identifier.
  std::vector<uint32_t> order{0};
  for (size_t at = 0; at < order.size(); ++at) {
    const Entry& folder = (*tree_)[order[at]];
    std::vector<uint32_t> subfolders;
    for (uint32_t k = 0; k < folder.child_count; ++k) {
      if ((*tree_)[folder.first_child + k].kind == kFolder) subfolders.push_back(folder.first_child + k);
    }
    sort_iso(subfolders, joliet);
    order.insert(order.end(), subfolders.begin(), subfolders.end());
  }
  return order;
}

uint32_t Layout::extents_sector(uint32_t entry) const {
  auto const it = std::lower_bound(extents_.begin(), extents_.end(), std::make_pair(entry, 0u));
  return it != extents_.end() && it->first == entry ? it->second : 0;
}

void Layout::name_children(uint32_t folder_entry) {
  const Entry& folder = (*tree_)[folder_entry];
  std::vector<ChildName> children;
  for (uint32_t k = 0; k < folder.child_count; ++k) {
    uint32_t const child = folder.first_child + k;
    children.push_back({tree_->name(child), (*tree_)[child].kind == kFolder});
  }
  std::vector<std::string> const iso = iso_names(children);
  std::vector<std::u16string> const joliet = joliet_names(children);
  for (uint32_t k = 0; k < folder.child_count; ++k) {
    EntryPlace& place = places_[folder.first_child + k];
    place.iso_name = static_cast<uint32_t>(iso_names_.size());
    place.iso_length = static_cast<uint8_t>(iso[k].size());
    iso_names_ += iso[k];
    if (joliet[k] == to_utf16(children[k].utf8)) continue;
    place.joliet_name = static_cast<uint32_t>(joliet_names_.size());
    place.joliet_length = static_cast<uint8_t>(joliet[k].size());
    joliet_names_ += joliet[k];
    ++counts_.joliet_changed;
  }
}

uint32_t Layout::directory_bytes(uint32_t folder_entry, bool joliet) const {
  uint64_t at = 2 * kDotRecordBytes;
  for (uint32_t child : iso_order(folder_entry, joliet)) {
    size_t const identifier = joliet ? 2 * joliet_identifier(child).size() : iso_identifier(child).size();
    uint32_t const record = iso::record_length(identifier);
    uint64_t const records = (*tree_)[child].kind == kFile ? iso_sections((*tree_)[child].size) : 1;
    for (uint64_t r = 0; r < records; ++r) at = iso::record_position(static_cast<uint32_t>(at), record) + record;
  }
  return static_cast<uint32_t>(sectors_for(at) * kSectorBytes);
}

uint32_t Layout::path_table_size(bool joliet) const {
  uint64_t bytes = 0;
  for (uint32_t folder : path_table_order(joliet)) {
    size_t const identifier = folder == 0 ? 1 : joliet ? 2 * joliet_name(folder).size() : iso_name(folder).size();
    bytes += iso::path_record_length(identifier);
  }
  return static_cast<uint32_t>(bytes);
}

void Layout::add_piece(PieceKind kind, uint32_t index, uint64_t sectors) {
  // Past 2^32 sectors the image is refused at the end; nothing here is read then.
  if (sectors != 0) pieces_.push_back({static_cast<uint32_t>(cursor_), static_cast<uint32_t>(sectors), index, kind});
  cursor_ += sectors;
}

void Layout::place_udf_folder(uint32_t folder_entry) {
  const Entry& folder = (*tree_)[folder_entry];
  FolderPlace& place = folders_[places_[folder_entry].folder];
  uint64_t bytes = udf::fid_length(0);  // the parent's descriptor
  for (uint32_t k = 0; k < folder.child_count; ++k) {
    bytes += udf::fid_length(udf_identifier(tree_->name(folder.first_child + k)).size());
  }
  place.udf_bytes = static_cast<uint32_t>(bytes);
  places_[folder_entry].data_sector = static_cast<uint32_t>(cursor_);
  add_piece(PieceKind::kUdfDirectory, places_[folder_entry].folder, sectors_for(bytes));
  for (uint32_t k = 0; k < folder.child_count; ++k) {
    uint32_t const child = folder.first_child + k;
    places_[child].entry_sector = static_cast<uint32_t>(cursor_);
    add_piece(PieceKind::kFileEntry, child, 1);
    uint32_t const chain = allocation_extent_sectors(udf_extents((*tree_)[child].size));
    if (chain == 0) continue;
    extents_.emplace_back(child, static_cast<uint32_t>(cursor_));
    add_piece(PieceKind::kAllocationExtents, child, chain);
  }
}

bool Layout::build(const Tree& tree, std::string* why) {
  tree_ = &tree;
  places_.assign(tree.size(), EntryPlace{});
  for (uint32_t i = 0; i < tree.size(); ++i) {
    if (tree[i].kind != kFolder) continue;
    places_[i].folder = static_cast<uint32_t>(folders_.size());
    folders_.push_back(FolderPlace{i});
    if (tree[i].depth >= kIsoDeepestLevel) ++counts_.iso_too_deep;
  }
  counts_.folders = static_cast<uint32_t>(folders_.size());
  counts_.files = tree.size() - counts_.folders;
  if (counts_.folders > kMaxPathTableFolders) {
    *why = "the tree has " + std::to_string(counts_.folders) +
           " folders; the path tables of ISO 9660 number at most 65535";
    return false;
  }
  for (const FolderPlace& folder : folders_) name_children(folder.entry);

  for (uint32_t sector = kIsoPrimarySector; sector < kBeginningSector + 3; ++sector) {
    pieces_.push_back({sector, 1, sector - kIsoPrimarySector, PieceKind::kDescriptor});
  }
  for (uint32_t start : {kMainSequenceSector, kReserveSequenceSector}) {
    for (uint32_t k = 0; k < 6; ++k) {
      pieces_.push_back({start + k, 1, static_cast<uint32_t>(Descriptor::kUdfPrimary) + k, PieceKind::kDescriptor});
    }
  }
  pieces_.push_back({kIntegritySector, 1, static_cast<uint32_t>(Descriptor::kIntegrity), PieceKind::kDescriptor});
  pieces_.push_back({kIntegritySector + 1, 1, static_cast<uint32_t>(Descriptor::kTerminating), PieceKind::kDescriptor});
  pieces_.push_back({kAnchorSector, 1, static_cast<uint32_t>(Descriptor::kAnchor), PieceKind::kDescriptor});
  pieces_.push_back({kPartitionStart, 1, static_cast<uint32_t>(Descriptor::kFileSet), PieceKind::kDescriptor});
  pieces_.push_back(
      {kPartitionStart + 1, 1, static_cast<uint32_t>(Descriptor::kFileSetTerminating), PieceKind::kDescriptor});
  cursor_ = kPartitionStart + 2;

  path_table_bytes_[0] = path_table_size(false);
  path_table_bytes_[1] = path_table_size(true);
  for (uint32_t table = 0; table < 4; ++table) {
    path_table_sectors_[table] = static_cast<uint32_t>(cursor_);
    add_piece(PieceKind::kPathTable, table, sectors_for(path_table_bytes_[table / 2]));
  }
  for (bool joliet : {false, true}) {
    walk_tree(
        tree,
        [&](uint32_t folder_entry) {
          FolderPlace& folder = folders_[places_[folder_entry].folder];
          uint32_t const bytes = directory_bytes(folder_entry, joliet);
          (joliet ? folder.joliet_sector : folder.iso_sector) = static_cast<uint32_t>(cursor_);
          (joliet ? folder.joliet_bytes : folder.iso_bytes) = bytes;
          add_piece(joliet ? PieceKind::kJolietDirectory : PieceKind::kIsoDirectory, places_[folder_entry].folder,
                    sectors_for(bytes));
        },
        [](uint32_t) {});
  }

  places_[0].entry_sector = static_cast<uint32_t>(cursor_);
  add_piece(PieceKind::kFileEntry, 0, 1);
  walk_tree(
      tree, [&](uint32_t folder_entry) { place_udf_folder(folder_entry); }, [](uint32_t) {});
  walk_tree(
      tree, [](uint32_t) {},
      [&](uint32_t file) {
        uint64_t const size = tree[file].size;
        counts_.data_bytes += size;
        if (size == 0) return;
        places_[file].data_sector = static_cast<uint32_t>(cursor_);
        add_piece(PieceKind::kFileData, file, sectors_for(size));
      });
  if (cursor_ + 1 >= 0xFFFFFFFFu) {
    *why = "the tree holds more data than a UDF volume of 2048-byte blocks can address (8 TiB)";
    return false;
  }
  std::sort(extents_.begin(), extents_.end());
  add_piece(PieceKind::kDescriptor, static_cast<uint32_t>(Descriptor::kAnchor), 1);
  sector_count_ = static_cast<uint32_t>(cursor_);
  return true;
}

}  // namespace sm::image
