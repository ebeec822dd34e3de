// Builds a window with its web view from a manifest window entry.
//
// Main thread only (the setup hook). The shell owns every window it builds:
// the window lives until the user closes it, and the event loop ends when
// the last window is gone.
#pragma once

#include <optional>
#include <string>

#include "shell/app.h"
#include "shell/download_event.h"

namespace shell {

class WindowBuilder {
 public:
  // nullopt with `error` set when the shell refuses the entry (no label, a
  // label already in use, a size that is not positive).
  static std::optional<WindowBuilder> from_config(App& app, const WindowConfig& config,
                                                  std::string& error);

  // Called on the main thread for each download the web view starts.
  WindowBuilder& on_download(DownloadHandler handler);

  // Builds, shows and starts loading the window; an error text on failure.
  std::optional<std::string> build();

 private:
  WindowBuilder(App& app, WindowConfig config) : app_(&app), config_(std::move(config)) {}

  App* app_;
  WindowConfig config_;
  DownloadHandler downloads_;
};

}  // namespace shell
