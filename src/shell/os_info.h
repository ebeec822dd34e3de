// What the OS plugin reports. Read from the system on each call; any thread.
// The host name is deliberately not offered.
#pragma once

#include <optional>
#include <string>

namespace shell {

struct OsInfo {
  std::string platform;       // "linux"
  std::string arch;           // "x86_64", "aarch64", ...
  std::string family;         // "unix"
  std::string version;        // the distribution's version, else the kernel release
  std::string os_type;        // "linux"
  std::string exe_extension;  // ""
  std::string eol;            // "\n"
  std::optional<std::string> locale;  // BCP 47, e.g. "en-US"; none for C/POSIX
};

OsInfo read_os_info();

// "en_US.UTF-8" -> "en-US"; "C", "POSIX" and "" -> nullopt.
std::optional<std::string> bcp47_from_posix_locale(std::string_view posix);

}  // namespace shell
