// Storage commands through the dispatch against a floor doing the same work
// with plain library calls, measured in one run: read the arguments' JSON
// (simdjson), check the flow's JSON (simdjson), run the same SQL on a
// connection with the same settings (SQLite), write the answer's JSON
// (nlohmann). The two sides alternate which goes first. Prints median
// latencies, the ratio dispatch / floor and the dispatch's overhead in us.
#include <algorithm>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <simdjson.h>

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
  // The paragraph repeats until it passes 1800 characters; its quotes and newlines are already
  // written as JSON escapes, so it goes between the quotes of "response" without escaping again.
  std::string text;
  for (int i = 0; text.size() < 1800; ++i)
    text += "The model's answer, paragraph " + std::to_string(i) +
            ", with a \\\"quoted\\\" phrase and some ordinary prose to fill the line.\\n";
  std::string s = "[";
  // Nodes are added until the text reaches `bytes`, so it overshoots by up to one node; one node
  // is already past 1024 bytes, so the 1 KiB flow holds exactly one node.
  for (int i = 0; s.size() < bytes; ++i) {
    if (i) s += ",";
    // Positions carry a ".5" so they parse as floating-point numbers; node 3, for example, sits at
    // x 111.5, y 273.5.
    s += R"({"id":"node-)" + std::to_string(i) + R"(","type":"prompt","position":{"x":)" +
         std::to_string(i * 37 % 1000) + R"(.5,"y":)" + std::to_string(i * 91 % 800) +
         R"(},"data":{"prompt":"Summarise the context.","response":")" + text + R"("}})";
  }
  s += "]";
  return s;
}

// Takes the samples by value so sorting leaves the caller's order alone. It indexes without a
// check, so it needs at least one sample; with an even count it picks the upper middle, e.g. index
// 15 of 30.
double median_us(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// The text is fetched before its byte count, so the count is that of the UTF-8 text; a NULL column
// gives a null pointer and is read as an empty string.
std::string text_of(sqlite3_stmt* st, int col) {
  auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st, col));
  return std::string(p ? p : "", static_cast<std::size_t>(sqlite3_column_bytes(st, col)));
}

