#include "support/pe_builder.h"

#include <algorithm>
#include <cstring>

#include "base/byte_order.h"

namespace sm::test {

namespace {

void put16(std::vector<uint8_t>& b, size_t at, uint32_t v) { store_le16(&b[at], uint16_t(v)); }
void put32(std::vector<uint8_t>& b, size_t at, uint32_t v) { store_le32(&b[at], v); }
uint32_t get32(const std::vector<uint8_t>& b, size_t at) { return load_le32(&b[at]); }

constexpr size_t kPe = 64;

size_t data_directories(const std::vector<uint8_t>& b) {
  size_t opt = kPe + 24;
  return opt + (b[opt] == 0x0B && b[opt + 1] == 0x02 ? 112 : 96);
}

}  // namespace

std::vector<uint8_t> build_pe(const PeOptions& o) {
  const uint32_t optional_size = o.optional_size != 0 ? o.optional_size : (o.pe32plus ? 240 : 224);
  const uint32_t raw_start = 512;
  std::vector<uint8_t> b(raw_start + size_t(o.sections) * o.section_raw_size, 0);
  b[0] = 'M';
  b[1] = 'Z';
  put32(b, 60, kPe);
  memcpy(&b[kPe], "PE\0\0", 4);
  put16(b, kPe + 4, o.pe32plus ? 0x8664 : 0x14C);
  put16(b, kPe + 6, o.sections);
  put16(b, kPe + 20, optional_size);
  put16(b, kPe + 22, o.pe32plus ? 0x22 : 0x102);
  size_t opt = kPe + 24;
  put16(b, opt, o.pe32plus ? 0x20B : 0x10B);
  put32(b, opt + 16, o.section_alignment);  // entry point: start of the first section
  if (o.pe32plus) {
    put32(b, opt + 24, 0x00400000);
  } else {
    put32(b, opt + 28, 0x00400000);
  }
  put32(b, opt + 32, o.section_alignment);
  put32(b, opt + 36, o.file_alignment);
  put16(b, opt + 40, 4);                                       // operating system version
  put16(b, opt + 48, 4);                                       // subsystem version
  put32(b, opt + 56, o.section_alignment * (o.sections + 1));  // size of image
  put32(b, opt + 60, raw_start);                               // size of headers
  put16(b, opt + 68, 3);                                       // console subsystem
  put32(b, opt + (o.pe32plus ? 108 : 92), o.rva_count);
  size_t table = opt + optional_size;
  for (uint32_t i = 0; i < o.sections; ++i) {
    size_t s = table + size_t(i) * 40;
    memcpy(&b[s], ".text\0\0\0", 8);
    put32(b, s + 8, o.section_raw_size);
    put32(b, s + 12, o.section_alignment * (i + 1));
    put32(b, s + 16, o.section_raw_size);
    put32(b, s + 20, raw_start + i * o.section_raw_size);
    put32(b, s + 36, 0x60000020);  // code, execute, read
  }
  if (o.sections > 0) b[raw_start] = 0xC3;  // ret
  return b;
}

uint32_t append_section(std::vector<uint8_t>& pe, const std::vector<uint8_t>& bytes, uint32_t virtual_address) {
  size_t const opt = kPe + 24;
  uint32_t const section_alignment = get32(pe, opt + 32);
  uint32_t const file_alignment = get32(pe, opt + 36);
  uint32_t const count = uint32_t(pe[kPe + 6] | pe[kPe + 7] << 8);
  size_t const table = opt + size_t(pe[kPe + 20] | pe[kPe + 21] << 8);
  uint32_t next = 0;
  for (uint32_t i = 0; i < count; ++i) {
    size_t const s = table + size_t(i) * 40;
    uint32_t const end = get32(pe, s + 12) + std::max(get32(pe, s + 8), get32(pe, s + 16));
    next = std::max(next, (end + section_alignment - 1) / section_alignment * section_alignment);
  }
  if (virtual_address == 0) virtual_address = next;
  uint32_t const raw_pointer = uint32_t(pe.size());
  uint32_t const raw_size = uint32_t((bytes.size() + file_alignment - 1) / file_alignment * file_alignment);
  pe.insert(pe.end(), bytes.begin(), bytes.end());
  pe.resize(raw_pointer + raw_size, 0);
  size_t const s = table + size_t(count) * 40;
  memcpy(&pe[s], ".data\0\0\0", 8);
  put32(pe, s + 8, uint32_t(bytes.size()));
  put32(pe, s + 12, virtual_address);
  put32(pe, s + 16, raw_size);
  put32(pe, s + 20, raw_pointer);
  put32(pe, s + 36, 0x40000040);  // initialised data, read
  put16(pe, kPe + 6, count + 1);
  uint64_t const image_end = uint64_t(virtual_address) + bytes.size() + section_alignment - 1;
  put32(pe, opt + 56, std::max<uint64_t>(get32(pe, opt + 56), image_end / section_alignment * section_alignment));
  return virtual_address;
}

void set_data_directory(std::vector<uint8_t>& pe, uint32_t index, uint32_t rva, uint32_t size) {
  size_t const at = data_directories(pe) + 8 * size_t(index);
  put32(pe, at, rva);
  put32(pe, at + 4, size);
}

std::vector<uint8_t> shared_resource_tree(uint32_t rva, const uint32_t (&fanout)[3], uint32_t name_units,
                                          uint32_t data_size) {
  constexpr uint32_t kSubdirectory = 0x80000000u;
  std::vector<uint8_t> tree;
  uint32_t directory[3];
  for (int level = 0; level < 3; ++level) {
    directory[level] = uint32_t(tree.size());
    tree.resize(tree.size() + 16 + 8 * size_t(fanout[level]), 0);
  }
  uint32_t const data_entry = uint32_t(tree.size());
  uint32_t const name = data_entry + 16;
  tree.resize(name + 2 + 2 * size_t(name_units), 0);
  put16(tree, name, name_units);
  for (uint32_t i = 0; i < name_units; ++i) put16(tree, name + 2 + 2 * i, u'A' + i % 26);
  uint32_t const data = uint32_t((tree.size() + 7) / 8 * 8);
  tree.resize(data + data_size, 0x5A);
  put32(tree, data_entry, rva + data);
  put32(tree, data_entry + 4, data_size);
  for (int level = 0; level < 3; ++level) {
    bool const named = name_units != 0 && level < 2;
    put16(tree, directory[level] + (named ? 12 : 14), fanout[level]);
    for (uint32_t i = 0; i < fanout[level]; ++i) {
      size_t const entry = directory[level] + 16 + 8 * size_t(i);
      put32(tree, entry, named ? kSubdirectory | name : i);
      put32(tree, entry + 4, level < 2 ? kSubdirectory | directory[level + 1] : data_entry);
    }
  }
  return tree;
}

uint32_t append_certificate(std::vector<uint8_t>& pe, uint32_t length) {
  pe.resize((pe.size() + 7) / 8 * 8, 0);
  uint32_t offset = uint32_t(pe.size());
  uint32_t padded = (length + 7) / 8 * 8;
  pe.resize(pe.size() + padded, 0);
  put32(pe, offset, length);
  put16(pe, offset + 4, 0x200);
  put16(pe, offset + 6, 2);
  size_t dirs = data_directories(pe);
  put32(pe, dirs + 32, offset);
  put32(pe, dirs + 36, padded);
  return offset;
}

}  // namespace sm::test
