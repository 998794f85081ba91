#include "pe/resource_section.h"

#include <algorithm>
#include <cstring>

#include "pe/le_bytes.h"

namespace sm::pe {
namespace {

constexpr size_t kSectionHeaderSize = 40;
constexpr uint32_t kInitializedData = 0x00000040;
constexpr uint32_t kMemoryRead = 0x40000000;

bool refuse(std::string* why, const char* reason) {
  *why = reason;
  return false;
}

uint32_t virtual_end(const Section& s, uint32_t alignment) {
  return align_up(s.virtual_address + std::max(s.virtual_size, s.raw_size), alignment);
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

}  // namespace

bool read_resources(const uint8_t* file, size_t size, const Layout& layout, std::vector<Resource>* resources,
                    std::string* why) {
  resources->clear();
  if (layout.resource_rva == 0) return true;
  int const index = section_of(layout, layout.resource_rva);
  if (index < 0) return refuse(why, "has a resource directory outside its sections");
  Section const& s = layout.sections[size_t(index)];
  if (uint64_t(s.raw_pointer) + s.raw_size > size) return refuse(why, "is cut short in its resource section");
  return read_resource_tree(file + s.raw_pointer, s.raw_size, s.virtual_address, layout.resource_rva, resources, why);
}

bool replace_resources(const uint8_t* file, size_t size, const Layout& layout, const std::vector<Resource>& resources,
                       std::vector<uint8_t>* out, std::string* why) {
  if (layout.sections_end > size || layout.symbols_offset + layout.symbols_size > size) {
    return refuse(why, "is shorter than its layout says");
  }
  int const current = layout.resource_rva == 0 ? -1 : section_of(layout, layout.resource_rva);
  bool const in_place = is_last(layout, current);
  Section placed{{'.', 'r', 's', 'r', 'c', 0, 0, 0}, 0, 0, 0, 0, kInitializedData | kMemoryRead};
  size_t header = layout.section_table_offset + layout.sections.size() * kSectionHeaderSize;
  uint32_t initialized_before = 0;
  if (in_place) {
    placed = layout.sections[size_t(current)];
    header -= kSectionHeaderSize;
    if ((placed.characteristics & kInitializedData) != 0) initialized_before = placed.raw_size;
  } else {
    uint32_t end = 0;
    for (Section const& s : layout.sections) end = std::max(end, virtual_end(s, layout.section_alignment));
    placed.virtual_address = end;
    placed.raw_pointer = align_up(uint32_t(layout.sections_end), layout.file_alignment);
    if (header + kSectionHeaderSize > layout.size_of_headers ||
        std::any_of(file + header, file + header + kSectionHeaderSize, [](uint8_t b) { return b != 0; })) {
      return refuse(why, "has no room in its headers for another section");
    }
  }
  std::vector<uint8_t> const tree = build_resource_tree(resources, placed.virtual_address);
  placed.virtual_size = uint32_t(tree.size());
  placed.raw_size = align_up(uint32_t(tree.size()), layout.file_alignment);
  if (uint64_t(placed.raw_pointer) + placed.raw_size + layout.symbols_size > 0x7FFFFFFF ||
      uint64_t(placed.virtual_address) + align_up(placed.virtual_size, layout.section_alignment) > 0xFFFFFFFFu) {
    return refuse(why, "would grow beyond the size of an executable");
  }

  out->assign(file, file + std::min<uint64_t>(placed.raw_pointer, layout.sections_end));
  out->resize(placed.raw_pointer, 0);
  out->insert(out->end(), tree.begin(), tree.end());
  out->resize(size_t(placed.raw_pointer) + placed.raw_size, 0);
  uint8_t* b = out->data();
  if (layout.symbols_size != 0) {
    put32(b + layout.coff_offset + 8, uint32_t(out->size()));
    out->insert(out->end(), file + layout.symbols_offset, file + layout.symbols_offset + layout.symbols_size);
    b = out->data();
  }

  uint8_t* h = b + header;
  memcpy(h, placed.name, 8);
  put32(h + 8, placed.virtual_size);
  put32(h + 12, placed.virtual_address);
  put32(h + 16, placed.raw_size);
  put32(h + 20, placed.raw_pointer);
  put32(h + 36, placed.characteristics);
  if (!in_place) put16(b + layout.coff_offset + 2, uint32_t(layout.sections.size() + 1));

  uint8_t* opt = b + layout.optional_offset;
  put32(opt + 8, get32(opt + 8) - initialized_before + placed.raw_size);
  uint32_t image_end = virtual_end(placed, layout.section_alignment);
  for (size_t i = 0; i < layout.sections.size(); ++i) {
    if (in_place && int(i) == current) continue;
    image_end = std::max(image_end, virtual_end(layout.sections[i], layout.section_alignment));
  }
  put32(opt + 56, image_end);
  uint8_t* directory = b + layout.data_directory_offset + 8 * kDirectoryResource;
  put32(directory, placed.virtual_address);
  put32(directory + 4, placed.virtual_size);
  put32(b + layout.checksum_offset, checksum(b, out->size(), layout.checksum_offset));
  return true;
}

}  // namespace sm::pe
