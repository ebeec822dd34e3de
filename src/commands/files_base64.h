// Strict Base64 decoding of the byte payloads the page sends.
//
// Standard alphabet only ("A"-"Z", "a"-"z", "0"-"9", "+", "/"). Padding is
// optional, but when present it must be exactly what completes the last
// group of four: "YQ" and "YQ==" decode, "YQ=" and "YQ===" do not. White
// space, line breaks, a lone 6-bit group and non-zero unused bits in the
// last symbol are errors, so every byte string has one accepted text with
// and one without padding.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace quillory {

// The decoded bytes, or the decoder's error text.
Result<std::string> decode_base64(std::string_view text);

}  // namespace quillory
