// The ISO 9660 side of the image, in its level-3 form and with Joliet: the
// primary and supplementary volume descriptors, the path tables and the
// directories. Both hierarchies point at the same file data as UDF does; a
// file over 4 GiB is recorded in several sections.
#include <cstring>

#include "base/byte_order.h"
#include "image_writer/image_plan.h"
#include "image_writer/iso_format.h"
#include "image_writer/names.h"

namespace sm::image {
namespace {

constexpr const char kApplication[] = "SELFMOUNT MKMEDIA";

std::string ucs2_bytes(const std::u16string& text) {
  std::string bytes;
  for (char16_t unit : text) {
    bytes.push_back(static_cast<char>(unit >> 8));
    bytes.push_back(static_cast<char>(unit & 0xFF));
  }
  return bytes;
}

// The volume label in d-characters (A-Z, 0-9, _) for the primary descriptor.
std::string d_characters(const std::string& label) {
  std::vector<std::string> const names = iso_names({{label, true}});
  return names[0].substr(0, 32);
}

void volume_descriptor(const ImagePlan& plan, bool joliet, uint8_t* out) {
  const Layout& layout = plan.layout;
  const FolderPlace& root = layout.folder(0);
  out[0] = joliet ? 2 : 1;
  memcpy(out + 1, "CD001", 5);
  out[6] = 1;
  std::u16string const label16 = to_utf16(plan.volume.label);
  if (joliet) {
    iso::put_text16(out + 8, 32, u"");
    iso::put_text16(out + 40, 32, std::u16string_view(label16).substr(0, 16));
    memcpy(out + 88, "%/E", 3);  // UCS-2 level 3
  } else {
    iso::put_text(out + 8, 32, "");
    iso::put_text(out + 40, 32, d_characters(plan.volume.label));
  }
  store_both32(out + 80, layout.sector_count());
  store_both16(out + 120, 1);  // volume set size
  store_both16(out + 124, 1);  // volume sequence number
  store_both16(out + 128, kSectorBytes);
  store_both32(out + 132, layout.path_table_bytes(joliet));
  store_le32(out + 140, layout.path_table_sector(joliet ? 2 : 0));
  store_be32(out + 148, layout.path_table_sector(joliet ? 3 : 1));
  iso::put_record(out + 156,
                  {joliet ? root.joliet_sector : root.iso_sector, joliet ? root.joliet_bytes : root.iso_bytes,
                   plan.tree[0].modified, iso::kFlagDirectory, std::string_view("\0", 1)});
  for (uint32_t field : {190u, 318u, 446u, 574u}) {  // volume set, publisher, preparer, application
    std::string_view const text = field == 574 ? kApplication : "";
    if (joliet) {
      std::u16string const wide(text.begin(), text.end());
      iso::put_text16(out + field, 128, wide);
    } else {
      iso::put_text(out + field, 128, text);
    }
  }
  for (uint32_t field : {702u, 739u, 776u}) {  // copyright, abstract, bibliographic files
    if (joliet) {
      iso::put_text16(out + field, 36, u"");
      out[field + 36] = 0;
    } else {
      iso::put_text(out + field, 37, "");
    }
  }
  iso::put_long_date(out + 813, plan.volume.recorded);
  iso::put_long_date(out + 830, plan.volume.recorded);
  iso::put_long_date(out + 847, 0);
  iso::put_long_date(out + 864, 0);
  out[881] = 1;  // file structure version
}

std::string identifier(const ImagePlan& plan, uint32_t entry, bool joliet) {
  return joliet ? ucs2_bytes(plan.layout.joliet_identifier(entry)) : plan.layout.iso_identifier(entry);
}

uint32_t directory_sector(const ImagePlan& plan, uint32_t entry, bool joliet) {
  const FolderPlace& folder = plan.layout.folder(plan.layout.place(entry).folder);
  return joliet ? folder.joliet_sector : folder.iso_sector;
}

uint32_t directory_bytes(const ImagePlan& plan, uint32_t entry, bool joliet) {
  const FolderPlace& folder = plan.layout.folder(plan.layout.place(entry).folder);
  return joliet ? folder.joliet_bytes : folder.iso_bytes;
}

void append_record(uint8_t* out, uint32_t* at, const iso::Record& record) {
  *at = iso::record_position(*at, iso::record_length(record.identifier.size()));
  *at += iso::put_record(out + *at, record);
}

}  // namespace

void iso_descriptor(const ImagePlan& plan, Descriptor which, uint8_t* out) {
  if (which == Descriptor::kIsoTerminator) {
    out[0] = 255;
    memcpy(out + 1, "CD001", 5);
    out[6] = 1;
    return;
  }
  volume_descriptor(plan, which == Descriptor::kIsoJoliet, out);
}

void iso_path_table(const ImagePlan& plan, uint32_t table, uint8_t* out) {
  bool const joliet = table >= 2, big_endian = table % 2 == 1;
  std::vector<uint32_t> const order = plan.layout.path_table_order(joliet);
  // Folder numbers (1 up) by folder index, for the parents.
  std::vector<uint16_t> number(plan.layout.counts().folders, 0);
  for (size_t k = 0; k < order.size(); ++k) {
    number[plan.layout.place(order[k]).folder] = static_cast<uint16_t>(k + 1);
  }
  uint32_t at = 0;
  for (uint32_t entry : order) {
    std::string const id = entry == 0 ? std::string(1, '\0') : identifier(plan, entry, joliet);
    uint16_t const parent = number[plan.layout.place(plan.tree[entry].parent).folder];
    out[at] = static_cast<uint8_t>(id.size());
    uint32_t const sector = directory_sector(plan, entry, joliet);
    if (big_endian) {
      store_be32(out + at + 2, sector);
      store_be16(out + at + 6, parent);
    } else {
      store_le32(out + at + 2, sector);
      store_le16(out + at + 6, parent);
    }
    memcpy(out + at + 8, id.data(), id.size());
    at += iso::path_record_length(id.size());
  }
}

void iso_directory(const ImagePlan& plan, uint32_t folder, bool joliet, uint8_t* out) {
  uint32_t const entry = plan.layout.folder(folder).entry;
  uint32_t const parent = plan.tree[entry].parent;
  uint32_t at = 0;
  append_record(out, &at,
                {directory_sector(plan, entry, joliet), directory_bytes(plan, entry, joliet), plan.tree[entry].modified,
                 iso::kFlagDirectory, std::string_view("\0", 1)});
  append_record(out, &at,
                {directory_sector(plan, parent, joliet), directory_bytes(plan, parent, joliet),
                 plan.tree[parent].modified, iso::kFlagDirectory, std::string_view("\1", 1)});
  for (uint32_t child : plan.layout.iso_order(entry, joliet)) {
    const Entry& e = plan.tree[child];
    std::string const id = identifier(plan, child, joliet);
    if (e.kind == kFolder) {
      append_record(out, &at,
                    {directory_sector(plan, child, joliet), directory_bytes(plan, child, joliet), e.modified,
                     iso::kFlagDirectory, id});
      continue;
    }
    uint64_t const sections = iso_sections(e.size);
    uint32_t const data = e.size == 0 ? 0 : plan.layout.place(child).data_sector;
    for (uint64_t k = 0; k < sections; ++k) {
      uint64_t const start = k * kIsoSectionBytes;
      uint64_t const length = e.size - start < kIsoSectionBytes ? e.size - start : kIsoSectionBytes;
      uint8_t const flags = k + 1 < sections ? iso::kFlagMultiExtent : 0;
      append_record(
          out, &at,
          {data + static_cast<uint32_t>(start / kSectorBytes), static_cast<uint32_t>(length), e.modified, flags, id});
    }
  }
}

}  // namespace sm::image
