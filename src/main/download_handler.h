// The web view's download handler for the window "main": every download
// goes into the Downloads folder under the last piece of its URL's path, with
// one console line per step. Runs on the main thread, one event at a time;
// keeps no state between events.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "shell/download_event.h"

namespace quillory {

// The file name a download of `url` is saved under: the last "/"-piece of
// the URL's path (still percent-encoded, no query or fragment); an empty
// piece, "." or ".." gives "download.zip" so the name never points at the
// folder itself or its parent.
std::string download_file_name(std::string_view url);

// Answers true for every event.
bool handle_download(shell::DownloadEvent& event);

// The same, with the folder and the console given (for tests).
bool handle_download_in(shell::DownloadEvent& event, const std::optional<std::filesystem::path>& downloads,
                        const std::function<void(std::string_view)>& print);

}  // namespace quillory
