#include "image_writer/scan.h"

#include <array>

#include "extract/extract.h"
#include "image_writer/names.h"

namespace sm::image {
namespace {

using Identity = std::array<uint64_t, 3>;

std::string join(const std::string& folder, std::string_view name) {
  std::string path = folder;
  if (!path.empty() && path.back() != kPathSeparator && path.back() != '/') path.push_back(kPathSeparator);
  path.append(name);
  return path;
}

Identity identity_of(const SourceObject& object) {
  return {object.identity[0], object.identity[1], object.identity[2]};
}

struct Scan {
  Tree* tree;
  std::vector<std::string>* problems;
  const std::function<void(uint64_t)>& progress;
  uint64_t seen = 0;
  // The folders from the root down to the one being read, by identity and
  // path: a folder met again among them is a loop.
  std::vector<std::pair<Identity, std::string>> ancestors;
};

struct Child {
  std::string name;
  SourceObject object;
};

// Why a child cannot go into the image, or empty.
std::string refusal(const Scan& scan, const Child& child, uint32_t depth) {
  NameFault const fault = check_name(child.name);
  if (fault != NameFault::kNone) return describe_fault(fault);
  if (depth > kExtractDeepestLevel) {
    return "lies " + std::to_string(depth) + " levels deep; the launcher writes " +
           std::to_string(kExtractDeepestLevel);
  }
  switch (child.object.type) {
    case ObjectType::kSpecial: return "is a special file (a FIFO, socket or device)";
    case ObjectType::kBrokenLink: return "is a link whose target cannot be reached";
    case ObjectType::kFile: return child.object.readable ? "" : "cannot be read: permission denied";
    case ObjectType::kFolder: break;
  }
  for (const auto& [identity, path] : scan.ancestors) {
    if (identity == identity_of(child.object)) return "is a link that loops back to " + path;
  }
  return child.object.readable ? "" : "cannot be listed: permission denied";
}

void scan_folder(Scan& scan, const std::string& path, uint32_t folder, uint32_t depth) {
  std::vector<Child> children;
  std::string why;
  bool const listed = list_source(
      path,
      [&](std::string_view name, const SourceObject& object) {
        children.push_back({std::string(name), object});
      },
      &why);
  if (!listed) {
    scan.problems->push_back(path + " cannot be listed: " + why);
    return;
  }
  for (const Child& child : children) {
    std::string const child_path = join(path, child.name);
    std::string const refused = refusal(scan, child, depth + 1);
    if (!refused.empty()) {
      scan.problems->push_back(child_path + " " + refused);
      continue;
    }
    const SourceObject& o = child.object;
    uint8_t const kind = o.type == ObjectType::kFolder ? kFolder : kFile;
    uint32_t const added = scan.tree->add(folder, child.name, kind, o.size, o.modified, o.created);
    if (++scan.seen % 1000 == 0) scan.progress(scan.seen);
    if (kind != kFolder) continue;
    scan.ancestors.emplace_back(identity_of(o), child_path);
    scan_folder(scan, child_path, added, depth + 1);
    scan.ancestors.pop_back();
  }
}

}  // namespace

std::string source_path(const std::string& root, const Tree& tree, uint32_t entry) {
  return entry == 0 ? root : join(root, tree.path(entry, kPathSeparator));
}

bool scan_tree(const std::string& root, std::unique_ptr<Tree>* tree, std::vector<std::string>* problems,
               const std::function<void(uint64_t)>& progress) {
  SourceObject object;
  std::string why;
  if (!describe_source(root, &object, &why)) {
    problems->push_back(root + " cannot be read: " + why);
    return false;
  }
  if (object.type != ObjectType::kFolder) {
    problems->push_back(root + " is not a folder");
    return false;
  }
  *tree = std::make_unique<Tree>(object.modified, object.created);
  Scan scan{tree->get(), problems, progress, 0, {}};
  scan.ancestors.emplace_back(identity_of(object), root);
  scan_folder(scan, root, 0, 0);
  progress(scan.seen);
  for (auto [first, second] : (*tree)->finish()) {
    // Named in byte order, whatever order the listing gave.
    if ((*tree)->name(second) < (*tree)->name(first)) std::swap(first, second);
    problems->push_back(source_path(root, **tree, first) + " and " + std::string((*tree)->name(second)) +
                        " differ only by case; Windows would write one over the other");
  }
  return problems->empty();
}

bool DiskFiles::check_size(std::string* why) {
  uint64_t now = 0;
  std::string const path = source_path(root_, tree_, entry_);
  if (!file_->size(&now, why)) {
    *why = path + " cannot be read: " + *why;
    return false;
  }
  if (now == tree_[entry_].size) return true;
  *why = path + " changed size while the image was made (" + std::to_string(tree_[entry_].size) +
         " bytes when the tree was read, " + std::to_string(now) + " now)";
  return false;
}

bool DiskFiles::open(uint32_t entry, std::string* why) {
  if (!finish(why)) return false;
  file_ = open_source_file(source_path(root_, tree_, entry), why);
  if (file_ == nullptr) {
    *why = source_path(root_, tree_, entry) + " vanished or cannot be opened since the tree was read: " + *why;
    return false;
  }
  entry_ = entry;
  return check_size(why);
}

bool DiskFiles::finish(std::string* why) {
  bool const same = file_ == nullptr || check_size(why);
  file_.reset();
  entry_ = 0;
  return same;
}

bool DiskFiles::read(uint32_t entry, uint64_t offset, uint8_t* buffer, size_t length, std::string* why) {
  if (!deferred_.empty()) {
    *why = deferred_;
    return false;
  }
  if (entry != entry_ && !open(entry, why)) return false;
  size_t got = 0;
  if (!file_->read(offset, buffer, length, &got, why)) {
    *why = source_path(root_, tree_, entry) + " cannot be read: " + *why;
    return false;
  }
  if (got == length) return true;
  if (check_size(why)) *why = source_path(root_, tree_, entry) + " ended early while the image was made";
  return false;
}

bool DiskFiles::known_zero(uint32_t entry, uint64_t offset, uint64_t length) {
  // A failure to open is the answer of the next read.
  if (entry != entry_ && deferred_.empty() && !open(entry, &deferred_)) return false;
  return entry == entry_ && file_->hole(offset, length);
}

}  // namespace sm::image
