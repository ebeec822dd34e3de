// The storage commands' shared last step: one database call under the outer
// lock, answered as the command's JSON. A list or a record answers as its
// JSON, a write or a lookup that found nothing as null, a failure as its
// error text (logged first, with `failure_log` in front, when one is given).
// Storage lane only; the lock is held until the answer is written.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error_log.h"
#include "base/result.h"
#include "db/database.h"
#include "dispatch/command.h"

namespace quillory {

inline std::string stored_json(const Unit&) { return "null"; }

template <class T>
std::string stored_json(const std::vector<T>& rows) {
  return to_json(rows);
}

template <class T>
std::string stored_json(const std::optional<T>& row) {
  return row ? to_json(*row) : std::string("null");
}

// `call` takes the locked Database and returns a Status or a Result.
template <class Call>
Result<std::string> answer_stored(Services& s, Call call, std::string_view failure_log = {}) {
  auto db = s.state->db->lock();
  auto result = call(*db);
  if (!result.ok()) {
    if (!failure_log.empty()) log_error(std::string(failure_log) + result.error());
    return Error{result.error()};
  }
  return stored_json(result.value());
}

}  // namespace quillory
