// The storage object and the managed application state.
//
// Database owns the one SQLite connection behind the inner lock; every method
// takes that lock for the duration of its statement, and statements are
// prepared per call. AppState holds the Database behind the outer lock.
// Lock order, binding everywhere: outer (AppState::db) before inner
// (Database::conn); never the outer while holding the inner.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <sqlite3.h>

#include "base/result.h"
#include "db/records.h"

namespace quillory {

// A value and the mutex that guards it.
template <class T>
class Guarded {
 public:
  template <class... A>
  explicit Guarded(A&&... a) : value_(std::forward<A>(a)...) {}

  class Lock {
   public:
    explicit Lock(Guarded& g) : lock_(g.mu_), value_(g.value_) {}
    T& operator*() { return value_; }
    T* operator->() { return &value_; }

   private:
    std::unique_lock<std::mutex> lock_;
    T& value_;
  };
  Lock lock() { return Lock(*this); }
  // Only while nothing else can reach the value yet (start-up).
  T& unguarded() { return value_; }

 private:
  std::mutex mu_;
  T value_;
};

// Owns a connection; closes it at destruction.
class Connection {
 public:
  explicit Connection(sqlite3* db) : db_(db) {}
  ~Connection() { sqlite3_close_v2(db_); }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  sqlite3* get() const { return db_; }

 private:
  sqlite3* db_;
};

class Database {
 public:
  explicit Database(sqlite3* db) : conn(db) {}

  // Flows. Saving keeps an existing row's created_at.
  Status save_flow(const Flow& f);
  Result<std::optional<Flow>> get_flow(std::string_view id);
  // The same row already in its JSON form, written straight from the
  // database's buffers (spares a copy of a flow's data).
  Result<std::optional<std::string>> get_flow_json(std::string_view id);
  Result<std::vector<Flow>> get_all_flows();
  Result<std::vector<Flow>> get_all_flows_metadata();
  Status delete_flow(std::string_view id);

  // Chats. Saving keeps an existing row's created_at.
  Status save_chat(const Chat& c);
  Result<std::optional<Chat>> get_chat(std::string_view id);
  Result<std::vector<Chat>> list_chats_for_flow(std::string_view flow_id);
  Status delete_chat(std::string_view id);

  // Settings: value is stored as given (the caller protects API keys).
  Status save_setting(std::string_view key, std::string_view value);
  Result<std::optional<std::string>> get_setting(std::string_view key);
  Result<std::vector<Setting>> get_all_settings();

  // Prompts.
  Status save_prompt(const Prompt& p);
  Result<std::vector<Prompt>> get_all_prompts();
  Status delete_prompt(std::int64_t id);

  Guarded<Connection> conn;  // the inner lock
};

struct AppState {
  explicit AppState(std::shared_ptr<Guarded<Database>> d) : db(std::move(d)) {}
  std::shared_ptr<Guarded<Database>> db;  // the outer lock
};

// Unix seconds from the UTC clock.
std::int64_t unix_now();

}  // namespace quillory
