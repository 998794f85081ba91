#include "pe/icon_file.h"

#include <cstring>

#include "base/byte_order.h"
#include "pe/append_bytes.h"

namespace sm::pe {
namespace {

constexpr size_t kHeaderSize = 6;
constexpr size_t kFileEntrySize = 16;
constexpr size_t kGroupEntrySize = 14;
constexpr uint32_t kBitmapHeaderSize = 40;
constexpr uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

bool refuse(std::string* why, const char* reason) {
  *why = reason;
  return false;
}

// An image is a PNG or a device-independent bitmap with its info header.
bool plausible_image(const uint8_t* image, uint32_t length) {
  if (length >= 8 && memcmp(image, kPngSignature, 8) == 0) return true;
  return length > kBitmapHeaderSize && load_le32(image) == kBitmapHeaderSize;
}

}  // namespace

bool icon_resources(const uint8_t* ico, size_t size, const ResourceId& group, uint16_t language,
                    std::vector<Resource>* out, std::string* why) {
  if (size < kHeaderSize || load_le16(ico) != 0 || load_le16(ico + 2) != 1) return refuse(why, "is not an icon file");
  size_t const count = load_le16(ico + 4);
  if (count == 0) return refuse(why, "holds no icon images");
  if ((size - kHeaderSize) / kFileEntrySize < count) return refuse(why, "is cut short in its directory");
  Resource directory{ResourceId::Number(kTypeGroupIcon), group, language, 0, {}};
  append_le16(directory.data, 0);
  append_le16(directory.data, 1);
  append_le16(directory.data, uint16_t(count));
  std::vector<Resource> images;
  // Each image is copied once per entry: entries sharing one image would
  // make a small file cost many times its size.
  uint64_t copied = 0;
  for (size_t i = 0; i < count; ++i) {
    const uint8_t* e = ico + kHeaderSize + i * kFileEntrySize;
    uint32_t const length = load_le32(e + 8);
    uint32_t const offset = load_le32(e + 12);
    if (length == 0 || offset > size || size - offset < length) {
      return refuse(why, "has an image that lies outside the file");
    }
    copied += length;
    if (copied > size) return refuse(why, "has images that overlap");
    if (!plausible_image(ico + offset, length)) return refuse(why, "has an image that is neither PNG nor a bitmap");
    uint16_t const id = uint16_t(i + 1);
    images.push_back({ResourceId::Number(kTypeIcon), ResourceId::Number(id), language, 0,
                      std::vector<uint8_t>(ico + offset, ico + offset + length)});
    directory.data.insert(directory.data.end(), e, e + 12);  // size, colours, planes, bits, bytes
    append_le16(directory.data, id);
  }
  out->insert(out->end(), images.begin(), images.end());
  out->push_back(std::move(directory));
  return true;
}

size_t icon_group_count(const std::vector<uint8_t>& group) {
  if (group.size() < kHeaderSize || load_le16(group.data() + 2) != 1) return 0;
  size_t const count = load_le16(group.data() + 4);
  return (group.size() - kHeaderSize) / kGroupEntrySize < count ? 0 : count;
}

}  // namespace sm::pe
