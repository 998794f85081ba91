// The resources of a whole PE file: read them, and write the file again with
// a new resource section as its last section.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "pe/pe_layout.h"
#include "pe/resource_tree.h"

namespace sm::pe {

// The file's resources; none when it has no resource directory.
bool read_resources(const uint8_t* file, size_t size, const Layout& layout, std::vector<Resource>* resources,
                    std::string* why);

// The file with its resources replaced. When the resource section is the
// last section and every byte of it belongs to the resource tree, it is
// rewritten in place; otherwise a new one is added after the last and the old
// one stays, unused and byte for byte as it was. The resource directory,
// section table, image and initialised data sizes and the checksum follow; a
// COFF symbol table moves behind the new section. Refuses (false, with the
// reason in *why) what would not fit the fields and addresses of a 32-bit
// image or a file of 2 GiB.
bool replace_resources(const uint8_t* file, size_t size, const Layout& layout, const std::vector<Resource>& resources,
                       std::vector<uint8_t>* out, std::string* why);

}  // namespace sm::pe
