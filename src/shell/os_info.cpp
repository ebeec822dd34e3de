/*
 * Gathers the OS facts on each call. Platform, family, type and line ending are fixed Linux
 * values, the machine comes from uname, and the version comes from VERSION_ID in /etc/os-release
 * or else the kernel release. The locale is taken from the first locale variable that is set.
 */
#include "shell/os_info.h"

#include <cstdlib>
#include <fstream>
#include <string_view>

#include <sys/utsname.h>

namespace shell {
namespace {

std::string os_release_version() {
  std::ifstream in("/etc/os-release");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VERSION_ID=", 0) != 0) continue;
    std::string v = line.substr(11);
    // Strips one surrounding pair of quotes: VERSION_ID="22.04" gives 22.04.
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'')) v = v.substr(1, v.size() - 2);
    return v;
  }
  return {};
}

}  // namespace

std::optional<std::string> bcp47_from_posix_locale(std::string_view posix) {
  auto cut = posix.find_first_of(".@");
  auto name = posix.substr(0, cut);
  if (name.empty() || name == "C" || name == "POSIX") return std::nullopt;
  std::string out(name);
  for (char& c : out)
    if (c == '_') c = '-';
  return out;
}

OsInfo read_os_info() {
  OsInfo info;
  info.platform = "linux";
  info.family = "unix";
  info.os_type = "linux";
  info.eol = "\n";
  struct utsname u {};
  if (uname(&u) == 0) info.arch = u.machine;
  info.version = os_release_version();
  if (info.version.empty()) info.version = u.release;
  // The first non-empty variable wins, in this order; a set "C" yields no locale and LANG is not
  // tried.
  for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* v = std::getenv(var);
    if (v && *v) {
      info.locale = bcp47_from_posix_locale(v);
      break;
    }
  }
  return info;
}

}  // namespace shell
