/*
 * Joins every command family's rows into one table, family by family in the order listed. Dispatch
 * keeps the first row of any repeated name.
 */
#include "commands/families.h"
#include "dispatch/dispatch.h"

namespace quillory {

std::vector<Command> command_table() {
  std::vector<Command> table;
  for (auto family : {flow_commands, chat_commands, setting_commands, prompt_commands,
                      ollama_commands, search_commands, export_commands, file_write_commands,
                      download_commands, dir_commands}) {
    auto cmds = family();
    for (auto& c : cmds) table.push_back(std::move(c));
  }
  return table;
}

}  // namespace quillory
