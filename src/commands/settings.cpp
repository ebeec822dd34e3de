// save_setting, get_setting, get_all_settings. Every failure text is logged
// and returned unchanged. Lines name keys only, never values.
#include "base/console.h"
#include "base/error_log.h"
#include "base/json_out.h"
#include "commands/families.h"
#include "db/database.h"
#include "secrets/protected_value.h"

namespace quillory {
namespace {

// Protects the value before taking the outer lock, so only the database write runs under it;
// either failure returns "Error saving setting <key>: <reason>".
Result<std::string> save_setting(Services& s, const Args& a) {
  std::string_view key = a.text(0), value = a.text(1);
  std::string k(key);
  console::out("save_setting command called for key: " + k);

  std::string stored(value);
  // An empty value for a protected key skips protection and is stored as the empty string.
  if (is_protected_key(key) && !value.empty()) {
    auto sealed = s.protector->protect(key, value);
    if (!sealed.ok()) return logged("Error saving setting " + k + ": " + sealed.error());
    stored = std::move(sealed.value());
  }
  // The outer lock is held while Database::save_setting takes the inner one, matching the required
  // lock order.
  auto db = s.state->db->lock();
  if (Status st = db->save_setting(key, stored); !st.ok())
    return logged("Error saving setting " + k + ": " + st.error());
  console::out("Setting saved successfully: " + k);
  // Success answers the JSON literal null.
  return std::string("null");
}

Result<std::string> get_setting(Services& s, const Args& a) {
  std::string_view key = a.text(0);
  std::string k(key);
  console::out("get_setting command called for key: " + k);

  // Decrypting needs no lock; only the read does.
  auto row = [&] { return s.state->db->lock()->get_setting(key); }();
  if (!row.ok()) return logged("Error getting setting " + k + ": " + row.error());
  // A key with no row answers null rather than failing; a found value answers as a JSON string,
  // e.g. abc becomes "abc".
  std::string answer = "null";
  if (row->has_value()) {
    std::string value = std::move(**row);
    if (is_protected_key(key)) {
      auto plain = s.protector->reveal(key, value);
      if (!plain.ok()) return logged("Error getting setting " + k + ": " + plain.error());
      value = std::move(plain.value());
    }
    answer = json_string(value);
  }
  console::out("Setting retrieved successfully: " + k);
  return answer;
}

Result<std::string> get_all_settings(Services& s, const Args&) {
  console::out("get_all_settings command called");
  // The outer lock lives only inside the lambda, so it is released once the rows are returned and
  // the reveal loop runs unlocked.
  auto rows = [&] { return s.state->db->lock()->get_all_settings(); }();
  if (!rows.ok()) return logged("Error getting all settings: " + rows.error());
  // Protected values are replaced in place; one failed reveal fails the whole answer, so no
  // partial list is returned.
  for (Setting& row : rows.value()) {
    if (!is_protected_key(row.key)) continue;
    auto plain = s.protector->reveal(row.key, row.value);
    if (!plain.ok()) return logged("Error getting all settings: " + plain.error());
    row.value = std::move(plain.value());
  }
  console::out("All settings retrieved successfully, count: " +
               std::to_string(rows.value().size()));
  return to_json(rows.value());
}

// Shared by save_setting and get_setting as their first argument.
constexpr ArgSpec kKey{"key", ArgType::Text};

}  // namespace

// All three run on the storage lane and answer at once; save_setting takes key then value, both as
// text.
std::vector<Command> setting_commands() {
  std::vector<Command> c;
  c.push_back({"save_setting", Runs::Storage, {kKey, {"value", ArgType::Text}},
               answer_now(save_setting)});
  c.push_back({"get_setting", Runs::Storage, {kKey}, answer_now(get_setting)});
  c.push_back({"get_all_settings", Runs::Storage, {}, answer_now(get_all_settings)});
  return c;
}

}  // namespace quillory
