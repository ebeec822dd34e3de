/*
 * Starts one joinable pthread with the requested stack size, runs the function on it and joins it,
 * so the function and its captures outlive the thread.
 */
#include "shell/big_stack.h"

#include <cstring>

#include <pthread.h>

namespace shell {

std::optional<std::string> run_on_stack(std::size_t stack_size, const char* thread_name,
                                        const std::function<void()>& fn) {
  pthread_attr_t attr;
  // pthread calls return the error number instead of setting errno, so strerror is given rc.
  if (int rc = pthread_attr_init(&attr)) return std::string(std::strerror(rc));
  int rc = pthread_attr_setstacksize(&attr, stack_size);
  pthread_t thread;
  if (rc == 0)
    rc = pthread_create(
        &thread, &attr,
        [](void* arg) -> void* {
          (*static_cast<const std::function<void()>*>(arg))();
          return nullptr;
        },
        const_cast<std::function<void()>*>(&fn));
  pthread_attr_destroy(&attr);
  if (rc) return std::string(std::strerror(rc));
  pthread_setname_np(thread, thread_name);
  pthread_join(thread, nullptr);
  return std::nullopt;
}

}  // namespace shell
