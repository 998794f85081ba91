// Everything the bytes of an image are made from: the tree, where its parts
// lie, and the settings of the volume.
#pragma once

#include <cstdint>
#include <string>

#include "image_writer/layout.h"
#include "image_writer/tree.h"

namespace sm::image {

struct VolumeSettings {
  int64_t recorded = 0;      // file time of the volume's recording
  bool fixed_times = false;  // reproducible media: creation times recorded as modification times
  std::string label;         // UTF-8
};

struct ImagePlan {
  const Tree& tree;
  const Layout& layout;
  const VolumeSettings& volume;

  // The creation time recorded for an entry.
  int64_t created(uint32_t entry) const {
    const Entry& e = tree[entry];
    return volume.fixed_times || e.created == 0 ? e.modified : e.created;
  }
  // The UDF unique id of an entry: 0 for the root, the others from 16 up.
  static uint64_t unique_id(uint32_t entry) { return entry == 0 ? 0 : uint64_t{entry} + 15; }
  // A sector as a logical block of the partition.
  static uint32_t block(uint32_t sector) { return sector - kPartitionStart; }
};

// The UDF structures, each into a zeroed buffer of its sectors.
void udf_descriptor(const ImagePlan& plan, Descriptor which, uint32_t sector, uint8_t* out);
void udf_file_entry(const ImagePlan& plan, uint32_t entry, uint8_t* out);
void udf_allocation_extents(const ImagePlan& plan, uint32_t entry, uint8_t* out);
void udf_directory(const ImagePlan& plan, uint32_t folder, uint8_t* out);

// The ISO 9660 and Joliet structures, the same way.
void iso_descriptor(const ImagePlan& plan, Descriptor which, uint8_t* out);
void iso_path_table(const ImagePlan& plan, uint32_t table, uint8_t* out);
void iso_directory(const ImagePlan& plan, uint32_t folder, bool joliet, uint8_t* out);

}  // namespace sm::image
