// The text an answer travels back to the page in.
//
// JavaScript objects handed across the bridge lose their key order and an
// error reply arrives as an Error object, so every answer is one JSON text:
//   {"ok":<the value's JSON text>}   resolves the page's promise with the value
//   {"err":"<text>"}                 rejects it with the plain text
// The injected invoke() parses it.
#pragma once

#include <string>
#include <string_view>

#include "shell/ipc.h"

namespace shell {

std::string envelope(const Answer& answer);

// JSON string literal of the text, quotes included.
std::string json_quote(std::string_view text);

}  // namespace shell
