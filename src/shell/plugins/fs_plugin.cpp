// "plugin:fs|...": the page's file access. The window's permission set
// grants none of its commands, so no call reaches it; the plugin exists for
// its setting and answers nothing.
#include <nlohmann/json.hpp>

#include "shell/plugin.h"

namespace shell {
namespace {

class FsPlugin : public Plugin {
 public:
  std::string_view name() const override { return "fs"; }
  void configure(std::string_view config) override {
    auto c = nlohmann::json::parse(config, nullptr, false);
    require_literal_leading_dot_ = c.is_object() && c.value("requireLiteralLeadingDot", true);
  }
  bool handle(PluginCall&) override { return false; }

 private:
  bool require_literal_leading_dot_ = true;
};

}  // namespace

std::unique_ptr<Plugin> plugins::fs() { return std::make_unique<FsPlugin>(); }

}  // namespace shell
