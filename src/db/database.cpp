/*
 * Implements Database's storage methods over SQLite. Each method takes the inner connection lock,
 * prepares its statement from one of the SQL constants below and binds parameters by position.
 * Writes then run the statement; reads pass rows through a per-record reader. Readers chain typed
 * column reads with && so the first type error stops the row and carries its text out. collect
 * turns every row into a vector and one turns at most one row into an optional; both map a failed
 * prepare or step to the connection's error.
 */
#include "db/database.h"

#include <chrono>

#include "base/uuid.h"
#include "db/sqlite.h"

namespace quillory {
namespace {

// A saved row keeps its first creation time: only the content and
// updated_at change when the id exists.
constexpr std::string_view kSaveFlow =
    "INSERT INTO flows (id, name, data, created_at, updated_at)\n"
    "             VALUES (?1, ?2, ?3, ?4, ?5)\n"
    "             ON CONFLICT(id) DO UPDATE SET name = excluded.name, data = excluded.data, "
    "updated_at = excluded.updated_at";
constexpr std::string_view kGetFlow =
    "SELECT id, name, data, created_at, updated_at FROM flows WHERE id = ?";
constexpr std::string_view kAllFlows =
    "SELECT id, name, data, created_at, updated_at FROM flows ORDER BY updated_at DESC";
constexpr std::string_view kAllFlowsMetadata =
    "SELECT id, name, created_at, updated_at FROM flows ORDER BY updated_at DESC";
constexpr std::string_view kDeleteFlow = "DELETE FROM flows WHERE id = ?1";

// Like kSaveFlow, an existing chat id keeps its created_at; flow_id, messages and updated_at are
// overwritten.
constexpr std::string_view kSaveChat =
    "INSERT INTO chats (id, flow_id, messages, created_at, updated_at)\n"
    "             VALUES (?1, ?2, ?3, ?4, ?5)\n"
    "             ON CONFLICT(id) DO UPDATE SET flow_id = excluded.flow_id, "
    "messages = excluded.messages, updated_at = excluded.updated_at";
constexpr std::string_view kGetChat =
    "SELECT id, flow_id, messages, created_at, updated_at FROM chats WHERE id = ?";
// Newest first by updated_at; a flow with no chats yields an empty list, not an error.
constexpr std::string_view kChatsForFlow =
    "SELECT id, flow_id, messages, created_at, updated_at \n"
    "             FROM chats \n"
    "             WHERE flow_id = ?1 \n"
    "             ORDER BY updated_at DESC";
constexpr std::string_view kDeleteChat = "DELETE FROM chats WHERE id = ?1";

// Because key is UNIQUE, REPLACE deletes the conflicting row and inserts a fresh one, so saving an
// existing key gives it the newly generated id and a new updated_at.
constexpr std::string_view kSaveSetting =
    "INSERT OR REPLACE INTO settings (id, key, value, updated_at)\n"
    "             VALUES (?1, ?2, ?3, ?4)";
// key is UNIQUE, so this matches zero or one row.
constexpr std::string_view kGetSetting = "SELECT value FROM settings WHERE key = ?";
// No ORDER BY, so the list order is whatever SQLite returns.
constexpr std::string_view kAllSettings = "SELECT id, key, value, updated_at FROM settings";

// id is not a column here: AUTOINCREMENT assigns it, so the caller's Prompt::id is ignored on
// save.
constexpr std::string_view kSavePrompt =
    "INSERT INTO prompts (name, prompt, model_provider, model, model_config, created_at, "
    "updated_at)\n"
    "             VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)";
constexpr std::string_view kAllPrompts =
    "SELECT id, name, prompt, model_provider, model, model_config, created_at, updated_at \n"
    "             FROM prompts \n"
    "             ORDER BY created_at DESC";
constexpr std::string_view kDeletePrompt = "DELETE FROM prompts WHERE id = ?1";

// Reads column `col` into `field`; false (with err set) on a type error.
template <class T>
bool read(Result<T> r, T& field, Error& err) {
  // On failure the field keeps its previous value and only the error text is carried out.
  if (!r.ok()) {
    err.message = r.error();
    return false;
  }
  field = std::move(r.value());
  return true;
}

// Column indexes follow kGetFlow and kAllFlows: three texts, then the two times.
bool read_flow(const Statement& st, Flow& f, Error& e) {
  return read(st.text(0), f.id, e) && read(st.text(1), f.name, e) && read(st.text(2), f.data, e) &&
         read(st.integer(3), f.created_at, e) && read(st.integer(4), f.updated_at, e);
}

// kAllFlowsMetadata selects no data column, so data stays empty and the times shift to columns 2
// and 3.
bool read_flow_metadata(const Statement& st, Flow& f, Error& e) {
  return read(st.text(0), f.id, e) && read(st.text(1), f.name, e) &&
         read(st.integer(2), f.created_at, e) && read(st.integer(3), f.updated_at, e);
}

bool read_chat(const Statement& st, Chat& c, Error& e) {
  return read(st.text(0), c.id, e) && read(st.text(1), c.flow_id, e) &&
         read(st.text(2), c.messages, e) && read(st.integer(3), c.created_at, e) &&
         read(st.integer(4), c.updated_at, e);
}

bool read_setting(const Statement& st, Setting& s, Error& e) {
  return read(st.text(0), s.id, e) && read(st.text(1), s.key, e) && read(st.text(2), s.value, e) &&
         read(st.integer(3), s.updated_at, e);
}

// Unlike the other records, a prompt's id is read as an integer.
bool read_prompt(const Statement& st, Prompt& p, Error& e) {
  return read(st.integer(0), p.id, e) && read(st.text(1), p.name, e) &&
         read(st.text(2), p.prompt, e) && read(st.text(3), p.model_provider, e) &&
         read(st.text(4), p.model, e) && read(st.text(5), p.model_config, e) &&
         read(st.integer(6), p.created_at, e) && read(st.integer(7), p.updated_at, e);
}

// Collects every row; the first unreadable row fails the whole list.
template <class T, class ReadRow>
Result<std::vector<T>> collect(sqlite3* db, Statement& st, ReadRow read_row) {
  // A statement that failed to prepare is reported through the connection's last error, before any
  // step.
  if (!st.ok()) return db_error(db);
  std::vector<T> rows;
  int rc;
  while ((rc = st.step()) == SQLITE_ROW) {
    T row;
    Error e;
    // A bad row ends the loop at once; the rows gathered so far are dropped and the Error converts
    // to a failed Result.
    if (!read_row(st, row, e)) return e;
    rows.push_back(std::move(row));
  }
  // The loop stops on anything but SQLITE_ROW, so a step error, as opposed to the normal
  // SQLITE_DONE, fails the list.
  if (rc != SQLITE_DONE) return db_error(db);
  return rows;
}

// Reads at most one row.
template <class T, class ReadRow>
Result<std::optional<T>> one(sqlite3* db, Statement& st, ReadRow read_row) {
  if (!st.ok()) return db_error(db);
  int rc = st.step();
  // No row is an empty optional, not an error; callers answer it as null.
  if (rc == SQLITE_DONE) return std::optional<T>{};
  if (rc != SQLITE_ROW) return db_error(db);
  T row;
  Error e;
  // Only the first row is read; the statement is not stepped again, so any further rows are never
  // looked at.
  if (!read_row(st, row, e)) return e;
  return std::optional<T>(std::move(row));
}

}  // namespace

// Whole seconds since the Unix epoch; sub-second parts are truncated by duration_cast.
std::int64_t unix_now() {
  using namespace std::chrono;
  return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

Status Database::save_flow(const Flow& f) {
  // The Statement is declared after the lock, so it is destroyed first, while the connection is
  // still locked.
  auto c = conn.lock();
  Statement st(c->get(), kSaveFlow);
  st.bind(1, f.id).bind(2, f.name).bind(3, f.data).bind(4, f.created_at).bind(5, f.updated_at);
  return run(c->get(), st);
}

Result<std::optional<Flow>> Database::get_flow(std::string_view id) {
  auto c = conn.lock();
  Statement st(c->get(), kGetFlow);
  st.bind(1, id);
  return one<Flow>(c->get(), st, read_flow);
}

Result<std::optional<std::string>> Database::get_flow_json(std::string_view id) {
  auto c = conn.lock();
  Statement st(c->get(), kGetFlow);
  st.bind(1, id);
  // text_view fields point into the current row's buffers, so the JSON must be appended inside
  // this callback before the statement moves on; the comma expression appends only after all five
  // reads succeed, then yields true.
  return one<std::string>(c->get(), st, [](const Statement& s, std::string& json, Error& e) {
    FlowView f;
    return read(s.text_view(0), f.id, e) && read(s.text_view(1), f.name, e) &&
           read(s.text_view(2), f.data, e) && read(s.integer(3), f.created_at, e) &&
           read(s.integer(4), f.updated_at, e) && (append_json(json, f), true);
  });
}

Result<std::vector<Flow>> Database::get_all_flows() {
  auto c = conn.lock();
  Statement st(c->get(), kAllFlows);
  return collect<Flow>(c->get(), st, read_flow);
}

Result<std::vector<Flow>> Database::get_all_flows_metadata() {
  auto c = conn.lock();
  Statement st(c->get(), kAllFlowsMetadata);
  return collect<Flow>(c->get(), st, read_flow_metadata);
}

Status Database::delete_flow(std::string_view id) {
  auto c = conn.lock();
  Statement st(c->get(), kDeleteFlow);
  st.bind(1, id);
  return run(c->get(), st);
}

Status Database::save_chat(const Chat& ch) {
  auto c = conn.lock();
  Statement st(c->get(), kSaveChat);
  st.bind(1, ch.id).bind(2, ch.flow_id).bind(3, ch.messages).bind(4, ch.created_at);
  st.bind(5, ch.updated_at);
  return run(c->get(), st);
}

Result<std::optional<Chat>> Database::get_chat(std::string_view id) {
  auto c = conn.lock();
  Statement st(c->get(), kGetChat);
  st.bind(1, id);
  return one<Chat>(c->get(), st, read_chat);
}

Result<std::vector<Chat>> Database::list_chats_for_flow(std::string_view flow_id) {
  auto c = conn.lock();
  Statement st(c->get(), kChatsForFlow);
  st.bind(1, flow_id);
  return collect<Chat>(c->get(), st, read_chat);
}

Status Database::delete_chat(std::string_view id) {
  auto c = conn.lock();
  Statement st(c->get(), kDeleteChat);
  st.bind(1, id);
  return run(c->get(), st);
}

// A new id is generated on every call, even when the key already exists, because kSaveSetting
// replaces the whole row.
Status Database::save_setting(std::string_view key, std::string_view value) {
  auto c = conn.lock();
  std::int64_t now = unix_now();
  std::string id = new_uuid_v4();
  Statement st(c->get(), kSaveSetting);
  st.bind(1, id).bind(2, key).bind(3, value).bind(4, now);
  return run(c->get(), st);
}

Result<std::optional<std::string>> Database::get_setting(std::string_view key) {
  auto c = conn.lock();
  Statement st(c->get(), kGetSetting);
  st.bind(1, key);
  // Only the value column is selected, so the optional holds just the stored text, still in its
  // protected form for protected keys.
  return one<std::string>(c->get(), st, [](const Statement& s, std::string& v, Error& e) {
    return read(s.text(0), v, e);
  });
}

Result<std::vector<Setting>> Database::get_all_settings() {
  auto c = conn.lock();
  Statement st(c->get(), kAllSettings);
  return collect<Setting>(c->get(), st, read_setting);
}

// Binds the seven non-id columns in kSavePrompt order; created_at and updated_at come from the
// caller, not from unix_now.
Status Database::save_prompt(const Prompt& p) {
  auto c = conn.lock();
  Statement st(c->get(), kSavePrompt);
  st.bind(1, p.name).bind(2, p.prompt).bind(3, p.model_provider).bind(4, p.model);
  st.bind(5, p.model_config).bind(6, p.created_at).bind(7, p.updated_at);
  return run(c->get(), st);
}

Result<std::vector<Prompt>> Database::get_all_prompts() {
  auto c = conn.lock();
  Statement st(c->get(), kAllPrompts);
  return collect<Prompt>(c->get(), st, read_prompt);
}

// Prompts are deleted by their integer id, unlike flows and chats, which use text ids.
Status Database::delete_prompt(std::int64_t id) {
  auto c = conn.lock();
  Statement st(c->get(), kDeletePrompt);
  st.bind(1, id);
  return run(c->get(), st);
}

}  // namespace quillory
