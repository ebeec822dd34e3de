// "plugin:dialog|...": native message, question and file dialogs, modal to
// the calling window. Each answers when the user closes it; the main loop
// keeps running meanwhile. Its script routes the page's alert() and
// confirm() here (confirm() then returns a promise).
#include <gtk/gtk.h>
#include <nlohmann/json.hpp>

#include "shell/chosen_paths.h"
#include "shell/envelope.h"
#include "shell/plugin.h"

namespace shell {
namespace {

using nlohmann::json;

// Injected by init_script. alert() sends the message and returns at once, dropping any rejection;
// confirm() returns the invoke promise, which resolves to the true or false the confirm branch
// answers.
constexpr const char* kDialogScript = R"JS((() => {
  const invoke = (cmd, args) => window.__DESKTOP_INTERNALS__.invoke(cmd, args);
  window.alert = (message) => {
    invoke('plugin:dialog|message', { message: String(message ?? '') }).catch(() => {});
  };
  window.confirm = (message) => invoke('plugin:dialog|confirm', { message: String(message ?? '') });
})();)JS";

// Returns the fallback when args is not an object (as after a failed parse) or when the key is
// missing or not a string.
std::string text_arg(const json& args, const char* key, const std::string& fallback = {}) {
  if (args.is_object() && args.contains(key) && args[key].is_string()) return args[key].get<std::string>();
  return fallback;
}

// A missing, non-boolean or false value all read as false.
bool bool_arg(const json& args, const char* key) {
  return args.is_object() && args.contains(key) && args[key].is_boolean() && args[key].get<bool>();
}

// Any other kind, including none, shows as info.
GtkMessageType kind_of(const json& args) {
  auto kind = text_arg(args, "kind", "info");
  if (kind == "warning") return GTK_MESSAGE_WARNING;
  if (kind == "error") return GTK_MESSAGE_ERROR;
  return GTK_MESSAGE_INFO;
}

// Shows the dialog and answers the call with what answer() makes of the
// response, once, when the dialog closes.
void run_async(GtkWidget* dialog, Reply reply, std::function<std::string(GtkDialog*, int)> answer) {
  // Bundles the Reply with the function that turns the response into JSON text, so the handler
  // needs only one data pointer.
  struct Pending {
    Reply reply;
    std::function<std::string(GtkDialog*, int)> answer;
  };
  auto* pending = new Pending{std::move(reply), std::move(answer)};
  // Freed with the dialog: a dialog destroyed unanswered (its window closed)
  // rejects the call through the Reply's destructor.
  g_signal_connect_data(dialog, "response", G_CALLBACK(+[](GtkDialog* d, int response, gpointer data) {
    auto* p = static_cast<Pending*>(data);
    // The answer is computed before the dialog is destroyed, because the file chooser's selection
    // is read from it.
    p->reply.ok(p->answer(d, response));
    gtk_widget_destroy(GTK_WIDGET(d));
  }), pending, [](gpointer data, GClosure*) { delete static_cast<Pending*>(data); }, GConnectFlags(0));
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  gtk_widget_show_all(dialog);
}

GtkWidget* message_dialog(GtkWindow* parent, const json& args, GtkButtonsType buttons) {
  auto message = text_arg(args, "message");
  // The message goes through "%s" so that percent signs in page text are shown rather than read as
  // format directives.
  GtkWidget* d = gtk_message_dialog_new(parent, GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                        kind_of(args), buttons, "%s", message.c_str());
  auto title = text_arg(args, "title");
  // An empty or missing title falls back to a fixed name.
  gtk_window_set_title(GTK_WINDOW(d), title.empty() ? "Quillory" : title.c_str());
  return d;
}

void add_filters(GtkFileChooser* chooser, const json& args) {
  if (!args.is_object() || !args.contains("filters") || !args["filters"].is_array()) return;
  for (const auto& f : args["filters"]) {
    if (!f.is_object()) continue;
    GtkFileFilter* filter = gtk_file_filter_new();
    // A filter without a name gets an empty one; each extension becomes a glob, so "png" gives
    // "*.png".
    gtk_file_filter_set_name(filter, text_arg(f, "name").c_str());
    if (f.contains("extensions") && f["extensions"].is_array())
      for (const auto& ext : f["extensions"])
        if (ext.is_string()) gtk_file_filter_add_pattern(filter, ("*." + ext.get<std::string>()).c_str());
    gtk_file_chooser_add_filter(chooser, filter);
  }
}

