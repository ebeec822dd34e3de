#pragma once
#include <string>

namespace quillory {
// A version-4 UUID from the system's random source, 36-character lower-case
// form. Ends the process if the random source fails.
std::string new_uuid_v4();
}  // namespace quillory
