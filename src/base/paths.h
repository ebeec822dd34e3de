// Where the program keeps its files.
#pragma once

#include <filesystem>
#include <optional>

namespace quillory {

// HOME when set and not empty, else the user's entry in the account database.
std::optional<std::filesystem::path> home_dir();

// "Downloads" in the home folder; nullopt when no home folder is known.
// The folder itself need not exist.
std::optional<std::filesystem::path> downloads_dir();

// ".tarnwell" in the home folder: the database and the logs live here.
inline std::filesystem::path app_dir_in(const std::filesystem::path& home) {
  return home / ".tarnwell";
}

}  // namespace quillory
