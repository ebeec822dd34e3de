/*
 * Turns a validated manifest window entry into a GTK toplevel window holding one WebKit view.
 * WindowBuilder::from_config rejects bad entries, and build hands the config to build_window.
 * build_window applies the window options and makes the view from the app's shared web context, a
 * bridge content manager and fresh settings. It connects every signal with the WindowHost as user
 * data, and the app's windows map, keyed by label, takes ownership of the host. When the window is
 * destroyed, on_destroy disconnects those handlers and erases the host, and closing the last
 * window quits the GTK main loop.
 */
#include "shell/window.h"

#include <nlohmann/json.hpp>

#include "shell/app_impl.h"
#include "shell/origin.h"
#include "shell/web_setup.h"

namespace shell {
namespace {

// Only clipboard requests are granted; everything else is refused. Returning TRUE marks the
// request as handled either way.
gboolean on_permission(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
  if (WEBKIT_IS_CLIPBOARD_PERMISSION_REQUEST(request)) {
    webkit_permission_request_allow(request);
    return TRUE;
  }
  webkit_permission_request_deny(request);
  return TRUE;
}

// No second web view: a new-window request (window.open, a target="_blank"
// link the link script did not catch) goes to the shell plugin's open
// command, as the page's own call would, so the same permission and address
// rules decide; the page then sees a window that was not opened.
GtkWidget* on_create(WebKitWebView* view, WebKitNavigationAction* action, gpointer data) {
  auto* host = static_cast<WindowHost*>(data);
  const char* page = webkit_web_view_get_uri(view);
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* target = request ? webkit_uri_request_get_uri(request) : nullptr;
  // Only a page on one of the app's own origins may open a target. Without a known page and target
  // nothing happens, and returning nullptr never creates a view.
  if (!page || !target || !is_app_origin(page, host->app->app_origins)) return nullptr;
  // The answer is dropped, because there is no caller left to receive it.
  route(*host->app, *host, "plugin:shell|open", nlohmann::json{{"path", target}}.dump(),
        Reply([](Answer) {}));
  return nullptr;
}

void on_view_close(WebKitWebView*, gpointer data) {
  // The page's window.close() destroys the GTK window, and on_destroy does the cleanup.
  gtk_widget_destroy(static_cast<WindowHost*>(data)->window);
}

// A crashed web process leaves a blank window; load the page again.
gboolean on_web_process_gone(WebKitWebView* view, WebKitWebProcessTerminationReason, gpointer) {
  webkit_web_view_reload(view);
  // Returning FALSE lets any other handlers of the signal run too.
  return FALSE;
}

void on_destroy(GtkWidget*, gpointer data) {
  auto* host = static_cast<WindowHost*>(data);
  AppImpl* app = host->app;
  // Nothing may reach the host once it is freed.
  g_signal_handlers_disconnect_by_data(webkit_web_view_get_user_content_manager(host->view), host);
  g_signal_handlers_disconnect_by_data(host->view, host);
  app->windows.erase(host->label);  // frees host
  // The event loop ends once no window is left.
  if (app->windows.empty()) gtk_main_quit();
}

GdkPixbuf* icon_pixbuf(const Icon& icon) {
  // The buffer must hold exactly width × height × 4 bytes. For example, a 32×32 icon needs 4096
  // bytes. The size_t cast keeps the product from overflowing int, and any mismatch means no icon
  // at all.
  if (icon.rgba.size() != static_cast<std::size_t>(icon.width) * icon.height * 4 || icon.rgba.empty())
    return nullptr;
  // The pixbuf borrows icon.rgba without a destroy function, so those bytes must outlive every
  // user of the pixbuf.
  return gdk_pixbuf_new_from_data(icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, icon.width, icon.height,
                                  icon.width * 4, nullptr, nullptr);
}

}  // namespace

std::optional<WindowBuilder> WindowBuilder::from_config(App& app, const WindowConfig& config,
                                                        std::string& error) {
  if (config.label.empty()) {
    error = "a window needs a label";
    return std::nullopt;
  }
  // Labels key the app's windows map, so a duplicate label could not be stored.
  if (app.impl().windows.count(config.label)) {
    error = "a window with the label " + config.label + " already exists";
    return std::nullopt;
  }
  // Written as !(x > 0) so that NaN is rejected along with zero and negative sizes.
  if (!(config.width > 0) || !(config.height > 0)) {
    error = "window " + config.label + " has no positive size";
    return std::nullopt;
  }
  return WindowBuilder(app, config);
}

WindowBuilder& WindowBuilder::on_download(DownloadHandler handler) {
  downloads_ = std::move(handler);
  return *this;
}

std::optional<std::string> WindowBuilder::build() {
  WindowHost* host = nullptr;
  // The host pointer is not needed here, only the error text.
  return build_window(app_->impl(), config_, std::move(downloads_), &host);
}

std::optional<std::string> build_window(AppImpl& app, const WindowConfig& c, DownloadHandler downloads,
                                        WindowHost** out) {
  // Until the emplace below, the unique_ptr owns the host, so every early return frees it.
  auto owned = std::make_unique<WindowHost>();
  WindowHost* host = owned.get();
  host->app = &app;
  host->label = c.label;
  host->downloads = std::move(downloads);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  if (!window) return "cannot create the window " + c.label;
  host->window = window;
  GtkWindow* w = GTK_WINDOW(window);
  gtk_window_set_title(w, c.title.c_str());
  // The double sizes from the manifest are truncated to int. For example, 800.7 becomes 800.
  gtk_window_set_default_size(w, static_cast<int>(c.width), static_cast<int>(c.height));
  gtk_window_set_resizable(w, c.resizable);
  gtk_window_set_decorated(w, c.decorations);
  gtk_window_set_deletable(w, c.closable);
  gtk_window_set_keep_above(w, c.always_on_top);
  gtk_window_set_skip_taskbar_hint(w, c.skip_taskbar);
  gtk_window_set_accept_focus(w, c.focus);
  if (c.center) gtk_window_set_position(w, GTK_WIN_POS_CENTER);
  if (GdkPixbuf* icon = icon_pixbuf(app.context.default_icon)) {
    gtk_window_set_icon(w, icon);
    g_object_unref(icon);
  }

  // The view takes its own references to the content manager and the settings, which is why both
  // are unreffed after g_object_new.
  WebKitUserContentManager* ucm = make_bridge(app, *host);
  WebKitSettings* settings = make_view_settings();
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW,
      "web-context", app.web_context,
      "user-content-manager", ucm,
      "settings", settings,
      "is-controlled-by-automation", app.automation ? TRUE : FALSE,
      nullptr));
  g_object_unref(settings);
  g_object_unref(ucm);
  if (!view) {
    // The "destroy" handler is not connected yet, so on_destroy does not run here and `owned`
    // still frees the host.
    gtk_widget_destroy(window);
    return "cannot create the web view of " + c.label;
  }
  host->view = WEBKIT_WEB_VIEW(view);
  gtk_container_add(GTK_CONTAINER(window), view);

  // Every handler gets the host as data, which is what on_destroy's disconnect_by_data relies on.
  g_signal_connect(view, "permission-request", G_CALLBACK(on_permission), host);
  g_signal_connect(view, "create", G_CALLBACK(on_create), host);
  g_signal_connect(view, "close", G_CALLBACK(on_view_close), host);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_gone), host);
  g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), host);

  // The host's address stays the same after the move, because only the unique_ptr moves.
  app.windows.emplace(c.label, std::move(owned));
  // The watch is set before loading so it can see the first load's finish event.
  watch_first_paint(host->view);
  webkit_web_view_load_uri(host->view, app.start_url(c).c_str());
  if (c.maximized) gtk_window_maximize(w);
  if (c.fullscreen) gtk_window_fullscreen(w);
  // A window whose entry has visible false stays hidden, even though its page is loading.
  if (c.visible) gtk_widget_show_all(window);
  if (out) *out = host;
  return std::nullopt;
}

}  // namespace shell
