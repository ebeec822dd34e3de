// The command dispatch: routes each IPC call to its command by exact name.
//
// invoke_handler may be called from any thread (the shell calls it on the
// main thread, the headless driver on its reader thread). Unknown names
// return false with the reply untouched. Known names return true: a
// main-thread command has answered before the call returns, every other one
// has been queued and answers later from a worker.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "dispatch/command.h"
#include "dispatch/worker_pool.h"
#include "shell/ipc.h"

namespace quillory {

class Dispatch {
 public:
  // Queued tasks point back at the dispatch: end the pool (which finishes
  // them) before the dispatch goes.
  Dispatch(std::vector<Command> table, Services services, WorkerPool& pool);

  bool invoke_handler(shell::Invocation& call);

 private:
  void run(const Command& cmd, std::string args_json, shell::Reply reply);

  std::vector<Command> table_;
  std::unordered_map<std::string_view, const Command*> by_name_;
  Services services_;
  WorkerPool& pool_;
  SerialLane storage_;
};

// Every command of the program, in table order.
std::vector<Command> command_table();

}  // namespace quillory
