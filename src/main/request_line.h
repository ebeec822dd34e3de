// The headless driver's line protocol, shared by quillory-ipc and the
// request fuzzer so that both read and answer lines the same way.
//
// A request is one line: {"id": N, "cmd": "...", "args": {...}}. Its answer
// is one line: {"id": N, "ok": VALUE} or {"id": N, "err": "TEXT"}, VALUE being
// the command's JSON exactly as the page receives it.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "dispatch/dispatch.h"
#include "shell/ipc.h"

namespace quillory {

// Called once per answered line, from whichever thread answers; id is the
// request's own "id" text ("null" when it has none).
using LineAnswer = std::function<void(const std::string& id, shell::Answer)>;

// Serves one line: a blank line is skipped (returns false, answer is never
// called); a line that is not a request object is answered "invalid
// request: ..."; any other goes to the dispatch, an unknown name answered
// "Command ... not found". Every line that is not blank is answered exactly
// once, now or later.
bool serve_request_line(Dispatch& dispatch, const std::string& line, LineAnswer answer);

// The answer line for id, with its line feed.
std::string answer_line(const std::string& id, const shell::Answer& answer);

}  // namespace quillory
