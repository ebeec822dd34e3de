/*
 * The window patterns are compiled once at construction, at the same index as their entries. A
 * call is allowed by the first entry that names the command exactly, allows this page (entries
 * marked local-only need an app page), and whose pattern matches the whole window label.
 */
#include "shell/permissions.h"

namespace shell {

PermissionSet::PermissionSet(std::vector<PermissionEntry> allowed) : allowed_(std::move(allowed)) {
  windows_.reserve(allowed_.size());
  for (const auto& e : allowed_) windows_.emplace_back(e.window_pattern, std::regex::ECMAScript);
}

bool split_plugin_command(std::string_view cmd, std::string_view& plugin, std::string_view& command) {
  constexpr std::string_view kPrefix = "plugin:";
  if (cmd.substr(0, kPrefix.size()) != kPrefix) return false;
  auto rest = cmd.substr(kPrefix.size());
  auto bar = rest.find('|');
  // Rejects an empty plugin or command part: "plugin:|x" and "plugin:os|" both return false.
  if (bar == std::string_view::npos || bar == 0 || bar + 1 == rest.size()) return false;
  plugin = rest.substr(0, bar);
  command = rest.substr(bar + 1);
  return true;
}

std::string not_allowed_text(std::string_view cmd) {
  return "Command " + std::string(cmd) + " is not allowed in this window";
}

std::optional<std::string> PermissionSet::check(std::string_view cmd, std::string_view window_label,
                                                bool from_app_page) const {
  for (std::size_t i = 0; i < allowed_.size(); ++i) {
    const auto& e = allowed_[i];
    if (e.command != cmd) continue;
    if (e.local_only && !from_app_page) continue;
    if (!std::regex_match(window_label.begin(), window_label.end(), windows_[i])) continue;
    return std::nullopt;
  }
  return not_allowed_text(cmd);
}

}  // namespace shell
