/*
 * Keeps chosen paths in a set guarded by a mutex; each call locks it for one insert or one lookup.
 */
#include "shell/chosen_paths.h"

namespace shell {

void ChosenPaths::record(std::string path) {
  std::lock_guard lock(mu_);
  paths_.insert(std::move(path));
}

bool ChosenPaths::contains(std::string_view path) const {
  std::lock_guard lock(mu_);
  return paths_.count(std::string(path)) != 0;
}

}  // namespace shell
