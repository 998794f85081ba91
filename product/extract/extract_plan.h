// The order of an extraction's writing pass: every folder in tree order,
// then every file by where its data starts on the media, so that the image
// is read once from front to back and no block is decoded twice. Built by
// the checking pass; a tree too large for its budget, or memory running
// short, makes it give up, and the writing pass then walks the tree in
// listing order as before.
#pragma once

#include <cstddef>
#include <cstdint>

namespace sm {

inline constexpr uint32_t kPlanNoFolder = UINT32_MAX;

struct PlanFolder {
  uint32_t parent;  // kPlanNoFolder for the root
  uint32_t depth;   // 0 for the root
  uint32_t name;    // offset of its UTF-8 name in the plan's names
};

struct PlanFile {
  uint64_t start;  // image offset of its first byte; 0 without data of its own
  uint32_t folder;
  uint32_t name;  // offset of its UTF-8 name; names are stored in listing order
};

// What the plan may hold, its arrays' room counted: well inside what an
// extraction may take besides the device's cache.
inline constexpr size_t kPlanBudgetBytes = size_t{8} << 20;

class ExtractPlan {
 public:
  // The plan starts with the root as folder 0.
  ExtractPlan();
  ExtractPlan(const ExtractPlan&) = delete;
  ExtractPlan& operator=(const ExtractPlan&) = delete;
  ~ExtractPlan() { give_up(); }

  // Both do nothing once the plan has given up.
  void add_folder(uint32_t parent, const char* name, uint32_t* index);
  void add_file(uint32_t folder, const char* name, uint64_t start);
  // Frees everything; the plan stays given up.
  void give_up();
  bool usable() const { return usable_; }

  // Files by their data's start; files that start at one place (no data of
  // their own) in listing order.
  void order_files();

  uint32_t folder_count() const { return folder_count_; }
  const PlanFolder& folder(uint32_t index) const { return folders_[index]; }
  uint32_t file_count() const { return file_count_; }
  const PlanFile& file(uint32_t index) const { return files_[index]; }
  const char* name(uint32_t offset) const { return names_ + offset; }
  // The room the plan holds now.
  size_t bytes() const;

 private:
  bool add_name(const char* name, uint32_t* offset);
  bool grow(void** array, uint32_t* room, uint32_t needed, size_t unit);

  PlanFolder* folders_ = nullptr;
  uint32_t folder_count_ = 0;
  uint32_t folder_room_ = 0;
  PlanFile* files_ = nullptr;
  uint32_t file_count_ = 0;
  uint32_t file_room_ = 0;
  char* names_ = nullptr;
  uint32_t names_used_ = 0;
  uint32_t names_room_ = 0;
  bool usable_ = true;
};

// For tests: the budget of the plans made from now on; 0 restores the
// default.
void extract_plan_set_budget(size_t bytes);

}  // namespace sm
