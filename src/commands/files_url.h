// URLs as the console shows them: a user name or password in the
// authority ("https://user:secret@host/") is replaced by "***", so a
// download's console lines never carry a secret that came in its URL.
#pragma once

#include <string>
#include <string_view>

namespace quillory {

// url with its user information, if any, replaced by "***"; a URL inside a
// "blob:" URL is treated the same. Anything else is unchanged.
std::string url_for_display(std::string_view url);

}  // namespace quillory
