// save_chat, get_chat, list_chats_for_flow, delete_chat.
#include "base/error_log.h"
#include "base/json_check.h"
#include "commands/families.h"
#include "commands/storage_answer.h"
#include "db/database.h"

namespace quillory {
namespace {

// Checks the three texts before storage is touched: an empty id, flow id or messages text, or
// messages that are not one JSON document, ends the call with a logged error.
Result<std::string> save_chat(Services& s, const Args& a) {
  std::string_view id = a.text(0), flow_id = a.text(1), messages = a.text(2);
  if (id.empty()) return logged("Chat ID cannot be empty");
  if (flow_id.empty()) return logged("Flow ID in chat cannot be empty");
  if (messages.empty()) return logged("Chat messages cannot be empty");
  if (auto fault = json_fault(messages)) return logged("Invalid JSON in chat messages: " + *fault);

  // Both time fields of the new Chat get the same moment.
  std::int64_t now = unix_now();
  Chat chat{std::string(id), std::string(flow_id), std::string(messages), now, now};
  // Only save_chat passes an error prefix to answer_stored.
  return answer_stored(s, [&](Database& db) { return db.save_chat(chat); },
                       "Failed to save chat: ");
}

Result<std::string> get_chat(Services& s, const Args& a) {
  // Reads, listings and deletes pass the id on as given, with no emptiness check.
  return answer_stored(s, [&](Database& db) { return db.get_chat(a.text(0)); });
}

Result<std::string> list_chats_for_flow(Services& s, const Args& a) {
  return answer_stored(s, [&](Database& db) { return db.list_chats_for_flow(a.text(0)); });
}

Result<std::string> delete_chat(Services& s, const Args& a) {
  return answer_stored(s, [&](Database& db) { return db.delete_chat(a.text(0)); });
}

// Shared by several commands below, so each one uses the same argument name.
constexpr ArgSpec kId{"id", ArgType::Text};
constexpr ArgSpec kFlowId{"flowId", ArgType::Text};

}  // namespace

// Each entry gives the name, where it runs, the arguments in the order a.text(i) indexes them, and
// the handler.
std::vector<Command> chat_commands() {
  std::vector<Command> c;
  c.push_back({"save_chat", Runs::Storage, {kId, kFlowId, {"messages", ArgType::Text}},
               answer_now(save_chat)});
  c.push_back({"get_chat", Runs::Storage, {kId}, answer_now(get_chat)});
  c.push_back({"list_chats_for_flow", Runs::Storage, {kFlowId}, answer_now(list_chats_for_flow)});
  c.push_back({"delete_chat", Runs::Storage, {kId}, answer_now(delete_chat)});
  return c;
}

}  // namespace quillory
