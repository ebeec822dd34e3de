// Runs the headless driver as a child process: requests on its stdin,
// answers read from its fd 3, console from stdout/stderr.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <utility>
#include <string>
#include <vector>

namespace quillory::testing {

// How the child starts, beside its environment.
struct DriverOptions {
  std::filesystem::path cwd;  // empty: the test's own
  long long max_file_size = -1;  // >= 0: RLIMIT_FSIZE, writes beyond it fail with EFBIG
};

class DriverProcess {
 public:
  // env: extra "NAME=value" entries; HOME is set to home.
  DriverProcess(const std::filesystem::path& home, std::vector<std::string> env = {},
                DriverOptions options = {}) {
    int in[2], out[2], err[2], ans[2];
    if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC) || pipe2(ans, O_CLOEXEC))
      abort();
    env.push_back("HOME=" + home.string());
    env.push_back("DBUS_SESSION_BUS_ADDRESS=disabled:");
    pid_ = fork();
    if (pid_ == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      dup2(err[1], 2);
      dup2(ans[1], 3);
      for (auto& e : env) putenv(e.data());
      if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) _exit(126);
      if (options.max_file_size >= 0) {
        // Ignored, so a write past the limit fails instead of ending the process.
        signal(SIGXFSZ, SIG_IGN);
        rlimit limit{static_cast<rlim_t>(options.max_file_size), static_cast<rlim_t>(options.max_file_size)};
        setrlimit(RLIMIT_FSIZE, &limit);
      }
      execl(QUILLORY_IPC_BIN, "quillory-ipc", nullptr);
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    close(err[1]);
    close(ans[1]);
    in_ = in[1];
    out_ = out[0];
    err_ = err[0];
    ans_ = ans[0];
  }
  ~DriverProcess() {
    if (in_ >= 0) close(in_);
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    for (int fd : {out_, err_, ans_}) close(fd);
  }

  // Writes all of text while draining the child's output, so a child
  // blocked on a full answer pipe can never stall the write.
  bool send(const std::string& text) {
    const char* p = text.data();
    std::size_t left = text.size();
    while (left) {
      pollfd fds[4] = {{in_, POLLOUT, 0}, {out_, POLLIN, 0}, {err_, POLLIN, 0}, {ans_, POLLIN, 0}};
      if (poll(fds, 4, 120000) <= 0) return false;
      std::string* sinks[] = {nullptr, &early_.out, &early_.err, &early_.answers};
      for (int i = 1; i < 4; ++i) {
        if (!(fds[i].revents & POLLIN)) continue;
        char buf[65536];
        ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
        if (n > 0) sinks[i]->append(buf, static_cast<std::size_t>(n));
      }
      if (fds[0].revents & (POLLERR | POLLHUP)) return false;
      if (!(fds[0].revents & POLLOUT)) continue;
      ssize_t n = ::write(in_, p, std::min<std::size_t>(left, 65536));
      if (n <= 0) return false;
      p += n;
      left -= static_cast<std::size_t>(n);
    }
    return true;
  }
  void close_input() {
    close(in_);
    in_ = -1;
  }

  // Reads whatever arrives within timeout_ms on the answer fd; false at EOF.
  bool read_answers(std::string& into, int timeout_ms) {
    into += std::exchange(early_.answers, {});
    pollfd p{ans_, POLLIN, 0};
    if (poll(&p, 1, timeout_ms) <= 0) return true;
    char buf[65536];
    ssize_t n = ::read(ans_, buf, sizeof buf);
    if (n <= 0) return false;
    into.append(buf, static_cast<std::size_t>(n));
    return true;
  }

  pid_t pid() const { return pid_; }

  void kill_now() {
    kill(pid_, SIGKILL);
    waitpid(pid_, &status_, 0);
    pid_ = -1;
  }

  struct Finished {
    std::string out, err, answers;
    int status;
  };
  // Closes stdin and collects everything until the process ends.
  Finished finish() {
    if (in_ >= 0) close_input();
    Finished f = std::exchange(early_, {});
    std::vector<pollfd> fds = {{out_, POLLIN, 0}, {err_, POLLIN, 0}, {ans_, POLLIN, 0}};
    std::string* sinks[] = {&f.out, &f.err, &f.answers};
    int open = 3;
    while (open > 0) {
      if (poll(fds.data(), fds.size(), 120000) <= 0) break;
      for (std::size_t i = 0; i < fds.size(); ++i) {
        if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
        char buf[65536];
        ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
        if (n <= 0) {
          fds[i].fd = -1;
          --open;
        } else {
          sinks[i]->append(buf, static_cast<std::size_t>(n));
        }
      }
    }
    waitpid(pid_, &status_, 0);
    pid_ = -1;
    f.status = status_;
    return f;
  }

 private:
  Finished early_{};  // output read while sending
  pid_t pid_ = -1;
  int in_ = -1, out_ = -1, err_ = -1, ans_ = -1;
  int status_ = 0;
};

}  // namespace quillory::testing
