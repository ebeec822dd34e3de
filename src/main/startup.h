// The window-independent steps of start-up, shared by the app and the
// headless driver so that both print the same lines and fail the same way.
#pragma once

#include <memory>

#include "dispatch/command.h"
#include "dispatch/dispatch.h"
#include "dispatch/worker_pool.h"

namespace quillory {

// Process-wide settings: SIGPIPE ignored (a closed console must not end the
// program) and the allocator told to keep freed memory for reuse.
void tune_process();

// tune_process(), then the start banner on standard output.
void print_banner();

// Opens the database under the home folder (fatal on failure) and wraps it
// in the one AppState; also makes the protector of API keys.
Services open_services(WorkerPool& pool);

// The dispatch over the full command table.
std::unique_ptr<Dispatch> make_dispatch(Services services, WorkerPool& pool);

}  // namespace quillory
