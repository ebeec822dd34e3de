// The daily error log: .tarnwell/logs/error-YYYY-MM-DD.log in the home
// folder (or below the current folder when there is no home folder).
// Safe from any thread; takes no lock. Every failure is swallowed.
#pragma once

#include <string_view>

namespace quillory {

void log_error(std::string_view message);

}  // namespace quillory
