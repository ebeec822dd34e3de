// Thin RAII over the SQLite C API. A Statement is prepared for one use and
// finalised by its destructor, so an early return never leaks it. Not
// thread-safe: callers hold the Database's connection lock.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <sqlite3.h>

#include "base/result.h"

namespace quillory {

class Statement {
 public:
  Statement(sqlite3* db, std::string_view sql);  // check ok() before use
  ~Statement() { sqlite3_finalize(stmt_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  bool ok() const { return stmt_ != nullptr; }

  // Binds by 1-based index. Text is bound without a copy: the bytes must
  // stay alive until the statement is done.
  Statement& bind(int i, std::string_view text);
  Statement& bind(int i, std::int64_t v);

  // SQLITE_ROW, SQLITE_DONE or an error code.
  int step() { return rc_ == SQLITE_OK ? sqlite3_step(stmt_) : rc_; }

  // Column readers for the row just stepped to. A value of another type than
  // asked for (or text that is not UTF-8) fails with a type error text.
  Result<std::string> text(int col) const;
  // The text without a copy: valid until the next step or the statement's end.
  Result<std::string_view> text_view(int col) const;
  Result<std::int64_t> integer(int col) const;

 private:
  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
  int rc_ = SQLITE_OK;  // first failure of prepare or bind
};

// The connection's last error message.
inline Error db_error(sqlite3* db) { return Error{sqlite3_errmsg(db)}; }

// Runs a statement without parameters or rows.
Status exec(sqlite3* db, std::string_view sql);

// Runs a statement to its end (no rows expected): ok, or the database error.
Status run(sqlite3* db, Statement& st);

}  // namespace quillory
