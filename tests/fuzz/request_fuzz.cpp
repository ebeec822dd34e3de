// libFuzzer target for the headless driver's request path. One input is a
// few lines as quillory-ipc reads them; each line is served by the real
// line reader, argument reader, dispatch and command bodies, over a
// throw-away home folder, and its answer is awaited before the next line.
//
// Every command of the table runs except those that wait on the network
// loop; the services carry no network loop either, so nothing leaves the
// process. The database, the logs and the files the commands wrote are
// wiped after each input that changed them, so an input's outcome does not
// depend on the ones before it.
//
// Checks beyond the sanitizers: every line that is not blank is answered
// (a line left unanswered trips libFuzzer's timeout), and every answer line
// is one valid JSON object.
//
// QUILLORY_FUZZ_SEEDS=DIR: write the dictionary of command names and
// argument keys (DIR/commands.dict) and one seed request per command
// (DIR/seeds/), then exit.
#include <dirent.h>
#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <simdjson.h>

#include "base/json_out.h"
#include "base/paths.h"
#include "db/database.h"
#include "db/open_database.h"
#include "dispatch/dispatch.h"
#include "dispatch/worker_pool.h"
#include "main/request_line.h"
#include "secrets/protected_value.h"

namespace {

namespace fs = std::filesystem;
using namespace quillory;

constexpr std::size_t kMaxLines = 16;

[[noreturn]] void die(const std::string& why) {
  std::fprintf(stderr, "request_fuzz: %s\n", why.c_str());
  std::abort();
}

// The table less the commands that reach outside the process.
std::vector<Command> local_commands() {
  std::vector<Command> out;
  for (auto& c : command_table())
    if (!c.uses_network) out.push_back(std::move(c));
  return out;
}

// A value of the argument's type, for the seeds.
std::string sample(const ArgSpec& a) {
  switch (a.type) {
    case ArgType::Text:
      if (a.key == "data" || a.key == "messages" || a.key == "modelConfig") return R"("[{\"id\":\"n1\"}]")";
      if (a.key == "key") return R"("openai_api_key")";
      return R"("a")";
    case ArgType::I64: return "1";
    case ArgType::U32: return "5";
    case ArgType::Bool: return "true";
    case ArgType::ExportItems:
      return R"([{"path":"a.md","content":"# a"},{"path":"i/b.png","content":"iVBORw0K","is_binary":true}])";
  }
  return "null";
}

void write_seeds(const fs::path& dir) {
  fs::create_directories(dir / "seeds");
  std::ofstream dict(dir / "commands.dict");
  std::vector<std::string> keys;
  int n = 0;
  for (const Command& c : local_commands()) {
    std::string name;
    append_json_string(name, c.name);
    dict << name << "\n";
    std::string line = "{\"id\":1,\"cmd\":" + name + ",\"args\":{";
    for (std::size_t i = 0; i < c.args.size(); ++i) {
      std::string key;
      append_json_string(key, c.args[i].key);
      if (std::find(keys.begin(), keys.end(), key) == keys.end()) keys.push_back(key);
      line += (i ? "," : "") + key + ":" + sample(c.args[i]);
    }
    line += "}}\n";
    std::ofstream(dir / "seeds" / ("cmd-" + std::to_string(n++))) << line;
  }
  for (const auto& k : keys) dict << k << "\n";
}

// Writes and deletes would land outside the throw-away home (an absolute
// path in create_dir, say) unless the rest of the file system is read-only.
void require_read_only_root() {
  struct statvfs st{};
  if (statvfs("/", &st) != 0 || !(st.f_flag & ST_RDONLY))
    die("the root file system is writable; run through scripts/fuzz.sh, which runs this "
        "target inside a read-only bubblewrap sandbox");
}

void empty_dir(const fs::path& dir) {
  std::error_code ec;
  for (auto it = fs::directory_iterator(dir, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
    fs::remove_all(it->path(), ec);
}

bool dir_has_entries(const fs::path& dir) {
  DIR* d = opendir(dir.c_str());
  if (!d) return false;
  bool found = false;
  while (dirent* e = readdir(d)) {
    std::string_view n = e->d_name;
    if (n != "." && n != "..") {
      found = true;
      break;
    }
  }
  closedir(d);
  return found;
}

class Harness {
 public:
  Harness() {
    const char* base = std::getenv("QUILLORY_FUZZ_HOME");
    if (!base) die("QUILLORY_FUZZ_HOME is not set");
    std::string tmpl = std::string(base) + "/home-XXXXXX";
    if (!mkdtemp(tmpl.data())) die("cannot make a home folder under " + std::string(base));
    home_ = tmpl;
    setenv("HOME", home_.c_str(), 1);
    unsetenv("DBUS_SESSION_BUS_ADDRESS");  // the key file, never a keyring
    fs::create_directories(home_ / "Downloads");
    work_ = home_ / "work";  // relative paths land here
    fs::create_directories(work_);
    if (chdir(work_.c_str()) != 0) die("cannot enter " + work_.string());

    // The commands' console lines are not wanted; libFuzzer reports on stderr.
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    close(null);

    pool_ = std::make_unique<WorkerPool>(2);
    Services s;
    s.state = std::make_shared<AppState>(open_database_in(home_));
    s.protector = make_default_protector(app_dir_in(home_));
    s.pool = pool_.get();
    state_ = s.state;
    dispatch_ = std::make_unique<Dispatch>(local_commands(), std::move(s), *pool_);
  }

  void run(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    std::size_t lines = 0;
    while (!input.empty() && lines < kMaxLines) {
      auto nl = input.find('\n');
      std::string line(input.substr(0, nl));
      input.remove_prefix(nl == std::string_view::npos ? input.size() : nl + 1);
      ++lines;
      serve(line);
    }
    reset();
  }

 private:
  void serve(const std::string& line) {
    std::mutex mu;
    std::condition_variable cv;
    int answers = 0;
    std::string text;
    bool served = serve_request_line(*dispatch_, line, [&](const std::string& id, shell::Answer a) {
      std::string out = answer_line(id, a);
      std::lock_guard lock(mu);
      ++answers;
      text = std::move(out);
      cv.notify_all();
    });
    if (!served) return;
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return answers > 0; });
    check_answer(text);
  }

  void check_answer(const std::string& text) {
    simdjson::dom::element root;
    if (auto e = parser_.parse(text).get(root))
      die("answer line is not JSON (" + std::string(simdjson::error_message(e)) + "): " + text);
    if (!root.is_object()) die("answer line is not an object: " + text);
  }

  void reset() {
    {
      auto db = state_->db->lock();
      auto conn = db->conn.lock();
      sqlite3* c = conn->get();
      if (sqlite3_total_changes(c) != changes_) {
        sqlite3_exec(c,
                     "BEGIN; DELETE FROM chats; DELETE FROM flows; DELETE FROM settings; "
                     "DELETE FROM prompts; DELETE FROM sqlite_sequence; COMMIT",
                     nullptr, nullptr, nullptr);
        sqlite3_exec(c, "ROLLBACK", nullptr, nullptr, nullptr);  // if a step failed
        changes_ = sqlite3_total_changes(c);
      }
    }
    const fs::path app = app_dir_in(home_);
    if (dir_has_entries(app / "logs")) empty_dir(app / "logs");
    if (dir_has_entries(home_ / "Downloads")) empty_dir(home_ / "Downloads");
    if (dir_has_entries(work_)) empty_dir(work_);
    // Anything else an absolute path put into the home folder.
    std::error_code ec;
    for (auto it = fs::directory_iterator(home_, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
      auto name = it->path().filename();
      if (name != ".tarnwell" && name != "Downloads" && name != "work") fs::remove_all(it->path(), ec);
    }
  }

  fs::path home_, work_;
  std::unique_ptr<WorkerPool> pool_;
  std::shared_ptr<AppState> state_;
  std::unique_ptr<Dispatch> dispatch_;
  simdjson::dom::parser parser_;
  int changes_ = 0;
};

Harness* harness = nullptr;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (const char* dir = std::getenv("QUILLORY_FUZZ_SEEDS")) {
    write_seeds(dir);
    std::exit(0);
  }
  require_read_only_root();
  harness = new Harness();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  harness->run(data, size);
  return 0;
}