void set_default_path(GtkFileChooser* chooser, const json& args, bool saving) {
  auto path = text_arg(args, "defaultPath");
  if (path.empty()) return;
  // An existing directory opens the chooser there, in every mode.
  if (g_file_test(path.c_str(), G_FILE_TEST_IS_DIR)) {
    gtk_file_chooser_set_current_folder(chooser, path.c_str());
  } else if (saving) {
    // For a save, "/tmp/report.txt" opens /tmp when it exists and proposes "report.txt" as the
    // name.
    char* dir = g_path_get_dirname(path.c_str());
    char* base = g_path_get_basename(path.c_str());
    if (g_file_test(dir, G_FILE_TEST_IS_DIR)) gtk_file_chooser_set_current_folder(chooser, dir);
    gtk_file_chooser_set_current_name(chooser, base);
    g_free(dir);
    g_free(base);
  } else {
    // When opening, a file path preselects that file.
    gtk_file_chooser_set_filename(chooser, path.c_str());
  }
}

// The dialog's answer; a path picked to save to is also recorded in `saved`.
std::string chosen(GtkDialog* d, int response, bool many, ChosenPaths* saved) {
  // Cancel, closing the window and any other response all answer JSON null.
  if (response != GTK_RESPONSE_ACCEPT) return "null";
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(d);
  if (!many) {
    char* file = gtk_file_chooser_get_filename(chooser);
    std::string out = file ? json_quote(file) : "null";
    // Recording happens only here: a save never allows multiple selection, so the list branch
    // never has a saved path.
    if (file && saved) saved->record(file);
    g_free(file);
    return out;
  }
  std::string out = "[";
  GSList* files = gtk_file_chooser_get_filenames(chooser);
  for (GSList* it = files; it; it = it->next) {
    // Adds a comma before every element but the first, since the size passes 1 only once something
    // follows "[".
    if (out.size() > 1) out += ",";
    out += json_quote(static_cast<char*>(it->data));
  }
  g_slist_free_full(files, g_free);
  return out + "]";
}

class DialogPlugin : public Plugin {
 public:
  explicit DialogPlugin(std::shared_ptr<ChosenPaths> chosen) : chosen_(std::move(chosen)) {}
  std::string_view name() const override { return "dialog"; }
  std::string init_script() const override { return kDialogScript; }

  bool handle(PluginCall& call) override {
    // Parsed without exceptions: malformed JSON gives a discarded value, so every lookup below
    // falls back to its default.
    auto args = json::parse(call.args_json, nullptr, false);
    const std::string& c = call.command;
    if (c == "message") {
      run_async(message_dialog(call.parent, args, GTK_BUTTONS_OK), std::move(call.reply),
                [](GtkDialog*, int) { return std::string("null"); });
    } else if (c == "ask" || c == "confirm") {
      // ask shows Yes/No and confirm shows OK/Cancel; both map the positive button to true.
      GtkWidget* d = message_dialog(call.parent, args, c == "ask" ? GTK_BUTTONS_YES_NO : GTK_BUTTONS_OK_CANCEL);
      run_async(d, std::move(call.reply), [](GtkDialog*, int response) {
        return std::string(response == GTK_RESPONSE_YES || response == GTK_RESPONSE_OK ? "true" : "false");
      });
    } else if (c == "open" || c == "save") {
      const bool saving = c == "save";
      // Folder picking and multiple selection apply only to open; save always picks a single file.
      const bool directory = !saving && bool_arg(args, "directory");
      const bool many = !saving && bool_arg(args, "multiple");
      auto title = text_arg(args, "title", saving ? "Save File" : directory ? "Open Folder" : "Open File");
      GtkWidget* d = gtk_file_chooser_dialog_new(
          title.c_str(), call.parent,
          saving ? GTK_FILE_CHOOSER_ACTION_SAVE
                 : directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN,
          "_Cancel", GTK_RESPONSE_CANCEL, saving ? "_Save" : "_Open", GTK_RESPONSE_ACCEPT, nullptr);
      GtkFileChooser* chooser = GTK_FILE_CHOOSER(d);
      gtk_file_chooser_set_select_multiple(chooser, many);
      // Has an effect only in save mode, where GTK asks before an existing file is replaced.
      gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
      add_filters(chooser, args);
      set_default_path(chooser, args, saving);
      // Captured as a raw pointer: chosen_ is held by the plugin, which lives for the whole run.
      ChosenPaths* saved = saving ? chosen_.get() : nullptr;
      run_async(d, std::move(call.reply), [many, saved](GtkDialog* dlg, int response) {
        return chosen(dlg, response, many, saved);
      });
    } else {
      // Unknown command: the reply stays untouched so that the bridge can answer it.
      return false;
    }
    return true;
  }

 private:
  std::shared_ptr<ChosenPaths> chosen_;  // lives as long as the plugin
};

}  // namespace

std::unique_ptr<Plugin> plugins::dialog(std::shared_ptr<ChosenPaths> chosen) {
  return std::make_unique<DialogPlugin>(std::move(chosen));
}

}  // namespace shell
