/*
 * Each line is copied into one buffer with its newline and handed to write; an interrupted write
 * is retried, a partial one continues from where it stopped, and any other failure drops the rest
 * of the line. fatal writes its report the same way, then aborts.
 */
#include "base/console.h"

#include <cerrno>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace quillory::console {
namespace {

void write_line(int fd, std::string_view line) {
  std::string buf;
  buf.reserve(line.size() + 1);
  buf.append(line).push_back('\n');
  const char* p = buf.data();
  std::size_t left = buf.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    // A zero or failed write ends the loop, so a closed stream cannot spin it.
    if (n <= 0) return;
    p += n;
    left -= static_cast<std::size_t>(n);
  }
}

}  // namespace

void out(std::string_view line) { write_line(STDOUT_FILENO, line); }
void err(std::string_view line) { write_line(STDERR_FILENO, line); }

void fatal(std::string_view report) {
  write_line(STDERR_FILENO, report);
  std::abort();
}

}  // namespace quillory::console
