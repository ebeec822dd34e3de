// The targets the shell plugin's open command accepts.
#pragma once

#include <regex>
#include <string>
#include <string_view>

namespace shell {

// The pattern used when the manifest sets "open": true.
inline constexpr std::string_view kDefaultOpenPattern =
    R"(^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+)";

class OpenScope {
 public:
  // An empty pattern allows nothing ("open": false).
  explicit OpenScope(std::string pattern = {});
  bool allows(std::string_view target) const;

 private:
  bool enabled_ = false;
  std::regex re_;
};

}  // namespace shell
