#include "image_writer/tree.h"

#include <algorithm>

#include "base/text.h"

namespace sm::image {

Tree::Tree(int64_t modified, int64_t created) {
  Entry root;
  root.kind = kFolder;
  root.modified = modified;
  root.created = created;
  entries_.push_back(root);
}

uint32_t Tree::add(uint32_t parent, std::string_view name, uint8_t kind, uint64_t size, int64_t modified,
                   int64_t created) {
  Entry entry;
  entry.kind = kind;
  entry.size = kind == kFile ? size : 0;
  entry.modified = modified;
  entry.created = created;
  entry.parent = parent;
  entry.name_offset = static_cast<uint32_t>(names_.size());
  entry.name_length = static_cast<uint16_t>(name.size());
  names_.append(name);
  entries_.push_back(entry);
  return static_cast<uint32_t>(entries_.size() - 1);
}

std::string_view Tree::name(uint32_t index) const {
  const Entry& entry = entries_[index];
  return std::string_view(names_).substr(entry.name_offset, entry.name_length);
}

std::string Tree::path(uint32_t index, char separator) const {
  std::vector<uint32_t> chain;
  for (uint32_t at = index; at != 0; at = entries_[at].parent) chain.push_back(at);
  std::string joined;
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    if (!joined.empty()) joined.push_back(separator);
    joined.append(name(*it));
  }
  return joined;
}

std::vector<std::pair<uint32_t, uint32_t>> Tree::finish() {
  uint32_t const count = size();
  // The children of each entry, grouped by parent, each group in name order.
  std::vector<uint32_t> start(count + 1, 0);
  for (uint32_t i = 1; i < count; ++i) ++start[entries_[i].parent + 1];
  for (uint32_t i = 0; i < count; ++i) start[i + 1] += start[i];
  std::vector<uint32_t> grouped(count > 0 ? count - 1 : 0);
  {
    std::vector<uint32_t> fill(start.begin(), start.end() - 1);
    for (uint32_t i = 1; i < count; ++i) grouped[fill[entries_[i].parent]++] = i;
  }
  auto compare = [&](uint32_t a, uint32_t b) {
    std::string_view const x = name(a), y = name(b);
    return TextCompareFold(x.data(), x.size(), y.data(), y.size());
  };
  std::vector<std::pair<uint32_t, uint32_t>> clashes;
  for (uint32_t parent = 0; parent < count; ++parent) {
    auto const first = grouped.begin() + start[parent], last = grouped.begin() + start[parent + 1];
    std::stable_sort(first, last, [&](uint32_t a, uint32_t b) { return compare(a, b) < 0; });
    for (auto it = first; it != last && it + 1 != last; ++it) {
      if (compare(*it, *(it + 1)) == 0) clashes.emplace_back(*it, *(it + 1));
    }
  }

  // Depth first: a folder's children take the next numbers when the folder
  // is reached.
  std::vector<uint32_t> renumber(count, 0);
  std::vector<Entry> ordered(count);
  ordered[0] = entries_[0];
  uint32_t next = 1;
  std::vector<uint32_t> stack{0};
  while (!stack.empty()) {
    uint32_t const folder = stack.back();
    stack.pop_back();
    Entry& parent = ordered[renumber[folder]];
    parent.first_child = next;
    parent.child_count = start[folder + 1] - start[folder];
    for (uint32_t k = start[folder]; k < start[folder + 1]; ++k) {
      uint32_t const child = grouped[k];
      renumber[child] = next;
      Entry& placed = ordered[next++];
      placed = entries_[child];
      placed.parent = renumber[folder];
      placed.depth = static_cast<uint16_t>(parent.depth + 1);
    }
    for (uint32_t k = start[folder + 1]; k > start[folder]; --k) {
      if (entries_[grouped[k - 1]].kind == kFolder) stack.push_back(grouped[k - 1]);
    }
  }
  entries_ = std::move(ordered);
  for (auto& clash : clashes) clash = {renumber[clash.first], renumber[clash.second]};
  return clashes;
}

}  // namespace sm::image
