#include "shell/web_setup.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace shell {

WebKitWebContext* make_web_context(const std::string& identifier) {
  char* data = g_build_filename(g_get_user_data_dir(), identifier.c_str(), nullptr);
  char* cache = g_build_filename(g_get_user_cache_dir(), identifier.c_str(), nullptr);
  // The page keeps its settings in local storage: keep it across runs.
  auto* manager = WEBKIT_WEBSITE_DATA_MANAGER(g_object_new(WEBKIT_TYPE_WEBSITE_DATA_MANAGER,
      "base-data-directory", data, "base-cache-directory", cache, nullptr));
  g_free(data);
  g_free(cache);
  WebKitWebContext* ctx = webkit_web_context_new_with_website_data_manager(manager);
  g_object_unref(manager);
  // The page has no content-security policy and may load from anywhere, so
  // its web process runs sandboxed.
  webkit_web_context_set_sandbox_enabled(ctx, TRUE);
  webkit_web_context_set_cache_model(ctx, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  return ctx;
}

WebKitSettings* make_view_settings() {
  WebKitSettings* s = webkit_settings_new();
  webkit_settings_set_enable_javascript(s, TRUE);
  webkit_settings_set_enable_developer_extras(s, FALSE);
  // The nodes copy answers to the clipboard and read it back on paste.
  webkit_settings_set_javascript_can_access_clipboard(s, TRUE);
  return s;
}

void register_secure_scheme(WebKitWebContext* context, const char* scheme,
                            WebKitURISchemeRequestCallback answer, gpointer data) {
  webkit_web_context_register_uri_scheme(context, scheme, answer, data, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);
}

namespace {

// Runs in its own script world, so the page sees nothing of it. Waits for
// text and loaded images, then for one more frame so they are on screen.
constexpr const char* kPaintProbe = R"(
const frame = () => new Promise((done) => requestAnimationFrame(() => done()));
for (;;) {
  await frame();
  const text = document.body !== null && document.body.innerText.trim() !== '';
  if (text && [...document.images].every((img) => img.complete)) break;
}
await frame();
return true;
)";

void on_probe_done(GObject* view, GAsyncResult* result, gpointer) {
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
  if (value) {
    fputs("QUILLORY_BENCH first-paint\n", stderr);
    g_object_unref(value);
  } else {
    fprintf(stderr, "QUILLORY_BENCH paint probe failed: %s\n", error->message);
    g_error_free(error);
  }
  fflush(stderr);
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  g_signal_handlers_disconnect_by_func(view, reinterpret_cast<gpointer>(on_load_changed), nullptr);
  webkit_web_view_call_async_javascript_function(view, kPaintProbe, -1, nullptr, "quillory-bench", nullptr,
                                                 nullptr, on_probe_done, nullptr);
}

}  // namespace

void watch_first_paint(WebKitWebView* view) {
  const char* flag = std::getenv("QUILLORY_BENCH_PAINT");
  if (!flag || std::strcmp(flag, "1") != 0) return;
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
}

}  // namespace shell
