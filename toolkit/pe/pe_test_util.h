// Helpers of the PE tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/byte_order.h"
#include "pe/pe_layout.h"

namespace sm::pe {

// The layout of a file that is to get new resources.
inline bool open_for_rewrite(const std::vector<uint8_t>& file, Layout* layout, std::string* why) {
  return read_layout(file.data(), file.size(), layout, why) && check_rewritable(file.data(), file.size(), layout, why);
}

// Appends a COFF symbol table of `symbols` records and a string table, as
// debug builds leave after their sections, to a file built by build_pe.
inline void append_symbols(std::vector<uint8_t>& file, uint32_t symbols) {
  constexpr size_t kFileHeader = 64 + 4;
  store_le32(&file[kFileHeader + 8], uint32_t(file.size()));
  store_le32(&file[kFileHeader + 12], symbols);
  file.resize(file.size() + symbols * 18, 0x11);
  size_t const strings = file.size();
  file.resize(strings + 12, 'x');
  store_le32(&file[strings], 12);
}

}  // namespace sm::pe
