// The standard reason phrase of an HTTP status code.
#pragma once

#include <string>

namespace quillory {

// "404 Not Found"; a code without a standard phrase gives
// "599 <unknown status code>". The server's own phrase is not used.
std::string status_text(long code);

}  // namespace quillory
