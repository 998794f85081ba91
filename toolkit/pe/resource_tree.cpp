#include "pe/resource_tree.h"

#include <algorithm>
#include <map>

#include "base/byte_order.h"
#include "pe/append_bytes.h"

namespace sm::pe {
namespace {

constexpr uint32_t kHighBit = 0x80000000u;
constexpr size_t kDirectorySize = 16;
constexpr size_t kEntrySize = 8;
constexpr size_t kDataEntrySize = 16;
// Directories may be shared between parents; this bounds the walk of a
// hostile tree.
constexpr size_t kMaxEntries = 65536;

char16_t upper(char16_t c) { return c >= u'a' && c <= u'z' ? char16_t(c - 32) : c; }

// Texts first, in code unit order, then numbers in ascending order.
bool id_less(const ResourceId& a, const ResourceId& b) {
  if (a.is_text() != b.is_text()) return a.is_text();
  if (a.is_text()) return a.text < b.text;
  return a.number < b.number;
}

// What reading a tree may copy, counted in bytes: this many times the
// section's size and a little more for small sections. The tools and linkers
// lay trees out with every name once and most of them short, which copies far
// less; only entries sharing long names or directories come near it.
constexpr uint64_t kCopyFactor = 4;
constexpr uint64_t kCopySlack = 1u << 20;
// Each entry and each leaf counts this much besides its names and data.
constexpr uint64_t kEntryCost = kEntrySize;
constexpr uint64_t kLeafCost = 64;

class Reader {
 public:
  Reader(const uint8_t* section, size_t section_size, uint32_t section_rva, size_t skip, std::vector<Resource>* out,
         ByteRanges* used)
      : tree_(section + skip),
        size_(section_size - skip),
        skip_(skip),
        section_(section),
        section_size_(section_size),
        section_rva_(section_rva),
        budget_(kCopyFactor * section_size + kCopySlack),
        out_(out),
        used_(used) {}

  bool directory(uint32_t offset, int level, Resource* path) {
    if (offset > size_ || size_ - offset < kDirectorySize) return fail("a resource directory lies outside its section");
    size_t const count = size_t(load_le16(tree_ + offset + 12)) + load_le16(tree_ + offset + 14);
    if ((size_ - offset - kDirectorySize) / kEntrySize < count) return fail("a resource directory is cut short");
    use(skip_ + offset, kDirectorySize + count * kEntrySize);
    for (size_t i = 0; i < count; ++i) {
      if (++entries_ > kMaxEntries) return fail("the resource tree has too many entries");
      if (!spend(kEntryCost)) return false;
      const uint8_t* e = tree_ + offset + kDirectorySize + i * kEntrySize;
      if (!entry(load_le32(e), load_le32(e + 4), level, path)) return false;
    }
    return true;
  }

  const std::string& why() const { return why_; }

 private:
  bool entry(uint32_t name_field, uint32_t target, int level, Resource* path) {
    ResourceId id;
    if ((name_field & kHighBit) != 0) {
      if (!text(name_field & ~kHighBit, &id.text)) return false;
    } else {
      id.number = uint16_t(name_field);
    }
    if (level == 0) path->type = id;
    if (level == 1) path->name = id;
    if (level == 2) path->language = id.number;
    bool const subdirectory = (target & kHighBit) != 0;
    if (subdirectory != (level < 2)) return fail("the resource tree does not have three levels");
    if (subdirectory) return directory(target & ~kHighBit, level + 1, path);
    return data(target, *path);
  }

  bool text(uint32_t offset, std::u16string* out) {
    if (offset > size_ || size_ - offset < 2) return fail("a resource name lies outside its section");
    size_t const length = load_le16(tree_ + offset);
    if ((size_ - offset - 2) / 2 < length) return fail("a resource name is cut short");
    if (length == 0) return fail("a resource name is empty");
    if (!spend(2 * length)) return false;
    use(skip_ + offset, 2 + 2 * length);
    for (size_t i = 0; i < length; ++i) out->push_back(char16_t(load_le16(tree_ + offset + 2 + 2 * i)));
    return true;
  }

