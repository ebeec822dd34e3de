// An in-process backend over a temporary home folder, driven through the
// real dispatch. call() waits for the answer, as the page's promise would.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <sstream>
#include <string>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "base/json_out.h"
#include "db/database.h"
#include "db/open_database.h"
#include "dispatch/dispatch.h"
#include "dispatch/worker_pool.h"
#include "secrets/protected_value.h"

namespace quillory::testing {

// A fresh home folder for one test; HOME points at it for the test's life.
class TempHome {
 public:
  TempHome() {
    char tmpl[] = "/tmp/quillory-test-XXXXXX";
    dir_ = mkdtemp(tmpl);
    if (const char* h = std::getenv("HOME")) old_home_ = h;
    setenv("HOME", dir_.c_str(), 1);
    // No keyring in unit tests: the key file is the store.
    setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
  }
  ~TempHome() {
    setenv("HOME", old_home_.c_str(), 1);
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  const std::filesystem::path& path() const { return dir_; }
  std::filesystem::path app_dir() const { return dir_ / ".tarnwell"; }
  std::filesystem::path db_file() const { return app_dir() / "tarnwell.db"; }

 private:
  std::filesystem::path dir_;
  std::string old_home_;
};

inline std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Everything in today's error logs.
inline std::string error_log(const TempHome& home) {
  std::string all;
  std::error_code ec;
  for (auto& e : std::filesystem::directory_iterator(home.app_dir() / "logs", ec))
    all += read_file(e.path());
  return all;
}

class Backend {
 public:
  explicit Backend(const TempHome& home) : pool_(std::make_unique<WorkerPool>(4)) {
    std::shared_ptr<Guarded<Database>> db = open_database_in(home.path());
    Services s;
    s.state = std::make_shared<AppState>(db);
    s.protector = make_default_protector(home.app_dir());
    s.pool = pool_.get();
    state_ = s.state;
    dispatch_ = std::make_unique<Dispatch>(command_table(), std::move(s), *pool_);
  }
  // The workers finish every queued task before the dispatch goes.
  ~Backend() { pool_.reset(); }

  // Starts a call; the future yields the answer.
  std::future<shell::Answer> start(const std::string& cmd, const std::string& args) {
    auto done = std::make_shared<std::promise<shell::Answer>>();
    auto fut = done->get_future();
    shell::Invocation call{cmd, args, "main",
                           shell::Reply([done](shell::Answer a) { done->set_value(std::move(a)); })};
    if (!dispatch_->invoke_handler(call)) call.reply.err(shell::not_found_text(cmd));
    return fut;
  }

  shell::Answer call(const std::string& cmd, const std::string& args = "{}") {
    return start(cmd, args).get();
  }

  // Raw access to the connection for checks and fault injection.
  sqlite3* raw() { return state_->db->lock()->conn.lock()->get(); }

 private:
  std::unique_ptr<WorkerPool> pool_;
  std::shared_ptr<AppState> state_;
  std::unique_ptr<Dispatch> dispatch_;
};

inline std::string ok(const std::string& json) { return "ok:" + json; }
inline std::string err(const std::string& text) { return "err:" + text; }
inline std::string show(const shell::Answer& a) { return (a.ok ? "ok:" : "err:") + a.body; }

}  // namespace quillory::testing
