/*
 * Allows a target only when the pattern was non-empty and the regex matches somewhere in it, not
 * necessarily the whole target.
 */
#include "shell/shell_scope.h"

namespace shell {

OpenScope::OpenScope(std::string pattern) : enabled_(!pattern.empty()) {
  if (enabled_) re_ = std::regex(pattern, std::regex::ECMAScript);
}

bool OpenScope::allows(std::string_view target) const {
  if (!enabled_) return false;
  return std::regex_search(target.begin(), target.end(), re_);
}

}  // namespace shell
