// What a folder on disk holds, for comparing an extracted tree with the one
// that went into an image.
#pragma once

#include <filesystem>
#include <map>
#include <string>

namespace sm::test {

// Every entry below `root` by its relative UTF-8 path with '/' between
// names: a file maps to its bytes, a folder (path ending in '/') to "".
using DiskTree = std::map<std::string, std::string>;
DiskTree ReadDiskTree(const std::filesystem::path& root);

// The same tree with every file's bytes replaced by its size and a 64-bit
// hash: readable when two big trees differ.
DiskTree DiskTreeDigest(const DiskTree& tree);

// Open file descriptors of this process; -1 where the system cannot tell
// (Windows), so that callers skip the check there.
int OpenDescriptorCount();

}  // namespace sm::test
