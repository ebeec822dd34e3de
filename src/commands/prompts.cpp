// save_prompt, get_all_prompts, delete_prompt: no checks, no console or log lines.
#include "commands/families.h"
#include "commands/storage_answer.h"
#include "db/database.h"

namespace quillory {
namespace {

Result<std::string> save_prompt(Services& s, const Args& a) {
  // Arguments 0 to 4 are read by position, in the order prompt_commands registers them: name,
  // prompt, modelProvider, model, modelConfig. The id is 0, and both times get the same now.
  std::int64_t now = unix_now();
  Prompt p{0, std::string(a.text(0)), std::string(a.text(1)), std::string(a.text(2)),
           std::string(a.text(3)), std::string(a.text(4)), now, now};
  return answer_stored(s, [&](Database& db) { return db.save_prompt(p); });
}

Result<std::string> get_all_prompts(Services& s, const Args&) {
  return answer_stored(s, [](Database& db) { return db.get_all_prompts(); });
}

Result<std::string> delete_prompt(Services& s, const Args& a) {
  return answer_stored(s, [&](Database& db) { return db.delete_prompt(a.i64(0)); });
}

}  // namespace

// Each entry pairs a command name with its argument list. The order of that list is the index that
// the handlers read through a.text(n) and a.i64(0), so reordering it changes which value each
// handler gets.
std::vector<Command> prompt_commands() {
  std::vector<Command> c;
  c.push_back({"save_prompt", Runs::Storage,
               {{"name", ArgType::Text},
                {"prompt", ArgType::Text},
                {"modelProvider", ArgType::Text},
                {"model", ArgType::Text},
                {"modelConfig", ArgType::Text}},
               answer_now(save_prompt)});
  // This command takes no arguments and returns whatever the database lists.
  c.push_back({"get_all_prompts", Runs::Storage, {}, answer_now(get_all_prompts)});
  c.push_back({"delete_prompt", Runs::Storage, {{"id", ArgType::I64}}, answer_now(delete_prompt)});
  return c;
}

}  // namespace quillory
