/*
 * Holds the application's lookups and the Builder that assembles and runs it. Builder gathers the
 * plugins, the setup hook and the dispatch into one AppImpl. run() then stores the context, starts
 * GTK, derives the allowed origins, configures each plugin and creates the web context before any
 * window exists. The windows and the setup hook are deferred to a high-priority idle callback so
 * they run inside the GTK main loop, and run() blocks in that loop until gtk_main_quit.
 */
#include "shell/app.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "shell/app_impl.h"
#include "shell/web_setup.h"

namespace shell {

Plugin* AppImpl::find_plugin(std::string_view name) const {
  for (const auto& p : plugins)
    if (p->name() == name) return p.get();
  return nullptr;
}

WindowHost* AppImpl::host_of(WebKitWebView* view) const {
  for (const auto& [label, host] : windows)
    if (host->view == view) return host.get();
  return nullptr;
}

// An index page opens at its folder ("index.html" at the root of the asset
// scheme), so the page's router starts at "/" and not at "/index.html".
std::string AppImpl::start_url(const WindowConfig& config) const {
  // A URL with a scheme is loaded as given, even in development builds; only asset paths are
  // redirected to dev_url.
  if (config.url.find("://") != std::string::npos) return config.url;
  if (!context.dev_url.empty()) return context.dev_url;
  constexpr std::string_view kIndex = "index.html";
  std::string_view path = config.url;
  // Matches "index.html" or any path ending in "/index.html": "docs/index.html" becomes "docs/",
  // while "myindex.html" is kept because the slash is required.
  bool index = path == kIndex || (path.size() > kIndex.size() &&
                                  path.substr(path.size() - kIndex.size() - 1) == "/index.html");
  if (index) path.remove_suffix(kIndex.size());
  return std::string(kAssetOrigin) + "/" + std::string(path);
}

const Context& App::context() const { return impl_.context; }

Builder::Builder() : impl_(std::make_unique<AppImpl>()) {}
Builder::~Builder() = default;

Builder& Builder::plugin(std::unique_ptr<Plugin> p) {
  impl_->plugins.push_back(std::move(p));
  return *this;
}
Builder& Builder::setup(SetupHook hook) {
  impl_->setup = std::move(hook);
  return *this;
}
Builder& Builder::invoke_handler(InvokeHandler handler) {
  impl_->invoke = std::move(handler);
  return *this;
}

namespace {

[[noreturn]] void fail_setup(const std::string& error) {
  std::string report = "Failed to setup app: " + error + "\n";
  fputs(report.c_str(), stderr);
  fflush(stderr);
  // Aborts instead of returning, because it runs inside the idle callback, where no caller can
  // take the error.
  std::abort();
}

}  // namespace

std::optional<std::string> Builder::run(Context context, int argc, char** argv) {
  AppImpl& app = *impl_;
  app.context = std::move(context);
  // Index 0 is the program name; the flag may come anywhere after it.
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "--automation") == 0) app.automation = true;

  g_set_prgname(app.context.package.identifier.c_str());
  g_set_application_name(app.context.package.product_name.c_str());
  if (!gtk_init_check(nullptr, nullptr)) return std::string("cannot open a display for the window");

  app.app_origins.push_back(kAssetOrigin);
  if (!app.context.dev_url.empty()) {
    // The dev server's origin: scheme://host:port without the path.
    auto end = app.context.dev_url.find('/', app.context.dev_url.find("://") + 3);
    app.app_origins.push_back(app.context.dev_url.substr(0, end));
  }
  for (auto& plugin : app.plugins) {
    auto it = app.context.plugin_config.find(std::string(plugin->name()));
    // configure is called for every plugin, with "null" when the context has no entry for it.
    plugin->configure(it == app.context.plugin_config.end() ? "null" : it->second);
  }

  // The web context must exist before the scheme, the download watch and automation are attached
  // to it, and all of these come before any window is built.
  app.web_context = make_web_context(app.context.package.identifier);
  register_asset_scheme(app);
  watch_downloads(app);
  if (app.automation) allow_automation(app);

  // Once the loop runs: the windows the manifest marks for automatic
  // creation, then the setup hook. Their failures end the program.
  g_idle_add_full(G_PRIORITY_HIGH, [](gpointer data) -> gboolean {
    auto& app = *static_cast<AppImpl*>(data);
    for (const auto& config : app.context.windows) {
      if (!config.create) continue;
      if (auto err = build_window(app, config, {}, nullptr)) fail_setup(*err);
    }
    if (app.setup) {
      App handle(app);
      if (auto err = app.setup(handle)) fail_setup(*err);
    }
    // With no window from the manifest or the hook, the loop would wait with nothing to close, so
    // it quits at once.
    if (app.windows.empty()) gtk_main_quit();
    return G_SOURCE_REMOVE;
  }, &app, nullptr);
  gtk_main();
  return std::nullopt;
}

}  // namespace shell
