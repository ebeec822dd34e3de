/*
 * Builds the origin string by hand: it checks the scheme's characters, requires "//", takes the
 * authority up to the first '/', '?' or '#', and lower-cases the result. Any shape it rejects
 * yields "", which never matches an app origin.
 */
#include "shell/origin.h"

#include <algorithm>
#include <cctype>

namespace shell {

std::string origin_of(std::string_view uri) {
  auto colon = uri.find(':');
  if (colon == std::string_view::npos || colon == 0) return {};
  auto scheme = uri.substr(0, colon);
  for (char c : scheme)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return {};
  auto rest = uri.substr(colon + 1);
  if (rest.substr(0, 2) != "//") return {};
  rest.remove_prefix(2);
  auto end = rest.find_first_of("/?#");
  auto authority = rest.substr(0, end);
  // User information never names an origin; a page could use it to look like ours.
  if (authority.find('@') != std::string_view::npos || authority.empty()) return {};
  std::string out(scheme);
  out += "://";
  out += authority;
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

bool is_app_origin(std::string_view uri, const std::vector<std::string>& app_origins) {
  auto origin = origin_of(uri);
  if (origin.empty()) return false;
  return std::find(app_origins.begin(), app_origins.end(), origin) != app_origins.end();
}

}  // namespace shell
