#include "support/media_walk.h"

#include "media/media_walk.h"

namespace sm::test {

namespace {

// Folders deeper below the start than this are not listed.
constexpr uint32_t kWalkDepthCap = 64;

uint64_t last_handle = 0;

uint64_t NextHandle() { return ++last_handle; }

class CollectingSink final : public EntrySink {
 public:
  explicit CollectingSink(std::vector<MediaChild>* children) : children_(children) {}
  bool on_entry(const MediaEntry& entry, const char* name, bool* more) override {
    children_->push_back({name, entry});
    *more = true;
    return true;
  }
  void on_end() override { ended = true; }
  bool ended = false;

 private:
  std::vector<MediaChild>* children_;
};

// Keeps every entry; folders that cannot be listed are passed over.
class Collector final : public MediaWalkVisitor {
 public:
  explicit Collector(std::vector<WalkedEntry>* entries) : entries_(entries) {}
  void on_entry(const MediaEntry& entry, const char* path, uint32_t) override { entries_->push_back({path, entry}); }
  void on_folder_error(const char*, ErrorCode) override {}

 private:
  std::vector<WalkedEntry>* entries_;
};

std::vector<NameSlot> Slots(const MediaPath& path) {
  std::vector<NameSlot> slots;
  for (std::string const& name : path) {
    slots.push_back({nullptr, 0, name.data(), static_cast<uint32_t>(name.size())});
  }
  return slots;
}

}  // namespace

ErrorCode OpenMedia(MediaVolume* volume, const MediaPath& path, MediaOpenResult* result) {
  std::vector<NameSlot> const slots = Slots(path);
  return volume->open_path(slots.data(), static_cast<uint32_t>(slots.size()), NextHandle(), result, nullptr);
}

ErrorCode ListMedia(MediaVolume* volume, const MediaPath& path, std::vector<MediaChild>* children) {
  MediaOpenResult opened{};
  ErrorCode error = OpenMedia(volume, path, &opened);
  if (error != kOk) return error;
  CollectingSink sink(children);
  uint64_t const listing = NextHandle();
  while (error == kOk && !sink.ended) {
    size_t const before = children->size();
    error = volume->enumerate(opened.handle, listing, &sink);
    if (!sink.ended && children->size() == before) break;  // a sink that accepts always advances
  }
  volume->close_handle(opened.handle, kMediaCloseAll);
  return error;
}

std::vector<WalkedEntry> WalkMedia(MediaVolume* volume, const MediaPath& path) {
  std::vector<WalkedEntry> entries;
  std::vector<NameSlot> const slots = Slots(path);
  Collector collector(&entries);
  walk_media(volume, slots.data(), static_cast<uint32_t>(slots.size()), kWalkDepthCap, &last_handle, &collector);
  return entries;
}

std::vector<uint8_t> ReadMedia(MediaVolume* volume, const MediaPath& path, ErrorCode* error) {
  std::vector<uint8_t> content;
  MediaOpenResult opened{};
  ErrorCode result = OpenMedia(volume, path, &opened);
  if (result == kOk) {
    uint64_t offset = 0;
    std::vector<uint8_t> piece(262144);
    for (;;) {
      uint32_t got = 0;
      result = volume->read(opened.handle, offset, piece.data(), static_cast<uint32_t>(piece.size()), &got);
      content.insert(content.end(), piece.begin(), piece.begin() + got);
      offset += got;
      if (result != kOk || got == 0) break;
    }
    volume->close_handle(opened.handle, kMediaCloseAll);
  }
  if (error != nullptr) *error = result;
  return content;
}

}  // namespace sm::test
