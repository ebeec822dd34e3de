// A shell plugin: a named set of "plugin:NAME|CMD" commands, its settings
// from the manifest, and the script it adds to every app page.
//
// Plugins live for the whole run and are only used on the main thread. The
// bridge checks each call against the window's permission set before it
// reaches handle(): a plugin never sees a call the window may not make.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "shell/ipc.h"

typedef struct _GtkWindow GtkWindow;

namespace shell {

class ChosenPaths;

struct PluginCall {
  std::string command;    // the part after "|"
  std::string args_json;  // the argument object as JSON text
  std::string window;     // label of the calling window
  GtkWindow* parent = nullptr;  // the calling window, for dialogs
  Reply reply;
};

class Plugin {
 public:
  virtual ~Plugin() = default;
  virtual std::string_view name() const = 0;
  // The plugin's manifest settings as JSON text ("null" when none).
  virtual void configure(std::string_view /*config_json*/) {}
  // JavaScript run at document start in the app's pages, before any page script.
  virtual std::string init_script() const { return {}; }
  // Returns false, reply untouched, for a command the plugin does not have.
  virtual bool handle(PluginCall& call) = 0;
};

namespace plugins {
std::unique_ptr<Plugin> os();
std::unique_ptr<Plugin> http();
std::unique_ptr<Plugin> shell();
// Records every path the user picks in its save dialog into `chosen`.
std::unique_ptr<Plugin> dialog(std::shared_ptr<ChosenPaths> chosen);
std::unique_ptr<Plugin> fs();
}  // namespace plugins

}  // namespace shell
