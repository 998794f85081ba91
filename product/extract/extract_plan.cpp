#include "extract/extract_plan.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>

#include "base/text.h"

namespace sm {
namespace {

constexpr uint32_t kFirstRoom = 64;

std::atomic<size_t> budget_override{0};

size_t budget() {
  size_t const bytes = budget_override.load();
  return bytes != 0 ? bytes : kPlanBudgetBytes;
}

}  // namespace

void extract_plan_set_budget(size_t bytes) { budget_override.store(bytes); }

ExtractPlan::ExtractPlan() {
  uint32_t root = 0;
  add_folder(kPlanNoFolder, "", &root);
}

size_t ExtractPlan::bytes() const {
  return size_t{folder_room_} * sizeof(PlanFolder) + size_t{file_room_} * sizeof(PlanFile) + names_room_;
}

// Room for `needed` units, doubling; false (the plan is then given up by
// the caller) past the budget or without memory.
bool ExtractPlan::grow(void** array, uint32_t* room, uint32_t needed, size_t unit) {
  if (needed <= *room) return true;
  uint32_t new_room = *room == 0 ? kFirstRoom : *room;
  while (new_room < needed) {
    if (new_room > UINT32_MAX / 2) return false;
    new_room *= 2;
  }
  // The old array is still held while realloc copies it.
  if (bytes() + size_t{new_room} * unit > budget()) return false;
  void* grown = realloc(*array, size_t{new_room} * unit);
  if (grown == nullptr) return false;
  *array = grown;
  *room = new_room;
  return true;
}

bool ExtractPlan::add_name(const char* name, uint32_t* offset) {
  size_t const length = TextLen(name) + 1;
  if (length > UINT32_MAX - names_used_) return false;
  void* names = names_;
  bool const grown = grow(&names, &names_room_, names_used_ + static_cast<uint32_t>(length), 1);
  names_ = static_cast<char*>(names);
  if (!grown) return false;
  memcpy(names_ + names_used_, name, length);
  *offset = names_used_;
  names_used_ += static_cast<uint32_t>(length);
  return true;
}

void ExtractPlan::add_folder(uint32_t parent, const char* name, uint32_t* index) {
  *index = kPlanNoFolder;
  if (!usable_) return;
  PlanFolder folder{parent, parent == kPlanNoFolder ? 0 : folders_[parent].depth + 1, 0};
  void* folders = folders_;
  bool const grown = folder_count_ < UINT32_MAX && grow(&folders, &folder_room_, folder_count_ + 1, sizeof(PlanFolder));
  folders_ = static_cast<PlanFolder*>(folders);
  if (!grown || !add_name(name, &folder.name)) return give_up();
  *index = folder_count_;
  folders_[folder_count_++] = folder;
}

void ExtractPlan::add_file(uint32_t folder, const char* name, uint64_t start) {
  if (!usable_) return;
  PlanFile file{start, folder, 0};
  void* files = files_;
  bool const grown = file_count_ < UINT32_MAX && grow(&files, &file_room_, file_count_ + 1, sizeof(PlanFile));
  files_ = static_cast<PlanFile*>(files);
  if (!grown || !add_name(name, &file.name)) return give_up();
  files_[file_count_++] = file;
}

void ExtractPlan::give_up() {
  free(folders_);
  free(files_);
  free(names_);
  folders_ = nullptr;
  files_ = nullptr;
  names_ = nullptr;
  folder_count_ = folder_room_ = file_count_ = file_room_ = names_used_ = names_room_ = 0;
  usable_ = false;
}

void ExtractPlan::order_files() {
  // Names are stored in listing order, so their offsets break ties.
  std::sort(files_, files_ + file_count_, [](const PlanFile& a, const PlanFile& b) {
    return a.start != b.start ? a.start < b.start : a.name < b.name;
  });
}

}  // namespace sm
