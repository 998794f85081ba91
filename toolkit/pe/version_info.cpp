#include "pe/version_info.h"

#include "base/byte_order.h"
#include "pe/append_bytes.h"
#include "pe/resource_tree.h"

namespace sm::pe {
namespace {

constexpr size_t kFixedSize = 52;
constexpr uint32_t kFixedSignature = 0xFEEF04BD;

// Byte offsets of the fixed file information fields written here.
struct FixedAt {
  static constexpr size_t signature = 0, structure_version = 4, file_version = 8, product_version = 16, flags_mask = 24,
                          os = 32, type = 36;
};
constexpr uint32_t kFixedStructureVersion = 0x00010000;  // 1.0
constexpr uint32_t kFileFlagsMask = 0x3F;                // VS_FFI_FILEFLAGSMASK: every defined flag is meaningful
constexpr uint32_t kFileOsNtWindows32 = 0x00040004;      // VOS_NT_WINDOWS32
constexpr uint32_t kFileTypeApp = 1;                     // VFT_APP
constexpr uint16_t kTypeBinary = 0;
constexpr uint16_t kTypeText = 1;

size_t align4(size_t v) { return (v + 3) & ~size_t(3); }

// One node of the structure: length, value length, type, key, value, children.
struct Node {
  const uint8_t* bytes = nullptr;
  size_t length = 0;
  size_t value_length = 0;
  uint16_t type = 0;
  std::u16string key;
  size_t value_offset = 0;
  size_t children_offset = 0;
};

bool parse_node(const uint8_t* p, size_t available, Node* node) {
  if (available < 6) return false;
  node->bytes = p;
  node->length = load_le16(p);
  node->value_length = load_le16(p + 2);
  node->type = load_le16(p + 4);
  if (node->length < 6 || node->length > available) return false;
  size_t at = 6;
  node->key.clear();
  for (;; at += 2) {
    if (at + 2 > node->length) return false;
    char16_t const c = char16_t(load_le16(p + at));
    if (c == 0) break;
    node->key.push_back(c);
  }
  node->value_offset = align4(at + 2);
  size_t const value_bytes = node->type == kTypeText ? node->value_length * 2 : node->value_length;
  node->children_offset = align4(node->value_offset + value_bytes);
  if (node->value_offset > node->length) node->value_offset = node->length;
  if (node->children_offset > node->length) node->children_offset = node->length;
  return true;
}

template <typename Visit>
bool for_each_child(const Node& parent, Visit visit) {
  for (size_t at = parent.children_offset; at + 6 <= parent.length;) {
    Node child;
    if (!parse_node(parent.bytes + at, parent.length - at, &child)) return false;
    if (!visit(child)) return false;
    at = align4(at + child.length);
  }
  return true;
}

// A string's value ends at its NUL or at the end of its node, whether its
// value length counts units (as it should) or bytes.
std::u16string string_value(const Node& node) {
  std::u16string value;
  for (size_t at = node.value_offset; at + 2 <= node.length; at += 2) {
    char16_t const c = char16_t(load_le16(node.bytes + at));
    if (c == 0) break;
    value.push_back(c);
  }
  return value;
}

uint16_t hex_value(const std::u16string& text, size_t from) {
  uint32_t v = 0;
  for (size_t i = from; i < from + 4 && i < text.size(); ++i) {
    char16_t c = text[i];
    uint32_t d = c >= u'0' && c <= u'9'   ? c - u'0'
                 : c >= u'a' && c <= u'f' ? c - u'a' + 10
                 : c >= u'A' && c <= u'F' ? c - u'A' + 10
                                          : 0;
    v = v * 16 + d;
  }
  return uint16_t(v);
}

void append_text(std::vector<uint8_t>& out, const std::u16string& text) {
  for (char16_t c : text) append_le16(out, c);
  append_le16(out, 0);
}

// Lengths of a node are 16-bit fields.
constexpr size_t kMaxNodeLength = 0xFFFF;

// A node: header, key, value, then each child at a multiple of 4. False when
// its length or value length does not fit its field; `out` is then left
// unfinished.
bool node(const std::u16string& key, uint16_t type, size_t value_length, const std::vector<uint8_t>& value,
          const std::vector<std::vector<uint8_t>>& children, std::vector<uint8_t>* out) {
  out->clear();
  append_le16(*out, 0);
  append_le16(*out, uint16_t(value_length));
  append_le16(*out, type);
  append_text(*out, key);
  pad_to(*out, 4);
  out->insert(out->end(), value.begin(), value.end());
  for (std::vector<uint8_t> const& child : children) {
    pad_to(*out, 4);
    out->insert(out->end(), child.begin(), child.end());
  }
  store_le16(out->data(), uint16_t(out->size()));
  return out->size() <= kMaxNodeLength && value_length <= kMaxNodeLength;
}

std::vector<uint8_t> default_fixed() {
  std::vector<uint8_t> fixed(kFixedSize, 0);
  store_le32(&fixed[FixedAt::signature], kFixedSignature);
  store_le32(&fixed[FixedAt::structure_version], kFixedStructureVersion);
  store_le32(&fixed[FixedAt::flags_mask], kFileFlagsMask);
  store_le32(&fixed[FixedAt::os], kFileOsNtWindows32);
  store_le32(&fixed[FixedAt::type], kFileTypeApp);
  return fixed;
}

const std::u16string* find_string(const VersionInfo& info, const std::u16string& key) {
  for (auto const& entry : info.strings) {
    if (same_text_ignoring_case(entry.first, key)) return &entry.second;
  }
  return nullptr;
}

void set_version(std::vector<uint8_t>* fixed, size_t at, const std::u16string* text) {
  uint64_t number = 0;
  if (text == nullptr || !parse_version_number(*text, &number)) return;
  store_le32(&(*fixed)[at], uint32_t(number >> 32));
  store_le32(&(*fixed)[at + 4], uint32_t(number));
}

}  // namespace

bool read_version_info(const uint8_t* data, size_t size, VersionInfo* info) {
  *info = VersionInfo{};
  Node root;
  if (!parse_node(data, size, &root) || root.key != u"VS_VERSION_INFO") return false;
  if (root.value_length >= kFixedSize && root.value_offset + kFixedSize <= root.length &&
      load_le32(data + root.value_offset) == kFixedSignature) {
    info->fixed.assign(data + root.value_offset, data + root.value_offset + kFixedSize);
  }
  bool table_seen = false;
  return for_each_child(root, [&](const Node& block) {
    if (block.key != u"StringFileInfo") return true;
    return for_each_child(block, [&](const Node& table) {
      if (table_seen) return true;  // the first table is the one shown
      table_seen = true;
      info->language = hex_value(table.key, 0);
      info->code_page = hex_value(table.key, 4);
      return for_each_child(table, [&](const Node& string) {
        info->strings.emplace_back(string.key, string_value(string));
        return true;
      });
    });
  });
}

bool build_version_info(const VersionInfo& info, std::vector<uint8_t>* out) {
  std::vector<uint8_t> fixed = info.fixed.size() == kFixedSize ? info.fixed : default_fixed();
  set_version(&fixed, FixedAt::file_version, find_string(info, u"FileVersion"));
  set_version(&fixed, FixedAt::product_version, find_string(info, u"ProductVersion"));

  std::vector<std::vector<uint8_t>> strings(info.strings.size());
  for (size_t i = 0; i < info.strings.size(); ++i) {
    auto const& [key, text] = info.strings[i];
    std::vector<uint8_t> value;
    append_text(value, text);
    if (!node(key, kTypeText, text.size() + 1, value, {}, &strings[i])) return false;
  }
  static const char16_t kHex[] = u"0123456789ABCDEF";
  std::u16string table_key;
  uint32_t const id = uint32_t(info.language) << 16 | info.code_page;
  for (int shift = 28; shift >= 0; shift -= 4) table_key.push_back(kHex[(id >> shift) & 0xF]);
  std::vector<uint8_t> table, string_info, translation, var, var_info;
  if (!node(table_key, kTypeText, 0, {}, strings, &table) ||
      !node(u"StringFileInfo", kTypeText, 0, {}, {table}, &string_info)) {
    return false;
  }
  append_le16(translation, info.language);
  append_le16(translation, info.code_page);
  return node(u"Translation", kTypeBinary, 4, translation, {}, &var) &&
         node(u"VarFileInfo", kTypeText, 0, {}, {var}, &var_info) &&
         node(u"VS_VERSION_INFO", kTypeBinary, kFixedSize, fixed, {string_info, var_info}, out);
}

void set_version_string(VersionInfo* info, const std::u16string& key, const std::u16string& value) {
  for (size_t i = 0; i < info->strings.size(); ++i) {
    if (!same_text_ignoring_case(info->strings[i].first, key)) continue;
    if (value.empty()) {
      info->strings.erase(info->strings.begin() + long(i));
    } else {
      info->strings[i].second = value;
    }
    return;
  }
  if (!value.empty()) info->strings.emplace_back(key, value);
}

bool parse_version_number(const std::u16string& text, uint64_t* number) {
  uint64_t result = 0;
  size_t at = 0;
  int parts = 0;
  while (parts < 4 && at < text.size() && text[at] >= u'0' && text[at] <= u'9') {
    uint32_t part = 0;
    while (at < text.size() && text[at] >= u'0' && text[at] <= u'9') {
      part = part * 10 + uint32_t(text[at++] - u'0');
      if (part > 0xFFFF) return false;
    }
    result |= uint64_t(part) << (48 - 16 * parts);
    ++parts;
    if (at + 1 < text.size() && text[at] == u'.' && text[at + 1] >= u'0' && text[at + 1] <= u'9') ++at;
    else break;
  }
  if (parts == 0) return false;
  *number = result;
  return true;
}

}  // namespace sm::pe
