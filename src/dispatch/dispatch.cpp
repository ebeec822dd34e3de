/*
 * Finds each call's command by exact name and runs it on the thread its row asks for: inline,
 * queued on the single storage lane, or as a pool task. Every path ends in run(), which reads the
 * arguments and then either rejects the call with the argument error or hands the body the Reply.
 */
#include "dispatch/dispatch.h"

#include "dispatch/args.h"

namespace quillory {

Dispatch::Dispatch(std::vector<Command> table, Services services, WorkerPool& pool)
    : table_(std::move(table)), services_(std::move(services)), pool_(pool), storage_(pool) {
  by_name_.reserve(table_.size());
  // The map's keys and pointers point into table_, so table_ must not change after this. When a
  // name appears twice, emplace keeps the first row.
  for (const Command& c : table_) by_name_.emplace(c.name, &c);
}

bool Dispatch::invoke_handler(shell::Invocation& call) {
  auto it = by_name_.find(call.cmd);
  if (it == by_name_.end()) return false;
  const Command& cmd = *it->second;
  switch (cmd.runs) {
    case Runs::MainThread:
      run(cmd, std::move(call.args_json), std::move(call.reply));
      break;
    case Runs::Storage:
      storage_.post([this, &cmd, args = std::move(call.args_json),
                     reply = std::make_shared<shell::Reply>(std::move(call.reply))]() mutable {
        run(cmd, std::move(args), std::move(*reply));
      });
      break;
    case Runs::Task:
      pool_.post([this, &cmd, args = std::move(call.args_json),
                  reply = std::make_shared<shell::Reply>(std::move(call.reply))]() mutable {
        run(cmd, std::move(args), std::move(*reply));
      });
      break;
  }
  return true;
}

void Dispatch::run(const Command& cmd, std::string args_json, shell::Reply reply) {
  // A new reader for each call: the parsed document it owns backs the Args views, and it lives
  // until the body returns. This matches the rule that views are only valid during the body.
  ArgReader reader;
  auto args = reader.read(cmd.name, cmd.args, args_json);
  if (!args.ok()) return reply.err(args.error());
  cmd.body(services_, args.value(), std::move(reply));
}

}  // namespace quillory
