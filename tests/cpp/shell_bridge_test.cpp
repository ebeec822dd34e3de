// The bridge's GTK-free rules: the window's permission set, the shell-open
// pattern, the app-origin check, the answer envelope, and that a call is
// answered exactly once.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "shell/envelope.h"
#include "shell/ipc.h"
#include "shell/origin.h"
#include "shell/permissions.h"
#include "shell/shell_scope.h"

namespace {

// The resolved set of the window "main".
shell::PermissionSet main_window_set() {
  std::vector<shell::PermissionEntry> allowed;
  // Each entry pairs one command with the window pattern "(main)"; the label tests below show that
  // the pattern must match the whole label.
  for (const char* c : {"plugin:dialog|ask", "plugin:dialog|confirm", "plugin:dialog|message",
                        "plugin:dialog|open", "plugin:dialog|save", "plugin:http|fetch",
                        "plugin:http|fetch_cancel", "plugin:http|fetch_read_body", "plugin:http|fetch_send",
                        "plugin:os|arch", "plugin:os|exe_extension", "plugin:os|family", "plugin:os|locale",
                        "plugin:os|os_type", "plugin:os|platform", "plugin:os|version", "plugin:shell|open"})
    allowed.push_back({c, "(main)", true});
  return shell::PermissionSet(allowed);
}

TEST(PermissionCheck, AllowsExactlyTheResolvedCommandsForMain) {
  auto set = main_window_set();
  // check returns std::nullopt for an allowed command, so every resolved command must pass for
  // window "main" on an app page.
  for (const auto& e : set.entries()) EXPECT_EQ(set.check(e.command, "main", true), std::nullopt) << e.command;
  // Besides unlisted commands, the refusals include near-misses (a trailing space, an upper-case
  // plugin name, an empty plugin or command, no "|" at all), so the lookup is exact, with no
  // trimming or case folding.
  for (const char* refused :
       {"plugin:os|hostname", "plugin:fs|read_file", "plugin:fs|write_file", "plugin:app|version",
        "plugin:window|close", "plugin:webview|print", "plugin:event|listen", "plugin:path|resolve",
        "plugin:shell|execute", "plugin:shell|spawn", "plugin:shell|kill", "plugin:shell|stdin_write",
        "plugin:os|platform ", "plugin:OS|platform", "plugin:os|", "plugin:|platform", "plugin:os"}) {
    auto err = set.check(refused, "main", true);
    ASSERT_TRUE(err) << refused;
    // A refusal carries the command as it was given, inside one fixed sentence.
    EXPECT_EQ(*err, std::string("Command ") + refused + " is not allowed in this window");
  }
}

TEST(PermissionCheck, NeedsTheWindowLabelAndAnAppPage) {
  auto set = main_window_set();
  // A label other than "main" is refused even for a command in the set.
  EXPECT_TRUE(set.check("plugin:os|platform", "other", true));
  EXPECT_TRUE(set.check("plugin:os|platform", "mainx", true));  // the pattern covers the whole label
  EXPECT_TRUE(set.check("plugin:os|platform", "xmain", true));
  EXPECT_TRUE(set.check("plugin:os|platform", "", true));
  // The last argument says whether the caller is one of the app's pages; false refuses even a
  // listed command for "main".
  EXPECT_TRUE(set.check("plugin:os|platform", "main", false));  // not one of the app's pages
}

TEST(PermissionCheck, SplitsPluginNames) {
  std::string_view plugin, command;
  // The name splits after the "plugin:" prefix at the "|", giving "dialog" and "message".
  ASSERT_TRUE(shell::split_plugin_command("plugin:dialog|message", plugin, command));
  EXPECT_EQ(plugin, "dialog");
  EXPECT_EQ(command, "message");
  // The prefix is case-sensitive, and both the plugin and the command must be non-empty.
  for (const char* bad : {"get_flow", "plugin:", "plugin:os", "plugin:|x", "plugin:os|", "Plugin:os|x"})
    EXPECT_FALSE(shell::split_plugin_command(bad, plugin, command)) << bad;
}

TEST(ShellOpenScope, TheManifestPattern) {
  shell::OpenScope scope{std::string(shell::kDefaultOpenPattern)};
  for (const char* ok : {"https://ollama.com/download", "http://example.org", "mailto:someone@example.org",
                         "tel:12345", "https://a."})
    EXPECT_TRUE(scope.allows(ok)) << ok;
  for (const char* no : {"file:///etc/passwd", "javascript:alert(1)", "/usr/bin/xterm", "ftp://host/x",
                         "https://", "https://a", "https:///x", " https://example.org", "HTTPS://EXAMPLE.ORG",
                         "smb://host/share", "mailto:", "tel:"})
    EXPECT_FALSE(scope.allows(no)) << no;
  // A default-constructed scope allows nothing, not even an address the default pattern accepts.
  EXPECT_FALSE(shell::OpenScope().allows("https://example.org"));  // "open": false
}

TEST(AppOrigin, OnlyTheAppsOwnOrigins) {
  const std::vector<std::string> own{"quillory://localhost", "http://localhost:5175"};
  // Scheme and host are compared without regard to case, and any path, query or fragment after
  // them is ignored.
  for (const char* yes : {"quillory://localhost/index.html", "quillory://localhost/", "quillory://localhost",
                          "QUILLORY://LOCALHOST/sessions?x#y", "http://localhost:5175/editor"})
    EXPECT_TRUE(shell::is_app_origin(yes, own)) << yes;
  // The origin must match an own origin exactly: another host, a host with a suffix, an extra or
  // different port, user info, a blob wrapper or a single slash after the scheme are all refused.
  for (const char* no : {"quillory://evil/", "quillory://localhost.evil.com/", "quillory://localhost:1/",
                         "https://localhost/", "http://localhost:5176/", "http://localhost/",
                         "quillory://user@localhost/", "about:blank", "data:text/html,x",
                         "blob:quillory://localhost/uuid", "", "quillory:/localhost/", "file:///index.html"})
    EXPECT_FALSE(shell::is_app_origin(no, own)) << no;
}

TEST(Envelope, CarriesTheValueTextOrThePlainError) {
  // A success body is spliced in as raw JSON text, so 9007199254740993 keeps digits a double could
  // not hold.
  EXPECT_EQ(shell::envelope({true, "[]"}), R"({"ok":[]})");
  EXPECT_EQ(shell::envelope({true, R"({"id":"a","n":9007199254740993})"}),
            R"({"ok":{"id":"a","n":9007199254740993}})");
  // An empty success body becomes null.
  EXPECT_EQ(shell::envelope({true, ""}), R"({"ok":null})");
  EXPECT_EQ(shell::envelope({false, "Command x not found"}), R"({"err":"Command x not found"})");
  EXPECT_EQ(shell::envelope({false, "a\"b\\c\nd\x01"}), R"({"err":"a\"b\\c\nd\u0001"})");
  // UTF-8 bytes in an error pass through unescaped.
  EXPECT_EQ(shell::envelope({false, "caf\xc3\xa9"}), "{\"err\":\"caf\xc3\xa9\"}");
}

