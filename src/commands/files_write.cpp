// save_file and write_file: Base64 bytes from the page, one file each.
#include <filesystem>
#include <string>

#include "base/console.h"
#include "base/json_out.h"
#include "base/paths.h"
#include "commands/files.h"
#include "commands/files_base64.h"
#include "commands/files_paths.h"
#include "commands/files_replace.h"
#include "shell/chosen_paths.h"

namespace quillory {
namespace {

namespace fs = std::filesystem;

// Prints the failure text and returns it.
Error printed(std::string text) {
  console::out(text);
  return Error{std::move(text)};
}

Result<std::string> save_file(Services&, const Args& a) {
  std::string_view name = a.text(0);
  if (auto bad = nul_refusal("file name", name)) return Error{*bad};
  console::out("Saving file: " + std::string(name));
  auto downloads = downloads_dir();
  if (!downloads) return Error{"Could not find Downloads directory"};
  if (auto bad = relative_refusal("file name", name)) return Error{*bad};
  const fs::path file = *downloads / fs::path(name);

  auto bytes = decode_base64(a.text(1));
  if (!bytes.ok()) return printed("Failed to decode base64 data: " + bytes.error());
  if (auto w = replace_file(file, bytes.value()); !w.ok()) return printed("Failed to write file: " + w.error());
  console::out("File saved successfully: " + file.string());
  return json_string(path_text(file));
}

// Where write_file may write: a relative path inside Downloads, or an
// absolute one the user picked in the save dialog. The page loads content
// from anywhere, so a path it merely names is not trusted.
Result<fs::path> write_target(const Services& s, std::string_view path) {
  if (!path.empty() && path.front() == '/') {
    if (s.chosen_paths && s.chosen_paths->contains(path)) return fs::path(path);
    return Error{path_refusal("path", path,
                              "an absolute path must be one chosen in the save dialog; "
                              "other paths must be relative to the Downloads folder")};
  }
  auto downloads = downloads_dir();
  if (!downloads) return Error{"Could not find Downloads directory"};
  if (auto bad = relative_refusal("path", path)) return Error{*bad};
  return *downloads / fs::path(path);
}

Result<std::string> write_file(Services& s, const Args& a) {
  std::string_view path = a.text(0);
  if (auto bad = nul_refusal("path", path)) return Error{*bad};
  console::out("Writing file to: " + std::string(path));
  auto target = write_target(s, path);
  if (!target.ok()) return Error{target.error()};

  auto bytes = decode_base64(a.text(1));
  if (!bytes.ok()) return printed("Failed to decode base64 content: " + bytes.error());
  if (auto w = replace_file(target.value(), bytes.value()); !w.ok())
    return printed("Failed to write file: " + w.error());
  console::out("File written successfully: " + std::string(path));
  return std::string("null");
}

}  // namespace

std::vector<Command> file_write_commands() {
  return {
      {"save_file", Runs::Task, {{"fileName", ArgType::Text}, {"data", ArgType::Text}}, answer_now(save_file)},
      {"write_file", Runs::Task, {{"path", ArgType::Text}, {"contents", ArgType::Text}}, answer_now(write_file)},
  };
}

}  // namespace quillory
