// Opening an address with the desktop's default handler (browser, mail,
// phone).
//
// Main thread only. The handler GIO knows for the scheme is tried first;
// where it knows none (no desktop environment's settings, only the
// distribution's alternatives), xdg-open is asked instead. done runs once on
// the main thread: nullopt once a handler has taken the address, else the
// error text.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace shell {

using OpenDone = std::function<void(std::optional<std::string> error)>;

void open_with_desktop(const std::string& uri, OpenDone done);

}  // namespace shell
