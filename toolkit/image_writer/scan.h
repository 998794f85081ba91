// Reads a folder tree from disk for an image, refusing before any output
// whatever would go wrong on Windows or in the extractor: names that differ
// only by case, names Windows cannot create or the extractor refuses, names
// too long for UDF, special files, links that loop or lead nowhere, folders
// that cannot be listed, files that cannot be read, and entries deeper than
// the extractor writes. A link is taken as what it points to.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "image_writer/image_source.h"
#include "image_writer/source_files.h"
#include "image_writer/tree.h"

namespace sm::image {

// Reads the tree below the folder `root` (a path as the user gave it) into
// *tree, finished. Every refusal is one line in *problems: the path and
// why. `progress` hears the number of entries read so far now and then.
// True when there is nothing to refuse.
bool scan_tree(const std::string& root, std::unique_ptr<Tree>* tree, std::vector<std::string>* problems,
               const std::function<void(uint64_t)>& progress);

// The files of a scanned tree, read from disk one at a time, forward. A
// file that vanished or changed size since the scan fails the read with a
// message naming it.
class DiskFiles final : public FileData {
 public:
  DiskFiles(std::string root, const Tree& tree) : root_(std::move(root)), tree_(tree) {}
  bool read(uint32_t entry, uint64_t offset, uint8_t* buffer, size_t length, std::string* why) override;
  bool known_zero(uint32_t entry, uint64_t offset, uint64_t length) override;
  // Checks the last file read once more (it may have grown) and closes it.
  bool finish(std::string* why);

 private:
  bool open(uint32_t entry, std::string* why);
  bool check_size(std::string* why);

  std::string root_;
  const Tree& tree_;
  uint32_t entry_ = 0;  // the open file; 0 when none is
  std::unique_ptr<SourceFile> file_;
  std::string deferred_;  // a failure met while asked for zeros, told by the next read
};

// The path of an entry as the user would name it: the root as given, then
// the names with the platform's separator.
std::string source_path(const std::string& root, const Tree& tree, uint32_t entry);

}  // namespace sm::image
