// The window benchmark's floor: one WebKitGTK window, set up exactly as the
// app's (context, sandbox, settings, secure scheme), showing a one-line page
// from its own scheme. Run by bench/window_bench.js with QUILLORY_BENCH_PAINT=1
// and the same environment as the app; closes when its window does.
#include <cstring>

#include "shell/web_setup.h"

namespace {

constexpr const char* kScheme = "quillory";
constexpr const char* kPage = "<!doctype html><p>Quillory floor page</p>\n";

void answer(WebKitURISchemeRequest* request, gpointer) {
  GInputStream* stream = g_memory_input_stream_new_from_data(kPage, std::strlen(kPage), nullptr);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, std::strlen(kPage));
  webkit_uri_scheme_response_set_content_type(response, "text/html");
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

}  // namespace

int main() {
  g_set_prgname("quillory-floor");
  if (!gtk_init_check(nullptr, nullptr)) return 1;

  WebKitWebContext* context = shell::make_web_context("quillory-floor");
  shell::register_secure_scheme(context, kScheme, answer, nullptr);
  WebKitSettings* settings = shell::make_view_settings();

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Quillory floor");
  gtk_window_set_default_size(GTK_WINDOW(window), 1200, 800);
  gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                            "settings", settings, nullptr));
  g_object_unref(settings);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);

  shell::watch_first_paint(WEBKIT_WEB_VIEW(view));
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "quillory://localhost/");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
