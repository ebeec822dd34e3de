// Hands work to the main thread, where GTK, WebKit and JavaScriptCore
// objects live.
#pragma once

#include <functional>

namespace shell {

// Runs fn on the main loop's thread: at once when called there while the
// loop is owned, otherwise from an idle source. Safe from any thread.
void run_on_main(std::function<void()> fn);

}  // namespace shell
