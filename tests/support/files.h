// Whole files for tests: write and read them by their native path, and the
// same path in the form the file layer takes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace sm::test {

void write_bytes(const std::filesystem::path& path, const std::vector<uint8_t>& bytes);
void write_bytes(const std::filesystem::path& path, std::string_view text);
std::vector<uint8_t> read_bytes(const std::filesystem::path& path);

// The system's form of a path: backslashes; on POSIX a full path keeps its
// root as a leading backslash. Under Wine a Unix path is reached through Z:.
std::u16string system_path(const std::filesystem::path& path);

}  // namespace sm::test
