// Storage commands through the dispatch against a plain SQLite floor of the
// same bytes on a connection with the same settings, measured in one run.
// Prints median latencies and the ratio dispatch / floor.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include "base/json_out.h"
#include "db/database.h"
#include "db/open_database.h"
#include "db/sqlite.h"
#include "dispatch/dispatch.h"
#include "dispatch/worker_pool.h"
#include "main/startup.h"
#include "secrets/protected_value.h"

namespace {

using namespace quillory;
using Clock = std::chrono::steady_clock;

// Element JSON of about `bytes` bytes as the editor writes it: nodes with
// positions and long prompt and answer texts (escaped newlines and quotes).
std::string flow_data(std::size_t bytes) {
  std::string text;
  for (int i = 0; text.size() < 1800; ++i)
    text += "The model's answer, paragraph " + std::to_string(i) +
            ", with a \\\"quoted\\\" phrase and some ordinary prose to fill the line.\\n";
  std::string s = "[";
  for (int i = 0; s.size() < bytes; ++i) {
    if (i) s += ",";
    s += R"({"id":"node-)" + std::to_string(i) + R"(","type":"prompt","position":{"x":)" +
         std::to_string(i * 37 % 1000) + R"(.5,"y":)" + std::to_string(i * 91 % 800) +
         R"(},"data":{"prompt":"Summarise the context.","response":")" + text + R"("}})";
  }
  s += "]";
  return s;
}

double median_us(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

class Bench {
 public:
  explicit Bench(const std::filesystem::path& home) : pool_(std::make_unique<WorkerPool>()) {
    setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
    std::shared_ptr<Guarded<Database>> db = open_database_in(home);
    Services s;
    s.state = std::make_shared<AppState>(db);
    s.protector = make_default_protector(home / ".tarnwell");
    s.pool = pool_.get();
    dispatch_ = std::make_unique<Dispatch>(command_table(), std::move(s), *pool_);
    open_connection(home / "floor.db", &floor_);
    exec(floor_, "CREATE TABLE IF NOT EXISTS flows (id TEXT PRIMARY KEY, name TEXT NOT NULL, "
                 "data TEXT NOT NULL, created_at INTEGER NOT NULL, updated_at INTEGER NOT NULL)");
    state_ = db;
  }
  ~Bench() {
    pool_.reset();  // finishes every task before the dispatch goes
    sqlite3_close_v2(floor_);
  }

  shell::Answer call(const std::string& cmd, const std::string& args) {
    std::promise<shell::Answer> done;
    auto fut = done.get_future();
    shell::Invocation inv{cmd, args, "main",
                          shell::Reply([&done](shell::Answer a) { done.set_value(std::move(a)); })};
    dispatch_->invoke_handler(inv);
    return fut.get();
  }

  void floor_insert(const std::string& id, const std::string& name, const std::string& data) {
    Statement st(floor_,
                 "INSERT INTO flows (id, name, data, created_at, updated_at) VALUES (?1, ?2, ?3, "
                 "?4, ?5) ON CONFLICT(id) DO UPDATE SET name = excluded.name, data = excluded.data, "
                 "updated_at = excluded.updated_at");
    std::int64_t now = unix_now();
    st.bind(1, id).bind(2, name).bind(3, data).bind(4, now).bind(5, now);
    (void)run(floor_, st);
  }

  std::string floor_select(const std::string& id) {
    Statement st(floor_, "SELECT id, name, data, created_at, updated_at FROM flows WHERE id = ?");
    st.bind(1, id);
    std::string out;
    if (st.step() == SQLITE_ROW) out = st.text(2).value();
    return out;
  }

  std::size_t floor_metadata() {
    Statement st(floor_,
                 "SELECT id, name, created_at, updated_at FROM flows ORDER BY updated_at DESC");
    std::vector<Flow> rows;
    while (st.step() == SQLITE_ROW)
      rows.push_back({st.text(0).value(), st.text(1).value(), "", st.integer(2).value(),
                      st.integer(3).value()});
    return rows.size();
  }

  // Many flows in both stores, written in one transaction each.
  void fill(int count, const std::string& data) {
    sqlite3* ours = state_->lock()->conn.lock()->get();
    for (sqlite3* db : {ours, floor_}) {
      exec(db, "BEGIN");
      for (int i = 0; i < count; ++i) {
        Statement st(db, "INSERT INTO flows VALUES (?1, ?2, ?3, ?4, ?4)");
        std::string id = "bulk-" + std::to_string(i);
        st.bind(1, id).bind(2, "Session " + std::to_string(i)).bind(3, data).bind(4, std::int64_t{i});
        (void)run(db, st);
      }
      exec(db, "COMMIT");
    }
  }

 private:
  std::unique_ptr<WorkerPool> pool_;
  std::unique_ptr<Dispatch> dispatch_;
  std::shared_ptr<Guarded<Database>> state_;
  sqlite3* floor_ = nullptr;
};

template <class F>
double time_us(F f) {
  auto t0 = Clock::now();
  f();
  return std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
}

void row(const char* op, const char* size, double ours, double floor) {
  std::printf("%-24s %-8s %12.1f %12.1f %8.2fx\n", op, size, ours, floor, ours / floor);
}

}  // namespace

int main() {
  tune_process();
  char tmpl[] = "/tmp/quillory-bench-XXXXXX";
  std::filesystem::path home = mkdtemp(tmpl);
  {
    Bench b(home);
    std::printf("%-24s %-8s %12s %12s %9s\n", "operation", "data", "dispatch us", "floor us", "ratio");
    struct Size {
      const char* label;
      std::size_t bytes;
      int reps;
    } sizes[] = {{"1 KiB", 1 << 10, 300}, {"100 KiB", 100 << 10, 60}, {"1 MiB", 1 << 20, 25},
                 {"10 MiB", 10 << 20, 7}};
    for (const Size& sz : sizes) {
      const std::string base = flow_data(sz.bytes);
      std::string id = std::string("flow-") + sz.label;
      std::string get_args = "{\"id\":" + json_string(id) + "}";
      std::vector<double> save, save_floor, get, get_floor;
      for (int r = 0; r < sz.reps; ++r) {
        // Every save differs from the last, and its length shifts every later
        // byte, as typing into a node does.
        std::string data = "[\"" + std::string(static_cast<std::size_t>(r % 9 + 1), 'k') + "\"," +
                           base.substr(1);
        std::string save_args = "{\"id\":" + json_string(id) +
                                ",\"name\":\"Bench\",\"data\":" + json_string(data) + "}";
        save.push_back(time_us([&] {
          if (!b.call("save_flow", save_args).ok) std::abort();
        }));
        save_floor.push_back(time_us([&] { b.floor_insert(id, "Bench", data); }));
        get.push_back(time_us([&] {
          if (b.call("get_flow", get_args).body.size() < data.size()) std::abort();
        }));
        get_floor.push_back(time_us([&] {
          if (b.floor_select(id).size() != data.size()) std::abort();
        }));
      }
      row("save_flow", sz.label, median_us(save), median_us(save_floor));
      row("get_flow", sz.label, median_us(get), median_us(get_floor));
    }
    b.fill(10000, flow_data(1 << 10));
    std::vector<double> meta, meta_floor;
    for (int r = 0; r < 30; ++r) {
      meta.push_back(time_us([&] { b.call("get_all_flows_metadata", "{}"); }));
      meta_floor.push_back(time_us([&] { b.floor_metadata(); }));
    }
    row("get_all_flows_metadata", "10k rows", median_us(meta), median_us(meta_floor));
  }
  std::error_code ec;
  std::filesystem::remove_all(home, ec);
  return 0;
}