class Bench {
 public:
  // The app's database and services are assembled by hand around `home`, beside a second database
  // file for the floor with the same flows columns.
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
    // Kept so fill() can reach the app's connection directly, past the dispatch.
    state_ = db;
  }
  ~Bench() {
    pool_.reset();  // finishes every task before the dispatch goes
    sqlite3_close_v2(floor_);
  }

  // Blocks until the reply arrives, possibly from a worker thread; the reply may capture the
  // promise by reference only because fut.get() waits here.
  shell::Answer call(const std::string& cmd, const std::string& args) {
    std::promise<shell::Answer> done;
    auto fut = done.get_future();
    shell::Invocation inv{cmd, args, "main",
                          shell::Reply([&done](shell::Answer a) { done.set_value(std::move(a)); })};
    dispatch_->invoke_handler(inv);
    return fut.get();
  }

  // save_flow: the arguments read, the flow's JSON checked, the row written,
  // "null" answered.
  std::string floor_save(const std::string& args_json) {
    // Any parse failure or missing or empty field aborts the run, since main builds every input
    // itself.
    simdjson::dom::element args;
    if (args_parser_.parse(args_json).get(args) != simdjson::SUCCESS) std::abort();
    std::string_view id, name, data;
    if (args["id"].get(id) || args["name"].get(name) || args["data"].get(data)) std::abort();
    if (id.empty() || name.empty() || data.empty()) std::abort();
    simdjson::dom::element checked;
    // The flow is checked with a second parser: id, name and data are views into args_parser_'s
    // document, and reusing that parser would leave them dangling.
    if (data_parser_.parse(data.data(), data.size()).get(checked) != simdjson::SUCCESS) std::abort();
    sqlite3_stmt* st = nullptr;
    // Prepared on every call, as a program without a statement cache would do.
    sqlite3_prepare_v2(floor_,
                       "INSERT INTO flows (id, name, data, created_at, updated_at) VALUES (?1, ?2, ?3, "
                       "?4, ?5) ON CONFLICT(id) DO UPDATE SET name = excluded.name, data = excluded.data, "
                       "updated_at = excluded.updated_at",
                       -1, &st, nullptr);
    // Both times get now, but a conflicting id updates only updated_at, so created_at keeps the
    // first save's second.
    std::int64_t now = std::time(nullptr);
    // SQLITE_STATIC is enough because the views stay valid until the statement is finalized below.
    sqlite3_bind_text64(st, 1, id.data(), id.size(), SQLITE_STATIC, SQLITE_UTF8);
    sqlite3_bind_text64(st, 2, name.data(), name.size(), SQLITE_STATIC, SQLITE_UTF8);
    sqlite3_bind_text64(st, 3, data.data(), data.size(), SQLITE_STATIC, SQLITE_UTF8);
    sqlite3_bind_int64(st, 4, now);
    sqlite3_bind_int64(st, 5, now);
    int rc = sqlite3_step(st);
    sqlite3_finalize(st);
    if (rc != SQLITE_DONE) std::abort();
    // Dumps to "null", the text main checks for.
    return nlohmann::json(nullptr).dump();
  }

  // get_flow: the arguments read, the row read, the record written as JSON.
  std::string floor_get(const std::string& args_json) {
    simdjson::dom::element args;
    if (args_parser_.parse(args_json).get(args) != simdjson::SUCCESS) std::abort();
    std::string_view id;
    if (args["id"].get(id)) std::abort();
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(floor_, "SELECT id, name, data, created_at, updated_at FROM flows WHERE id = ?", -1,
                       &st, nullptr);
    sqlite3_bind_text64(st, 1, id.data(), id.size(), SQLITE_STATIC, SQLITE_UTF8);
    // A missing id answers "null", as no row is found.
    std::string out = "null";
    if (sqlite3_step(st) == SQLITE_ROW) {
      // The data comes back as a JSON string, escaped again, so the answer is longer than the
      // flow; main relies on that in its size check.
      nlohmann::ordered_json row = {{"id", text_of(st, 0)},
                                    {"name", text_of(st, 1)},
                                    {"data", text_of(st, 2)},
                                    {"created_at", sqlite3_column_int64(st, 3)},
                                    {"updated_at", sqlite3_column_int64(st, 4)}};
      out = row.dump();
    }
    sqlite3_finalize(st);
    return out;
  }

  // get_all_flows_metadata: every row without its data, written as JSON.
  std::string floor_metadata() {
    sqlite3_stmt* st = nullptr;
    // Newest first; each record gets an empty "data" so it has the same members as a full one.
    sqlite3_prepare_v2(floor_, "SELECT id, name, created_at, updated_at FROM flows ORDER BY updated_at DESC",
                       -1, &st, nullptr);
    nlohmann::ordered_json rows = nlohmann::ordered_json::array();
    while (sqlite3_step(st) == SQLITE_ROW)
      rows.push_back({{"id", text_of(st, 0)},
                      {"name", text_of(st, 1)},
                      {"data", ""},
                      {"created_at", sqlite3_column_int64(st, 2)},
                      {"updated_at", sqlite3_column_int64(st, 3)}});
    sqlite3_finalize(st);
    return rows.dump();
  }

  // Many flows in both stores, written in one transaction each.
  void fill(int count, const std::string& data) {
    // The app's raw connection is taken through both guards; the bulk rows then go to it and to
    // the floor in turn.
    sqlite3* ours = state_->lock()->conn.lock()->get();
    for (sqlite3* db : {ours, floor_}) {
      // One transaction per store, so 10000 inserts commit once rather than once each.
      exec(db, "BEGIN");
      for (int i = 0; i < count; ++i) {
        // ?4 fills both times, so bulk row i gets i as its times; these small values sort below
        // any saved flow's time(nullptr), which puts saved flows first in the metadata.
        Statement st(db, "INSERT INTO flows VALUES (?1, ?2, ?3, ?4, ?4)");
        std::string id = "bulk-" + std::to_string(i);
        st.bind(1, id).bind(2, "Session " + std::to_string(i)).bind(3, data).bind(4, std::int64_t{i});
        (void)run(db, st);
      }
      exec(db, "COMMIT");
    }
  }

 private:
  // Declared first, so without the destructor's reset it would be destroyed last.
  std::unique_ptr<WorkerPool> pool_;
  std::unique_ptr<Dispatch> dispatch_;
  std::shared_ptr<Guarded<Database>> state_;
  sqlite3* floor_ = nullptr;
  // One of each, reused as a plain program would.
  simdjson::dom::parser args_parser_, data_parser_;
};

