// The resource tree of a PE executable: types, names and languages (three
// directory levels, each entry named by a number or a text), and the data of
// each leaf. Read from a section's bytes, changed as a flat list, and laid out
// again in canonical order, so that the same resources give the same bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace sm::pe {

// A type or name: a text when `text` is not empty, else a number.
struct ResourceId {
  std::u16string text;
  uint16_t number = 0;

  static ResourceId Number(uint16_t number) { return ResourceId{{}, number}; }
  static ResourceId Text(std::u16string text) { return ResourceId{std::move(text), 0}; }
  bool is_text() const { return !text.empty(); }
};

// Numbers and texts compare as the system's lookup does: texts without
// regard to ASCII case.
bool same_id(const ResourceId& a, const ResourceId& b);
bool same_text_ignoring_case(const std::u16string& a, const std::u16string& b);

struct Resource {
  ResourceId type;
  ResourceId name;
  uint16_t language = 0;
  uint32_t code_page = 0;
  std::vector<uint8_t> data;
};

// Standard resource types.
constexpr uint16_t kTypeIcon = 3;
constexpr uint16_t kTypeGroupIcon = 14;
constexpr uint16_t kTypeVersion = 16;

// Byte ranges [first, second) of a section, from its first byte.
using ByteRanges = std::vector<std::pair<size_t, size_t>>;

// Reads the tree whose root directory is at `root_rva`, from the bytes of
// the section that holds it (`section_rva` is that section's first byte).
// Every directory, name and data entry must lie inside those bytes. What the
// reading copies (every entry, every name once per leaf below it, every
// leaf's data) must stay within a few times the section's size, so that
// entries sharing long names or directories cannot make it take more than
// the file could hold. False with the reason in *why for anything malformed
// or beyond that bound. With `used`, also gives the bytes the tree takes up,
// sorted and merged.
bool read_resource_tree(const uint8_t* section, size_t section_size, uint32_t section_rva, uint32_t root_rva,
                        std::vector<Resource>* resources, std::string* why, ByteRanges* used = nullptr);

// Lays the resources out as the contents of a section that starts at
// `section_rva`: directories, data entries, names, then the data. False with
// the reason in *why when a field cannot hold what it must (a name of more
// than 65535 units, more than 65535 entries in a directory) or the tree
// would not fit below 4 GiB of addresses.
bool build_resource_tree(const std::vector<Resource>& resources, uint32_t section_rva, std::vector<uint8_t>* out,
                         std::string* why);

// The first resource of that type and name, in any language; null if none.
const Resource* find_resource(const std::vector<Resource>& resources, const ResourceId& type, const ResourceId& name);
// Removes every resource of the type (and, when `name` is given, that name);
// returns the language of the first one removed, or `fallback`.
uint16_t remove_resources(std::vector<Resource>* resources, const ResourceId& type, const ResourceId* name,
                          uint16_t fallback);

}  // namespace sm::pe
