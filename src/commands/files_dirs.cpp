// create_dir, exists_dir, get_downloads_dir: short file-system steps run on
// the main thread as the call is dispatched.
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "base/console.h"
#include "base/json_out.h"
#include "base/paths.h"
#include "commands/files.h"
#include "commands/files_paths.h"

namespace quillory {
namespace {

namespace fs = std::filesystem;

Error printed(std::string text) {
  console::out(text);
  return Error{std::move(text)};
}

Result<std::string> create_dir(Services&, const Args& a) {
  // `recursive` (a.boolean(1)) is read and checked but not used: missing
  // parents are always created.
  std::string_view path = a.text(0);
  if (auto bad = nul_refusal("path", path)) return Error{*bad};
  console::out("Creating directory: " + std::string(path));
  std::error_code ec;
  if (path.empty())
    ec = std::make_error_code(std::errc::no_such_file_or_directory);  // as mkdir("") fails
  else
    fs::create_directories(fs::path(path), ec);
  if (ec) return printed("Failed to create directory: " + ec.message());
  console::out("Directory created successfully: " + std::string(path));
  return std::string("null");
}

Result<std::string> exists_dir(Services&, const Args& a) {
  std::string_view path = a.text(0);
  if (auto bad = nul_refusal("path", path)) return Error{*bad};
  console::out("Checking if directory exists: " + std::string(path));
  struct stat st{};
  // Follows links; a file counts too: the answer is whether the path exists.
  bool exists = ::stat(std::string(path).c_str(), &st) == 0;
  console::out("Directory " + std::string(path) + " exists: " + (exists ? "true" : "false"));
  return std::string(exists ? "true" : "false");
}

Result<std::string> get_downloads_dir(Services&, const Args&) {
  console::out("Getting downloads directory");
  auto downloads = downloads_dir();
  if (!downloads) return printed("Failed to get downloads directory");
  std::string text = path_text(*downloads);
  console::out("Downloads directory: " + text);
  return json_string(text);
}

}  // namespace

std::vector<Command> dir_commands() {
  return {
      {"create_dir",
       Runs::MainThread,
       {{"path", ArgType::Text}, {"recursive", ArgType::Bool}},
       answer_now(create_dir)},
      {"exists_dir", Runs::MainThread, {{"path", ArgType::Text}}, answer_now(exists_dir)},
      {"get_downloads_dir", Runs::MainThread, {}, answer_now(get_downloads_dir)},
  };
}

}  // namespace quillory