  bool data(uint32_t offset, const Resource& path) {
    if (offset > size_ || size_ - offset < kDataEntrySize)
      return fail("a resource data entry lies outside its section");
    const uint8_t* d = tree_ + offset;
    uint32_t const rva = load_le32(d);
    uint32_t const length = load_le32(d + 4);
    if (rva < section_rva_ || rva - section_rva_ > section_size_ || section_size_ - (rva - section_rva_) < length) {
      return fail("resource data lies outside the resource section");
    }
    data_bytes_ += length;
    if (data_bytes_ > section_size_) return fail("resource data entries overlap");
    if (!spend(kLeafCost + 2 * (path.type.text.size() + path.name.text.size()) + length)) return false;
    use(skip_ + offset, kDataEntrySize);
    use(rva - section_rva_, length);
    const uint8_t* bytes = section_ + (rva - section_rva_);
    Resource leaf{path.type, path.name, path.language, load_le32(d + 8), std::vector<uint8_t>(bytes, bytes + length)};
    out_->push_back(std::move(leaf));
    return true;
  }

  // Counts `bytes` against what the section's size allows reading to copy.
  bool spend(uint64_t bytes) {
    copied_ += bytes;
    if (copied_ <= budget_) return true;
    why_ = "its entries share names or directories: reading them would copy more than " + std::to_string(budget_) +
           " bytes, more than a resource section of " + std::to_string(section_size_) + " bytes can hold";
    return false;
  }

  void use(size_t first, size_t length) {
    if (used_ != nullptr && length != 0) used_->emplace_back(first, first + length);
  }

  bool fail(const char* reason) {
    why_ = reason;
    return false;
  }

  const uint8_t* tree_;
  size_t size_;
  size_t skip_;
  const uint8_t* section_;
  size_t section_size_;
  uint32_t section_rva_;
  uint64_t budget_;
  std::vector<Resource>* out_;
  ByteRanges* used_;
  size_t entries_ = 0;
  uint64_t data_bytes_ = 0;
  uint64_t copied_ = 0;
  std::string why_;
};

// Sorts the ranges and joins those that touch or overlap.
void merge(ByteRanges* ranges) {
  std::sort(ranges->begin(), ranges->end());
  size_t kept = 0;
  for (auto const& range : *ranges) {
    if (kept != 0 && range.first <= (*ranges)[kept - 1].second) {
      (*ranges)[kept - 1].second = std::max((*ranges)[kept - 1].second, range.second);
    } else {
      (*ranges)[kept++] = range;
    }
  }
  ranges->resize(kept);
}

bool same_bytes(const ResourceId& a, const ResourceId& b) { return a.text == b.text && a.number == b.number; }

// The leaves in canonical order, one per type, name and language: the first
// one given wins.
std::vector<const Resource*> canonical_leaves(const std::vector<Resource>& resources) {
  std::vector<const Resource*> leaves;
  for (Resource const& r : resources) leaves.push_back(&r);
  std::stable_sort(leaves.begin(), leaves.end(), [](const Resource* a, const Resource* b) {
    if (id_less(a->type, b->type) || id_less(b->type, a->type)) return id_less(a->type, b->type);
    if (id_less(a->name, b->name) || id_less(b->name, a->name)) return id_less(a->name, b->name);
    return a->language < b->language;
  });
  auto same_leaf = [](const Resource* a, const Resource* b) {
    return same_bytes(a->type, b->type) && same_bytes(a->name, b->name) && a->language == b->language;
  };
  leaves.erase(std::unique(leaves.begin(), leaves.end(), same_leaf), leaves.end());
  return leaves;
}

// One directory of the layout: the range [first, last) of the leaves below
// it and where it lies.
struct Node {
  size_t first;
  size_t last;
  size_t offset;
};

// Lays the tree out: the directories level by level, the data entries, the
// names, then each leaf's data at a multiple of 8.
class TreeWriter {
 public:
  TreeWriter(const std::vector<Resource>& resources, uint32_t section_rva)
      : leaves_(canonical_leaves(resources)), section_rva_(section_rva) {}

