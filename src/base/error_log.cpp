/*
 * Appends one time-stamped line per call to a file named for the local day, opening and closing
 * the file each time, so no descriptor or lock is kept between calls. Failures to make the folder,
 * open or write are dropped without a report.
 */
#include "base/error_log.h"

#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

#include "base/paths.h"

namespace quillory {
namespace {

std::string local_time(const char* pattern) {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char buf[64];
  // strftime returns 0 when the text does not fit, which would give an empty string; 64 bytes
  // holds both patterns used here, e.g. "2024-05-01 10:00:00" is 19.
  std::size_t n = std::strftime(buf, sizeof buf, pattern, &tm);
  return std::string(buf, n);
}

}  // namespace

void log_error(std::string_view message) {
  namespace fs = std::filesystem;
  auto home = home_dir();
  fs::path dir = (home ? app_dir_in(*home) : fs::path(".tarnwell")) / "logs";
  std::error_code ec;
  fs::create_directories(dir, ec);  // failure shows up at open

  fs::path file = dir / ("error-" + local_time("%Y-%m-%d") + ".log");
  std::string line = "[" + local_time("%Y-%m-%d %H:%M:%S") + "] ERROR: ";
  line.append(message).push_back('\n');

  // The mode is narrowed by the process umask, and a failed open silently drops the line.
  int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return;
  // One write request per line: O_APPEND keeps concurrent lines whole.
  ssize_t n;
  do n = ::write(fd, line.data(), line.size());
  while (n < 0 && errno == EINTR);
  ::close(fd);
}

}  // namespace quillory
