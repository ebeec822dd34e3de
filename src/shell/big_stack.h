// Runs one function on a new thread with a stack of the given size and
// waits for it: start-up builds the application context this way.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

namespace shell {

inline constexpr std::size_t kContextStackSize = 8u * 1024 * 1024;  // 8 MiB

// Returns the system's error text when the thread cannot be started; the
// function has run to its end otherwise.
std::optional<std::string> run_on_stack(std::size_t stack_size, const char* thread_name,
                                        const std::function<void()>& fn);

}  // namespace shell
