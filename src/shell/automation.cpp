// WebDriver support: with --automation the context accepts automation
// sessions, and a session asking for a browsing context gets the app's own
// window, built exactly as in a normal start.
#include "shell/app_impl.h"

namespace shell {
namespace {

WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer data) {
  auto& app = *static_cast<AppImpl*>(data);
  if (app.windows.empty()) return nullptr;
  // The first window: the setup hook has built it with the bridge and the
  // download handler, and marked its view as controlled by automation.
  return app.windows.begin()->second->view;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  auto& app = *static_cast<AppImpl*>(data);
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, app.context.package.product_name.c_str());
  webkit_application_info_set_version(info, app.context.package.major, app.context.package.minor,
                                      app.context.package.patch);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), &app);
}

}  // namespace

void allow_automation(AppImpl& app) {
  webkit_web_context_set_automation_allowed(app.web_context, TRUE);
  g_signal_connect(app.web_context, "automation-started", G_CALLBACK(on_automation_started), &app);
}

}  // namespace shell
