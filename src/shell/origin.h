// Which pages may use the IPC bridge: only the app's own origin (the asset
// scheme, or the UI dev server in a development build).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace shell {

// "scheme://host[:port]" of an absolute URI, lower-cased scheme and host;
// "" when the URI has no authority (about:blank, data:, blob: without one).
std::string origin_of(std::string_view uri);

// True when the URI's origin is exactly one of the given origins.
bool is_app_origin(std::string_view uri, const std::vector<std::string>& app_origins);

}  // namespace shell