  bool write(std::vector<uint8_t>* out, std::string* why) {
    if (!place(why) || !fits(why)) return false;
    out_.assign(data_entries_ + leaves_.size() * kDataEntrySize, 0);
    write_directory(0, types_, &Resource::type);
    for (size_t t = 0; t < types_.size(); ++t) {
      write_directory(types_[t].offset, names_[t], &Resource::name);
      for (Node const& name : names_[t]) write_languages(name);
    }
    out_.insert(out_.end(), strings_.begin(), strings_.end());
    write_data();
    *out = std::move(out_);
    return true;
  }

 private:
  // The ranges of equal ids (of `member`) within [first, last).
  std::vector<Node> groups(size_t first, size_t last, ResourceId Resource::*member) const {
    std::vector<Node> out;
    for (size_t i = first; i < last;) {
      size_t j = i + 1;
      while (j < last && same_bytes(leaves_[j]->*member, leaves_[i]->*member)) ++j;
      out.push_back({i, j, 0});
      i = j;
    }
    return out;
  }

  // Places the directories and stores each name once; false when a count
  // or a name does not fit its 16-bit field.
  bool place(std::string* why) {
    types_ = groups(0, leaves_.size(), &Resource::type);
    if (types_.size() > kMaxCount) return refuse(why, "would need more than 65535 resource types");
    size_t offset = kDirectorySize + types_.size() * kEntrySize;
    for (Node& type : types_) {
      type.offset = offset;
      names_.push_back(groups(type.first, type.last, &Resource::name));
      if (names_.back().size() > kMaxCount) return refuse(why, "would need more than 65535 resources of one type");
      offset += kDirectorySize + names_.back().size() * kEntrySize;
    }
    for (std::vector<Node>& level : names_) {
      for (Node& name : level) {
        if (name.last - name.first > kMaxCount)
          return refuse(why, "would need more than 65535 languages of one resource");
        name.offset = offset;
        offset += kDirectorySize + (name.last - name.first) * kEntrySize;
      }
    }
    data_entries_ = offset;
    strings_start_ = offset + leaves_.size() * kDataEntrySize;
    for (const Resource* leaf : leaves_) {
      for (const ResourceId* id : {&leaf->type, &leaf->name}) {
        if (id->text.size() > kMaxCount) return refuse(why, "would need a resource name of more than 65535 characters");
        if (id->is_text()) store_string(id->text);
      }
    }
    return true;
  }

  // Every offset within the tree keeps clear of the subdirectory bit, and
  // every byte of it lies below 4 GiB of addresses.
  bool fits(std::string* why) const {
    uint64_t end = uint64_t(strings_start_) + strings_.size();
    if (end >= kHighBit) return refuse(why, "would need a resource tree of more than 2 GiB");
    for (const Resource* leaf : leaves_) end = (end + 7) / 8 * 8 + leaf->data.size();
    if (uint64_t(section_rva_) + (end + 7) / 8 * 8 > 0xFFFFFFFFu) {
      return refuse(why, "would need resource addresses beyond 4 GiB");
    }
    return true;
  }

  // A directory at `at` whose entries are `nodes`, named by `member`.
  void write_directory(size_t at, const std::vector<Node>& nodes, ResourceId Resource::*member) {
    size_t named = 0;
    for (size_t i = 0; i < nodes.size(); ++i) {
      ResourceId const& id = leaves_[nodes[i].first]->*member;
      named += id.is_text();
      size_t const entry = at + kDirectorySize + i * kEntrySize;
      store_le32(&out_[entry],
                 id.is_text() ? kHighBit | uint32_t(string_offsets_.find(id.text)->second) : uint32_t(id.number));
      store_le32(&out_[entry + 4], kHighBit | uint32_t(nodes[i].offset));
    }
    store_le16(&out_[at + 12], uint16_t(named));
    store_le16(&out_[at + 14], uint16_t(nodes.size() - named));
  }

