#include "shell/open_uri.h"

#include <gio/gio.h>
#include <sys/wait.h>

#include <memory>

namespace shell {
namespace {

struct Opening {
  std::string uri;
  OpenDone done;
  std::string gio_error;
};

void try_xdg_open(std::unique_ptr<Opening> op) {
  const char* argv[] = {"xdg-open", op->uri.c_str(), nullptr};
  GPid pid = 0;
  GError* error = nullptr;
  auto flags = static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD |
                                        G_SPAWN_STDIN_FROM_DEV_NULL);
  if (!g_spawn_async(nullptr, const_cast<char**>(argv), nullptr, flags, nullptr, nullptr, &pid, &error)) {
    // No xdg-open either: GIO's reason says more than "not found".
    g_clear_error(&error);
    op->done(std::move(op->gio_error));
    return;
  }
  g_child_watch_add(pid, [](GPid child, gint status, gpointer data) {
    std::unique_ptr<Opening> op(static_cast<Opening*>(data));
    g_spawn_close_pid(child);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
      op->done(std::nullopt);
    else
      op->done(std::move(op->gio_error));
  }, op.release());
}

}  // namespace

void open_with_desktop(const std::string& uri, OpenDone done) {
  auto* op = new Opening{uri, std::move(done), {}};
  g_app_info_launch_default_for_uri_async(
      uri.c_str(), nullptr, nullptr,
      [](GObject*, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Opening> op(static_cast<Opening*>(data));
        GError* error = nullptr;
        if (g_app_info_launch_default_for_uri_finish(result, &error)) return op->done(std::nullopt);
        op->gio_error = error ? error->message : "unknown error";
        g_clear_error(&error);
        try_xdg_open(std::move(op));
      },
      op);
}

}  // namespace shell
