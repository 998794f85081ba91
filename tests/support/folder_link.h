// Makes links to folders and files (symbolic links, which may dangle) and
// hard links; tests skip when the system cannot make them (Wine, for one,
// makes no symbolic links it reports as reparse points).
#pragma once

#include <filesystem>
#include <string>

namespace sm::test {

// Each returns an empty text on success, else why it failed.
std::string make_folder_link(const std::filesystem::path& target, const std::filesystem::path& link);
std::string make_file_link(const std::filesystem::path& target, const std::filesystem::path& link);
std::string make_hard_link(const std::filesystem::path& target, const std::filesystem::path& link);

}  // namespace sm::test
