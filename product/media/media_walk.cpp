#include "media/media_walk.h"

#include <cstdlib>
#include <cstring>

namespace sm {

namespace {

// The path of the entry the walk stands at, from the root: its names joined
// by '/' for the visitor and as slots for open_path.
class WalkPath {
 public:
  WalkPath() = default;
  WalkPath(const WalkPath&) = delete;
  WalkPath& operator=(const WalkPath&) = delete;
  ~WalkPath() {
    std::free(text_);
    std::free(levels_);
    std::free(slots_);
  }

  uint32_t count() const { return count_; }

  // Appends a name; false when memory runs out.
  bool push(const char* name, uint32_t length) {
    size_t const at = count_ == 0 ? 0 : length_ + 1;
    if (!reserve(at + length + 1, count_ + 1)) return false;
    if (count_ != 0) text_[length_] = '/';
    std::memcpy(text_ + at, name, length);
    length_ = at + length;
    text_[length_] = '\0';
    levels_[count_++] = {at, length};
    return true;
  }

  void pop() {
    --count_;
    length_ = count_ == 0 ? 0 : levels_[count_].at - 1;
    text_[length_] = '\0';
  }

  // The names from level `level` on, "" when there are none.
  const char* text_from(uint32_t level) const { return level < count_ ? text_ + levels_[level].at : ""; }

  const NameSlot* slots() {
    for (uint32_t i = 0; i < count_; ++i) slots_[i] = {nullptr, 0, text_ + levels_[i].at, levels_[i].length};
    return slots_;
  }

 private:
  struct Level {
    size_t at;
    uint32_t length;
  };

  bool reserve(size_t bytes, uint32_t levels) {
    if (bytes > text_capacity_) {
      size_t const capacity = bytes > 2 * text_capacity_ ? bytes : 2 * text_capacity_;
      auto* text = static_cast<char*>(std::realloc(text_, capacity));
      if (text == nullptr) return false;
      text_ = text;
      text_capacity_ = capacity;
    }
    if (levels > level_capacity_) {
      uint32_t const capacity = levels > 2 * level_capacity_ ? levels : 2 * level_capacity_;
      auto* grown = static_cast<Level*>(std::realloc(levels_, capacity * sizeof(Level)));
      if (grown != nullptr) levels_ = grown;
      auto* slots = static_cast<NameSlot*>(std::realloc(slots_, capacity * sizeof(NameSlot)));
      if (slots != nullptr) slots_ = slots;
      if (grown == nullptr || slots == nullptr) return false;
      level_capacity_ = capacity;
    }
    return true;
  }

  char* text_ = nullptr;
  size_t length_ = 0;
  size_t text_capacity_ = 0;
  Level* levels_ = nullptr;
  NameSlot* slots_ = nullptr;
  uint32_t count_ = 0;
  uint32_t level_capacity_ = 0;
};

// Takes one entry per enumerate call and its name onto the path, so that a
// folder's listing can wait while what is below the entry is walked.
class NextEntry final : public EntrySink {
 public:
  explicit NextEntry(WalkPath& path) : path_(path) {}

  bool on_entry(const MediaEntry& entry, const char* name, bool* more) override {
    if (!path_.push(name, static_cast<uint32_t>(std::strlen(name)))) {
      out_of_memory = true;
      return false;
    }
    this->entry = entry;
    taken = true;
    *more = false;
    return true;
  }
  void on_end() override {}

  MediaEntry entry{};
  bool taken = false;
  bool out_of_memory = false;

 private:
  WalkPath& path_;
};

class Walk {
 public:
  Walk(MediaVolume* volume, uint32_t start_count, uint32_t max_depth, uint64_t* last_handle, MediaWalkVisitor* visitor)
      : volume_(volume),
        start_count_(start_count),
        max_depth_(max_depth),
        last_handle_(last_handle),
        visitor_(visitor) {}

  // Walks below the folder at start[0..count).
  ErrorCode run(const NameSlot* start, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) {
      if (!path_.push(start[i].utf8_name, start[i].utf8_length)) return report(kErrorOutOfMemory);
    }
    return folder(0);
  }

 private:
  // Lists the folder at the path, `depth` levels below the start, and walks
  // below its folders; the first error there.
  ErrorCode folder(uint32_t depth) {
    MediaOpenResult opened{};
    ErrorCode const error = volume_->open_path(path_.slots(), path_.count(), ++*last_handle_, &opened, nullptr);
    if (error != kOk) return report(error);
    ErrorCode const listed = list(opened.handle, depth);
    volume_->close_handle(opened.handle, kMediaCloseAll);
    return listed;
  }

  ErrorCode list(uint64_t handle, uint32_t depth) {
    uint64_t const listing = ++*last_handle_;
    ErrorCode first = kOk;
    for (;;) {
      NextEntry next(path_);
      ErrorCode error = volume_->enumerate(handle, listing, &next);
      if (error == kOk && next.out_of_memory) error = kErrorOutOfMemory;
      if (error != kOk) {
        if (next.taken) path_.pop();
        report(error);
        return first != kOk ? first : error;
      }
      if (!next.taken) return first;  // the end, or a volume that offers nothing more
      visitor_->on_entry(next.entry, path_.text_from(start_count_), depth + 1);
      if (next.entry.kind == kMediaKindFolder && depth < max_depth_) {
        ErrorCode const below = folder(depth + 1);
        if (first == kOk) first = below;
      }
      path_.pop();
    }
  }

  ErrorCode report(ErrorCode error) {
    visitor_->on_folder_error(path_.text_from(0), error);
    return error;
  }

  WalkPath path_;
  MediaVolume* volume_;
  uint32_t start_count_;
  uint32_t max_depth_;
  uint64_t* last_handle_;
  MediaWalkVisitor* visitor_;
};

}  // namespace

ErrorCode walk_media(MediaVolume* volume, const NameSlot* start, uint32_t count, uint32_t max_depth,
                     uint64_t* last_handle, MediaWalkVisitor* visitor) {
  Walk walk(volume, count, max_depth, last_handle, visitor);
  return walk.run(start, count);
}

}  // namespace sm
