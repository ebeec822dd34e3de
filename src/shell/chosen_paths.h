// The file paths the user picked in a native save dialog during this run.
//
// The dialog plugin records each path it answers the page with; the app
// reads the record to tell a path the user chose from one the page made up.
// The shell attaches no meaning to the paths. Any thread may call either
// member; the record only grows and lives as long as its owners.
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <unordered_set>

namespace shell {

class ChosenPaths {
 public:
  void record(std::string path);
  // True when exactly this path (byte for byte) was recorded.
  bool contains(std::string_view path) const;

 private:
  mutable std::mutex mu_;
  std::unordered_set<std::string> paths_;  // guarded by mu_
};

}  // namespace shell
