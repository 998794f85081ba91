#include "pe/resource_section.h"

#include <algorithm>
#include <cstring>

#include "base/byte_order.h"

namespace sm::pe {
namespace {

constexpr size_t kSectionHeaderSize = 40;
constexpr uint32_t kInitializedData = 0x00000040;
constexpr uint32_t kMemoryRead = 0x40000000;
// The largest file this rewrite writes, and the end of the address space.
constexpr uint64_t kMaxFileSize = 0x7FFFFFFF;
constexpr uint64_t kAddressLimit = 0xFFFFFFFF;

bool refuse(std::string* why, const char* reason) {
  *why = reason;
  return false;
}

uint64_t virtual_end(const Section& s, uint32_t alignment) {
  return align_up(uint64_t(s.virtual_address) + std::max(s.virtual_size, s.raw_size), alignment);
}

// The resource section can be rewritten where it is when nothing follows it,
// neither in the table, nor in memory, nor in the file.
bool is_last(const Layout& layout, int index) {
  if (index < 0 || size_t(index) + 1 != layout.sections.size()) return false;
  Section const& r = layout.sections[size_t(index)];
  if (r.raw_size == 0 || uint64_t(r.raw_pointer) + r.raw_size != layout.sections_end) return false;
  for (size_t i = 0; i + 1 < layout.sections.size(); ++i) {
    if (layout.sections[i].virtual_address >= r.virtual_address) return false;
  }
  return true;
}

// Whether another data directory (imports, exceptions, debug data, ...)
// points into the section's memory.
bool others_point_into(const uint8_t* file, const Layout& layout, const Section& s) {
  uint64_t const first = s.virtual_address;
  uint64_t const end = first + std::max(s.virtual_size, s.raw_size);
  for (uint32_t i = 0; i < layout.rva_count; ++i) {
    // The certificate table's field is a file offset, not an address.
    if (i == kDirectoryResource || i == kDirectorySecurity) continue;
    const uint8_t* entry = file + layout.data_directory_offset + 8 * size_t(i);
    uint64_t const rva = load_le32(entry);
    uint64_t const size = load_le32(entry + 4);
    if (rva == 0 && size == 0) continue;
    if (rva < end && rva + std::max<uint64_t>(size, 1) > first) return true;
  }
  return false;
}

// Whether every byte of the section belongs to its resource tree: the tree
// starts at its first byte, its memory ends with its file data, no other
// data directory points into it, and nothing but zeros lies outside the
// tree's directories, names and data. Only then may a rewrite replace it.
bool owned_by_tree(const uint8_t* file, const Layout& layout, const Section& s) {
  if (layout.resource_rva != s.virtual_address || s.virtual_size > s.raw_size) return false;
  if (others_point_into(file, layout, s)) return false;
  const uint8_t* bytes = file + s.raw_pointer;
  std::vector<Resource> resources;
  ByteRanges used;
  std::string ignored;
  if (!read_resource_tree(bytes, s.raw_size, s.virtual_address, layout.resource_rva, &resources, &ignored, &used)) {
    return false;
  }
  size_t at = 0;
  used.emplace_back(s.raw_size, s.raw_size);
  for (auto const& [first, end] : used) {
    if (std::any_of(bytes + at, bytes + first, [](uint8_t b) { return b != 0; })) return false;
    at = end;
  }
  return true;
}

}  // namespace

bool read_resources(const uint8_t* file, size_t size, const Layout& layout, std::vector<Resource>* resources,
                    std::string* why) {
  resources->clear();
  if (layout.resource_rva == 0) return true;
  int const index = section_of(layout, layout.resource_rva);
  if (index < 0) return refuse(why, "has a resource directory outside its sections");
  Section const& s = layout.sections[size_t(index)];
  if (uint64_t(s.raw_pointer) + s.raw_size > size) return refuse(why, "is cut short in its resource section");
  std::string reason;
  if (read_resource_tree(file + s.raw_pointer, s.raw_size, s.virtual_address, layout.resource_rva, resources,
                         &reason)) {
    return true;
  }
  *why = "has resources that cannot be read: " + reason;
  return false;
}

bool replace_resources(const uint8_t* file, size_t size, const Layout& layout, const std::vector<Resource>& resources,
                       std::vector<uint8_t>* out, std::string* why) {
  if (layout.sections_end > size || layout.symbols_offset + layout.symbols_size > size) {
    return refuse(why, "is shorter than its layout says");
  }
  if (size > kMaxFileSize) return refuse(why, "is larger than an executable can be");
  int const current = layout.resource_rva == 0 ? -1 : section_of(layout, layout.resource_rva);
  bool const in_place = is_last(layout, current) && owned_by_tree(file, layout, layout.sections[size_t(current)]);
  Section placed{{'.', 'r', 's', 'r', 'c', 0, 0, 0}, 0, 0, 0, 0, kInitializedData | kMemoryRead};
  size_t header = layout.section_table_offset + layout.sections.size() * kSectionHeaderSize;
  uint32_t initialized_before = 0;
  if (in_place) {
    placed = layout.sections[size_t(current)];
    header -= kSectionHeaderSize;
    if ((placed.characteristics & kInitializedData) != 0) initialized_before = placed.raw_size;
  } else {
    uint64_t end = 0;
    for (Section const& s : layout.sections) end = std::max(end, virtual_end(s, layout.section_alignment));
    uint64_t const raw_pointer = align_up(layout.sections_end, layout.file_alignment);
    if (end > kAddressLimit || raw_pointer > kMaxFileSize) return refuse(why, "has no room for another section");
    placed.virtual_address = uint32_t(end);
    placed.raw_pointer = uint32_t(raw_pointer);
    if (layout.sections.size() >= kMaxSections || header + kSectionHeaderSize > layout.size_of_headers ||
        std::any_of(file + header, file + header + kSectionHeaderSize, [](uint8_t b) { return b != 0; })) {
      return refuse(why, "has no room in its headers for another section");
    }
  }
  std::vector<uint8_t> tree;
  if (!build_resource_tree(resources, placed.virtual_address, &tree, why)) return false;
  uint64_t const raw_size = align_up(tree.size(), layout.file_alignment);
  if (placed.raw_pointer + raw_size + layout.symbols_size > kMaxFileSize ||
      align_up(placed.virtual_address + raw_size, layout.section_alignment) > kAddressLimit) {
    return refuse(why, "would grow beyond the size of an executable");
  }
  placed.virtual_size = uint32_t(tree.size());
  placed.raw_size = uint32_t(raw_size);
  uint64_t image_end = virtual_end(placed, layout.section_alignment);
  for (size_t i = 0; i < layout.sections.size(); ++i) {
    if (in_place && int(i) == current) continue;
    image_end = std::max(image_end, virtual_end(layout.sections[i], layout.section_alignment));
  }
  // The initialised data size only informs: a stub that counts less than its
  // resource section holds does not make it wrap.
  uint32_t const initialized_field = load_le32(file + layout.optional_offset + 8);
  uint64_t const initialized =
      (initialized_field > initialized_before ? initialized_field - initialized_before : 0) + raw_size;
  if (initialized > kAddressLimit || image_end > kAddressLimit) {
    return refuse(why, "would grow beyond the size of an executable");
  }

  out->assign(file, file + std::min<uint64_t>(placed.raw_pointer, layout.sections_end));
  out->resize(placed.raw_pointer, 0);
  out->insert(out->end(), tree.begin(), tree.end());
  out->resize(size_t(placed.raw_pointer) + placed.raw_size, 0);
  uint8_t* b = out->data();
  if (layout.symbols_size != 0) {
    store_le32(b + layout.coff_offset + 8, uint32_t(out->size()));
    out->insert(out->end(), file + layout.symbols_offset, file + layout.symbols_offset + layout.symbols_size);
    b = out->data();
  }

  uint8_t* h = b + header;
  memcpy(h, placed.name, 8);
  store_le32(h + 8, placed.virtual_size);
  store_le32(h + 12, placed.virtual_address);
  store_le32(h + 16, placed.raw_size);
  store_le32(h + 20, placed.raw_pointer);
  store_le32(h + 36, placed.characteristics);
  if (!in_place) store_le16(b + layout.coff_offset + 2, uint16_t(layout.sections.size() + 1));

  uint8_t* opt = b + layout.optional_offset;
  store_le32(opt + 8, uint32_t(initialized));
  store_le32(opt + 56, uint32_t(image_end));
  uint8_t* directory = b + layout.data_directory_offset + 8 * kDirectoryResource;
  store_le32(directory, placed.virtual_address);
  store_le32(directory + 4, placed.virtual_size);
  store_le32(b + layout.checksum_offset, checksum(b, out->size(), layout.checksum_offset));
  return true;
}

}  // namespace sm::pe