TEST(ReplyOnce, FirstAnswerWins) {
  std::vector<shell::Answer> got;
  {
    shell::Reply reply([&](shell::Answer a) { got.push_back(std::move(a)); });
    // Answered from a worker, as the task commands do.
    std::thread worker([&] { reply.ok("[]"); });
    worker.join();
    // A second answer after the first is dropped.
    reply.err("late");
    EXPECT_TRUE(reply.answered());
  }
  ASSERT_EQ(got.size(), 1u);
  EXPECT_TRUE(got[0].ok);
  EXPECT_EQ(got[0].body, "[]");
}

TEST(ReplyOnce, MovedOrDroppedRepliesAnswerOnce) {
  int delivered = 0;
  shell::Answer got;
  {
    shell::Reply a([&](shell::Answer x) {
      got = x;
      ++delivered;
    });
    // Moving hands the duty to answer to b; a, moved from, delivers nothing.
    shell::Reply b(std::move(a));
    a.ok("ignored");  // moved-from: nothing
    EXPECT_EQ(delivered, 0);
  }  // b dropped unanswered: the call is rejected, not left hanging
  // Destroying b while it is still unanswered delivers exactly one answer, a failure.
  EXPECT_EQ(delivered, 1);
  EXPECT_FALSE(got.ok);
}

}  // namespace
