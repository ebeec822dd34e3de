// The master key kept in a file of its own: exactly SecretKey::kSize raw
// bytes, a regular file owned by the user with mode 0600. Used where no
// system keyring is reachable.
#pragma once

#include <filesystem>
#include <optional>

#include "base/result.h"
#include "secrets/secret_box.h"

namespace quillory {

// nullopt when the file does not exist. An error when it exists but is not
// a regular file of this user, or does not hold a key. A file readable by
// others is narrowed to 0600 before use.
Result<std::optional<SecretKey>> load_key_file(const std::filesystem::path& path);

// Makes a new random key and writes it to path, created 0600 and linked into
// place whole, so a reader never sees half a key. When another process wins
// the race to create it, its key is loaded and returned instead.
Result<SecretKey> create_key_file(const std::filesystem::path& path);

}  // namespace quillory
