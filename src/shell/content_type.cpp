/*
 * Maps an asset key to a MIME type from a fixed table of extensions, matched without regard to
 * case.
 */
#include "shell/content_type.h"

#include <array>
#include <utility>

namespace shell {

std::string_view content_type_for(std::string_view key) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 17> kTypes{{
      {".html", "text/html"},
      {".js", "text/javascript"},
      {".mjs", "text/javascript"},
      {".css", "text/css"},
      {".json", "application/json"},
      {".map", "application/json"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".webp", "image/webp"},
      {".svg", "image/svg+xml"},
      {".ico", "image/x-icon"},
      {".woff", "font/woff"},
      {".woff2", "font/woff2"},
      {".wasm", "application/wasm"},
      {".txt", "text/plain"},
  }};
  // Only the last path segment is searched, so a dot in a folder name ("v1.2/readme") is ignored
  // and the key gets octet-stream.
  auto slash = key.rfind('/');
  auto name = slash == std::string_view::npos ? key : key.substr(slash + 1);
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return "application/octet-stream";
  // ext keeps the dot and only the last extension counts: "app.min.JS" gives ".JS".
  auto ext = name.substr(dot);
  for (auto& [e, type] : kTypes) {
    if (ext.size() != e.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < e.size(); ++i) {
      char c = ext[i];
      // Only the key's letters are lowered, because the table is already in lower case; ".JS"
      // therefore matches ".js".
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      if (c != e[i]) same = false;
    }
    if (same) return type;
  }
  return "application/octet-stream";
}

}  // namespace shell
