// The parts of a PE executable (PE32 or PE32+) that a resource rewrite reads
// and changes: headers, section table, resource directory, the COFF symbol
// table that debug builds keep after the sections, and the checksum.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace sm::pe {

struct Section {
  char name[8];
  uint32_t virtual_size;
  uint32_t virtual_address;
  uint32_t raw_size;
  uint32_t raw_pointer;
  uint32_t characteristics;
};

struct Layout {
  bool pe32plus = false;
  size_t coff_offset = 0;  // the file header, after "PE\0\0"
  size_t optional_offset = 0;
  size_t section_table_offset = 0;
  size_t checksum_offset = 0;
  size_t data_directory_offset = 0;
  uint32_t rva_count = 0;
  uint32_t file_alignment = 0;
  uint32_t section_alignment = 0;
  uint32_t size_of_headers = 0;
  std::vector<Section> sections;
  uint64_t sections_end = 0;  // end of the last section's file data
  // The COFF symbol and string tables right after the sections, kept by
  // debug builds: 0 and 0 when there are none.
  uint64_t symbols_offset = 0;
  uint64_t symbols_size = 0;
  uint32_t resource_rva = 0;
  uint32_t resource_size = 0;
  bool signed_ = false;  // it has a certificate table
};

// Reads and checks the layout. Refuses, with the reason in *why, what is not
// a PE, what is cut short and what it does not understand. Bytes after the
// sections (an attached image, a certificate table) are not looked at.
bool read_layout(const uint8_t* file, size_t size, Layout* layout, std::string* why);

// Whether the file can get a new resource section: refuses what is signed
// and what carries bytes after its sections, other than a COFF symbol table,
// which it records in the layout.
bool check_rewritable(const uint8_t* file, size_t size, Layout* layout, std::string* why);

// The index of the section holding `rva`, or -1.
int section_of(const Layout& layout, uint32_t rva);

// The optional header checksum: the 16-bit one's complement sum of the file
// with the checksum field taken as zero, plus the file size.
uint32_t checksum(const uint8_t* file, size_t size, size_t checksum_offset);

// `value` rounded up to a power of two, without wrapping at 32 bits.
inline uint64_t align_up(uint64_t value, uint64_t alignment) { return (value + alignment - 1) & ~(alignment - 1); }

// The most sections this tool reads, and so the most it writes.
constexpr size_t kMaxSections = 96;

constexpr uint32_t kDirectoryResource = 2;
constexpr uint32_t kDirectorySecurity = 4;

}  // namespace sm::pe
