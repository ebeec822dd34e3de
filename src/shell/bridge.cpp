// Native side of the IPC bridge: receives each call from the relay script,
// refuses pages that are not the app's own, routes plugin calls through the
// permission set and everything else to the dispatch, and answers once on
// the main thread.
#include <memory>
#include <string>

#include "shell/app_impl.h"
#include "shell/bridge_scripts.h"
#include "shell/envelope.h"
#include "shell/main_thread.h"
#include "shell/origin.h"

namespace shell {
namespace {

// The page's pending promise. JavaScriptCore and WebKit objects may only be
// touched on the main thread, so even the last unref is sent there.
struct PendingReply {
  WebKitScriptMessageReply* reply;
  JSCContext* js;
  // Takes its own reference to both objects, so they stay alive after the message handler returns
  // while the answer is pending.
  PendingReply(WebKitScriptMessageReply* r, JSCContext* c)
      : reply(webkit_script_message_reply_ref(r)), js(JSC_CONTEXT(g_object_ref(c))) {}
  ~PendingReply() {
    auto* r = reply;
    auto* c = js;
    // The last shared_ptr copy may be dropped on any thread, so the unrefs are queued to the main
    // thread instead of running here.
    run_on_main([r, c] {
      webkit_script_message_reply_unref(r);
      g_object_unref(c);
    });
  }
};

Reply reply_to_page(WebKitScriptMessageReply* reply, JSCContext* js) {
  // The shared_ptr lets copies of the Reply share one PendingReply; the references are dropped
  // once the last copy and any queued answer are gone.
  auto pending = std::make_shared<PendingReply>(reply, js);
  return Reply([pending](Answer answer) mutable {
    auto text = envelope(answer);
    // The envelope text is built on the calling thread; only the JS value and the return to the
    // page happen on the main thread.
    run_on_main([p = std::move(pending), text = std::move(text)] {
      JSCValue* value = jsc_value_new_string(p->js, text.c_str());
      webkit_script_message_reply_return_value(p->reply, value);
      g_object_unref(value);
    });
  });
}

std::string string_property(JSCValue* object, const char* name, bool& ok) {
  std::string out;
  JSCValue* v = jsc_value_object_get_property(object, name);
  if (v && jsc_value_is_string(v)) {
    char* s = jsc_value_to_string(v);
    out = s;
    g_free(s);
  } else {
    ok = false;
  }
  if (v) g_object_unref(v);
  return out;
}

gboolean on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* raw_reply,
                    gpointer data) {
  auto& host = *static_cast<WindowHost*>(data);
  // The Reply is built first, so every early return below still settles the page's promise.
  Reply reply = reply_to_page(raw_reply, jsc_value_get_context(message));

  const char* uri = webkit_web_view_get_uri(host.view);
  // Checked for each message against the view's current URI; a view with no URI is refused as
  // well.
  if (!uri || !is_app_origin(uri, host.app->app_origins)) {
    reply.err("IPC is only available to the app's own pages");
    return TRUE;
  }
  bool ok = jsc_value_is_object(message);
  // ok is cleared by whichever property is missing or not a string, and once it is false the
  // second lookup is skipped.
  std::string cmd = ok ? string_property(message, "cmd", ok) : "";
  std::string args = ok ? string_property(message, "args", ok) : "";
  if (!ok) {
    reply.err("malformed IPC message");
    return TRUE;
  }
  route(*host.app, host, std::move(cmd), std::move(args), std::move(reply));
  // TRUE tells WebKit that the message is answered through the reply, now or later.
  return TRUE;
}

void add_script(WebKitUserContentManager* ucm, const std::string& source, const char* world,
                const char* const* allow) {
  WebKitUserScript* script =
      world ? webkit_user_script_new_for_world(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world, allow,
                                               nullptr)
            : webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                     WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  webkit_user_content_manager_add_script(ucm, script);
  webkit_user_script_unref(script);
}

}  // namespace

void route(AppImpl& app, WindowHost& host, std::string cmd, std::string args, Reply reply) {
  std::string_view plugin_name, command;
  if (cmd.rfind("plugin:", 0) == 0) {
    // The bridge only carries calls from app pages, so every call here is local.
    if (auto refused = app.context.permissions.check(cmd, host.label, true)) {
      reply.err(*refused);
      return;
    }
    Plugin* plugin = split_plugin_command(cmd, plugin_name, command) ? app.find_plugin(plugin_name) : nullptr;
    if (!plugin) {
      reply.err("plugin " + std::string(plugin_name) + " not found");
      return;
    }
    PluginCall call{std::string(command), std::move(args), host.label, GTK_WINDOW(host.window),
                    std::move(reply)};
    // False from handle means the plugin does not know the command; the reply was moved into call,
    // so the error is sent through call.reply.
    if (!plugin->handle(call)) call.reply.err(not_found_text(cmd));
    return;
  }
  Invocation call{cmd, std::move(args), host.label, std::move(reply)};
  // Commands without the "plugin:" prefix go to the dispatch; with no dispatch installed, each of
  // them gets the not-found answer.
  if (!app.invoke || !app.invoke(call)) call.reply.err(not_found_text(cmd));
}

WebKitUserContentManager* make_bridge(AppImpl& app, WindowHost& host) {
  WebKitUserContentManager* ucm = webkit_user_content_manager_new();

  std::vector<std::string> patterns;
  for (const auto& origin : app.app_origins) patterns.push_back(origin + "/*");
  std::vector<const char*> allow;
  for (const auto& p : patterns) allow.push_back(p.c_str());
  // WebKit takes a null-terminated array; allow points into patterns, which stays alive until all
  // the scripts below are created.
  allow.push_back(nullptr);

  // Scripts are injected in the order they are added, so plugin scripts run after
  // __DESKTOP_INTERNALS__ is defined and the relay comes last.
  add_script(ucm, kPageBridge, nullptr, allow.data());
  for (const auto& plugin : app.plugins) {
    auto source = plugin->init_script();
    if (!source.empty()) add_script(ucm, source, nullptr, allow.data());
  }
  add_script(ucm, kRelay, kBridgeWorld, allow.data());

  // The handler is registered only in the bridge world, so only the relay script can post to it.
  webkit_user_content_manager_register_script_message_handler_with_reply(ucm, kBridgeHandler, kBridgeWorld);
  std::string signal = std::string("script-message-with-reply-received::") + kBridgeHandler;
  // The detailed signal name limits on_message to this handler; host is passed as a raw pointer
  // and must outlive the content manager.
  g_signal_connect(ucm, signal.c_str(), G_CALLBACK(on_message), &host);
  return ucm;
}

}  // namespace shell
