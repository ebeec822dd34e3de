// The Ollama bridge: check_ollama, list_ollama_models, generate_ollama_text.
//
// Each call makes one request to the address the page passes and answers
// when it is over. The request waits on the network loop (Services::net), so
// a pending call holds no worker; answers too large to turn into JSON
// quickly are finished on the worker pool instead of the loop thread.
#pragma once

#include <vector>

#include "dispatch/command.h"

namespace quillory {

std::vector<Command> ollama_commands();

}  // namespace quillory
