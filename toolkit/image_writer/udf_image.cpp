// The UDF 2.01 side of the image: the volume recognition sequence, the
// main and reserve volume descriptor sequences, the integrity sequence, the
// anchors, the file set, extended file entries, allocation extent
// descriptors and the file identifier descriptors of each folder.
#include <cstdio>
#include <cstring>

#include "base/byte_order.h"
#include "image_writer/image_plan.h"
#include "image_writer/names.h"
#include "image_writer/udf_format.h"

namespace sm::image {
namespace {

constexpr uint32_t kDescriptorBytes = 512;
constexpr uint32_t kExtentContinues = 3u << 30;  // the next extent of allocation descriptors
constexpr uint8_t kFileTypeFolder = 4;
constexpr uint8_t kFileTypeFile = 5;
constexpr uint8_t kFidFolder = 0x02;
constexpr uint8_t kFidParent = 0x08;
// Read (and execute, for folders) for all; the owner may also write, so
// that copies taken off the volume can be removed again.
constexpr uint32_t kFolderPermissions = 0x1CA5;
constexpr uint32_t kFilePermissions = 0x1884;
constexpr uint32_t kEntryHeader = 216;
constexpr uint32_t kExtentHeader = 24;

void put_structure_id(uint8_t* at, const char* id) {
  at[0] = 0;
  memcpy(at + 1, id, 5);
  at[6] = 1;
}

// Descriptors of a volume descriptor sequence carry their place in it.
uint32_t sequence_number(uint32_t sector) { return sector % kSequenceSectors; }

void primary_volume(const ImagePlan& plan, uint32_t sector, uint8_t* out) {
  store_le32(out + 16, sequence_number(sector));
  udf::put_dstring(out + 24, 32, plan.volume.label);
  store_le16(out + 56, 1);  // volume sequence number
  store_le16(out + 58, 1);
  store_le16(out + 60, 2);  // interchange level: a single volume
  store_le16(out + 62, 2);
  store_le32(out + 64, 1);  // character set lists
  store_le32(out + 68, 1);
  // The volume set identifier begins with 16 characters unique to this
  // volume: the recording time in hexadecimal.
  char unique[20];
  snprintf(unique, sizeof unique, "%016llX", static_cast<unsigned long long>(plan.volume.recorded));
  udf::put_dstring(out + 72, 128, unique);
  udf::put_charset(out + 200);
  udf::put_charset(out + 264);
  udf::put_implementation_id(out + 344);
  udf::put_timestamp(out + 376, plan.volume.recorded);
  udf::put_implementation_id(out + 388);
  udf::finish_tag(out, udf::kTagPrimaryVolume, sector, kDescriptorBytes);
}

void implementation_use(const ImagePlan& plan, uint32_t sector, uint8_t* out) {
  store_le32(out + 16, sequence_number(sector));
  udf::put_udf_id(out + 20, "*UDF LV Info");
  udf::put_charset(out + 52);
  udf::put_dstring(out + 116, 128, plan.volume.label);
  udf::put_implementation_id(out + 352);
  udf::finish_tag(out, udf::kTagImplementationUse, sector, kDescriptorBytes);
}

void partition(const ImagePlan& plan, uint32_t sector, uint8_t* out) {
  store_le32(out + 16, sequence_number(sector));
  store_le16(out + 20, 1);  // space allocated
  store_le16(out + 22, 0);  // partition number
  udf::put_nsr_id(out + 24);
  store_le32(out + 184, 1);  // read-only
  store_le32(out + 188, kPartitionStart);
  store_le32(out + 192, plan.layout.partition_sectors());
  udf::put_implementation_id(out + 196);
  udf::finish_tag(out, udf::kTagPartition, sector, kDescriptorBytes);
}

void logical_volume(const ImagePlan& plan, uint32_t sector, uint8_t* out) {
  store_le32(out + 16, sequence_number(sector));
  udf::put_charset(out + 20);
  udf::put_dstring(out + 84, 128, plan.volume.label);
  store_le32(out + 212, kSectorBytes);
  udf::put_domain_id(out + 216);
  udf::put_long_ad(out + 248, kSectorBytes, 0, 0);  // the file set descriptor
  store_le32(out + 264, 6);                         // map table length
  store_le32(out + 268, 1);                         // one partition map
  udf::put_implementation_id(out + 272);
  store_le32(out + 432, 2 * kSectorBytes);  // integrity sequence extent
  store_le32(out + 436, kIntegritySector);
  out[440] = 1;  // a type 1 map of partition 0 on volume 1
  out[441] = 6;
  store_le16(out + 442, 1);
  store_le16(out + 444, 0);
  udf::finish_tag(out, udf::kTagLogicalVolume, sector, 446);
}

void unallocated_space(uint32_t sector, uint8_t* out) {
  store_le32(out + 16, sequence_number(sector));
  udf::finish_tag(out, udf::kTagUnallocatedSpace, sector, 24);
}

void integrity(const ImagePlan& plan, uint32_t sector, uint8_t* out) {
  const LayoutCounts& counts = plan.layout.counts();
  udf::put_timestamp(out + 16, plan.volume.recorded);
  store_le32(out + 28, 1);  // closed
  store_le64(out + 40, ImagePlan::unique_id(plan.tree.size()));
  store_le32(out + 72, 1);   // partitions
  store_le32(out + 76, 46);  // implementation use
  store_le32(out + 80, 0);   // free blocks
  store_le32(out + 84, plan.layout.partition_sectors());
  udf::put_implementation_id(out + 88);
  store_le32(out + 120, counts.files);
  store_le32(out + 124, counts.folders);
  store_le16(out + 128, udf::kUdfRevision);  // minimum read, minimum and maximum write revisions
  store_le16(out + 130, udf::kUdfRevision);
  store_le16(out + 132, udf::kUdfRevision);
  udf::finish_tag(out, udf::kTagIntegrity, sector, 134);
}

void anchor(uint32_t sector, uint8_t* out) {
  store_le32(out + 16, kSequenceSectors * kSectorBytes);
  store_le32(out + 20, kMainSequenceSector);
  store_le32(out + 24, kSequenceSectors * kSectorBytes);
  store_le32(out + 28, kReserveSequenceSector);
  udf::finish_tag(out, udf::kTagAnchor, sector, kDescriptorBytes);
}

void file_set(const ImagePlan& plan, uint32_t sector, uint8_t* out) {
  udf::put_timestamp(out + 16, plan.volume.recorded);
  store_le16(out + 28, 3);  // interchange levels
  store_le16(out + 30, 3);
  store_le32(out + 32, 1);  // character set lists
  store_le32(out + 36, 1);
  udf::put_charset(out + 48);
  udf::put_dstring(out + 112, 128, plan.volume.label);
  udf::put_charset(out + 240);
  udf::put_dstring(out + 304, 32, plan.volume.label);
  udf::put_long_ad(out + 400, kSectorBytes, ImagePlan::block(plan.layout.place(0).entry_sector), 0);
  udf::put_domain_id(out + 416);
  udf::finish_tag(out, udf::kTagFileSet, ImagePlan::block(sector), kDescriptorBytes);
}

// The bytes of an entry's extent: a file's data, a folder's descriptors.
uint64_t extent_bytes(const ImagePlan& plan, uint32_t entry) {
  const Entry& e = plan.tree[entry];
  return e.kind == kFolder ? plan.layout.folder(plan.layout.place(entry).folder).udf_bytes : e.size;
}

// Allocation descriptor `i` of an entry's data, which lies in one run.
void put_data_ad(const ImagePlan& plan, uint32_t entry, uint64_t i, uint8_t* at) {
  uint64_t const bytes = extent_bytes(plan, entry);
  uint64_t const start = i * kUdfExtentBytes;
  uint64_t const length = bytes - start < kUdfExtentBytes ? bytes - start : kUdfExtentBytes;
  uint32_t const block =
      ImagePlan::block(plan.layout.place(entry).data_sector) + static_cast<uint32_t>(start / kSectorBytes);
  udf::put_short_ad(at, static_cast<uint32_t>(length), block);
}

// Writes descriptors first .. first + slots - 1 of the entry's run, with a
// pointer to `next_sector` in the last slot when more follow. Returns the
// bytes written.
uint32_t put_data_ads(const ImagePlan& plan, uint32_t entry, uint64_t first, uint32_t slots, uint32_t next_sector,
                      uint8_t* at) {
  uint64_t const total = udf_extents(extent_bytes(plan, entry));
  bool const continues = total - first > slots;
  uint64_t const here = continues ? slots - 1 : total - first;
  for (uint64_t i = 0; i < here; ++i) put_data_ad(plan, entry, first + i, at + 8 * i);
  if (!continues) return static_cast<uint32_t>(8 * here);
  udf::put_short_ad(at + 8 * here, kExtentContinues | kSectorBytes, ImagePlan::block(next_sector));
  return static_cast<uint32_t>(8 * (here + 1));
}

uint16_t link_count(const ImagePlan& plan, uint32_t entry) {
  const Entry& e = plan.tree[entry];
  if (e.kind != kFolder) return 1;
  uint32_t links = 1;  // the folder's own descriptor, then each subfolder's parent descriptor
  for (uint32_t k = 0; k < e.child_count; ++k) links += plan.tree[e.first_child + k].kind == kFolder ? 1 : 0;
  return static_cast<uint16_t>(links > 0xFFFF ? 0xFFFF : links);
}

uint32_t put_fid(const ImagePlan& plan, uint32_t entry, uint8_t characteristics, const std::string& identifier,
                 uint32_t block, uint8_t* at) {
  uint32_t const length = udf::fid_length(identifier.size());
  store_le16(at + 16, 1);  // file version number
  at[18] = characteristics;
  at[19] = static_cast<uint8_t>(identifier.size());
  udf::put_long_ad(at + 20, kSectorBytes, ImagePlan::block(plan.layout.place(entry).entry_sector),
                   static_cast<uint32_t>(ImagePlan::unique_id(entry)));
  memcpy(at + 38, identifier.data(), identifier.size());
  udf::finish_tag(at, udf::kTagFileIdentifier, block, length);
  return length;
}

}  // namespace

void udf_descriptor(const ImagePlan& plan, Descriptor which, uint32_t sector, uint8_t* out) {
  switch (which) {
    case Descriptor::kBeginning: put_structure_id(out, "BEA01"); return;
    case Descriptor::kNsr: put_structure_id(out, "NSR03"); return;
    case Descriptor::kEnd: put_structure_id(out, "TEA01"); return;
    case Descriptor::kUdfPrimary: primary_volume(plan, sector, out); return;
    case Descriptor::kImplementationUse: implementation_use(plan, sector, out); return;
    case Descriptor::kPartition: partition(plan, sector, out); return;
    case Descriptor::kLogicalVolume: logical_volume(plan, sector, out); return;
    case Descriptor::kUnallocatedSpace: unallocated_space(sector, out); return;
    case Descriptor::kTerminating: udf::finish_tag(out, udf::kTagTerminating, sector, kDescriptorBytes); return;
    case Descriptor::kIntegrity: integrity(plan, sector, out); return;
    case Descriptor::kAnchor: anchor(sector, out); return;
    case Descriptor::kFileSet: file_set(plan, sector, out); return;
    case Descriptor::kFileSetTerminating:
      udf::finish_tag(out, udf::kTagTerminating, ImagePlan::block(sector), kDescriptorBytes);
      return;
    default: return;  // the ISO 9660 descriptors
  }
}

void udf_file_entry(const ImagePlan& plan, uint32_t entry, uint8_t* out) {
  const Entry& e = plan.tree[entry];
  bool const folder = e.kind == kFolder;
  uint64_t const bytes = extent_bytes(plan, entry);
  store_le16(out + 20, 4);  // ICB strategy 4, one entry
  store_le16(out + 24, 1);
  out[27] = folder ? kFileTypeFolder : kFileTypeFile;
  store_le32(out + 36, 0xFFFFFFFF);  // no user or group
  store_le32(out + 40, 0xFFFFFFFF);
  store_le32(out + 44, folder ? kFolderPermissions : kFilePermissions);
  store_le16(out + 48, link_count(plan, entry));
  store_le64(out + 56, bytes);  // information length
  store_le64(out + 64, bytes);  // object size
  store_le64(out + 72, (bytes + kSectorBytes - 1) / kSectorBytes);
  // Reading the tree must not change the image: the access time is the
  // modification time.
  udf::put_timestamp(out + 80, e.modified);
  udf::put_timestamp(out + 92, e.modified);
  udf::put_timestamp(out + 104, plan.created(entry));
  udf::put_timestamp(out + 116, e.modified);
  store_le32(out + 128, 1);  // checkpoint
  udf::put_implementation_id(out + 168);
  store_le64(out + 200, ImagePlan::unique_id(entry));
  uint32_t const descriptors =
      put_data_ads(plan, entry, 0, kEntryDescriptorSlots, plan.layout.extents_sector(entry), out + kEntryHeader);
  store_le32(out + 212, descriptors);
  uint32_t const sector = plan.layout.place(entry).entry_sector;
  udf::finish_tag(out, udf::kTagExtendedFileEntry, ImagePlan::block(sector), kEntryHeader + descriptors);
}

void udf_allocation_extents(const ImagePlan& plan, uint32_t entry, uint8_t* out) {
  uint64_t const total = udf_extents(extent_bytes(plan, entry));
  uint32_t const first_sector = plan.layout.extents_sector(entry);
  uint64_t first = kEntryDescriptorSlots - 1;
  for (uint32_t k = 0; first < total; ++k, first += kExtentDescriptorSlots - 1) {
    uint8_t* const at = out + k * kSectorBytes;
    uint32_t const sector = first_sector + k;
    uint32_t const descriptors =
        put_data_ads(plan, entry, first, kExtentDescriptorSlots, sector + 1, at + kExtentHeader);
    store_le32(at + 20, descriptors);
    udf::finish_tag(at, udf::kTagAllocationExtent, ImagePlan::block(sector), kExtentHeader + descriptors);
  }
}

void udf_directory(const ImagePlan& plan, uint32_t folder, uint8_t* out) {
  uint32_t const entry = plan.layout.folder(folder).entry;
  const Entry& e = plan.tree[entry];
  uint32_t const first_block = ImagePlan::block(plan.layout.place(entry).data_sector);
  uint32_t at = put_fid(plan, e.parent, kFidFolder | kFidParent, std::string(), first_block, out);
  for (uint32_t k = 0; k < e.child_count; ++k) {
    uint32_t const child = e.first_child + k;
    uint8_t const characteristics = plan.tree[child].kind == kFolder ? kFidFolder : 0;
    at += put_fid(plan, child, characteristics, udf_identifier(plan.tree.name(child)), first_block + at / kSectorBytes,
                  out + at);
  }
}

}  // namespace sm::image
