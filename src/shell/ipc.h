// One IPC call from the page, and the handle that answers it.
//
// The shell builds an Invocation for every call whose name does not begin
// "plugin:" and hands it to the registered dispatch. The dispatch owns it from
// then on. A Reply answers exactly once: the first ok()/err() wins, later ones
// are ignored, and a Reply destroyed unanswered rejects the call so that no
// page promise is left hanging. A Reply may be moved to and answered from any
// thread; delivering the answer back to the page's thread is the sink's job.
//
// Nothing here knows GTK, so the headless driver uses the same types.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

namespace shell {

struct Answer {
  bool ok = false;
  // ok: the JSON text of the value, exactly as the page shall receive it.
  // not ok: the plain error text the page's promise is rejected with.
  std::string body;
};

class Reply {
 public:
  using Sink = std::function<void(Answer)>;

  Reply() = default;
  explicit Reply(Sink sink) : sink_(std::move(sink)) {}
  Reply(Reply&& other) noexcept : sink_(std::exchange(other.sink_, nullptr)) {}
  Reply& operator=(Reply&& other) noexcept {
    if (this != &other) {
      drop();
      sink_ = std::exchange(other.sink_, nullptr);
    }
    return *this;
  }
  Reply(const Reply&) = delete;
  Reply& operator=(const Reply&) = delete;
  ~Reply() { drop(); }

  void ok(std::string json) { send(Answer{true, std::move(json)}); }
  void err(std::string text) { send(Answer{false, std::move(text)}); }
  bool answered() const { return !sink_; }

 private:
  void send(Answer a) {
    if (auto s = std::exchange(sink_, nullptr)) s(std::move(a));
  }
  void drop() {
    if (sink_) err("command ended without an answer");
  }
  Sink sink_;
};

struct Invocation {
  std::string cmd;        // exact name as sent
  std::string args_json;  // the argument object as JSON text
  std::string window;     // label of the calling window ("" when headless)
  Reply reply;
};

// The dispatch entry the shell calls for every own command. Returns false for
// an unknown name without touching the reply; the shell then answers it.
using InvokeHandler = std::function<bool(Invocation&)>;

inline std::string not_found_text(const std::string& cmd) {
  return "Command " + cmd + " not found";
}

}  // namespace shell
