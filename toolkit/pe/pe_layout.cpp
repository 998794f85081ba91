#include "pe/pe_layout.h"

#include <cstring>

#include "base/byte_order.h"

namespace sm::pe {
namespace {

constexpr uint16_t kMagicPe32 = 0x10B;
constexpr uint16_t kMagicPe32Plus = 0x20B;
constexpr size_t kSectionHeaderSize = 40;
constexpr size_t kSymbolSize = 18;

bool refuse(std::string* why, const char* reason) {
  *why = reason;
  return false;
}

bool is_power_of_two(uint32_t v) { return v != 0 && (v & (v - 1)) == 0; }

// Bytes after the sections are allowed only when they are exactly the COFF
// symbol table and its string table, which the file header points at.
bool read_symbols(const uint8_t* file, size_t size, Layout* layout, std::string* why) {
  uint32_t const pointer = load_le32(file + layout->coff_offset + 8);
  uint32_t const count = load_le32(file + layout->coff_offset + 12);
  if (size == layout->sections_end) return true;
  if (pointer == 0 || pointer < layout->sections_end) {
    return refuse(why, "carries data appended after its sections (an attached image or other overlay)");
  }
  uint64_t const strings = uint64_t(pointer) + uint64_t(count) * kSymbolSize;
  if (pointer != layout->sections_end || strings + 4 > size || strings + load_le32(file + strings) != size) {
    return refuse(why, "carries data appended after its sections (an attached image or other overlay)");
  }
  layout->symbols_offset = pointer;
  layout->symbols_size = size - pointer;
  return true;
}

bool read_sections(const uint8_t* file, size_t size, Layout* layout, std::string* why) {
  uint16_t const count = load_le16(file + layout->coff_offset + 2);
  if (count == 0 || count > kMaxSections) return refuse(why, "has a section count this tool does not understand");
  size_t const table_end = layout->section_table_offset + count * kSectionHeaderSize;
  if (table_end > size || table_end > layout->size_of_headers) return refuse(why, "is cut short in its section table");
  layout->sections_end = layout->size_of_headers;
  for (size_t i = 0; i < count; ++i) {
    const uint8_t* h = file + layout->section_table_offset + i * kSectionHeaderSize;
    Section s;
    memcpy(s.name, h, 8);
    s.virtual_size = load_le32(h + 8);
    s.virtual_address = load_le32(h + 12);
    s.raw_size = load_le32(h + 16);
    s.raw_pointer = load_le32(h + 20);
    s.characteristics = load_le32(h + 36);
    uint64_t const end = uint64_t(s.raw_pointer) + s.raw_size;
    if (s.raw_size != 0 && end > size) return refuse(why, "is cut short: a section lies beyond the end of the file");
    if (s.raw_size != 0 && s.raw_pointer < layout->size_of_headers) {
      return refuse(why, "has a section inside its headers, which this tool does not understand");
    }
    if (s.raw_size != 0 && end > layout->sections_end) layout->sections_end = end;
    layout->sections.push_back(s);
  }
  return true;
}

}  // namespace

bool read_layout(const uint8_t* file, size_t size, Layout* layout, std::string* why) {
  *layout = Layout{};
  if (size < 64 || file[0] != 'M' || file[1] != 'Z') return refuse(why, "is not a PE executable");
  uint32_t const pe = load_le32(file + 60);
  if (uint64_t(pe) + 24 > size) return refuse(why, "is not a PE executable, or is cut short in its headers");
  if (memcmp(file + pe, "PE\0\0", 4) != 0) return refuse(why, "is not a PE executable");
  layout->coff_offset = pe + 4;
  layout->optional_offset = pe + 24;
  uint16_t const optional_size = load_le16(file + layout->coff_offset + 16);
  layout->section_table_offset = layout->optional_offset + optional_size;
  if (layout->optional_offset + 2 > size) return refuse(why, "is cut short in its headers");
  uint16_t const magic = load_le16(file + layout->optional_offset);
  if (magic != kMagicPe32 && magic != kMagicPe32Plus) {
    return refuse(why, "has an optional header this tool does not understand (neither PE32 nor PE32+)");
  }
  layout->pe32plus = magic == kMagicPe32Plus;
  size_t const directories = layout->pe32plus ? 112 : 96;
  if (optional_size < directories || layout->section_table_offset > size) {
    return refuse(why, "is cut short in its optional header");
  }
  const uint8_t* opt = file + layout->optional_offset;
  layout->section_alignment = load_le32(opt + 32);
  layout->file_alignment = load_le32(opt + 36);
  layout->size_of_headers = load_le32(opt + 60);
  layout->checksum_offset = layout->optional_offset + 64;
  layout->rva_count = load_le32(opt + directories - 4);
  layout->data_directory_offset = layout->optional_offset + directories;
  if (layout->rva_count <= kDirectorySecurity || directories + uint64_t(layout->rva_count) * 8 > optional_size) {
    return refuse(why, "has too few data directories for resources and a certificate table");
  }
  if (!is_power_of_two(layout->file_alignment) || !is_power_of_two(layout->section_alignment) ||
      layout->file_alignment > 0x10000 || layout->section_alignment < layout->file_alignment) {
    return refuse(why, "has an alignment this tool does not understand");
  }
  if (layout->size_of_headers > size) return refuse(why, "is cut short in its headers");
  const uint8_t* dirs = file + layout->data_directory_offset;
  layout->signed_ = load_le32(dirs + 8 * kDirectorySecurity) != 0 || load_le32(dirs + 8 * kDirectorySecurity + 4) != 0;
  layout->resource_rva = load_le32(dirs + 8 * kDirectoryResource);
  layout->resource_size = load_le32(dirs + 8 * kDirectoryResource + 4);
  return read_sections(file, size, layout, why);
}

bool check_rewritable(const uint8_t* file, size_t size, Layout* layout, std::string* why) {
  if (layout->signed_) return refuse(why, "is signed; configure it before signing");
  return read_symbols(file, size, layout, why);
}

int section_of(const Layout& layout, uint32_t rva) {
  for (size_t i = 0; i < layout.sections.size(); ++i) {
    Section const& s = layout.sections[i];
    uint32_t const extent = s.virtual_size != 0 ? s.virtual_size : s.raw_size;
    if (rva >= s.virtual_address && rva - s.virtual_address < extent) return int(i);
  }
  return -1;
}

uint32_t checksum(const uint8_t* file, size_t size, size_t checksum_offset) {
  auto byte = [&](size_t i) -> uint32_t {
    bool const in_field = i >= checksum_offset && i < checksum_offset + 4;
    return i < size && !in_field ? file[i] : 0;
  };
  uint64_t sum = 0;
  for (size_t i = 0; i < size; i += 2) {
    sum += byte(i) | byte(i + 1) << 8;
    sum = (sum & 0xFFFF) + (sum >> 16);
  }
  sum = (sum & 0xFFFF) + (sum >> 16);
  return uint32_t(sum + size);
}

}  // namespace sm::pe
