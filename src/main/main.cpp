// quillory: the desktop app. Start-up in one pass on the main thread, then
// the window shell's event loop owns the thread until the window closes.
#include <cstdlib>
#include <optional>
#include <string>

#include "base/console.h"
#include "dispatch/dispatch.h"
#include "dispatch/worker_pool.h"
#include "main/download_handler.h"
#include "main/startup.h"
#include "shell/app.h"
#include "shell/app_context.h"
#include "shell/big_stack.h"
#include "shell/chosen_paths.h"
#include "shell/window.h"

namespace {

using namespace quillory;

// Set once by start-up before the event loop runs; lives for the whole run.
Dispatch* g_dispatch = nullptr;

bool invoke_handler_shim(shell::Invocation& call) { return g_dispatch->invoke_handler(call); }

std::optional<std::string> setup_main_window(shell::App& app) {
  const auto& windows = app.context().windows;
  if (windows.empty()) console::fatal("The manifest's window list has no entry: missing value");
  const shell::WindowConfig& entry = windows.front();

  std::string error;
  auto builder = shell::WindowBuilder::from_config(app, entry, error);
  if (!builder) return error;
  builder->on_download(handle_download);
  if (auto failed = builder->build()) return failed;

  console::out("Window created successfully: " + entry.label);
  return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
  print_banner();

  // What the user picks in the save dialog, which write_file may write to.
  auto chosen_paths = std::make_shared<shell::ChosenPaths>();
  shell::Builder builder;
  builder.plugin(shell::plugins::os())
      .plugin(shell::plugins::http())
      .plugin(shell::plugins::shell())
      .plugin(shell::plugins::dialog(chosen_paths))
      .plugin(shell::plugins::fs());
  builder.setup(setup_main_window);

  // Never freed: its workers may still run when the loop ends, and the
  // process ends without clean-up.
  auto* pool = new WorkerPool();
  Services services = open_services(*pool);
  services.chosen_paths = chosen_paths;

  g_dispatch = make_dispatch(services, *pool).release();
  builder.invoke_handler(invoke_handler_shim);

  std::optional<shell::Context> context;
  if (auto err = shell::run_on_stack(shell::kContextStackSize, "app-context",
                                     [&] { context = shell::generate_app_context(); }))
    console::fatal("unable to create thread with 8MiB stack: " + *err);

  if (auto err = builder.run(std::move(*context), argc, argv))
    console::fatal("error while running the application: " + *err);
  std::_Exit(0);
}
