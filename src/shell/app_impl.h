// The running application's state, shared by the shell's own files.
// Main thread only; lives from Builder::run() until the process ends.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include <webkit2/webkit2.h>

#include "shell/app.h"
#include "shell/download_event.h"

namespace shell {

// One window and its web view. Owned by AppImpl::windows; freed when the
// window is destroyed.
struct WindowHost {
  AppImpl* app = nullptr;
  std::string label;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;  // owned by the window
  DownloadHandler downloads;      // may be empty
};

struct AppImpl {
  Context context;
  std::vector<std::unique_ptr<Plugin>> plugins;
  SetupHook setup;
  InvokeHandler invoke;

  WebKitWebContext* web_context = nullptr;
  bool automation = false;
  // Pages of these origins may use the bridge.
  std::vector<std::string> app_origins;
  std::map<std::string, std::unique_ptr<WindowHost>> windows;  // by label

  Plugin* find_plugin(std::string_view name) const;
  WindowHost* host_of(WebKitWebView* view) const;
  // The URL a window entry loads: the dev server or the asset scheme.
  std::string start_url(const WindowConfig& config) const;
};

// bridge.cpp: the user content manager that carries the IPC bridge and the
// plugins' scripts for one window.
WebKitUserContentManager* make_bridge(AppImpl& app, WindowHost& host);

// bridge.cpp: sends one call from a window's page to its plugin (after the
// permission check) or to the dispatch, and answers it through reply.
void route(AppImpl& app, WindowHost& host, std::string cmd, std::string args, Reply reply);

// asset_scheme.cpp
void register_asset_scheme(AppImpl& app);

// downloads.cpp: reports the context's downloads to their window's handler.
void watch_downloads(AppImpl& app);

// automation.cpp: lets a WebDriver client drive the windows.
void allow_automation(AppImpl& app);

// window.cpp: builds a window and its web view; "" or an error text.
std::optional<std::string> build_window(AppImpl& app, const WindowConfig& config,
                                        DownloadHandler downloads, WindowHost** out);

}  // namespace shell
