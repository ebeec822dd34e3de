// Console lines: one message per line, written whole with a single write so
// lines from concurrent tasks never interleave. No time stamp or prefix.
// Failures to write (a closed stream) are ignored: the program goes on.
#pragma once

#include <string_view>

namespace quillory::console {

void out(std::string_view line);  // standard output: progress and command lines
void err(std::string_view line);  // standard error: migration failures, fatal reports

// Writes the report on standard error and ends the process at once, without
// unwinding or clean-up.
[[noreturn]] void fatal(std::string_view report);

}  // namespace quillory::console
