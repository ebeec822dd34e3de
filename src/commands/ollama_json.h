// The JSON the bridge sends to and reads from the Ollama server.
//
// Answers are read leniently: a member that is missing or of another type
// takes its default ("" or 0), so a partial answer still gives a result.
// What is written is compact JSON with keys in a fixed order.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace quillory {

// The generate request: model, fixed options, prompt, stream false.
std::string ollama_generate_body(std::string_view model, std::string_view prompt);

// The list of models from a "/api/tags" answer (UTF-8 text), as JSON text;
// fails with the reader's text, or "Invalid response format" without an
// array "models".
Result<std::string> ollama_models_json(const std::string& answer);

// The text and details from a "/api/generate" answer (UTF-8 text), as JSON
// text; fails with the reader's text, or with the answer's "error" string.
Result<std::string> ollama_text_result_json(const std::string& answer);

// A JSON number that always has a fraction part (1500.0, 0.0); not finite:
// null.
void append_json_double(std::string& out, double v);

}  // namespace quillory
