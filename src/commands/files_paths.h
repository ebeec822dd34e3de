// The path rules of the file and folder commands, and how paths become
// text for answers and error texts.
//
// Names that the page passes for places inside the Downloads folder (or an
// export folder) must be relative and free of ".." components. No command
// takes a path holding a NUL byte: the system would cut it short there and
// act on another path than the one named.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quillory {

// The refusal text for a value holding a NUL byte, or nullopt. `what` names
// the argument in the text ("path", "file name", ...).
std::optional<std::string> nul_refusal(std::string_view what, std::string_view value);

// The refusal text for an absolute value or one with a ".." component (or a
// NUL byte), or nullopt when the value may name a place inside a folder.
std::optional<std::string> relative_refusal(std::string_view what, std::string_view value);

// "Invalid <what> "<value>": <why>", the value quoted as text.
std::string path_refusal(std::string_view what, std::string_view value, std::string_view why);

// The path as valid UTF-8 (invalid bytes replaced by U+FFFD), for answers
// and error texts; console lines print the bytes as they are.
std::string path_text(const std::filesystem::path& p);

// The file system's description of errno value `err`.
std::string fs_error_text(int err);

}  // namespace quillory
