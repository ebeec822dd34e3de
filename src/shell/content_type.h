// The content type the asset scheme answers with, chosen from the file name:
// the asset table itself carries none.
#pragma once

#include <string_view>

namespace shell {

// "application/octet-stream" for unknown extensions.
std::string_view content_type_for(std::string_view key);

}  // namespace shell
