// The resolved permission set: which plugin commands a window may call.
//
// Built once from the manifest (the build tool has already resolved the
// permission identifiers into command names) and constant afterwards, so it
// may be read from any thread. Only names that begin "plugin:" are checked:
// the program's own commands carry no permission entries.
#pragma once

#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

namespace shell {

struct PermissionEntry {
  std::string command;         // full name, e.g. "plugin:os|platform"
  std::string window_pattern;  // a regex over the whole window label
  bool local_only = true;      // only pages served by the app itself
};

class PermissionSet {
 public:
  PermissionSet() = default;
  explicit PermissionSet(std::vector<PermissionEntry> allowed);

  // nullopt when allowed; otherwise the text the call is rejected with.
  std::optional<std::string> check(std::string_view cmd, std::string_view window_label,
                                   bool from_app_page) const;

  const std::vector<PermissionEntry>& entries() const { return allowed_; }

 private:
  std::vector<PermissionEntry> allowed_;
  std::vector<std::regex> windows_;  // compiled window_pattern, same index
};

// True for "plugin:NAME|CMD" names; fills plugin and command.
bool split_plugin_command(std::string_view cmd, std::string_view& plugin, std::string_view& command);

std::string not_allowed_text(std::string_view cmd);

}  // namespace shell
