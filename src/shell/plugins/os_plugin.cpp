// "plugin:os|...": facts about the system, and the same facts as constants
// for the page. No host name: the manifest turns it off.
#include "shell/envelope.h"
#include "shell/os_info.h"
#include "shell/plugin.h"

namespace shell {
namespace {

class OsPlugin : public Plugin {
 public:
  std::string_view name() const override { return "os"; }

  // Defines a frozen, non-writable object on window, read once when the script is built. It leaves
  // out locale, which the page gets only through the locale command.
  std::string init_script() const override {
    OsInfo i = read_os_info();
    return "Object.defineProperty(window, '__DESKTOP_OS_PLUGIN_INTERNALS__', { value: Object.freeze({"
           " eol: " + json_quote(i.eol) + ", os_type: " + json_quote(i.os_type) +
           ", platform: " + json_quote(i.platform) + ", family: " + json_quote(i.family) +
           ", version: " + json_quote(i.version) + ", arch: " + json_quote(i.arch) +
           ", exe_extension: " + json_quote(i.exe_extension) + " }) });";
  }

  bool handle(PluginCall& call) override {
    // Read fresh for each call, so the answers follow the system. Every answer is a JSON string
    // except locale, which is null for C, POSIX or no locale variable set.
    OsInfo i = read_os_info();
    const std::string& c = call.command;
    if (c == "platform") call.reply.ok(json_quote(i.platform));
    else if (c == "arch") call.reply.ok(json_quote(i.arch));
    else if (c == "family") call.reply.ok(json_quote(i.family));
    else if (c == "version") call.reply.ok(json_quote(i.version));
    else if (c == "os_type") call.reply.ok(json_quote(i.os_type));
    else if (c == "exe_extension") call.reply.ok(json_quote(i.exe_extension));
    else if (c == "locale") call.reply.ok(i.locale ? json_quote(*i.locale) : "null");
    else return false;
    return true;
  }
};

}  // namespace

std::unique_ptr<Plugin> plugins::os() { return std::make_unique<OsPlugin>(); }

}  // namespace shell
