// "plugin:http|...": fetch on behalf of the page, limited to the URLs in the
// permission's scope. The manifest grants the commands with an empty scope,
// so every URL is refused and no request is ever made.
#include <nlohmann/json.hpp>

#include "shell/plugin.h"

namespace shell {
namespace {

class HttpPlugin : public Plugin {
 public:
  std::string_view name() const override { return "http"; }

  bool handle(PluginCall& call) override {
    auto args = nlohmann::json::parse(call.args_json, nullptr, false);
    if (call.command == "fetch") {
      std::string url;
      if (args.is_object() && args.contains("clientConfig") && args["clientConfig"].is_object() &&
          args["clientConfig"].contains("url") && args["clientConfig"]["url"].is_string())
        url = args["clientConfig"]["url"].get<std::string>();
      else if (args.is_object() && args.contains("url") && args["url"].is_string())
        url = args["url"].get<std::string>();
      call.reply.err("url not allowed on the configured scope: " + url);
      return true;
    }
    if (call.command == "fetch_send" || call.command == "fetch_read_body" || call.command == "fetch_cancel") {
      // No fetch is ever started, so no request id is known.
      call.reply.err("invalid request id");
      return true;
    }
    return false;
  }
};

}  // namespace

std::unique_ptr<Plugin> plugins::http() { return std::make_unique<HttpPlugin>(); }

}  // namespace shell
