// Runs requests through the headless driver and sorts what came back: the
// answers by request id, the console lines after the start-up lines.
#pragma once

#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "backend_fixture.h"
#include "driver_process.h"

namespace quillory::testing {

struct Request {
  std::string cmd;
  nlohmann::json args;
};

struct DriverRun {
  std::map<int, nlohmann::json> answers;  // id (1-based request index) -> {"ok": v} or {"err": t}
  std::vector<std::string> lines;         // standard output, banner and migration line dropped
  std::string err;                        // standard error

  // "ok:<json>" or "err:<text>", for compact expectations.
  std::string shown(int id) const {
    auto it = answers.find(id);
    if (it == answers.end()) return "(no answer)";
    if (it->second.contains("ok")) return "ok:" + it->second["ok"].dump();
    return "err:" + it->second["err"].get<std::string>();
  }
};

inline std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// Sends every request at once and collects everything until the driver
// ends. Requests of the task commands may run at the same time, so only a
// run of one such request has its console lines in a fixed order.
inline DriverRun run_driver(const std::filesystem::path& home, const std::vector<Request>& requests,
                            DriverOptions options = {}, std::vector<std::string> env = {}) {
  DriverProcess p(home, std::move(env), std::move(options));
  std::string batch;
  for (std::size_t i = 0; i < requests.size(); ++i)
    batch += nlohmann::json{{"id", i + 1}, {"cmd", requests[i].cmd}, {"args", requests[i].args}}.dump() + "\n";
  EXPECT_TRUE(p.send(batch));
  auto f = p.finish();
  EXPECT_EQ(f.status, 0) << f.err;
  DriverRun run;
  for (const auto& line : split_lines(f.answers)) {
    auto a = nlohmann::json::parse(line);
    run.answers[a["id"].get<int>()] = a;
  }
  run.lines = split_lines(f.out);
  // The banner and the settings-migration line.
  run.lines.erase(run.lines.begin(), run.lines.begin() + std::min<std::size_t>(2, run.lines.size()));
  run.err = f.err;
  return run;
}

inline DriverRun run_one(const std::filesystem::path& home, const std::string& cmd, nlohmann::json args,
                         DriverOptions options = {}) {
  return run_driver(home, {{cmd, std::move(args)}}, std::move(options));
}

// Every entry below dir, as paths relative to it, sorted.
inline std::vector<std::string> tree(const std::filesystem::path& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(dir, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
    out.push_back(std::filesystem::relative(it->path(), dir).string());
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace quillory::testing
