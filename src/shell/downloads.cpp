// Turns the web context's downloads into the two events of download_event.h
// and hands them to the handler of the window whose web view started them.
#include "shell/app_impl.h"

namespace shell {
namespace {

constexpr const char* kFailedKey = "quillory-download-failed";

std::string url_of(WebKitDownload* download) {
  WebKitURIRequest* request = webkit_download_get_request(download);
  const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  return uri ? uri : "";
}

WindowHost* host_of(WebKitDownload* download, AppImpl& app) {
  WebKitWebView* view = webkit_download_get_web_view(download);
  return view ? app.host_of(view) : nullptr;
}

gboolean on_decide_destination(WebKitDownload* download, gchar* /*suggested*/, gpointer data) {
  auto* host = host_of(download, *static_cast<AppImpl*>(data));
  if (!host || !host->downloads) return FALSE;
  DownloadEvent event = DownloadRequested{url_of(download), ""};
  if (!host->downloads(event)) {
    webkit_download_cancel(download);
    return TRUE;
  }
  const auto& dest = std::get<DownloadRequested>(event).destination;
  if (dest.empty()) return FALSE;  // the web view's own choice
  webkit_download_set_destination(download, dest.c_str());
  return TRUE;
}

void on_failed(WebKitDownload* download, GError*, gpointer) {
  g_object_set_data(G_OBJECT(download), kFailedKey, GINT_TO_POINTER(1));
}

// WebKit emits "finished" after "failed" too, so this is the one place that
// reports the end, with the success flag taken from "failed".
void on_finished(WebKitDownload* download, gpointer data) {
  auto* host = host_of(download, *static_cast<AppImpl*>(data));
  if (!host || !host->downloads) return;
  const char* dest = webkit_download_get_destination(download);
  std::optional<std::string> path;
  if (dest && *dest) {
    char* file = g_str_has_prefix(dest, "file://") ? g_filename_from_uri(dest, nullptr, nullptr) : nullptr;
    path = file ? std::string(file) : std::string(dest);
    g_free(file);
  }
  bool failed = g_object_get_data(G_OBJECT(download), kFailedKey) != nullptr;
  DownloadEvent event = DownloadFinished{url_of(download), path, !failed};
  host->downloads(event);
}

void on_started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), data);
  g_signal_connect(download, "failed", G_CALLBACK(on_failed), data);
  g_signal_connect(download, "finished", G_CALLBACK(on_finished), data);
}

}  // namespace

void watch_downloads(AppImpl& app) {
  g_signal_connect(app.web_context, "download-started", G_CALLBACK(on_started), &app);
}

}  // namespace shell
