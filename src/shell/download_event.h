// What the shell tells the app about a download started in a web view.
//
// Requested: before the transfer starts; the handler may replace destination
// (empty means "the web view's own choice"). Finished: once, after the
// transfer ended or failed. The handler runs on the main thread; returning
// false from a Requested event cancels the download.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <variant>

namespace shell {

struct DownloadRequested {
  std::string url;
  std::string destination;  // in: proposed path or ""; out: the path to use
};

struct DownloadFinished {
  std::string url;
  std::optional<std::string> path;  // where the file ended, when known
  bool success = false;
};

using DownloadEvent = std::variant<DownloadRequested, DownloadFinished>;
using DownloadHandler = std::function<bool(DownloadEvent&)>;

}  // namespace shell
