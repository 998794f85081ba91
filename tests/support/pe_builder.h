// Small PE executables built byte by byte, as carriers for packed images.
#pragma once

#include <cstdint>
#include <vector>

namespace sm::test {

struct PeOptions {
  bool pe32plus = false;
  uint32_t sections = 1;
  uint32_t section_raw_size = 512;  // each section, back to back from offset 512
  uint32_t file_alignment = 512;
  uint32_t section_alignment = 4096;
  uint32_t optional_size = 0;  // 0: 224 for PE32, 240 for PE32+
  uint32_t rva_count = 16;
};

// A minimal executable: DOS header, PE headers, `sections` sections of code
// that only returns. Its carrier end is 512 + sections * section_raw_size.
std::vector<uint8_t> build_pe(const PeOptions& options = PeOptions());

// Appends a certificate table holding one entry of `length` bytes (revision
// 0x200, type 2) at the end of `pe` (padded to 8) and points data directory 4
// at it. Returns the table's offset.
uint32_t append_certificate(std::vector<uint8_t>& pe, uint32_t length = 1024);

// Appends a section of initialised, readable data holding `bytes` (padded
// to the file alignment) to a file built by build_pe, at `virtual_address`
// or, when that is 0, at the next aligned address after the last section;
// the image size follows. Returns the section's address.
uint32_t append_section(std::vector<uint8_t>& pe, const std::vector<uint8_t>& bytes, uint32_t virtual_address = 0);

// Points data directory `index` (2: resources) at `rva` and `size`.
void set_data_directory(std::vector<uint8_t>& pe, uint32_t index, uint32_t rva, uint32_t size);

// A resource tree at `rva` built to be expensive to read: its three
// directory levels hold `fanout[0..2]` entries, and every entry of a level
// leads to the one directory of the next level (the last level to one data
// entry of `data_size` bytes), so it has fanout[0] * fanout[1] * fanout[2]
// leaves. With `name_units`, every entry of the first two levels carries the
// same name of that many units, stored once.
std::vector<uint8_t> shared_resource_tree(uint32_t rva, const uint32_t (&fanout)[3], uint32_t name_units,
                                          uint32_t data_size = 4);

}  // namespace sm::test
