// The application context: everything the shell needs from the manifest,
// fixed at build time. Built once before the event loop starts and read-only
// afterwards, so any thread may read it.
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "shell/assets.h"
#include "shell/permissions.h"

namespace shell {

struct WindowConfig {
  std::string label;
  std::string title;
  std::string url;  // an asset path ("index.html") or an absolute URL
  double width = 800, height = 600;
  bool create = true;  // built by the shell itself at start
  bool center = false;
  bool resizable = true, maximizable = true, minimizable = true, closable = true;
  bool fullscreen = false, maximized = false, focus = true, visible = true;
  bool decorations = true, always_on_top = false, skip_taskbar = false;
  bool drag_drop_enabled = true, zoom_hotkeys_enabled = false;
  bool incognito = false;
};

struct PackageInfo {
  std::string product_name;
  std::string identifier;
  std::string version;
  int major = 0, minor = 0, patch = 0;
  std::string description;
  std::string authors;
};

struct Icon {
  int width = 0, height = 0;
  std::span<const std::uint8_t> rgba;  // width * height * 4 bytes
};

struct Context {
  PackageInfo package;
  std::vector<WindowConfig> windows;
  std::map<std::string, std::string> plugin_config;  // plugin name -> JSON text
  PermissionSet permissions;
  AssetTable assets;
  Icon default_icon;
  // Development builds load the page from the UI dev server instead.
  std::string dev_url;
};

// The scheme and origin the assets are served under.
inline constexpr const char* kAssetScheme = "quillory";
inline constexpr const char* kAssetOrigin = "quillory://localhost";

}  // namespace shell
