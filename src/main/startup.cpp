#include "main/startup.h"

#include <csignal>
#include <malloc.h>

#include "base/console.h"
#include "base/paths.h"
#include "db/database.h"
#include "db/open_database.h"
#include "dispatch/net_loop.h"
#include "secrets/protected_value.h"

namespace quillory {

void tune_process() {
  std::signal(SIGPIPE, SIG_IGN);
  // Flows of many MiB pass through a few large buffers per call, on
  // whichever worker runs it. One arena, keeping freed memory for reuse,
  // spares the page faults of fresh mappings, which otherwise cost more than
  // the work on the bytes.
  mallopt(M_ARENA_MAX, 1);
  mallopt(M_MMAP_THRESHOLD, 32 << 20);  // the largest glibc accepts
  mallopt(M_TRIM_THRESHOLD, 512 << 20);
}

void print_banner() {
  tune_process();
  console::out("=== QUILLORY APPLICATION STARTING ===");
}

Services open_services(WorkerPool& pool) {
  auto home = home_dir();
  if (!home) console::fatal("Failed to get home directory");
  std::shared_ptr<Guarded<Database>> db = open_database_in(*home);
  Services s;
  s.state = std::make_shared<AppState>(std::move(db));
  s.protector = make_default_protector(app_dir_in(*home));
  s.pool = &pool;
  s.net = std::make_shared<NetLoop>();
  return s;
}

std::unique_ptr<Dispatch> make_dispatch(Services services, WorkerPool& pool) {
  return std::make_unique<Dispatch>(command_table(), std::move(services), pool);
}

}  // namespace quillory
