// The app's own URI scheme: answers every request from the embedded asset
// table (unknown paths get the index page, so the UI's routes survive a
// reload). Registered secure and CORS-enabled so module scripts, fetch and
// blob downloads behave as on an https origin.
#include <string>

#include "shell/app_impl.h"
#include "shell/content_type.h"
#include "shell/web_setup.h"

namespace shell {
namespace {

void answer(WebKitURISchemeRequest* request, gpointer data) {
  const auto& assets = static_cast<AppImpl*>(data)->context.assets;
  auto asset = assets.resolve(webkit_uri_scheme_request_get_path(request));
  if (!asset) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "asset not found");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  auto* bytes = new std::string(std::move(asset->bytes));
  GBytes* body = g_bytes_new_with_free_func(bytes->data(), bytes->size(),
                                            [](gpointer p) { delete static_cast<std::string*>(p); }, bytes);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, g_bytes_get_size(body));
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  const std::string type(content_type_for(asset->key));
  webkit_uri_scheme_response_set_content_type(response, type.c_str());
  // The page's fetch() only sees what is in the headers.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", type.c_str());
  soup_message_headers_append(headers, "Access-Control-Allow-Origin", kAssetOrigin);
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(body);
}

}  // namespace

void register_asset_scheme(AppImpl& app) {
  register_secure_scheme(app.web_context, kAssetScheme, answer, &app);
}

}  // namespace shell
