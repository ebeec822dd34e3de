// save_flow, get_flow, get_all_flows, get_all_flows_metadata, delete_flow.
#include "base/console.h"
#include "base/error_log.h"
#include "base/json_check.h"
#include "commands/families.h"
#include "commands/storage_answer.h"
#include "db/database.h"

namespace quillory {
namespace {

Result<std::string> save_flow(Services& s, const Args& a) {
  std::string_view id = a.text(0), name = a.text(1), data = a.text(2);
  if (id.empty()) return logged("Flow ID cannot be empty");
  if (name.empty()) return logged("Flow name cannot be empty");
  if (data.empty()) return logged("Flow data cannot be empty");
  if (auto fault = json_fault(data)) return logged("Invalid JSON data in flow: " + *fault);

  std::int64_t now = unix_now();
  Flow flow{std::string(id), std::string(name), std::string(data), now, now};
  return answer_stored(s, [&](Database& db) { return db.save_flow(flow); },
                       "Failed to save flow: ");
}

Result<std::string> get_flow(Services& s, const Args& a) {
  auto db = s.state->db->lock();
  auto row = db->get_flow_json(a.text(0));
  if (!row.ok()) return Error{row.error()};
  return row->has_value() ? std::move(**row) : std::string("null");
}

Result<std::string> get_all_flows(Services& s, const Args&) {
  console::out("=== GET_ALL_FLOWS COMMAND CALLED ===");
  auto db = s.state->db->lock();
  auto rows = db->get_all_flows();
  if (!rows.ok()) {
    log_error("Failed to list flows: " + rows.error());
    console::out("=== LIST_FLOWS ERROR: " + rows.error() + " ===");
  }
  console::out("=== GET_ALL_FLOWS RESULT: " + debug_text(rows) + " ===");
  if (!rows.ok()) return Error{rows.error()};
  return to_json(rows.value());
}

// Every flow with empty data, newest first.
Result<std::string> get_all_flows_metadata(Services& s, const Args&) {
  return answer_stored(s, [](Database& db) { return db.get_all_flows_metadata(); });
}

Result<std::string> delete_flow(Services& s, const Args& a) {
  return answer_stored(s, [&](Database& db) { return db.delete_flow(a.text(0)); });
}

constexpr ArgSpec kId{"id", ArgType::Text};

}  // namespace

std::vector<Command> flow_commands() {
  std::vector<Command> c;
  c.push_back({"get_flow", Runs::Storage, {kId}, answer_now(get_flow)});
  c.push_back({"get_all_flows", Runs::Storage, {}, answer_now(get_all_flows)});
  c.push_back({"get_all_flows_metadata", Runs::Storage, {}, answer_now(get_all_flows_metadata)});
  c.push_back({"save_flow", Runs::Storage,
               {kId, {"name", ArgType::Text}, {"data", ArgType::Text}}, answer_now(save_flow)});
  c.push_back({"delete_flow", Runs::Storage, {kId}, answer_now(delete_flow)});
  return c;
}

}  // namespace quillory
