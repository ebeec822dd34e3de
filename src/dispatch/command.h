// The command table's row type, and what a command body is handed.
//
// A Command is data: its exact name, where it runs, its arguments in the
// order they are read, its body, and whether it waits on the network. The
// dispatch reads and checks the arguments (every one required, no
// conversions) before the body runs, so a body only sees well-typed values.
//
// A body answers through the Reply it is given, exactly once, now or later
// from any thread. Views into Args stay valid only until the body returns:
// a body that answers later copies what it needs.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <simdjson.h>

#include "shell/ipc.h"

namespace shell {
class ChosenPaths;
}

namespace quillory {

struct AppState;
class ValueProtector;
class WorkerPool;
class NetLoop;

enum class ArgType { Text, I64, U32, Bool, ExportItems };

struct ArgSpec {
  std::string_view key;  // camelCase key in the argument object
  ArgType type;
};

enum class Runs {
  MainThread,  // on the calling thread, before invoke_handler returns
  Storage,     // one task on the storage lane: in arrival order, one at a time
  Task,        // one task on the worker pool
};

// One file of an export, as the argument reader found it: an object with
// `path`, `content` and optional `is_binary`, or the array of the three.
struct ExportItem {
  std::string_view path;
  std::string_view content;  // Base64 when is_binary
  bool is_binary = false;    // false also for null or absent
};

class Args {
 public:
  using Value = std::variant<std::string_view, std::int64_t, std::uint32_t, bool,
                             std::vector<ExportItem>>;
  explicit Args(std::vector<Value> values) : values_(std::move(values)) {}

  std::string_view text(std::size_t i) const { return std::get<std::string_view>(values_.at(i)); }
  std::int64_t i64(std::size_t i) const { return std::get<std::int64_t>(values_.at(i)); }
  std::uint32_t u32(std::size_t i) const { return std::get<std::uint32_t>(values_.at(i)); }
  bool boolean(std::size_t i) const { return std::get<bool>(values_.at(i)); }
  const std::vector<ExportItem>& export_items(std::size_t i) const {
    return std::get<std::vector<ExportItem>>(values_.at(i));
  }

 private:
  std::vector<Value> values_;
};

// What the program hands every command. Constant after start-up; each member
// documents its own thread rules.
struct Services {
  std::shared_ptr<AppState> state;
  std::shared_ptr<ValueProtector> protector;
  WorkerPool* pool = nullptr;
  std::shared_ptr<NetLoop> net;  // the HTTP transfers' loop (dispatch/net_loop.h)
  // Paths the user picked in the save dialog (shell/chosen_paths.h); null
  // where there is no dialog.
  std::shared_ptr<const shell::ChosenPaths> chosen_paths;
};

using Body = std::function<void(Services&, const Args&, shell::Reply)>;

struct Command {
  std::string_view name;
  Runs runs;
  std::vector<ArgSpec> args;
  Body body;
  // Waits on the network loop (Services::net): such a command reaches peers
  // outside the process.
  bool uses_network = false;
};

// Adapts a body that answers at once: it returns the JSON text of its value,
// or an Error whose text rejects the call.
template <class F>
Body answer_now(F f) {
  return [f = std::move(f)](Services& s, const Args& a, shell::Reply reply) {
    auto result = f(s, a);
    if (result.ok())
      reply.ok(std::move(result.value()));
    else
      reply.err(result.error());
  };
}

}  // namespace quillory
