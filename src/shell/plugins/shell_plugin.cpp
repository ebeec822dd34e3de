// "plugin:shell|open": opens a link with the desktop's default handler
// (browser, mail, phone), only for targets the manifest's pattern accepts.
// Its script sends target="_blank" links there instead of a new window; the
// window sends the page's other new-window requests (window.open) the same
// way.
#include <nlohmann/json.hpp>

#include <memory>

#include "shell/open_uri.h"
#include "shell/plugin.h"
#include "shell/shell_scope.h"

namespace shell {
namespace {

// Handles clicks on _blank links inside the body whose resolved href is http(s), mailto: or tel:.
// Other clicks, and clicks already prevented, keep their default behaviour; a rejection is only
// logged.
constexpr const char* kLinkScript = R"JS((() => {
  document.addEventListener('click', (event) => {
    if (event.defaultPrevented || !(event.target instanceof Element)) return;
    const link = event.target.closest('a');
    if (!link || !document.body || !document.body.contains(link) || link.target !== '_blank') return;
    const href = link.href;
    if (!/^(https?:\/\/|mailto:|tel:)/.test(href)) return;
    event.preventDefault();
    window.__DESKTOP_INTERNALS__.invoke('plugin:shell|open', { path: href })
      .catch((err) => console.error('[shell] open failed:', err));
  });
})();)JS";

class ShellPlugin : public Plugin {
 public:
  std::string_view name() const override { return "shell"; }

  // With no "open" key, or open false, scope_ stays default-constructed. true selects the default
  // pattern, and a string is used as the pattern itself.
  void configure(std::string_view config) override {
    auto c = nlohmann::json::parse(config, nullptr, false);
    if (c.is_object() && c.contains("open")) {
      const auto& open = c["open"];
      if (open.is_boolean() && open.get<bool>()) scope_ = OpenScope(std::string(kDefaultOpenPattern));
      if (open.is_string()) scope_ = OpenScope(open.get<std::string>());
    }
  }

  std::string init_script() const override { return kLinkScript; }

  bool handle(PluginCall& call) override {
    if (call.command != "open") return false;
    auto args = nlohmann::json::parse(call.args_json, nullptr, false);
    // The checks run in order: path must be a string, no "with" program may be named, and the
    // scope must allow the target. Each failure answers an error and still returns true, since the
    // command exists.
    if (!args.is_object() || !args.contains("path") || !args["path"].is_string()) {
      call.reply.err("invalid args `path` for command `open`: expected a string");
      return true;
    }
    const std::string target = args["path"].get<std::string>();
    if (args.contains("with") && !args["with"].is_null()) {
      call.reply.err("opening with a named program is not allowed");
      return true;
    }
    if (!scope_.allows(target)) {
      call.reply.err("Opening " + target + " is not allowed");
      return true;
    }
    // Moved into a shared_ptr because std::function needs a copyable callback and Reply is
    // move-only. If the callback is destroyed without being called, the Reply's destructor rejects
    // the call.
    auto reply = std::make_shared<Reply>(std::move(call.reply));
    open_with_desktop(target, [reply](std::optional<std::string> error) {
      if (error)
        reply->err("Failed to open: " + *error);
      else
        reply->ok("null");
    });
    return true;
  }

 private:
  OpenScope scope_;
};

}  // namespace

std::unique_ptr<Plugin> plugins::shell() { return std::make_unique<ShellPlugin>(); }

}  // namespace shell
