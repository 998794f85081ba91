#include "support/disk_tree.h"

#include <cstdint>
#include <fstream>
#include <iterator>

namespace sm::test {

namespace fs = std::filesystem;

DiskTree ReadDiskTree(const fs::path& root) {
  DiskTree tree;
  for (fs::directory_entry const& entry : fs::recursive_directory_iterator(root)) {
    std::u8string const relative = entry.path().lexically_relative(root).generic_u8string();
    std::string path(relative.begin(), relative.end());
    if (entry.is_directory()) {
      tree[path + "/"] = "";
      continue;
    }
    std::ifstream in(entry.path(), std::ios::binary);
    tree[path] = std::string(std::istreambuf_iterator<char>(in), {});
  }
  return tree;
}

DiskTree DiskTreeDigest(const DiskTree& tree) {
  DiskTree digests;
  for (auto const& [path, bytes] : tree) {
    if (!path.empty() && path.back() == '/') {
      digests[path] = bytes;
      continue;
    }
    uint64_t hash = 14695981039346656037ull;  // FNV-1a
    for (char c : bytes) hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ull;
    digests[path] = std::to_string(bytes.size()) + " bytes, hash " + std::to_string(hash);
  }
  return digests;
}

int OpenDescriptorCount() {
#ifdef _WIN32
  return -1;
#else
  int count = 0;
  for ([[maybe_unused]] fs::directory_entry const& entry : fs::directory_iterator("/proc/self/fd")) ++count;
  return count;
#endif
}

}  // namespace sm::test
