// The application builder and the running application.
//
// main() fills a Builder on the main thread (plugins in order, the setup
// hook, the dispatch) and calls run() with the context.
// run() owns the main thread until the last window has closed. The App handle
// is only valid on the main thread, for the whole run.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shell/context.h"
#include "shell/ipc.h"
#include "shell/plugin.h"

namespace shell {

class App;
struct AppImpl;

// Runs once on the main thread when the event loop is ready. Returns an
// error text to end the program with "Failed to setup app: " and that text.
using SetupHook = std::function<std::optional<std::string>(App&)>;

class Builder {
 public:
  Builder();
  ~Builder();
  Builder(const Builder&) = delete;
  Builder& operator=(const Builder&) = delete;

  Builder& plugin(std::unique_ptr<Plugin> p);
  Builder& setup(SetupHook hook);
  Builder& invoke_handler(InvokeHandler handler);

  // Builds the application and runs the event loop on this thread until the
  // last window has closed. Returns an error text when the application
  // cannot be built or started (no display, for one). argv is scanned for
  // "--automation", which lets a WebDriver client control the windows.
  std::optional<std::string> run(Context context, int argc, char** argv);

 private:
  std::unique_ptr<AppImpl> impl_;
};

class App {
 public:
  explicit App(AppImpl& impl) : impl_(impl) {}
  const Context& context() const;
  AppImpl& impl() { return impl_; }

 private:
  AppImpl& impl_;
};

}  // namespace shell
