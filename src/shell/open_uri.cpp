/*
 * Opens an address with the desktop's handler by spawning xdg-open without waiting for it, and
 * falls back to GIO's launch for the scheme when the spawn fails or the child exits non-zero. One
 * Opening carries the address and done through both stages; the child watch or the GIO callback
 * takes it back into a unique_ptr, so only one of them frees it.
 */
#include "shell/open_uri.h"

#include <gio/gio.h>
#include <sys/wait.h>

#include <memory>

namespace shell {
namespace {

struct Opening {
  std::string uri;
  OpenDone done;
};

// Calls done with nullopt on success, otherwise with GError's message.
void open_with_gio(std::unique_ptr<Opening> owned) {
  Opening* op = owned.release();  // the callback owns it
  g_app_info_launch_default_for_uri_async(
      op->uri.c_str(), nullptr, nullptr,
      [](GObject*, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Opening> op(static_cast<Opening*>(data));
        GError* error = nullptr;
        if (g_app_info_launch_default_for_uri_finish(result, &error)) return op->done(std::nullopt);
        std::string text = error ? error->message : "unknown error";
        g_clear_error(&error);
        op->done(std::move(text));
      },
      op);
}

}  // namespace

void open_with_desktop(const std::string& uri, OpenDone done) {
  auto op = std::make_unique<Opening>(Opening{uri, std::move(done)});
  // The scope has already checked the address: it starts with a scheme, so
  // xdg-open cannot take it for an option.
  const char* argv[] = {"xdg-open", op->uri.c_str(), nullptr};
  GPid pid = 0;
  // DO_NOT_REAP_CHILD leaves the exit status for g_child_watch_add to collect; the watch then
  // releases the pid.
  auto flags = static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD |
                                        G_SPAWN_STDIN_FROM_DEV_NULL);
  if (!g_spawn_async(nullptr, const_cast<char**>(argv), nullptr, flags, nullptr, nullptr, &pid, nullptr))
    return open_with_gio(std::move(op));
  Opening* watched = op.release();  // the watch owns it
  g_child_watch_add(pid, [](GPid child, gint status, gpointer data) {
    std::unique_ptr<Opening> op(static_cast<Opening*>(data));
    g_spawn_close_pid(child);
    // Only a normal exit with status 0 counts; a signal or a non-zero code retries through GIO.
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return op->done(std::nullopt);
    open_with_gio(std::move(op));
  }, watched);
}

}  // namespace shell