  void write_languages(const Node& name) {
    store_le16(&out_[name.offset + 14], uint16_t(name.last - name.first));
    for (size_t l = name.first; l < name.last; ++l) {
      size_t const entry = name.offset + kDirectorySize + (l - name.first) * kEntrySize;
      store_le32(&out_[entry], leaves_[l]->language);
      store_le32(&out_[entry + 4], uint32_t(data_entries_ + l * kDataEntrySize));
    }
  }

  void write_data() {
    for (size_t l = 0; l < leaves_.size(); ++l) {
      pad_to(out_, 8);
      size_t const entry = data_entries_ + l * kDataEntrySize;
      store_le32(&out_[entry], section_rva_ + uint32_t(out_.size()));
      store_le32(&out_[entry + 4], uint32_t(leaves_[l]->data.size()));
      store_le32(&out_[entry + 8], leaves_[l]->code_page);
      out_.insert(out_.end(), leaves_[l]->data.begin(), leaves_[l]->data.end());
    }
    pad_to(out_, 8);
  }

  // Stores a name after the data entries, once for all the ids that carry it.
  void store_string(const std::u16string& text) {
    if (!string_offsets_.emplace(text, strings_start_ + strings_.size()).second) return;
    append_le16(strings_, uint16_t(text.size()));
    for (char16_t c : text) append_le16(strings_, c);
  }

  static bool refuse(std::string* why, const char* reason) {
    *why = reason;
    return false;
  }

  static constexpr size_t kMaxCount = 0xFFFF;

  std::vector<const Resource*> leaves_;
  uint32_t section_rva_;
  std::vector<Node> types_;
  std::vector<std::vector<Node>> names_;
  size_t data_entries_ = 0;
  size_t strings_start_ = 0;
  std::vector<uint8_t> strings_;
  std::map<std::u16string, size_t> string_offsets_;
  std::vector<uint8_t> out_;
};

}  // namespace

bool same_text_ignoring_case(const std::u16string& a, const std::u16string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (upper(a[i]) != upper(b[i])) return false;
  }
  return true;
}

bool same_id(const ResourceId& a, const ResourceId& b) {
  if (a.is_text() != b.is_text()) return false;
  return a.is_text() ? same_text_ignoring_case(a.text, b.text) : a.number == b.number;
}

bool read_resource_tree(const uint8_t* section, size_t section_size, uint32_t section_rva, uint32_t root_rva,
                        std::vector<Resource>* resources, std::string* why, ByteRanges* used) {
  resources->clear();
  if (root_rva < section_rva || root_rva - section_rva >= section_size) {
    *why = "the resource directory lies outside its section";
    return false;
  }
  size_t const skip = root_rva - section_rva;
  if (used != nullptr) used->clear();
  Reader reader(section, section_size, section_rva, skip, resources, used);
  Resource path;
  if (reader.directory(0, 0, &path)) {
    if (used != nullptr) merge(used);
    return true;
  }
  *why = reader.why();
  resources->clear();
  return false;
}

bool build_resource_tree(const std::vector<Resource>& resources, uint32_t section_rva, std::vector<uint8_t>* out,
                         std::string* why) {
  return TreeWriter(resources, section_rva).write(out, why);
}

const Resource* find_resource(const std::vector<Resource>& resources, const ResourceId& type, const ResourceId& name) {
  for (Resource const& r : resources) {
    if (same_id(r.type, type) && same_id(r.name, name)) return &r;
  }
  return nullptr;
}

uint16_t remove_resources(std::vector<Resource>* resources, const ResourceId& type, const ResourceId* name,
                          uint16_t fallback) {
  uint16_t language = fallback;
  bool found = false;
  auto matches = [&](const Resource& r) {
    bool const hit = same_id(r.type, type) && (name == nullptr || same_id(r.name, *name));
    if (hit && !found) {
      language = r.language;
      found = true;
    }
    return hit;
  };
  resources->erase(std::remove_if(resources->begin(), resources->end(), matches), resources->end());
  return language;
}

}  // namespace sm::pe
