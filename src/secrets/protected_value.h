// Protection at rest of setting values whose key ends in "_api_key".
//
// protect() turns a plain value into the form stored in the settings table;
// reveal() turns a stored value back into the plain one. A value stored
// before protection existed (no protected marker) is revealed unchanged.
// Both are safe to call from any thread. Error texts never hold a value.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "base/result.h"

namespace quillory {

inline bool is_protected_key(std::string_view key) {
  constexpr std::string_view suffix = "_api_key";
  return key.size() >= suffix.size() && key.substr(key.size() - suffix.size()) == suffix;
}

class ValueProtector {
 public:
  virtual ~ValueProtector() = default;
  virtual Result<std::string> protect(std::string_view key, std::string_view value) = 0;
  virtual Result<std::string> reveal(std::string_view key, std::string_view stored) = 0;
};

// The master key lives in the user's Secret Service keyring; where none is
// reachable, in a 0600 file inside app_dir. Chosen lazily at first use, once
// per instance, and announced in one console line. A key file that already
// exists always wins, so values sealed under it stay readable; values sealed
// under the keyring's key still open after a fallback to the file whenever
// the keyring is reachable again. An unset DBUS_SESSION_BUS_ADDRESS means no
// keyring (no bus is launched); a bus that does not answer is given 2 s.
std::unique_ptr<ValueProtector> make_default_protector(std::filesystem::path app_dir);

}  // namespace quillory
