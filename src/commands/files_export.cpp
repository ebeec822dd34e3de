// export_content: one folder under Downloads, the items written into it.
#include <filesystem>
#include <string>
#include <unordered_set>
#include <vector>

#include "base/console.h"
#include "base/json_out.h"
#include "base/paths.h"
#include "commands/files.h"
#include "commands/files_base64.h"
#include "commands/files_paths.h"
#include "commands/files_replace.h"

namespace quillory {
namespace {

namespace fs = std::filesystem;

// The folder part of an item path: the path without its last component, a
// trailing "/" not counting as one; "" for a file directly in the folder.
std::string folder_part(std::string_view path) {
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  auto slash = path.rfind('/');
  if (slash == std::string_view::npos) return {};
  std::string_view part = path.substr(0, slash);
  while (!part.empty() && part.back() == '/') part.remove_suffix(1);
  return std::string(part);
}

// Writes one item, printing its lines; false when it was not written.
bool write_item(const ExportItem& item, const fs::path& file) {
  const std::string shown = file.string();
  console::out("Saving file to: " + shown);
  if (item.is_binary) {
    auto bytes = decode_base64(item.content);
    if (!bytes.ok()) {
      console::out("Failed to decode base64 for " + shown + ": " + bytes.error());
      return false;
    }
    auto written = replace_file(file, bytes.value());
    if (!written.ok()) {
      console::out("Failed to write binary file " + shown + ": " + written.error());
      return false;
    }
    console::out("Saved binary file: " + shown);
    return true;
  }
  auto written = replace_file(file, item.content);
  if (!written.ok()) {
    console::out("Failed to write text file " + shown + ": " + written.error());
    return false;
  }
  console::out("Saved text file: " + shown);
  return true;
}

// "Failed to save 2 of 3 files: "images/a.png", "conversation.md""
std::string failed_items_text(const std::vector<std::string_view>& failed, std::size_t total) {
  std::string s = "Failed to save " + std::to_string(failed.size()) + " of " + std::to_string(total) +
                  (total == 1 ? " file: " : " files: ");
  for (std::size_t i = 0; i < failed.size(); ++i) {
    if (i) s += ", ";
    s += '"';
    s += failed[i];
    s += '"';
  }
  return s;
}

Result<std::string> export_content(Services&, const Args& a) {
  std::string_view folder_name = a.text(0);
  const std::vector<ExportItem>& items = a.export_items(1);
  // Refused before anything is printed: a console line would carry the NUL.
  if (auto bad = nul_refusal("folder name", folder_name)) return Error{*bad};
  for (const ExportItem& item : items)
    if (auto bad = nul_refusal("path", item.path)) return Error{*bad};

  console::out("Exporting content to folder: " + std::string(folder_name));
  auto downloads = downloads_dir();
  if (!downloads) return Error{"Could not find Downloads directory"};
  if (auto bad = relative_refusal("folder name", folder_name)) return Error{*bad};
  for (const ExportItem& item : items)
    if (auto bad = relative_refusal("path", item.path)) return Error{*bad};

  const fs::path folder = *downloads / fs::path(folder_name);
  console::out("Creating output directory: " + folder.string());
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return Error{"Failed to create output directory: " + ec.message()};

  std::unordered_set<std::string> seen;
  for (const ExportItem& item : items) {
    std::string part = folder_part(item.path);
    if (part.empty() || !seen.insert(part).second) continue;
    const fs::path dir = folder / part;
    console::out("Creating directory: " + dir.string());
    fs::create_directories(dir, ec);
    if (ec) return Error{"Failed to create directory " + path_text(dir) + ": " + ec.message()};
  }

  // Every item is tried; the call fails afterwards if any was lost.
  std::vector<std::string_view> failed;
  for (const ExportItem& item : items)
    if (!write_item(item, folder / fs::path(item.path))) failed.push_back(item.path);

  if (!failed.empty()) {
    std::string text = failed_items_text(failed, items.size());
    console::out(text);
    return Error{std::move(text)};
  }
  console::out("Export completed to: " + folder.string());
  return json_string(path_text(folder));
}

}  // namespace

std::vector<Command> export_commands() {
  return {
      {"export_content",
       Runs::Task,
       {{"folderName", ArgType::Text}, {"items", ArgType::ExportItems}},
       answer_now(export_content)},
  };
}

}  // namespace quillory
