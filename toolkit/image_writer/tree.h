// The tree an image is made of: folders and files with their names, sizes
// and times, held in two flat arrays so that memory grows with the number of
// entries and the length of their names, never with the data.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sm::image {

// As the media volume numbers them.
inline constexpr uint8_t kFile = 1;
inline constexpr uint8_t kFolder = 2;

struct Entry {
  uint64_t size = 0;     // files only
  int64_t modified = 0;  // file times: 100 ns since 1601-01-01 UTC
  int64_t created = 0;   // 0 where the source does not tell
  uint32_t parent = 0;
  uint32_t first_child = 0;  // after finish(): a folder's children are
  uint32_t child_count = 0;  // first_child .. first_child + child_count - 1
  uint32_t name_offset = 0;
  uint16_t name_length = 0;
  uint16_t depth = 0;  // the root is 0
  uint8_t kind = kFile;
};

class Tree {
 public:
  // A tree of one root folder with these times.
  Tree(int64_t modified, int64_t created);

  // Adds a child to a folder; returns its index, which finish() changes.
  uint32_t add(uint32_t parent, std::string_view name, uint8_t kind, uint64_t size, int64_t modified, int64_t created);

  // Renumbers the entries so that each folder's children follow each other
  // in the order the media volume lists them (names compared by
  // TextCompareFold), depth first. Returns the pairs of names, new indexes,
  // that compare equal: names of one folder that differ only by case.
  std::vector<std::pair<uint32_t, uint32_t>> finish();

  uint32_t size() const { return static_cast<uint32_t>(entries_.size()); }
  const Entry& operator[](uint32_t index) const { return entries_[index]; }
  std::string_view name(uint32_t index) const;
  // The names from the root's child down to the entry, joined by `separator`.
  std::string path(uint32_t index, char separator) const;

 private:
  std::vector<Entry> entries_;
  std::string names_;
};

}  // namespace sm::image
