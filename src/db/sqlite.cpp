/*
 * Wraps the prepare, bind, step and column-read calls of the SQLite C API so that failures come
 * back as Result or Status values carrying text. A Statement keeps the first failure of prepare or
 * bind in rc_. Later binds then do nothing, and step() returns that code, so a chain of binds
 * needs only one check, at step. The column readers demand the exact stored type and fail with a
 * text naming the type, the index and the column name. exec and run step a statement to its end,
 * drop any rows, and report the connection's last error message.
 */
#include "db/sqlite.h"

#include <simdjson.h>

namespace quillory {
namespace {

// Gives the type names used in the column readers' error texts; any other code, SQLITE_NULL
// included, reads as "Null".
const char* type_name(int t) {
  switch (t) {
    case SQLITE_INTEGER: return "Integer";
    case SQLITE_FLOAT: return "Real";
    case SQLITE_TEXT: return "Text";
    case SQLITE_BLOB: return "Blob";
    default: return "Null";
  }
}

}  // namespace

Statement::Statement(sqlite3* db, std::string_view sql) : db_(db) {
  rc_ = sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &stmt_, nullptr);
  // Prepare reports success but gives no statement when the text holds no SQL, so ok() stays false
  // and step() returns this code instead of stepping a null statement.
  if (rc_ == SQLITE_OK && !stmt_) rc_ = SQLITE_MISUSE;  // empty statement text
}

Statement& Statement::bind(int i, std::string_view text) {
  // Once rc_ holds a failure, later binds are skipped, so step() reports the first failure and not
  // a later one.
  if (rc_ == SQLITE_OK)
    rc_ = sqlite3_bind_text64(stmt_, i, text.data(), text.size(), SQLITE_STATIC, SQLITE_UTF8);
  return *this;
}

Statement& Statement::bind(int i, std::int64_t v) {
  if (rc_ == SQLITE_OK) rc_ = sqlite3_bind_int64(stmt_, i, v);
  return *this;
}

Result<std::string> Statement::text(int col) const {
  auto v = text_view(col);
  if (!v.ok()) return Error{v.error()};
  return std::string(v.value());
}

Result<std::string_view> Statement::text_view(int col) const {
  int t = sqlite3_column_type(stmt_, col);
  if (t != SQLITE_TEXT)
    return Error{std::string("Invalid column type ") + type_name(t) + " at index: " +
                 std::to_string(col) + ", name: " + sqlite3_column_name(stmt_, col)};
  // sqlite3_column_text is called before sqlite3_column_bytes so that the byte count describes the
  // text pointer just returned.
  auto p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, col));
  auto n = static_cast<std::size_t>(sqlite3_column_bytes(stmt_, col));
  // Answers are JSON, so a text must be valid UTF-8 to be read at all.
  if (!simdjson::validate_utf8(p, n))
    return Error{"Conversion error from type Text at index: " + std::to_string(col) +
                 ", invalid utf-8 sequence"};
  return std::string_view(p, n);
}

Result<std::int64_t> Statement::integer(int col) const {
  int t = sqlite3_column_type(stmt_, col);
  if (t != SQLITE_INTEGER)
    return Error{std::string("Invalid column type ") + type_name(t) + " at index: " +
                 std::to_string(col) + ", name: " + sqlite3_column_name(stmt_, col)};
  return static_cast<std::int64_t>(sqlite3_column_int64(stmt_, col));
}

Status exec(sqlite3* db, std::string_view sql) {
  Statement st(db, sql);
  return run(db, st);
}

Status run(sqlite3* db, Statement& st) {
  if (!st.ok()) return db_error(db);
  int rc;
  // Rows are stepped over and dropped; a statement such as an UPDATE reaches SQLITE_DONE on its
  // first step.
  while ((rc = st.step()) == SQLITE_ROW) {
  }
  if (rc != SQLITE_DONE) return db_error(db);
  return ok_status();
}

}  // namespace quillory
