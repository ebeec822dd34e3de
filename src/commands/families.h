// One function per command family; the command table concatenates them.
#pragma once

#include <vector>

#include "dispatch/command.h"

namespace quillory {

std::vector<Command> flow_commands();
std::vector<Command> chat_commands();
std::vector<Command> setting_commands();
std::vector<Command> prompt_commands();
std::vector<Command> ollama_commands();
std::vector<Command> search_commands();
std::vector<Command> export_commands();
std::vector<Command> file_write_commands();
std::vector<Command> download_commands();
std::vector<Command> dir_commands();

}  // namespace quillory
