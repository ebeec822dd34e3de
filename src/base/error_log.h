// The daily error log: .tarnwell/logs/error-YYYY-MM-DD.log in the home
// folder (or below the current folder when there is no home folder).
// Safe from any thread; takes no lock. Every failure is swallowed.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace quillory {

void log_error(std::string_view message);

// Logs text and returns it as the command's error.
inline Error logged(std::string text) {
  log_error(text);
  return Error{std::move(text)};
}

}  // namespace quillory
