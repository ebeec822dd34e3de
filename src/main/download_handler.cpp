/*
 * Decides where a download is saved and prints one console line per event. handle_download passes
 * the real Downloads folder and the console to handle_download_in, which tests can call with their
 * own folder and output.
 */
#include "main/download_handler.h"

#include "base/console.h"
#include "base/paths.h"
#include "commands/files_url.h"

namespace quillory {
namespace {

// The path component of an absolute URL: after "scheme:" and an authority
// ("//host"), up to the query or fragment.
std::string_view url_path(std::string_view url) {
  auto colon = url.find(':');
  auto first_delim = url.find_first_of("/?#");
  std::string_view rest = (colon != std::string_view::npos && colon < first_delim) ? url.substr(colon + 1) : url;
  if (rest.substr(0, 2) == "//") {
    rest.remove_prefix(2);
    auto slash = rest.find_first_of("/?#");
    rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash);
  }
  return rest.substr(0, rest.find_first_of("?#"));
}

}  // namespace

std::string download_file_name(std::string_view url) {
  auto path = url_path(url);
  auto slash = path.rfind('/');
  auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") return "download.zip";
  return std::string(name);
}

bool handle_download_in(shell::DownloadEvent& event, const std::optional<std::filesystem::path>& downloads,
                        const std::function<void(std::string_view)>& print) {
  if (auto* requested = std::get_if<shell::DownloadRequested>(&event)) {
    print("Download requested from: " + url_for_display(requested->url));
    // When there is no Downloads folder, the destination is left as the event had it.
    if (!downloads) return true;
    auto destination = (*downloads / download_file_name(requested->url)).string();
    print("Saving to: " + destination);
    requested->destination = destination;
    return true;
  }
  // Any event that is not a request is read as a finished download.
  const auto& finished = std::get<shell::DownloadFinished>(event);
  print("Download finished: " + url_for_display(finished.url) + " to " + finished.path.value_or("unknown location") +
        ", success: " + (finished.success ? "true" : "false"));
  return true;
}

bool handle_download(shell::DownloadEvent& event) {
  return handle_download_in(event, downloads_dir(), [](std::string_view line) { console::out(line); });
}

}  // namespace quillory
