// Text that must be valid UTF-8 (JSON answers, error texts) made from bytes
// that may not be: file-system paths, HTTP bodies.
#pragma once

#include <string>
#include <string_view>

namespace quillory {

// bytes unchanged when they are valid UTF-8; else each maximal invalid
// sequence replaced by U+FFFD, as the web's decoders do.
std::string valid_utf8(std::string_view bytes);

// Appends the code point as UTF-8 (no surrogates expected).
void append_utf8(std::string& out, char32_t c);

}  // namespace quillory