// Wall time of one call in microseconds, on the steady clock.
template <class F>
double time_us(F f) {
  auto t0 = Clock::now();
  f();
  return std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
}

// Times both sides once, in the order given by `ours_first`.
template <class A, class B>
void pair(bool ours_first, std::vector<double>& ours, A run_ours, std::vector<double>& floor, B run_floor) {
  // Swapping the order each repetition keeps any warmth left by the first side from favouring one
  // side.
  if (ours_first) {
    ours.push_back(time_us(run_ours));
    floor.push_back(time_us(run_floor));
  } else {
    floor.push_back(time_us(run_floor));
    ours.push_back(time_us(run_ours));
  }
}

// A ratio above 1 means the dispatch is slower: 120.0 against 100.0 us prints 1.20x and +20.0.
void row(const char* op, const char* size, const std::vector<double>& ours, const std::vector<double>& floor) {
  double o = median_us(ours), f = median_us(floor);
  std::printf("%-24s %-8s %12.1f %12.1f %8.2fx %+12.1f\n", op, size, o, f, o / f, o - f);
}

}  // namespace

int main() {
  tune_process();
  char tmpl[] = "/tmp/quillory-bench-XXXXXX";
  std::filesystem::path home = mkdtemp(tmpl);
  {
    // Scoped so the pool is drained and both databases closed before the folder is removed.
    Bench b(home);
    std::printf("%-24s %-8s %12s %12s %9s %12s\n", "operation", "data", "dispatch us", "floor us", "ratio",
                "overhead us");
    struct Size {
      const char* label;
      std::size_t bytes;
      int reps;
    } sizes[] = {{"1 KiB", 1 << 10, 300}, {"100 KiB", 100 << 10, 60}, {"1 MiB", 1 << 20, 25},
                 {"10 MiB", 10 << 20, 7}};
    for (const Size& sz : sizes) {
      const std::string base = flow_data(sz.bytes);
      // One id per size, so each repetition overwrites its own size's row in both stores.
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
        const bool ours_first = r % 2 == 0;
        pair(ours_first, save, [&] {
          if (!b.call("save_flow", save_args).ok) std::abort();
        }, save_floor, [&] {
          if (b.floor_save(save_args) != "null") std::abort();
        });
        pair(ours_first, get, [&] {
          // A body shorter than the flow means the flow was not returned.
          if (b.call("get_flow", get_args).body.size() < data.size()) std::abort();
        }, get_floor, [&] {
          if (b.floor_get(get_args).size() < data.size()) std::abort();
        });
      }
      row("save_flow", sz.label, save, save_floor);
      row("get_flow", sz.label, get, get_floor);
    }
    // 10000 rows, each holding the one-node 1 KiB flow, so the metadata query scans a large table.
    b.fill(10000, flow_data(1 << 10));
    std::vector<double> meta, meta_floor;
    // The metadata answers are not checked; only their time counts.
    for (int r = 0; r < 30; ++r)
      pair(r % 2 == 0, meta, [&] { b.call("get_all_flows_metadata", "{}"); }, meta_floor,
           [&] { b.floor_metadata(); });
    row("get_all_flows_metadata", "10k rows", meta, meta_floor);
  }
  std::error_code ec;
  // The error_code form keeps a failed removal from throwing at exit.
  std::filesystem::remove_all(home, ec);
  return 0;
}
