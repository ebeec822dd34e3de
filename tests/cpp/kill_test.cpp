// The headless driver killed with SIGKILL at random moments while a stream
// of flow saves and setting writes (plain and protected) goes in. After each
// kill the database must pass SQLite's integrity check, the driver must start
// again cleanly, and every save answered before the kill must be there with
// its bytes: an answer means the write is on disk.
//
// QUILLORY_KILL_TRIALS sets the number of trials (50 by default).
#include <chrono>
#include <cstdlib>
#include <map>
#include <random>
#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include "backend_fixture.h"
#include "driver_process.h"

namespace quillory::testing {
namespace {

using nlohmann::json;

std::string request(int id, const std::string& cmd, const json& args) {
  return json{{"id", id}, {"cmd", cmd}, {"args", args}}.dump() + "\n";
}

std::vector<json> complete_lines(const std::string& text) {
  std::vector<json> out;
  std::istringstream in(text.substr(0, text.rfind('\n') + 1));
  for (std::string line; std::getline(in, line);) out.push_back(json::parse(line));
  return out;
}

std::string integrity(const std::filesystem::path& db_file) {
  sqlite3* db = nullptr;
  std::string result;
  if (sqlite3_open_v2(db_file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
    sqlite3_exec(db, "PRAGMA integrity_check",
                 [](void* out, int, char** values, char**) {
                   *static_cast<std::string*>(out) += values[0] ? values[0] : "NULL";
                   return 0;
                 },
                 &result, nullptr);
  } else {
    result = sqlite3_errmsg(db);
  }
  sqlite3_close(db);
  return result;
}

// One request of the stream and what it stores.
struct Write {
  enum { Flow, SharedFlow, Setting } kind;
  std::string key;    // flow id or setting key
  std::string value;  // flow data or setting value
};

int trials() {
  const char* n = std::getenv("QUILLORY_KILL_TRIALS");
  return n ? std::atoi(n) : 50;
}

TEST(DriverKill, EveryAnsweredSaveSurvivesSigkill) {
  std::mt19937 rng(20261215);
  int answered_total = 0, kills_mid_stream = 0, killed_before_answers = 0;
  const int n_trials = trials();
  for (int trial = 0; trial < n_trials; ++trial) {
    SCOPED_TRACE("trial " + std::to_string(trial));
    TempHome home;

    std::vector<Write> writes;
    std::string stream;
    for (int i = 0; i < 300; ++i) {
      std::string pad(static_cast<std::size_t>(rng() % 20000), static_cast<char>('a' + rng() % 26));
      Write w;
      switch (rng() % 4) {
        case 0:
          w = {Write::SharedFlow, "shared", json{{"v", i}, {"pad", pad}}.dump()};
          stream += request(i, "save_flow", {{"id", w.key}, {"name", "n"}, {"data", w.value}});
          break;
        case 1:
          w = {Write::Flow, "f" + std::to_string(i), json{{"v", i}, {"pad", pad}}.dump()};
          stream += request(i, "save_flow", {{"id", w.key}, {"name", "n" + std::to_string(i)}, {"data", w.value}});
          break;
        default: {
          // Plain and protected values, a few of them long.
          bool secret = rng() % 2;
          w = {Write::Setting, (secret ? "k" + std::to_string(i) + "_api_key" : "k" + std::to_string(i)),
               "sk-" + std::to_string(rng()) + pad.substr(0, rng() % 2 ? 0 : 3000)};
          stream += request(i, "save_setting", {{"key", w.key}, {"value", w.value}});
        }
      }
      writes.push_back(std::move(w));
    }

    std::string answers;
    {
      DriverProcess p(home.path());
      // Requests go in a piece at a time while answers come out. One trial in
      // five is killed in start-up; the others at a random moment after the
      // first answer, mid-stream or after the last answer.
      using clock = std::chrono::steady_clock;
      bool in_startup = rng() % 5 == 0;
      auto deadline = in_startup ? clock::now() + std::chrono::microseconds(rng() % 100000) : clock::time_point::max();
      std::size_t sent = 0;
      while (clock::now() < deadline) {
        if (!in_startup && deadline == clock::time_point::max() && answers.find('\n') != std::string::npos)
          deadline = clock::now() + std::chrono::microseconds(rng() % 500000);
        if (sent < stream.size()) {
          std::size_t n = std::min<std::size_t>(stream.size() - sent, 16384);
          if (!p.send(stream.substr(sent, n))) break;
          sent += n;
        }
        if (!p.read_answers(answers, sent < stream.size() ? 0 : 2)) break;
      }
      p.kill_now();
      while (p.read_answers(answers, 1000)) {  // what it wrote before it died
      }
    }

    std::map<int, bool> ok;
    for (auto& a : complete_lines(answers)) {
      ASSERT_TRUE(a.contains("ok")) << a.dump();
      ok[a["id"].get<int>()] = true;
    }
    answered_total += static_cast<int>(ok.size());
    if (!ok.empty() && ok.size() < writes.size()) ++kills_mid_stream;
    if (ok.empty()) ++killed_before_answers;

    if (!std::filesystem::exists(home.db_file())) {
      ASSERT_TRUE(ok.empty());  // killed in start-up, before the database was made
      continue;
    }
    ASSERT_EQ(integrity(home.db_file()), "ok");

    // Read back every answered write, and the shared flow.
    std::string reads;
    int last_shared = -1;
    for (auto& [id, _] : ok) {
      const Write& w = writes[static_cast<std::size_t>(id)];
      if (w.kind == Write::SharedFlow) last_shared = id;
      if (w.kind == Write::Flow) reads += request(id, "get_flow", {{"id", w.key}});
      if (w.kind == Write::Setting) reads += request(id, "get_setting", {{"key", w.key}});
    }
    reads += request(-1, "get_flow", {{"id", "shared"}});
    DriverProcess again(home.path());
    again.send(reads);
    auto f = again.finish();
    ASSERT_EQ(f.status, 0) << f.err;
    ASSERT_EQ(f.err, "");
    for (auto& a : complete_lines(f.answers)) {
      int id = a["id"].get<int>();
      ASSERT_TRUE(a.contains("ok")) << a.dump();
      if (id == -1) {
        if (last_shared < 0) continue;
        // A later save may have landed before the kill, never an earlier one.
        ASSERT_TRUE(a["ok"].is_object()) << "shared flow lost";
        std::string data = a["ok"]["data"];
        int v = json::parse(data)["v"];
        EXPECT_GE(v, last_shared);
        EXPECT_EQ(data, writes[static_cast<std::size_t>(v)].value);
        continue;
      }
      const Write& w = writes[static_cast<std::size_t>(id)];
      if (w.kind == Write::Flow) {
        ASSERT_TRUE(a["ok"].is_object()) << "flow " << w.key << " lost";
        EXPECT_EQ(a["ok"]["data"], w.value) << w.key;
      } else {
        EXPECT_EQ(a["ok"], w.value) << w.key;
      }
    }
  }
  std::printf("kill trials: %d (%d before any answer, %d mid-stream), answered saves checked: %d\n", n_trials,
              killed_before_answers, kills_mid_stream, answered_total);
}

}  // namespace
}  // namespace quillory::testing
