#include "commands/files_paths.h"

#include <system_error>

#include "base/utf8.h"

namespace quillory {

std::string path_refusal(std::string_view what, std::string_view value, std::string_view why) {
  std::string s = "Invalid ";
  s.append(what).append(" \"");
  for (char c : value) {
    if (c == '\0')
      s += "\\0";
    else
      s += c;
  }
  s.append("\": ").append(why);
  return valid_utf8(s);
}

std::optional<std::string> nul_refusal(std::string_view what, std::string_view value) {
  if (value.find('\0') == std::string_view::npos) return std::nullopt;
  return path_refusal(what, value, "it contains a NUL byte");
}

std::optional<std::string> relative_refusal(std::string_view what, std::string_view value) {
  if (auto nul = nul_refusal(what, value)) return nul;
  if (!value.empty() && value.front() == '/') return path_refusal(what, value, "it must be a relative path");
  for (std::size_t start = 0; start <= value.size();) {
    std::size_t end = value.find('/', start);
    if (end == std::string_view::npos) end = value.size();
    if (value.substr(start, end - start) == "..")
      return path_refusal(what, value, "it must not contain \"..\"");
    start = end + 1;
  }
  return std::nullopt;
}

std::string path_text(const std::filesystem::path& p) { return valid_utf8(p.native()); }

std::string fs_error_text(int err) { return std::system_category().message(err); }

}  // namespace quillory
