// The WebKit set-up every window of the app shares: the web context, the
// view settings and the secure scheme. The renderer is WebKit's own choice.
// The window benchmark's floor program builds its window from these too, so
// both sides measure the same platform configuration.
//
// Main thread only.
#pragma once

#include <string>

#include <webkit2/webkit2.h>

namespace shell {

// A context keeping its data under the user's data and cache folders in a
// folder named by `identifier`; its web process is sandboxed. Caller owns it.
WebKitWebContext* make_web_context(const std::string& identifier);

// Settings of every app web view. Caller owns them.
WebKitSettings* make_view_settings();

// Serves `scheme` through `answer`, registered secure and CORS-enabled.
void register_secure_scheme(WebKitWebContext* context, const char* scheme,
                            WebKitURISchemeRequestCallback answer, gpointer data);

// With QUILLORY_BENCH_PAINT=1 in the environment: prints one line on stderr,
// "QUILLORY_BENCH first-paint", once the view's first page has text (and
// its images) on screen. Without it nothing is watched.
void watch_first_paint(WebKitWebView* view);

}  // namespace shell
