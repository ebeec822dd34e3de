// Opening an address with the desktop's default handler (browser, mail,
// phone).
//
// Main thread only. xdg-open is asked first: it follows whatever desktop
// environment the user runs. Where it is missing or fails, GIO's default
// handler for the scheme is used. done runs once on the main thread:
// nullopt once a handler has taken the address, else the error text.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace shell {

using OpenDone = std::function<void(std::optional<std::string> error)>;

void open_with_desktop(const std::string& uri, OpenDone done);

}  // namespace shell
